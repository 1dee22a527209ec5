#pragma once
// Places top-level windows by their outer bounds: the frame that the window
// manager draws around them included, as the design gives them.
//
// The frame is known only once the window manager has framed the window,
// after it was first shown. Until then the bounds are applied with the frame
// known so far (none at first); as soon as the window turns out to have
// another frame, they are applied once more, so that the outer bounds come
// out exactly as asked and nothing is counted twice.

#include <QMargins>
#include <QRect>

class QWidget;

namespace OuterGeometry {

// The frame around a top-level window as far as it is known now.
QMargins FrameOf(const QWidget* window);

// The window's outer bounds: its place on the screen and size, frame
// included.
QRect OuterBounds(const QWidget* window);

// Gives the window the outer bounds `outer`. A later call replaces the
// bounds asked for before.
void SetOuterBounds(QWidget* window, const QRect& outer);

// Moves the window so that its outer bounds sit in the middle of `area`
// (rounded up and to the left by at most half a pixel).
void CentreOuter(QWidget* window, const QRect& area);

} // namespace OuterGeometry
