/*
 * Builds the recovery wizard with its eleven pages and artwork, and asks for confirmation on
 * Cancel before stopping any running operation. The order of the AddPage calls fixes each page's
 * index, so it must match WizardPageIndex.
 */
#include "wizard/ProSheet.h"

#include "app/Branding.h"
#include "platform/MessageBoxService.h"
#include "platform/ui/WizardArt.h"
#include "wizard/BMRStartPage.h"
#include "wizard/DissimalrHardware.h"
#include "wizard/DriverInstall.h"
#include "wizard/FinishPage.h"
#include "wizard/LicenseAgreement.h"
#include "wizard/MainOptionPage.h"
#include "wizard/P2vPage.h"
#include "wizard/PageIndex.h"
#include "wizard/ProgressPage.h"
#include "wizard/RecoveryPage.h"
#include "wizard/RemoteDiskRecoveryPage.h"
#include "wizard/RestoreTreeListDlg.h"

ProSheet::ProSheet(const QString& title, QWidget* parent) : PropertySheet(title, parent) {
    setObjectName("ProSheet");
    // Pages jump to one another by these positions, and ConfirmCancel casts the page at
    // PageProgress. Reordering or inserting a page breaks both.
    AddPage(new BMRStartPage);
    AddPage(new LicenseAgreement);
    AddPage(new MainOptionPage);
    AddPage(new CRestoreTreeListDlg);
    AddPage(new RemoteDiskRecoveryPage);
    AddPage(new RecoveryPage);
    AddPage(new P2vPage);
    AddPage(new DriverInstall);
    AddPage(new DissimalrHardware);
    AddPage(new ProgressPage);
    AddPage(new FinishPage);
    SetWatermark(DrawWatermarkImage());
    SetHeaderBitmap(DrawHeaderImage());
    setWindowIcon(DrawProgramIcon());
}

bool ProSheet::ConfirmCancel() {
    // Any answer but Yes keeps the wizard open.
    if (MessageBox(static_cast<QWidget*>(this), L"Do you want to cancel and restart this machine?", MessageCaption(),
                   MessageIcon::None, MessageButtons::YesNo) != MessageAnswer::Yes) {
        return false;
    }
    // The cast holds because the tenth page added is the ProgressPage. StopOperation returns at
    // once when nothing runs.
    static_cast<ProgressPage*>(GetPage(PageProgress))->StopOperation();
    return true;
}
