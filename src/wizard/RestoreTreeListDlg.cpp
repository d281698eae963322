#include "wizard/RestoreTreeListDlg.h"

#include "platform/ui/PropertySheet.h"
#include "wizard/PageIndex.h"

CRestoreTreeListDlg::CRestoreTreeListDlg(QWidget* parent) : PropertyPage(parent) {
    SetHeaderTitle("Recover Disk or a Partition");
    SetHeaderSubTitle("Recover Disk or Partition using available VHD file");
}

void CRestoreTreeListDlg::OnSetActive() {
    SetWizardButtons(WizBack);
}

PageAnswer CRestoreTreeListDlg::OnWizardNext() {
    return JumpTo(PageTargetDevice);
}

PageAnswer CRestoreTreeListDlg::OnWizardBack() {
    return JumpTo(PageMainOptions);
}
