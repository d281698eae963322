// Writes the branded texts (product name and the like) into the controls of a page that has them.
#pragma once

class QWidget;

// For each branded control number the page holds, sets that control's text; controls the page lacks are skipped.
void ApplyBrandingTexts(QWidget* page);
