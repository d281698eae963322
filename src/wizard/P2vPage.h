// The P2V page (index 6): the backup image to convert, the folder for the virtual disk and its format.
#pragma once

#include "platform/ui/PropertyPage.h"

class P2vPage : public PropertyPage {
    Q_OBJECT

public:
    explicit P2vPage(QWidget* parent = nullptr);

    // Offers Back and Next.
    void OnSetActive() override;
    // The progress page.
    PageAnswer OnWizardNext() override;
    // The main options page.
    PageAnswer OnWizardBack() override;
};
