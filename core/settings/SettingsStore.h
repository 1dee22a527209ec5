#pragma once
// The settings store: named string values under one key of the user's
// settings (organisation "Brindlecot", application "Nestkeeper"; on Windows
// the registry key HKEY_CURRENT_USER\Software\Brindlecot\Nestkeeper, elsewhere
// the file Brindlecot/Nestkeeper.conf in the user's configuration folder).
//
// Every call opens the store, reads or writes, and closes it again, so a
// value written is seen by the next read, also one written by another run.

#include <QString>

// The stored text of `name`, or `defaultValue` when it is missing, empty or
// the store cannot be opened. A stored value that is not a string raises
// EError "Invalid data type for '<name>'". Text ends at the first NUL.
QString ReadSetting(const QString& name, const QString& defaultValue);

// Stores `value` as the string value `name`. A store that cannot be opened
// takes nothing, silently; a refused write raises
// EError "Failed to set data for '<name>'".
void WriteSetting(const QString& name, const QString& value);

// Default search path, as stored by a first start.
inline const QString DefaultSearchPath = QStringLiteral("C:\\WINDOWS\\APPLICATION DATA\\");
inline const QString DefaultOutlookExpressPath = QStringLiteral("C:\\Program Files\\Outlook Express\\msimn.exe");
