// The finish page (index 10): reports the outcome of the last operation. Back returns to the main options page
// for another operation; Finish closes the wizard, and the program ends.
#pragma once

#include <QString>

#include "platform/ui/PropertyPage.h"

class FinishPage : public PropertyPage {
    Q_OBJECT

public:
    explicit FinishPage(QWidget* parent = nullptr);

    void OnInitDialog() override;
    // Offers Back and Finish and shows the outcome text.
    void OnSetActive() override;
    // The main options page.
    PageAnswer OnWizardBack() override;

    // The outcome text for the context's OperationSucceeded and Operation.
    static QString OutcomeText();
};
