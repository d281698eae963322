// Saves a picture of a window as the operator sees it in build/screenshots/<name>.png, or <name>-800x600.png when
// the offscreen screen is the recovery medium's framebuffer (there the wizard is full screen). Pending events are
// served first, unless `serveEvents` is false: then only pending layouts are done, so that a picture of a page
// taken while an operation runs is not overtaken by the operation's end.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

inline void SaveScreenshot(QWidget* window, const QString& name, bool serveEvents = true) {
    const QString folder = QString(RESURGO_BINARY_DIR) + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    if (serveEvents) {
        QApplication::processEvents();
    } else {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    const QPixmap picture = window->grab();
    ASSERT_FALSE(picture.isNull());
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const QString suffix = screen == QSize(800, 600) ? "-800x600" : "";
    EXPECT_TRUE(picture.save(folder + "/" + name + suffix + ".png")) << name.toStdString();
}
