// The VHD recovery page (index 3): the VHD file and the disk or partition to restore from it. Next is offered
// once a disk or partition is chosen and leads to the target device page.
#pragma once

#include "platform/ui/PropertyPage.h"

class CRestoreTreeListDlg : public PropertyPage {
    Q_OBJECT

public:
    explicit CRestoreTreeListDlg(QWidget* parent = nullptr);

    // Offers Back; Next comes with a choice.
    void OnSetActive() override;
    // The target device page.
    PageAnswer OnWizardNext() override;
    // The main options page.
    PageAnswer OnWizardBack() override;
};
