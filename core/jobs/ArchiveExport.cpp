#include "core/jobs/ArchiveExport.h"

#include "core/archive/GroupedEntrySource.h"
#include "core/archive/ZipMaster.h"
#include "core/jobs/RestoreSteps.h"
#include "core/mailfile/SpillSource.h"
#include "core/settings/Paths.h"
#include "platform/UsableCpus.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace MailFile {

QString ArchivedFolderName(const TZipMaster::ArchiveDirectory& directory)
{
    if (directory.entries.isEmpty())
        return QString();
    const QString file = TZipMaster::EntryFileName(directory.entries.constFirst().EntryName);
    if (file.size() > 4 && Paths::SameText(file.right(4), QStringLiteral(".DBX")))
        return file.left(file.size() - 4);
    return Paths::NameWithoutExtension(file);
}

namespace {

// The export of the spilled folder file, on a thread of its own: it reads
// what the engine has already written and waits for the rest. Its progress is
// gathered here and handed to the caller's thread.
class ExportThread {
public:
    ExportThread(SpillSource& spill, const QString& mboxPath)
        : m_spill(spill)
    {
        m_thread = std::thread([this, mboxPath] {
            const ExportProgress relay = [this](std::uint64_t step) {
                m_pending += step;
                return !m_cancelled.load();
            };
            try {
                m_result = ExportFolder(m_spill, mboxPath, relay, [this] { return m_spill.waitWhole(); });
            } catch (const std::exception& e) {
                // Nothing may leave a thread: told as a failed export (its
                // partial files are gone with the objects that made them).
                m_result = ExportResult();
                m_result.outcome = ExportResult::Outcome::WriteFailed;
                m_result.message = QStringLiteral("The export failed: %1").arg(QString::fromUtf8(e.what()));
            }
            m_spill.abandon(); // the engine need not go on
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_done = true;
            }
            m_changed.notify_all();
        });
    }
    // However the caller leaves: the thread is told the source ends here.
    ~ExportThread()
    {
        m_spill.finish(false);
        if (m_thread.joinable())
            m_thread.join();
    }
    ExportThread(const ExportThread&) = delete;
    ExportThread& operator=(const ExportThread&) = delete;

    // Waits for the end, passing the progress on meanwhile.
    ExportResult join(const ExportProgress& progress)
    {
        const auto pass = [&] {
            const std::uint64_t step = m_pending.exchange(0);
            if (step > 0 && progress && !progress(step))
                m_cancelled = true;
        };
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_changed.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_done; }))
                    break;
            }
            pass();
        }
        m_thread.join();
        pass();
        return m_result;
    }

private:
    SpillSource& m_spill;
    std::atomic<std::uint64_t> m_pending { 0 };
    std::atomic<bool> m_cancelled { false };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    ExportResult m_result;
    std::thread m_thread;
};

// One run of the engine into a spill and of the export out of it. Fails
// (with `result` told why) only when no spill can be made.
Result<TZipMaster::StreamOutcome> StreamAndExport(TZipMaster& engine, const QString& archivePath, std::uint64_t size,
    PasswordView password, const QString& mboxPath, const ExportProgress& progress, bool sideBySide,
    ArchiveExportResult& result)
{
    Result<std::unique_ptr<SpillSource>> made = SpillSource::Create(size);
    if (!made) {
        result.outcome = ArchiveExportResult::Outcome::ReadFailed;
        result.message = QStringLiteral("No temporary file can be made for the export: %1").arg(made.reason());
        return Failure(result.message);
    }
    std::unique_ptr<SpillSource> spill = std::move(*made);
    Result<TZipMaster::StreamOutcome> streamed = Failure(QString());
    {
        ExportThread exporter(*spill, mboxPath);
        // The sink runs on the engine's writer thread while this one waits.
        const TZipMaster::EntrySink sink
            = [&](const std::uint8_t* data, std::size_t length) { return spill->append(data, length); };
        streamed = engine.StreamFirstEntry({ archivePath, sideBySide }, password, sink);
        spill->finish(streamed && *streamed == TZipMaster::StreamOutcome::Read);
        result.exported = exporter.join(progress);
    }
    return streamed;
}

