// Saves a picture of a window as the operator sees it in build/screenshots/<name>.png, or <name>-800x600.png when
// the offscreen screen is the recovery medium's framebuffer (there the wizard is full screen).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

inline void SaveScreenshot(QWidget* window, const QString& name) {
    const QString folder = QString(RESURGO_BINARY_DIR) + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    QApplication::processEvents();
    const QPixmap picture = window->grab();
    ASSERT_FALSE(picture.isNull());
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const QString suffix = screen == QSize(800, 600) ? "-800x600" : "";
    EXPECT_TRUE(picture.save(folder + "/" + name + suffix + ".png")) << name.toStdString();
}
