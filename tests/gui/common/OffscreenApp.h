// The QApplication of a gui test binary, on Qt's offscreen platform so that the tests need no display.
//
// The offscreen screen is a desktop of 1024x768 unless RESURGO_GUI_SCREEN names another size ("800x600" for the
// recovery medium's framebuffer, where the wizard runs full screen).
#pragma once

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <functional>

#include <unistd.h>

inline QApplication& OffscreenApp() {
    static int argc = 1;
    static char name[] = "resurgo-gui-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        const QStringList size = qEnvironmentVariable("RESURGO_GUI_SCREEN", "1024x768").split('x');
        const QString config = QDir::temp().filePath(QString("resurgo-offscreen-%1.json").arg(getpid()));
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write(QString(R"({"screens": [{"name": "screen", "width": %1, "height": %2}]})")
                       .arg(size.value(0), size.value(1))
                       .toUtf8());
        file.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
        auto* application = new QApplication(argc, argv);
        file.remove();  // read by the platform while the application was made
        return application;
    }();
    return *app;
}

// Serves the UI thread's events until `done` holds (checked every few milliseconds).
inline void ServeEventsUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    poll.start(5);
    if (!done()) {
        loop.exec();
    }
}
