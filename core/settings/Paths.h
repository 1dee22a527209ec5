#pragma once
// Path and file-name helpers shared by the whole program. Paths are native
// (QDir::separator()); names of folder files are matched like the mail
// program matches them: ASCII letters without regard to case.

#include "platform/FileNames.h"

#include <QString>

namespace Paths {

QChar Separator();

// The folder of the program's own executable, ending with the separator.
QString ProgramFolder();

// The folder of the program's read-only files (style pictures, help file),
// ending with the separator: "share/nestkeeper" beside the "bin" folder of an
// installed program, else the program folder (a build folder, Windows).
QString DataFolder();

// The default folder of the archive dialogs, without a trailing separator:
// "Archives" in the user's documents folder under "Nestkeeper" on Linux
// (~/Documents/Nestkeeper/Archives), beside the executable on Windows.
QString ArchiveFolder();

// A path written with a drive letter ("C:\WINDOWS\...") names a folder of the
// user's Wine prefix on systems without drives: the drive's link in the
// prefix, then each component matched as file names are (SameText, the exact
// name first). Components not on disk keep the form given. A trailing
// separator is kept. An empty result means the prefix has no such drive.
// Paths without a drive letter, and every path on Windows, come back as they
// are.
QString ResolveDrivePath(const QString& path);

// The search path used when none has been chosen (ends with the separator).
// On Windows the stored default itself. Elsewhere the stored default through
// the Wine prefix when that folder exists, else the prefix's drive C: root,
// else the home folder.
QString DefaultSearchFolder();

// The folder a stored search path stands for: the stored default is the
// default search folder, a path with a drive letter is resolved through the
// Wine prefix (kept as it is when the prefix lacks the drive), any other path
// is used as it is.
QString SearchFolder(const QString& storedPath);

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

// The entry of `folder` named `base` followed by `extension`, matched
// exactly first: that exact name when an entry has it; otherwise one whose
// name is `base`, exactly, followed by `extension` under SameText; only when
// there is neither, one whose whole name matches under SameText. Among
// several of one kind, the first in the order of their characters. So "Work"
// and "WORK" are two files as long as both exist. Returns folder + base +
// extension when nothing matches (so callers may create it under that name).
QString FindFileWithExtension(const QString& folder, const QString& base, const QString& extension);

// The folder file of a mail folder: store folder + folder name + ".DBX",
// whatever the letter case of the extension on disk.
QString FolderFilePath(const QString& storeFolder, const QString& folderName);
// The same for a folder name as a listing found it: the path keeps its bytes.
QString FolderFilePath(const QString& storeFolder, const Platform::DiskName& folderName);

// The archive of an archive name: archive folder + name + ".SCX", whatever
// the letter case of the extension on disk.
QString ArchiveFilePath(const QString& archiveFolder, const QString& archiveName);

bool FileExists(const QString& path); // a file (not a directory) exists
bool DirectoryExists(const QString& path); // a directory exists

} // namespace Paths
