#pragma once
// The steps of putting a folder file back from an archive, without a window:
// the restore command asks its questions and shows its messages, and leaves
// every file operation to these steps.
//
// The one promise: the existing folder file is never lost. It is not deleted
// but renamed to a set-aside name beside it, and it gets its name back
// whenever the restore does not complete. The restored copy is extracted
// under a temporary name in the store, flushed to disk and checked against the
// archive before it takes the folder file's name, so the mail program never
// sees a half-written folder file. Only then is the set-aside file removed,
// on a thread of its own while the user reads the report; the journal ends
// after it (Journal::WaitForCommits() waits for that).
//
// The restore keeps its own journal (journal/Journal.h) from construction to
// destruction: nothing is set aside, extracted or written unless the journal
// has noted it on disk first, so a restore cut short by a kill is put right
// at the next start. When the journal cannot be written, the restore touches
// nothing and JournalReady() says why. No step ever renames over a file
// that holds the name: when another file took the folder file's name
// meanwhile, the old folder file is kept beside it under a visible name. The
// setting aside, putting back and keeping beside are SetAside's
// (journal/SetAside.h), as for the save.

#include "base/Status.h"
#include "core/archive/ZipMaster.h"
#include "core/journal/SetAside.h"
#include "platform/FileNames.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class OperationJournal;

namespace RestoreSteps {

// Whether `folderName`, typed for a folder to restore into a store, can name
// a folder file; fails with a sentence for the user when it cannot. Refused:
// an empty name or one of blanks only, "." and "..", a path separator, and a
// character that no file name may hold on the mail program's system.
Status FolderNameUsable(const QString& folderName);

// The entry a restore uses: the first, in the order of the archive's
// directory, that is not a folder's entry. -1 when there is none.
qsizetype FirstFileEntry(const QList<TZipMaster::ZipDirEntry>& entries);

// The sum of the sizes the directory declares for `entries`; nothing when it
// does not fit in 64 bits (no disk holds that much).
std::optional<std::uint64_t> DeclaredBytes(const QList<TZipMaster::ZipDirEntry>& entries);

// Whether `entries` can be extracted into `folder`, which has `available`
// bytes free, judged by what the directory declares; fails with a sentence
// for the user when they cannot. Refused: sizes whose sum does not fit in 64
// bits, a sum larger than `available`, and an entry that declares more than
// its method can make of its compressed bytes (stored: no more than them;
// deflated: at most 1032 times as many).
Status DeclaredSizesFit(const QList<TZipMaster::ZipDirEntry>& entries, std::uint64_t available, const QString& folder);

struct Outcome {
    enum Kind { Restored, WrongPassword, NotRestored };
    Kind kind = NotRestored;
    // NotRestored: why, in plain words (the engine's message when the
    // extraction failed, else what went wrong with the copy).
    QString reason;
};

class FolderRestore {
public:
    // `folderFile`: the folder file's path as found on disk
    // (Paths::FolderFilePath), existing or not.
    FolderRestore(TZipMaster& engine, const QString& folderFile);
    // Puts a set-aside folder file back unless the restore completed.
    ~FolderRestore();
    FolderRestore(const FolderRestore&) = delete;
    FolderRestore& operator=(const FolderRestore&) = delete;

    // A file (or a link) that is no folder holds the folder file's name.
    bool FolderFileExists() const;

    // Works when this restore may touch files; fails, with a sentence for
    // the user, when it may not (its journal cannot be written).
    Status JournalReady() const;

    // Works when `archivePath` names a regular file that can be read; fails,
    // with a sentence for the user, for a missing file, a folder, a pipe, a
    // device or a file that may not be read, before anything is set aside.
    // It is opened without waiting (a pipe would never answer).
    static Status CheckArchive(const QString& archivePath);

    // Takes the existing folder file out of its path: renames it to a
    // set-aside name in its folder, once the journal has noted it. True
    // when it is set aside; false, with nothing changed, when the file is
    // locked (another process holds it open: the user may close the other
    // program and try again). Fails, with nothing changed, when the journal
    // cannot take the note or the folder refuses the rename for another
    // reason (a folder the user may not write in), which it names.
    Result<bool> SetAside();
    bool IsSetAside() const { return m_aside.isSet(); }
    const QString& AsidePath() const { return m_aside.path(); }

    // Gives a set-aside folder file its name back; works when there was
    // nothing to put back. Fails, naming where the old folder file is, when
    // it could not: when another file took the name meanwhile, the old one
    // is kept beside it under a visible name (KeptPath()); when the folder
    // refuses, it stays under AsidePath().
    Status PutBack() { return m_aside.putBack(); }
    // Where PutBack() kept the old folder file; empty when it did not.
    const QString& KeptPath() const { return m_aside.keptPath(); }

    // Hands the archive to the engine, which reads its directory. Fails,
    // with a sentence for the user, when the archive is missing, not a
    // regular file, unreadable or holds no entry (or only folders' entries);
    // a set-aside folder file is put back first, and the reason names where
    // it is when it could not get its name back.
    Status OpenArchive(const QString& archivePath);

    // Extracts the archive's first file entry (FirstFileEntry) with
    // `password` straight into the store, under a temporary name beside the
    // folder file, and once it is flushed and its size and CRC on disk match
    // the archive, renames it into the folder file's place: the folder file
    // is written once. The store's file system must hold what the entry
    // declares. The other entries are never used and never extracted.
    // Unless the outcome is Restored, the set-aside folder file has its name
    // back when this returns or throws.
    Outcome Run(const QString& password);

private:
    // `path`, a file in the store's folder, as Qt's file classes reach it:
    // itself, unless the folder's own path holds bytes that are no text.
    QString qtPath(const QString& path) const;
    Outcome notRestored(const QString& reason);
    // Why the archive's directory gave no file entry, in a sentence.
    QString unopenedReason(const QString& archivePath, const QString& engineReason);
    // The steps of Run(), each giving its outcome when the restore ends
    // there.
    std::optional<Outcome> checkSpace(const TZipMaster::ZipDirEntry& entry);
    std::optional<Outcome> extract(
        const TZipMaster::ZipDirEntry& entry, const QString& partialPath, const QString& password);
    Status install(const QString& partialPath, std::uint64_t expectedSize, std::uint32_t expectedCrc, bool encrypted);

    // First, so that it ends last: after the destructor has put back what
    // it could, the journal settles the rest. Null when it could not be
    // started (then m_journalProblem says why) and once handed on to end.
    std::unique_ptr<OperationJournal> m_journal;
    Status m_journalProblem;
    TZipMaster& m_engine;
    QString m_archivePath; // as OpenArchive read it
    QString m_entryName; // the entry being restored, as the archive names it
    TZipMaster::ArchiveDirectory m_directory;
    QString m_folderFile;
    // The store's folder as Qt's file classes reach it, while the restore
    // lasts (see qtPath).
    std::shared_ptr<Platform::ReachablePath> m_storeReach;
    ::SetAside m_aside;
    bool m_completed = false;
};

} // namespace RestoreSteps
