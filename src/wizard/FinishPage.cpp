/*
 * Builds the finish page's two labels once; on each activation it offers Back and Finish and fills
 * label 1032 from the recovery context.
 */
#include "wizard/FinishPage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/RecoveryContext.h"
#include "platform/ui/Controls.h"
#include "platform/ui/PropertySheet.h"
#include "wizard/PageIndex.h"

FinishPage::FinishPage(QWidget* parent) : PropertyPage(parent) {
    SetHeaderTitle("Operation has been completed.");
    SetHeaderSubTitle("Click Finish to close the window.");
}

void FinishPage::OnInitDialog() {
    // Id 1032 is how OnSetActive finds this label again to write the outcome.
    auto* outcome = SetControlId(new QLabel(this), 1032);
    outcome->setWordWrap(true);
    QFont emphasis = outcome->font();
    emphasis.setBold(true);
    outcome->setFont(emphasis);
    auto* next = new QLabel("Click Back to go to main options or click Finish to restart the machine.", this);
    next->setWordWrap(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(24);
    column->addWidget(outcome);
    column->addWidget(next);
    column->addStretch(1);
}

void FinishPage::OnSetActive() {
    SetWizardButtons(WizBack | WizFinish);
    // Recomputed on every activation, so coming back after another operation shows that
    // operation's outcome.
    SetControlText(FindControl(this, 1032), OutcomeText());
}

PageAnswer FinishPage::OnWizardBack() {
    return JumpTo(PageMainOptions);
}

QString FinishPage::OutcomeText() {
    const RecoveryContext& context = TheRecoveryContext();
    // Failure is checked first, so a failed run reports the log directory whatever the operation
    // was.
    if (!context.OperationSucceeded.load()) {
        // The log files are written in the program's directory, the start directory.
        return QString::fromStdString("Operation failed. Contact support with the log file created in " +
                                      context.StartDirectory + " . ");
    }
    // Only the restore and the P2V conversion have their own text; any other operation gets the
    // general one.
    switch (context.Operation) {
        case OpVhdRestore:
            return "Recovery completed succesfully. ";
        case OpP2vConversion:
            return "P2V conversion completed succesfully.";
        default:
            return "Operation completed succesfully. ";
    }
}
