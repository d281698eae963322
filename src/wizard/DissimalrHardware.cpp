#include "wizard/DissimalrHardware.h"

#include "wizard/PageIndex.h"

DissimalrHardware::DissimalrHardware(QWidget* parent) : PropertyPage(parent) {
    SetHeaderTitle("Install Drivers for dissimalar hardware migration");
    SetHeaderSubTitle("Installing drivers for dissimalar hardware migration ");
}

PageAnswer DissimalrHardware::OnWizardNext() {
    return JumpTo(PageProgress);
}

PageAnswer DissimalrHardware::OnWizardBack() {
    return JumpTo(PageMainOptions);
}
