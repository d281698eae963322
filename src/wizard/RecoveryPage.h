// The target device page (index 5): the disk or volume to restore onto, or the folder of drivers to inject.
// Next is offered once a device is chosen and leads to the progress page; Back returns to the page the
// operation came from.
#pragma once

#include "platform/ui/PropertyPage.h"

class RecoveryPage : public PropertyPage {
    Q_OBJECT

public:
    explicit RecoveryPage(QWidget* parent = nullptr);

    // Offers Back; Next comes with a device.
    void OnSetActive() override;
    // The progress page.
    PageAnswer OnWizardNext() override;
    // The main options page for driver injection, the VHD page for a VHD restore, else the direct-streaming page.
    PageAnswer OnWizardBack() override;
};
