#pragma once
// What the two password windows share: the "*" echo of their edits and their
// place in the middle of the desktop.

class QFont;
class QLineEdit;
class QWidget;

// A password edit that shows "*" for every character, whatever glyph the
// style would choose.
void UseStarEcho(QLineEdit* edit);

// Moves a top-level window so that it sits in the middle of the primary
// screen.
void CentreOnDesktop(QWidget* window);

QFont PasswordWindowFont();
