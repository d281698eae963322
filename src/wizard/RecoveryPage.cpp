#include "wizard/RecoveryPage.h"

#include "app/RecoveryContext.h"
#include "platform/ui/PropertySheet.h"
#include "wizard/PageIndex.h"

RecoveryPage::RecoveryPage(QWidget* parent) : PropertyPage(parent) {
    SetHeaderTitle("Target Disk Selection for Restore or Driver Injection");
    SetHeaderSubTitle("Select the target disk to perform Restore / Select folder to search and inject Drivers");
}

void RecoveryPage::OnSetActive() {
    SetWizardButtons(WizBack);
}

PageAnswer RecoveryPage::OnWizardNext() {
    return JumpTo(PageProgress);
}

PageAnswer RecoveryPage::OnWizardBack() {
    switch (TheRecoveryContext().Operation) {
        case OpDriverInjection:
            return JumpTo(PageMainOptions);
        case OpVhdRestore:
            return JumpTo(PageVhdRecovery);
        default:
            return JumpTo(PageDirectStreaming);
    }
}
