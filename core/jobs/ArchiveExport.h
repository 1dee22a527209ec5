#pragma once
// Exports the folder file kept in an archive, without restoring it: the
// engine reads the archive's first entry, decrypted and inflated, into a
// SpillSource (a file without a name, encrypted under a key of this export
// alone), and the export reads it from there, on a thread of its own, as far
// as the engine has got. The decrypted folder file is written nowhere, and
// memory stays the same whatever its size (refused above 4 GiB: the format's
// offsets are 32-bit). The mailbox takes its name only once the engine has
// checked the entry's size and CRC.

#include "base/Status.h"
#include "core/archive/ZipMaster.h"
#include "core/jobs/FolderExport.h"

#include <QString>

namespace MailFile {

struct ArchiveExportResult {
    enum class Outcome { Done, NoEntry, TooLarge, WrongPassword, ReadFailed, ExportFailed };
    Outcome outcome = Outcome::Done;
    QString message; // plain words, when not Done
    QString folderName; // the entry's file name without ".DBX"
    ExportResult exported;
    bool ok() const { return outcome == Outcome::Done; }
};

// The folder name of the first entry of an archive's directory
// (TZipMaster::ReadDirectory); empty when it holds none.
QString ArchivedFolderName(const TZipMaster::ArchiveDirectory& directory);

// Exports the first entry of the archive at `archivePath`, whose directory
// `directory` is as ReadDirectory gave it, decrypted with `password`.
ArchiveExportResult ExportFromArchive(TZipMaster& engine, const QString& archivePath,
    const Result<TZipMaster::ArchiveDirectory>& directory, PasswordView password, const QString& mboxPath,
    const ExportProgress& progress = {});

} // namespace MailFile
