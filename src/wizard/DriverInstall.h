// The driver install page (index 7): the virtual environment a converted machine will run in. No transition
// of the wizard leads here; the page keeps the buttons of the page shown before it.
#pragma once

#include "platform/ui/PropertyPage.h"

class QRadioButton;

class DriverInstall : public PropertyPage {
    Q_OBJECT

public:
    explicit DriverInstall(QWidget* parent = nullptr);

    // Selects "VMware" and records it in the context.
    void OnInitDialog() override;
    // The progress page with "VMware" selected, else "Select a option to continue." and stay.
    PageAnswer OnWizardNext() override;
    // The main options page.
    PageAnswer OnWizardBack() override;

private:
    QRadioButton* vmware_ = nullptr;
};
