/*
 * Draws a radio button whose text is split at the first line break into a bold caption and a
 * normal-weight description, both word-wrapped to the right of the indicator. LayoutText measures
 * and draws in one place. heightForWidth calls it without a painter and paintEvent calls it with
 * one, so size and drawing agree. The height-for-width size policy makes layouts ask for the
 * height at the width they give.
 */
#include "platform/ui/MultiLineRadioButton.h"

#include <algorithm>

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

// Width used by sizeHint; the height then follows from heightForWidth at this width.
constexpr int kPreferredWidth = 440;
constexpr int kCaptionGap = 2;

}  // namespace

MultiLineRadioButton::MultiLineRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int MultiLineRadioButton::IndicatorSpace() const {
    return style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, this) +
           style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, this);
}

int MultiLineRadioButton::LayoutText(int width, QPainter* painter) const {
    QString caption = text();
    caption.replace(QLatin1Char('\t'), QLatin1Char(' '));
    const qsizetype lineBreak = caption.indexOf(QLatin1Char('\n'));
    const QString description = lineBreak < 0 ? QString() : caption.mid(lineBreak + 1).trimmed();
    if (lineBreak >= 0) {
        caption.truncate(lineBreak);
    }
    QFont bold = font();
    bold.setBold(true);
    // Kept at least 1, so a very narrow button never measures text in an empty rectangle.
    const int textWidth = std::max(1, width - IndicatorSpace());
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    // 10000 is only a cap for measuring; boundingRect returns the height the wrapped text actually
    // takes.
    const QRect captionRect =
        QFontMetrics(bold).boundingRect(QRect(IndicatorSpace(), 0, textWidth, 10000), flags, caption);
    int height = captionRect.height();
    QRect descriptionRect;
    if (!description.isEmpty()) {
        // Example: with a caption 16 px high, the description starts at y 18; if it is 34 px high,
        // its bottom is 51 and the height is 52.
        descriptionRect = fontMetrics().boundingRect(QRect(IndicatorSpace(), height + kCaptionGap, textWidth, 10000),
                                                     flags, description);
        height = descriptionRect.bottom() + 1;
    }
    if (painter != nullptr) {
        // A disabled button draws its text in the Disabled colour group.
        painter->setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        painter->setFont(bold);
        painter->drawText(captionRect, flags, caption);
        painter->setFont(font());
        painter->drawText(descriptionRect, flags, description);
    }
    return height;
}

int MultiLineRadioButton::heightForWidth(int width) const {
    const int indicator = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight, nullptr, this);
    // At least the indicator's height, plus 2 px. Example: indicator 13, text 40, gives 42.
    return std::max(indicator, LayoutText(width, nullptr)) + 2;
}

QSize MultiLineRadioButton::sizeHint() const {
    return {kPreferredWidth, heightForWidth(kPreferredWidth)};
}

QSize MultiLineRadioButton::minimumSizeHint() const {
    // The text gets at least 120 px beside the indicator; the height is the text wrapped at 200
    // px.
    return {IndicatorSpace() + 120, heightForWidth(200)};
}

void MultiLineRadioButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The text is cleared so the style draws only the indicator; LayoutText draws the wrapped
    // text.
    option.text.clear();
    const QRect indicator = style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, this);
    // The indicator is pinned near the top, next to the caption's first line, not centred on the
    // whole height.
    option.rect = QRect(indicator.left(), 1, indicator.width(), indicator.height());
    painter.drawPrimitive(QStyle::PE_IndicatorRadioButton, option);
    LayoutText(width(), &painter);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(IndicatorSpace() - 2, 0, 0, 0);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

// Clicks anywhere on the widget, including the description lines, toggle the button.
bool MultiLineRadioButton::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}
