#pragma once
// A file set aside while its replacement is made, for the save, the restore
// and the repair at the next start.
//
// The file is never deleted while the new one is not in place: it is renamed
// to a temporary name beside it (TempNames, Purpose::SetAside), once the
// operation's journal has noted the pair on disk, and it gets its name back
// whenever the operation does not complete. No step renames over a file that
// holds a name: when another file took the original's name meanwhile, the
// old bytes are kept beside it under a visible name,
// "<name> (kept <date>)<extension>". Only once the journal's fingerprint
// proves that the new file holds the name is the set-aside file removed.

#include "base/Status.h"

#include <QString>

#include <functional>
#include <memory>

class OperationJournal;

namespace Platform {
class ReachablePath;
}

class SetAside {
public:
    // What is set aside; the messages name it so.
    enum class Subject { Archive, FolderFile };

    // `original`: the file's path as found on disk. `folder`, when given,
    // reaches the original's folder for Qt's file classes while this lasts
    // (a folder whose path holds bytes that are no text); the removal at the
    // end goes through it.
    SetAside(Subject subject, const QString& original, std::shared_ptr<Platform::ReachablePath> folder = {});

    const QString& original() const { return m_original; }
    // A file (or a link) holds the original's name; false when none does or
    // when that cannot be told (the renames below never replace a file, so a
    // name that cannot be looked at is never overwritten).
    bool originalExists() const;

    // Renames the original to a fresh set-aside name in its folder, once
    // `journal` has noted the pair on disk. True when set aside; false, with
    // nothing changed, when a folder file is held by another process (the
    // user may close the other program and try again; an archive is never
    // refused so). Fails, with nothing changed and a sentence for the user,
    // when the journal cannot take the note or the folder refuses the rename.
    Result<bool> take(OperationJournal& journal);
    bool isSet() const { return !m_asidePath.isEmpty(); }
    // The set-aside name; empty when nothing is set aside.
    const QString& path() const { return m_asidePath; }

    // Gives the set-aside file its name back; works when there was nothing
    // to put back. Fails, naming where the old file is, when it could not:
    // when another file took the name meanwhile, the old one is kept beside
    // it under a visible name (keptPath()); when the folder refuses, it stays
    // under path(). Asked again after it failed, it gives the same answer.
    Status putBack();
    // Where putBack() kept the old file; empty when it did not.
    const QString& keptPath() const { return m_keptPath; }

    // Called once the new file holds the original's name, renamed there
    // after `journal` noted its fingerprint (by which a kill from here on is
    // settled at the next start): the set-aside file goes, on a thread of its
    // own, and the journal ends after it (the user need not wait for the
    // system to drop a large file). With nothing set aside the journal ends
    // at once.
    void dropOnceCommitted(std::unique_ptr<OperationJournal> journal);

private:
    // `path`, in the original's folder, as Qt's file classes reach it.
    QString reachable(const QString& path) const;
    // `path` in a message.
    QString shown(const QString& path) const;

    Subject m_subject;
    QString m_original;
    std::shared_ptr<Platform::ReachablePath> m_folder;
    QString m_asidePath;
    QString m_keptPath;
    QString m_putBackProblem; // why the last putBack() failed
};
