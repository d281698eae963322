#include "wizard/RemoteDiskRecoveryPage.h"

#include "app/Branding.h"
#include "app/RecoveryContext.h"
#include "platform/MessageBoxService.h"
#include "platform/ui/PropertySheet.h"
#include "wizard/PageIndex.h"

RemoteDiskRecoveryPage::RemoteDiskRecoveryPage(QWidget* parent) : PropertyPage(parent) {
    SetHeaderTitle("Recover Disk Directly from Server (Direct Streaming)");
    SetHeaderSubTitle(QString::fromStdWString(
        L"Please enter the " + ProductName() +
        L" Backup Server's IP Address/DNS Name, authorization code, and click Connect to list available restore "
        L"points and backup disks. Refer to User Guide for more details."));
}

void RemoteDiskRecoveryPage::OnSetActive() {
    SetWizardButtons(WizBack);
}

PageAnswer RemoteDiskRecoveryPage::OnWizardNext() {
    RecoveryJob& job = *TheRecoveryContext().Job;
    job.SourcePath.clear();
    if (job.WholeDisk) {
        return JumpTo(PageTargetDevice);
    }
    MessageBox(static_cast<QWidget*>(this), L"Partition selection is not available,Please select a disk to proceed",
               MessageCaption());
    return PageAnswer::Stay;
}

PageAnswer RemoteDiskRecoveryPage::OnWizardBack() {
    return JumpTo(PageMainOptions);
}
