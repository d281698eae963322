// The dissimilar hardware page (index 8): the Windows installation to adjust and the processor brand of the new
// machine, for the offline registry change of a hardware migration. It keeps the buttons of the page shown before
// it.
#pragma once

#include "platform/ui/PropertyPage.h"

class QComboBox;

class DissimalrHardware : public PropertyPage {
    Q_OBJECT

public:
    explicit DissimalrHardware(QWidget* parent = nullptr);

    // Builds the page: the installation list 1052 and the target brand 1022, and the hidden source and target
    // lists of brand, processor count and HAL type. Every list starts with nothing selected.
    void OnInitDialog() override;
    // Lists the devices into a fresh job, the context's OsScanJob, and fills list 1052 with the volumes that hold
    // a Windows installation, in device order.
    void OnSetActive() override;
    // With an installation and a target brand chosen: stores the choices of all lists in the context and shows
    // the progress page; otherwise "Please select all mandatary inputs" and stay.
    PageAnswer OnWizardNext() override;
    // The main options page.
    PageAnswer OnWizardBack() override;

private:
    QComboBox* installations_ = nullptr;
};
