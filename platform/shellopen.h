#pragma once
// Hands a web address or a "mailto:" link to the user's browser or mail
// program, through the platform's shell.

#include <QString>

#include <functional>

namespace Platform {

// True when the shell took the link on.
bool ShellOpen(const QString& link);

// While set, ShellOpen hands links to `opener` instead of the shell, so that
// tests see what would be opened and can play a shell that fails. Reset it
// with {}.
using ShellOpener = std::function<bool(const QString& link)>;
void setShellOpener(ShellOpener opener);

namespace detail {
bool ShellOpenNative(const QString& link);
} // namespace detail

} // namespace Platform
