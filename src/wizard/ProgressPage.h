// The progress page (index 9): runs the chosen operation and shows its progress. Only Cancel is available while
// it runs; when the operation ends the finish page is shown.
#pragma once

#include "platform/ui/PropertyPage.h"

class ProgressPage : public PropertyPage {
    Q_OBJECT

public:
    explicit ProgressPage(QWidget* parent = nullptr);

    // Offers a disabled Finish only.
    void OnSetActive() override;
};
