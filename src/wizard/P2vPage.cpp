#include "wizard/P2vPage.h"

#include "platform/ui/PropertySheet.h"
#include "wizard/PageIndex.h"

P2vPage::P2vPage(QWidget* parent) : PropertyPage(parent) {
    SetHeaderTitle("P2V Conversion");
    SetHeaderSubTitle("Converting physical disk image to a virtual disk");
}

void P2vPage::OnSetActive() {
    SetWizardButtons(WizBack | WizNext);
}

PageAnswer P2vPage::OnWizardNext() {
    return JumpTo(PageProgress);
}

PageAnswer P2vPage::OnWizardBack() {
    return JumpTo(PageMainOptions);
}
