/*
 * Paints the wizard's pictures with QPainter at run time, from one palette and one emblem routine.
 * PaintEmblem draws the arrow and drive into any square, scaling every measure from its width.
 * Each public function prepares a ground and then calls it: a gradient panel with fading rings and
 * a glow for the watermark, a transparent square for the header image, and a rounded tile at four
 * sizes for the icon.
 */
#include "platform/ui/WizardArt.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <numbers>

namespace {

const QColor kDeepBlue(11, 52, 104);
const QColor kBlue(26, 102, 170);
const QColor kLightBlue(120, 190, 240);
const QColor kGreen(46, 160, 90);

// A disk drive inside a counter-clockwise arrow, filling the square `box`.
void PaintEmblem(QPainter& painter, const QRectF& box, const QColor& ink, const QColor& arrow) {
    // save and restore leave the caller's pen, brush and hints as they were, so the emblem can be
    // drawn partway through a picture.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal size = box.width();
    const QPointF centre = box.center();

    const qreal radius = size * 0.39;
    const qreal startDegrees = 105;
    const qreal spanDegrees = 285;
    QPen pen(arrow, size * 0.085, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Qt angles are in sixteenths of a degree, counter-clockwise from three o'clock: the arc
    // starts at 105 degrees and runs 285 more to 390, that is 30, leaving a 75-degree gap between
    // 30 and 105.
    painter.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius),
                    static_cast<int>(startDegrees * 16), static_cast<int>(spanDegrees * 16));

    // Arrowhead at the end of the arc, pointing on along the turn.
    const qreal end = (startDegrees + spanDegrees) * std::numbers::pi / 180;
    // Screen y grows downwards, so the sine is subtracted: at 30 degrees the tip lies half a
    // radius above the centre and 0.87 radii to its right.
    const QPointF tip(centre.x() + radius * std::cos(end), centre.y() - radius * std::sin(end));
    // along is the direction of counter-clockwise travel on screen and outward the radial one; the
    // head's point lies 1.1 head lengths along, and its base reaches one head length either side
    // of the arc.
    const QPointF along(-std::sin(end), -std::cos(end));
    const QPointF outward(std::cos(end), -std::sin(end));
    const qreal head = size * 0.13;
    QPainterPath arrowHead;
    arrowHead.moveTo(tip + along * head * 1.1);
    arrowHead.lineTo(tip + outward * head);
    arrowHead.lineTo(tip - outward * head);
    arrowHead.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(arrow);
    painter.drawPath(arrowHead);

    // The drive: a rounded case with a slot and an activity light.
    const QRectF drive(centre.x() - size * 0.22, centre.y() - size * 0.14, size * 0.44, size * 0.28);
    painter.setBrush(ink);
    painter.drawRoundedRect(drive, size * 0.04, size * 0.04);
    // At least one pixel wide, so the slot stays visible in the 16-pixel icon, where 2.5 percent
    // of the 14-pixel box is under half a pixel.
    painter.setPen(QPen(arrow, std::max<qreal>(1.0, size * 0.025)));
    const qreal slotY = drive.top() + drive.height() * 0.62;
    painter.drawLine(QPointF(drive.left() + drive.width() * 0.12, slotY),
                     QPointF(drive.left() + drive.width() * 0.58, slotY));
    painter.setPen(Qt::NoPen);
    painter.setBrush(kGreen.lighter(130));
    painter.drawEllipse(QPointF(drive.right() - drive.width() * 0.16, slotY), size * 0.03, size * 0.03);
    painter.restore();
}

}  // namespace

QPixmap DrawWatermarkImage() {
    const QSize size(164, 314);
    QPixmap pixmap(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient ground(0, 0, 0, size.height());
    ground.setColorAt(0, kDeepBlue);
    ground.setColorAt(1, kBlue);
    painter.fillRect(pixmap.rect(), ground);

    // Faint rings spreading from the upper right corner, fading out downwards so that the panel can continue
    // below the picture in its last colour.
    QPixmap rings(size);
    rings.fill(Qt::transparent);
    QPainter ringPainter(&rings);
    ringPainter.setRenderHint(QPainter::Antialiasing);
    // Seven rings at 44-pixel steps around a point 24 pixels beyond the top right corner; the
    // largest radius, 308, nearly spans the 314-pixel height.
    for (int ring = 1; ring <= 7; ++ring) {
        ringPainter.setPen(QPen(QColor(255, 255, 255, 40), 1.5));
        const qreal r = ring * 44.0;
        ringPainter.drawEllipse(QPointF(size.width() + 24, -24), r, r);
    }
    QLinearGradient fade(0, 0, 0, size.height());
    fade.setColorAt(0, Qt::black);
    fade.setColorAt(1, Qt::transparent);
    // DestinationIn keeps each ring pixel scaled by the fade's alpha: full at the top, none at the
    // bottom.
    ringPainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    ringPainter.fillRect(rings.rect(), fade);
    // The ring painter must end before its pixmap is drawn onto the picture.
    ringPainter.end();
    painter.drawPixmap(0, 0, rings);

    // A soft light behind the emblem.
    const QPointF centre(size.width() / 2.0, 92);
    QRadialGradient glow(centre, 80);
    glow.setColorAt(0, QColor(255, 255, 255, 60));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(centre, 80, 80);

    PaintEmblem(painter, QRectF(centre.x() - 56, centre.y() - 56, 112, 112), QColor(240, 246, 252), kLightBlue);
    return pixmap;
}

QPixmap DrawHeaderImage() {
    // The 47-pixel box leaves a one-pixel margin on each side of the 49-pixel square.
    QPixmap pixmap(49, 49);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    PaintEmblem(painter, QRectF(1, 1, 47, 47), kDeepBlue, kBlue);
    return pixmap;
}

QIcon DrawProgramIcon() {
    QIcon icon;
    // Each size is painted separately and added to one QIcon, which picks the closest pixmap for
    // each use.
    for (int side : {16, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient ground(0, 0, 0, side);
        ground.setColorAt(0, kBlue);
        ground.setColorAt(1, kDeepBlue);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ground);
        // The corner radius is 18 percent of the side, about 11.5 pixels at 64.
        painter.drawRoundedRect(QRectF(0, 0, side, side), side * 0.18, side * 0.18);
        PaintEmblem(painter, QRectF(side * 0.06, side * 0.06, side * 0.88, side * 0.88), Qt::white, kLightBlue);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
