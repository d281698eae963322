// The recovery wizard: one modal sheet holding the eleven pages in their fixed order (see PageIndex.h). Pages
// jump to one another by index according to the operation chosen on the main options page. Cancel, on every
// page, asks the operator before the wizard (and with it the program) ends.
#pragma once

#include "platform/ui/PropertySheet.h"

class ProSheet : public PropertySheet {
    Q_OBJECT

public:
    explicit ProSheet(const QString& title, QWidget* parent = nullptr);

    // "Do you want to cancel and restart this machine?"; Yes stops a running operation (its data flushed) and lets
    // the wizard close with the Cancel result.
    bool ConfirmCancel() override;
};
