#include "wizard/ProgressPage.h"

#include "platform/ui/PropertySheet.h"

ProgressPage::ProgressPage(QWidget* parent) : PropertyPage(parent) {
    SetHeaderTitle("Current operation is in progress.");
}

void ProgressPage::OnSetActive() {
    SetWizardButtons(WizDisabledFinish);
}
