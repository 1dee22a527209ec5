#include "core/journal/SetAside.h"

#include "core/journal/FreeNames.h"
#include "core/journal/Journal.h"
#include "core/journal/TempNames.h"
#include "core/settings/Paths.h"
#include "platform/FileNames.h"
#include "platform/FlushToDisk.h"
#include "platform/OpenFiles.h"
#include "platform/RenameNoReplace.h"

#include <QDate>
#include <QDir>
#include <QFile>

namespace {

// Known to be held by an entry; a name that cannot be looked at is not.
bool taken(const QString& path)
{
    const Result<bool> exists = Platform::NameExists(path);
    return exists && *exists;
}

} // namespace

SetAside::SetAside(Subject subject, const QString& original, std::shared_ptr<Platform::ReachablePath> folder)
    : m_subject(subject)
    , m_original(original)
    , m_folder(std::move(folder))
{
}

bool SetAside::originalExists() const
{
    return taken(m_original);
}

QString SetAside::reachable(const QString& path) const
{
    const QString folder = Paths::ExtractFileDir(m_original);
    if (!m_folder || m_folder->path() == folder || m_folder->path().isEmpty())
        return path;
    if (path == folder)
        return m_folder->path();
    if (!path.startsWith(folder + u'/'))
        return path;
    return m_folder->path() + path.mid(folder.size());
}

QString SetAside::shown(const QString& path) const
{
    // A folder file's name may hold bytes that are no text: they show as the
    // replacement character.
    if (m_subject == Subject::FolderFile)
        return QDir::toNativeSeparators(Platform::DisplayFileName(path));
    return QDir::toNativeSeparators(path);
}

Result<bool> SetAside::take(OperationJournal& journal)
{
    if (isSet())
        return true;
    // The mail program keeps a folder file open while the user views it.
    const bool folderFile = m_subject == Subject::FolderFile;
    if (folderFile && Platform::IsOpenByAnotherProcess(m_original))
        return false;
    const QString aside = TempNames::Make(Paths::ExtractFileDir(m_original), TempNames::Purpose::SetAside);
    // Noted first, and on disk: a run killed right after the rename is put
    // right at the next start.
    if (const Status noted = journal.noteSetAside(m_original, aside); !noted)
        return Failure(noted.reason() + QStringLiteral(" Nothing was changed."));
    if (folderFile) {
        const Result<bool> renamed = Platform::RenameUnlessHeld(m_original, aside);
        if (!renamed)
            return Failure(QStringLiteral("%1 cannot be set aside: %2.").arg(shown(m_original), renamed.reason()));
        if (!*renamed)
            return false;
    } else if (const Status renamed = Platform::RenameNoReplace(m_original, aside); !renamed) {
        return Failure(renamed.reason() + QStringLiteral(": ") + shown(m_original));
    }
    m_asidePath = aside;
    return true;
}

Status SetAside::putBack()
{
    if (!isSet()) {
        // Asked again after it failed: the same answer.
        return m_putBackProblem.isEmpty() ? Status() : Failure(m_putBackProblem);
    }
    const Status renamed = Platform::RenameNoReplace(m_asidePath, m_original);
    if (renamed) {
        Platform::FlushFolder(Paths::ExtractFileDir(m_original));
        m_asidePath.clear();
        return {};
    }
    // Another file took the name meanwhile: it stays, and the old file stays
    // too, under a name the user (and the tree) can see.
    const Result<QString> kept
        = taken(m_original) ? FreeNames::KeepBeside(m_original, m_asidePath) : Result<QString>(renamed);
    const QString what = m_subject == Subject::FolderFile ? QStringLiteral("folder file") : QStringLiteral("archive");
    if (kept) {
        m_keptPath = *kept;
        m_asidePath.clear();
        m_putBackProblem = QStringLiteral("Another file now has the name %1; the old %2 was kept as %3.")
                               .arg(shown(m_original), what, shown(*kept));
    } else {
        m_putBackProblem = QStringLiteral("The old %1 could not get its name back (%2) and was kept as %3.")
                               .arg(what, kept.reason(), shown(m_asidePath));
    }
    return Failure(m_putBackProblem);
}

void SetAside::dropOnceCommitted(std::unique_ptr<OperationJournal> journal)
{
    if (!isSet()) {
        journal->commit();
        return;
    }
    // The original's folder stays reachable until the removal is done.
    const QString aside = reachable(m_asidePath);
    m_asidePath.clear();
    OperationJournal::commitInBackground(std::move(journal), [aside, folder = m_folder] {
        Q_UNUSED(folder);
        QFile::remove(aside);
    });
}
