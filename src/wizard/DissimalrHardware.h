// The dissimilar hardware page (index 8): the Windows installation to adjust and the processor brand of the new
// machine. It keeps the buttons of the page shown before it.
#pragma once

#include "platform/ui/PropertyPage.h"

class DissimalrHardware : public PropertyPage {
    Q_OBJECT

public:
    explicit DissimalrHardware(QWidget* parent = nullptr);

    // The progress page.
    PageAnswer OnWizardNext() override;
    // The main options page.
    PageAnswer OnWizardBack() override;
};
