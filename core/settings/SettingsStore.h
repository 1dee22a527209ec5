#pragma once
// The settings store: named string values under one key of the user's
// settings (organisation "Brindlecot", application "Nestkeeper"; on Windows
// the registry key HKEY_CURRENT_USER\Software\Brindlecot\Nestkeeper, elsewhere
// the file Brindlecot/Nestkeeper.conf in the user's configuration folder).
//
// Every setting the program keeps is one Setting; its stored name and its
// default are in one table (SettingsStore.cpp), so no two readers of a
// setting can disagree on what it is when nothing is stored.
//
// Every call opens the store, reads or writes, and closes it again, so a
// value written is seen by the next read, also one written by another run.

#include "base/Status.h"

#include <QString>

enum class Setting {
    SearchPath, // the folder searched for mail stores
    OutlookExpressPath, // the mail program
    SaveDialogPath, // the folders last used by the save, the open (restore
    OpenDialogPath, // and export from an archive) and the export dialogs
    ExportDialogPath,
    MainFormTop, // the main window's outer bounds, in pixels
    MainFormLeft,
    MainFormHeight,
    MainFormWidth,
    Skin, // the picture behind the tree
};

// The name the value is stored under ("SearchPath", "MainFormTop", ...).
QString SettingName(Setting key);

// The value a setting has when none is stored. Empty for the window's
// bounds: their default is the window's own measure, which only the caller
// knows (it reads them with ReadSetting(key, measure)).
QString SettingDefault(Setting key);

// The stored text of `key`, or its default when it is missing, empty or the
// store cannot be opened. Text ends at the first NUL. Fails with
// "Invalid data type for '<name>'" when the stored value is not a string.
Result<QString> ReadSetting(Setting key);

// As ReadSetting(key), with `whenMissing` in place of the default: for the
// window's bounds, and for asking whether anything is stored.
Result<QString> ReadSetting(Setting key, const QString& whenMissing);

// Stores `value` as the string value of `key`. A store that cannot be opened
// takes nothing, silently; a refused write fails with
// "Failed to set data for '<name>'" and leaves the value that was there.
Status WriteSetting(Setting key, const QString& value);

// Default search path, as stored by a first start.
inline const QString DefaultSearchPath = QStringLiteral("C:\\WINDOWS\\APPLICATION DATA\\");
inline const QString DefaultOutlookExpressPath = QStringLiteral("C:\\Program Files\\Outlook Express\\msimn.exe");
