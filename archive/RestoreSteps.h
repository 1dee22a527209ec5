#pragma once
// The steps of putting a folder file back from an archive, without a window:
// the restore command asks its questions and shows its messages, and leaves
// every file operation to these steps.
//
// The one promise: the existing folder file is never lost. It is not deleted
// but renamed to a set-aside name beside it, and it gets its name back
// whenever the restore does not complete. The restored copy is written under
// a temporary name in the store, flushed to disk and checked against the
// archive before it takes the folder file's name, so the mail program never
// sees a half-written folder file. Only then is the set-aside file removed.

#include <QString>

#include <cstdint>
#include <memory>

class TZipMaster;

namespace RestoreSteps {

// The file-name part of an entry name: after its last "/" or "\" (archives
// made on Windows may use either), or the whole name when it has neither.
QString EntryFileName(const QString& entryName);

// Why `folderName`, typed for a folder to restore into a store, cannot name a
// folder file, in a sentence for the user; empty when it can. Refused: an
// empty name or one of blanks only, "." and "..", a path separator, and a
// character that no file name may hold on the mail program's system.
QString FolderNameProblem(const QString& folderName);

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

    const QString& FolderFile() const { return m_folderFile; }
    bool FolderFileExists() const;

    // Takes the existing folder file out of its path: renames it to a
    // set-aside name in its folder. False, with nothing changed, when the
    // file is locked: another process holds it open, or the rename is refused.
    bool SetAside();
    bool IsSetAside() const { return !m_asidePath.isEmpty(); }
    const QString& AsidePath() const { return m_asidePath; }

    // Gives a set-aside folder file its name back. True when there was
    // nothing to put back. On failure the file stays under AsidePath() and
    // `reason` says so, naming that path.
    bool PutBack(QString* reason = nullptr);

    // Hands the archive to the engine, which reads its directory. Raises
    // EError when the archive is missing, unreadable or holds no entry; a
    // set-aside folder file is put back first.
    void OpenArchive(const QString& archivePath);

    // Extracts every entry of the archive with `password` into a fresh
    // private folder inside the system's temporary folder (removed when this
    // returns), and puts the archive's first entry in the folder file's place.
    // Unless the outcome is Restored, the set-aside folder file has its name
    // back when this returns or throws.
    Outcome Run(const QString& password);

private:
    Outcome notRestored(const QString& reason);
    bool install(const QString& extracted, std::uint64_t expectedSize, std::uint32_t expectedCrc, bool encrypted,
        QString* reason);

    TZipMaster& m_engine;
    QString m_folderFile;
    QString m_asidePath;
    bool m_completed = false;
};

} // namespace RestoreSteps
