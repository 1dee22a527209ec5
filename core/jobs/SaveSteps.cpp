#include "core/jobs/SaveSteps.h"

#include "core/archive/ZipMaster.h"
#include "core/journal/Journal.h"
#include "core/journal/TempNames.h"
#include "core/settings/Paths.h"
#include "platform/FlushToDisk.h"
#include "platform/RenameNoReplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace SaveSteps {
namespace {

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

bool nameTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

FolderSave::FolderSave(TZipMaster& engine, const QString& folderFile, const QString& archive)
    : m_journal(OperationJournal::start(OperationJournal::Operation::Save, archive))
    , m_engine(engine)
    , m_folderFile(folderFile)
    , m_archive(archive)
{
}

FolderSave::~FolderSave()
{
    if (!m_completed)
        static_cast<void>(PutBack()); // what it cannot put back, the journal keeps
}

bool FolderSave::ArchiveExists() const
{
    return nameTaken(m_archive);
}

Status FolderSave::JournalReady() const
{
    // Handed on once the save completed: nothing more is to be noted.
    if (!m_journal || m_journal->isRecording())
        return {};
    return Failure(m_journal->errorString() + QStringLiteral(" Nothing was changed."));
}

Status FolderSave::SetAside()
{
    if (IsSetAside())
        return {};
    if (const Status ready = JournalReady(); !ready)
        return ready;
    const QString aside = TempNames::Make(Paths::ExtractFileDir(m_archive), TempNames::Purpose::SetAside);
    // Noted first, and on disk, so that no kill can come between.
    if (const Status noted = m_journal->noteSetAside(m_archive, aside); !noted)
        return Failure(noted.reason() + QStringLiteral(" Nothing was changed."));
    if (const Status renamed = Platform::RenameNoReplace(m_archive, aside); !renamed)
        return Failure(renamed.reason() + QStringLiteral(": ") + native(m_archive));
    m_asidePath = aside;
    return {};
}

Status FolderSave::PutBack()
{
    if (!IsSetAside()) {
        // Asked again after it failed: the same answer.
        return m_putBackProblem.isEmpty() ? Status() : Failure(m_putBackProblem);
    }
    const Status renamed = Platform::RenameNoReplace(m_asidePath, m_archive);
    if (renamed) {
        Platform::FlushFolder(Paths::ExtractFileDir(m_archive));
        m_asidePath.clear();
        return {};
    }
    // Never over a file that took the name meanwhile: both stay, the old
    // archive under a name the user can see.
    const Result<QString> kept
        = nameTaken(m_archive) ? Journal::KeepBeside(m_archive, m_asidePath) : Result<QString>(renamed);
    if (kept) {
        m_keptPath = *kept;
        m_asidePath.clear();
        m_putBackProblem = QStringLiteral("Another file now has the name %1; the old archive was kept as %2.")
                               .arg(native(m_archive), native(*kept));
    } else {
        m_putBackProblem = QStringLiteral("The old archive could not get its name back (%1) and was kept as %2.")
                               .arg(kept.reason(), native(m_asidePath));
    }
    return Failure(m_putBackProblem);
}

void FolderSave::completed()
{
    // The new archive holds the name, proven by the fingerprint the journal
    // noted before the rename: only now may the old one go. Nothing depends
    // on its removal any more, so the report need not wait for it: it is
    // removed on a thread of its own, and the journal ends after it.
    m_completed = true;
    if (!IsSetAside()) {
        m_journal->commit();
        return;
    }
    const QString aside = m_asidePath;
    m_asidePath.clear();
    m_engine.setJournal(nullptr);
    OperationJournal::commitInBackground(std::move(m_journal), [aside] { QFile::remove(aside); });
}

Outcome FolderSave::Run(const QString& password)
{
    Outcome outcome;
    const auto notSaved = [&](const QString& why) {
        outcome.kind = Outcome::NotSaved;
        outcome.reason = why;
        if (const Status putBack = PutBack(); !putBack)
            outcome.reason += u' ' + putBack.reason();
        return outcome;
    };
    if (const Status ready = JournalReady(); !ready)
        return notSaved(ready.reason());

    TZipMaster::AddRequest request;
    request.archivePath = m_archive;
    request.files = QStringList { m_folderFile };
    request.encrypt = !password.isEmpty();
    // The new archive holds this folder alone, and never takes the place of
    // a file that appeared under its name after the old one was set aside.
    request.createOnly = true;
    // What the engine makes is noted in this save's journal.
    m_engine.setJournal(m_journal.get());
    const auto journalHandedBack = qScopeGuard([this] { m_engine.setJournal(nullptr); });

    Result<TZipMaster::AddReport> added = Failure(QString());
    try {
        added = m_engine.AddToArchive(request, password);
    } catch (...) {
        // The new archive may have taken its name before the error: then it
        // stays, and the old one goes; otherwise the old one is back.
        if (m_journal->replacementInPlace())
            completed();
        else
            static_cast<void>(PutBack()); // the error that goes on says enough
        throw;
    }
    if (!added)
        return notSaved(added.reason());
    completed();
    outcome.kind = Outcome::Saved;
    outcome.batchBytes = added->batchBytes;
    outcome.archiveBytes = added->directory.archiveBytes;
    return outcome;
}

} // namespace SaveSteps
