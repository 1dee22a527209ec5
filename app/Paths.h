#pragma once
// Path and file-name helpers shared by the whole program. Paths are native
// (QDir::separator()); names of folder files are matched like the mail
// program matches them: ASCII letters without regard to case.

#include <QString>

namespace Paths {

QChar Separator();

// The folder of the program's own executable, ending with the separator.
QString ProgramFolder();

// Path with one trailing separator, added only when missing.
QString IncludeTrailingSeparator(const QString& path);

// Folder part of a file path, without trailing separator ("" when none).
QString ExtractFileDir(const QString& filePath);
// File-name part (after the last separator; '/' and '\' both count on Windows,
// '/' alone elsewhere).
QString ExtractFileName(const QString& filePath);
// File name less its extension; the extension runs from the name's last '.'
// to its end, a name without '.' has none.
QString NameWithoutExtension(const QString& fileName);

// ASCII-only case folding comparison: true when equal in length and equal
// after folding 'a'..'z' onto 'A'..'Z'; every other character compared exactly.
bool SameText(const QString& a, const QString& b);
// Three-way variant (<0, 0, >0).
int CompareText(const QString& a, const QString& b);

// The entry of `folder` whose name equals `name` under SameText. An exact
// match wins over a case variant. Returns the full path of the entry found,
// or folder + name when none exists (so callers may create it under the name
// they were given).
QString FindEntryCaseless(const QString& folder, const QString& name);

// The folder file of a mail folder: store folder + folder name + ".DBX",
// resolved to the file on disk whose name matches under SameText.
QString FolderFilePath(const QString& storeFolder, const QString& folderName);

bool FileExists(const QString& path);      // a file (not a directory) exists
bool DirectoryExists(const QString& path); // a directory exists

} // namespace Paths
