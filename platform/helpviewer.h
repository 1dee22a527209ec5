#pragma once
// Opens the program's help file in the system's help viewer, where the system
// has one for its kind of file.

#include "base/Status.h"

#include <QString>

class QWidget;

namespace Platform {

// Opens `helpFile` (a full path) for the window `caller`, its table of contents
// shown, and gives true. Gives false at once where the system has no viewer
// for help files: the program then shows the file in its own window. A file
// that the viewer cannot open fails with the system's error:
// "<kind> Error.  Code: N." and on the next line the system's text for N, or a
// fixed text when the system gave no number.
Result<bool> ShowSystemHelp(QWidget* caller, const QString& helpFile);

} // namespace Platform
