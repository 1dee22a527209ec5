#pragma once
// Places top-level windows by their outer bounds: the frame that the window
// manager draws around them included, as the design gives them.
//
// The frame is known only once the window manager has framed the window,
// after it was first shown. Until then the bounds are applied with the frame
// known so far (none at first); as soon as the window turns out to have
// another frame, they are applied once more, so that the outer bounds come
// out exactly as asked and nothing is counted twice.
//
// Bounds that the screen cannot show wholly, stored ones from another
// screen or a design larger than a scaled desktop, are fitted into the
// screen's free area: moved in, and cut down where they are larger.

#include <QMargins>
#include <QRect>

class QWidget;

namespace OuterGeometry {

// The frame around a top-level window as far as it is known now.
QMargins FrameOf(const QWidget* window);

// The window's outer bounds: its place on the screen and size, frame
// included.
QRect OuterBounds(const QWidget* window);

// `outer` moved into `area`, and cut down to it where it is larger.
QRect FittedInto(const QRect& outer, const QRect& area);

// Gives the window the outer bounds `outer`, fitted into the screen. A later call replaces the
// bounds asked for before.
void SetOuterBounds(QWidget* window, const QRect& outer);

// Moves the window so that its outer bounds sit in the middle of `area`
// (rounded up and to the left by at most half a pixel), fitted into the
// screen.
void CentreOuter(QWidget* window, const QRect& area);

} // namespace OuterGeometry
