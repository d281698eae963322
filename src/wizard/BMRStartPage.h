// The welcome page (index 0): the wizard's title and purpose beside the watermark, and the about box.
#pragma once

#include "platform/ui/PropertyPage.h"

class BMRStartPage : public PropertyPage {
    Q_OBJECT

public:
    explicit BMRStartPage(QWidget* parent = nullptr);

    // Names the main window after the product, gives it the program icon, writes the branded texts.
    void OnInitDialog() override;
    // Offers Next only.
    void OnSetActive() override;

    // Shows the about box modally (button 1109 and the window menu's "&About Resurgo...").
    void ShowAboutBox();
};
