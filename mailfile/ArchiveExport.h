#pragma once
// Exports the folder file kept in an archive, without restoring it: the
// engine reads the archive's first entry, decrypted and inflated, into
// memory of the process's own (Platform::AnonymousMemory: no file stands
// for it, it is cleared when done), and the export reads it from there. The
// decrypted folder file is written nowhere. Memory: the folder file's size,
// which the archive's directory gives and which is refused above 4 GiB (the
// format's offsets are 32-bit), in pages that exist only as they are filled.

#include "mailfile/FolderExport.h"

#include <QString>

class TZipMaster;

namespace MailFile {

struct ArchiveExportResult {
    enum class Outcome { Done, NoEntry, TooLarge, WrongPassword, ReadFailed, ExportFailed };
    Outcome outcome = Outcome::Done;
    QString message; // plain words, when not Done
    QString folderName; // the entry's file name without ".DBX"
    ExportResult exported;
    bool ok() const { return outcome == Outcome::Done; }
};

// The folder name of the archive's first entry, as the engine read the
// directory when its ZipFilename was set; empty when it holds none.
QString ArchivedFolderName(const TZipMaster& engine);

// `engine` has ZipFilename and Password set.
ArchiveExportResult ExportFromArchive(TZipMaster& engine, const QString& mboxPath, const ExportProgress& progress = {});

} // namespace MailFile
