/*
 * Forwards requests to the owning sheet and does nothing before AddPage sets sheet_. JumpTo
 * answers Stay, so MoveFrom adds no step.
 */
#include "platform/ui/PropertyPage.h"

#include "platform/ui/PropertySheet.h"

PropertyPage::PropertyPage(QWidget* parent) : QWidget(parent) {}

void PropertyPage::SetWizardButtons(int flags) {
    if (sheet_ != nullptr) {
        sheet_->SetWizardButtons(flags);
    }
}

PageAnswer PropertyPage::JumpTo(int index) {
    if (sheet_ != nullptr) {
        sheet_->SetActivePage(index);
    }
    return PageAnswer::Stay;
}
