/*
 * Finds each branded control by number with FindControl and writes its text through
 * SetControlText.
 */
#include "platform/ui/BrandingTexts.h"

#include "app/Branding.h"
#include "platform/ui/Controls.h"

void ApplyBrandingTexts(QWidget* page) {
    for (const BrandingText& branded : BrandingTexts()) {
        if (QWidget* control = FindControl(page, branded.ControlId)) {
            SetControlText(control, QString::fromStdWString(branded.Text));
        }
    }
}