// The export of the entry streamed into a spill; `result` holds the folder's
// name.
ArchiveExportResult FromStream(ArchiveExportResult result, TZipMaster& engine, const QString& archivePath,
    std::uint64_t size, PasswordView password, const QString& mboxPath, const ExportProgress& progress,
    bool sideBySide);

// Threads that read groups ahead of the export: the processors its reader
// and writer leave, at most 4, which keep ahead of the disk's write rate
// (more only hold more groups in memory).
unsigned GroupReaders()
{
    const unsigned usable = Platform::UsableCpuCount();
    return std::clamp(usable > 2 ? usable - 2 : 1u, 1u, 4u);
}

} // namespace

ArchiveExportResult ExportFromArchive(TZipMaster& engine, const QString& archivePath,
    const Result<TZipMaster::ArchiveDirectory>& directory, PasswordView password, const QString& mboxPath,
    const ExportProgress& progress)
{
    ArchiveExportResult result;
    if (!directory || directory->entries.isEmpty()) {
        result.outcome = ArchiveExportResult::Outcome::NoEntry;
        result.message
            = directory.reason().isEmpty() ? QStringLiteral("The archive holds no file.") : directory.reason();
        return result;
    }
    result.folderName = ArchivedFolderName(*directory);
    const std::uint64_t size = directory->entries.constFirst().UncompressedSize;
    if (size > 0xffffffffULL) {
        result.outcome = ArchiveExportResult::Outcome::TooLarge;
        result.message = QStringLiteral("The archived file is larger than a folder file can be.");
        return result;
    }
    // Our own archives are read where the export asks, group by group;
    // nothing of the folder file is written anywhere.
    if (const std::unique_ptr<TGroupedEntrySource> grouped
        = TGroupedEntrySource::Open(archivePath, password, GroupReaders())) {
        result.exported = ExportFolder(*grouped, mboxPath, progress, [&] { return grouped->verifyWhole(); });
        if (result.exported.ok())
            return result;
        if (!grouped->misled() || result.exported.outcome == ExportResult::Outcome::Cancelled) {
            result.outcome = ArchiveExportResult::Outcome::ExportFailed;
            result.message = result.exported.message;
            return result;
        }
        // A group or the CRC over them did not check out: the entry
        // streamed as one decides.
        result.exported = ExportResult();
        return FromStream(result, engine, archivePath, size, password, mboxPath, progress, false);
    }
    return FromStream(result, engine, archivePath, size, password, mboxPath, progress, true);
}

namespace {

ArchiveExportResult FromStream(ArchiveExportResult result, TZipMaster& engine, const QString& archivePath,
    std::uint64_t size, PasswordView password, const QString& mboxPath, const ExportProgress& progress, bool sideBySide)
{
    Result<TZipMaster::StreamOutcome> streamed
        = StreamAndExport(engine, archivePath, size, password, mboxPath, progress, sideBySide, result);
    // The entry's map did not check out: what the export read may be wrong,
    // and it failed for want of a whole source. The entry streamed as one
    // decides, as it does for an archive without a map.
    if (sideBySide && streamed && *streamed == TZipMaster::StreamOutcome::MapRejected
        && result.exported.outcome == ExportResult::Outcome::SourceFailed)
        streamed = StreamAndExport(engine, archivePath, size, password, mboxPath, progress, false, result);
    if (!streamed && result.outcome == ArchiveExportResult::Outcome::ReadFailed && !result.message.isEmpty())
        return result;
    if (!streamed) {
        // Stopped because the export failed first: its reason counts.
        if (!result.exported.ok() && result.exported.outcome != ExportResult::Outcome::SourceFailed) {
            result.outcome = ArchiveExportResult::Outcome::ExportFailed;
            result.message = result.exported.message;
        } else {
            result.outcome = ArchiveExportResult::Outcome::ReadFailed;
            result.message = streamed.reason();
        }
        return result;
    }
    if (*streamed == TZipMaster::StreamOutcome::WrongPassword) {
        result.outcome = ArchiveExportResult::Outcome::WrongPassword;
        result.message = TZipMaster::WarningsGiven();
        return result;
    }
    if (!result.exported.ok()) {
        result.outcome = ArchiveExportResult::Outcome::ExportFailed;
        result.message = result.exported.message;
    }
    return result;
}

} // namespace

} // namespace MailFile
