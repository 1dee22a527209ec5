#include "support/Desktop.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace Desktop {

bool IsDesktopRun()
{
    return qEnvironmentVariableIsSet("NK_DESKTOP_TEST");
}

QRect Outer(const QWidget* window)
{
    if (const QWindow* handle = window->windowHandle(); handle && window->isVisible())
        return handle->frameGeometry();
    return window->frameGeometry();
}

bool WaitSettled(QWidget* window, int timeoutMs)
{
    if (!QTest::qWaitForWindowExposed(window, timeoutMs))
        return false;
    if (IsDesktopRun()) {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return false;
        if (!QTest::qWaitFor([window] { return Outer(window) != window->geometry(); }, timeoutMs))
            return false;
    }
    // The window manager may still move or resize it, and the program may
    // answer the frame with new bounds: wait until nothing changes for a while.
    QElapsedTimer clock;
    clock.start();
    QRect last = Outer(window);
    QElapsedTimer quiet;
    quiet.start();
    while (clock.elapsed() < timeoutMs) {
        QTest::qWait(20);
        const QRect now = Outer(window);
        if (now != last) {
            last = now;
            quiet.restart();
        } else if (quiet.elapsed() >= 300) {
            return true;
        }
    }
    return false;
}

} // namespace Desktop
