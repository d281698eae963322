// The wizard's pictures, drawn at start-up: the watermark beside the welcome page, the picture at the right of
// the header band, and the program icon. All show the same emblem: a disk inside a turning "restore" arrow.
#pragma once

#include <QIcon>
#include <QPixmap>

// 164 x 314 pixels, the watermark size of the Wizard97 shape.
QPixmap DrawWatermarkImage();
// 49 x 49 pixels on a transparent ground, for the white header band.
QPixmap DrawHeaderImage();
// The program icon in the usual sizes.
QIcon DrawProgramIcon();
