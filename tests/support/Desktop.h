#pragma once
// Window tests that depend on frames, placement, focus or fonts run twice:
// offscreen, and on a virtual desktop with a window manager (the "_xcb"
// runs, see tests/CMakeLists.txt). These helpers let one test body serve
// both.

#include <QRect>

class QWidget;

namespace Desktop {

// True in the desktop runs: the windows are framed by a window manager.
bool IsDesktopRun();

// A shown window's outer bounds, frame included, as the window manager last
// told them (QWidget::frameGeometry may lag behind a change of the frame).
QRect Outer(const QWidget* window);

// Waits until a top-level window that was shown is on the screen and, in a
// desktop run, framed by the window manager, and its bounds have stopped
// changing. False when that did not happen in time (or a desktop run finds
// no window manager).
bool WaitSettled(QWidget* window, int timeoutMs = 5000);

} // namespace Desktop
