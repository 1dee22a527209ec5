#pragma once
// Opens the program's help file with its table of contents shown.

#include <QString>

class QWidget;

namespace Platform {

// Opens `helpFile` (a full path) for the window `caller`. A file that cannot
// be opened raises EError with the system's error: "<kind> Error.  Code: N."
// and on the next line the system's text for N, or a fixed text when the
// system gave no number.
void ShowHelpContents(QWidget* caller, const QString& helpFile);

} // namespace Platform
