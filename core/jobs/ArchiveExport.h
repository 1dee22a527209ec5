#pragma once
// Exports the folder file kept in an archive, without restoring it. One of
// our own archives, whose block map lets any group of it be read on its own,
// is read where the export asks (TGroupedEntrySource): nothing of the folder
// file is written anywhere, and the mailbox takes its name only once every
// group checked out and the CRC over them is the entry's; where they do not,
// the entry is read again as one stream, as every other archive is: the
// engine reads the archive's first entry, decrypted and inflated, into a
// SpillSource (a file without a name, encrypted under a key of this export
// alone), and the export reads it from there, on a thread of its own, as far
// as the engine has got. The mailbox then takes its name only once the engine
// has checked the entry's size and CRC. Either way memory stays the same
// whatever the file's size (refused above 4 GiB: the format's offsets are
// 32-bit).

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
