#pragma once
// Puts the machine in the state of a program that has run here before, so a
// GUI test's start goes straight to the main window (or to the password
// prompt, when a password is given).

#include <QString>

namespace StartupFixture {

// Writes the password store as a past run would have left it: holding
// `password`, or no password when empty. Also writes the search path.
void prepareKnownMachine(const QString& searchPath, const QString& password = QString());

} // namespace StartupFixture
