// A radio button whose text wraps to the width it is given, like a multi-line button of the system's dialogs.
// The first line of the text (up to the first line break) is its caption and drawn bold; the rest describes the
// choice. Tabs in the text are shown as spaces.
#pragma once

#include <QRadioButton>

class MultiLineRadioButton : public QRadioButton {
    Q_OBJECT

public:
    explicit MultiLineRadioButton(const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    int IndicatorSpace() const;
    // Lays the caption and description out in `width` pixels; paints them when a painter is given. Returns the height.
    int LayoutText(int width, QPainter* painter) const;
};
