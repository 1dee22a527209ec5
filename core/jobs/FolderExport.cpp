#include "core/jobs/FolderExport.h"

#include "core/journal/FreeNames.h"
#include "core/journal/Journal.h"
#include "core/journal/TempNames.h"
#include "core/settings/Paths.h"
#include "platform/FlushToDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

namespace MailFile {
namespace {

// Progress is reported after this much text at the latest.
constexpr std::uint64_t kProgressStep = 512 * 1024;

// A temporary file that is removed unless it was given its final name.
class PartialFile {
public:
    explicit PartialFile(const QString& folder)
        : m_file(TempNames::Make(folder, TempNames::Purpose::Exported))
    {
    }
    ~PartialFile()
    {
        if (!m_kept) {
            m_file.close();
            QFile::remove(m_file.fileName());
        }
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    QFile& file() { return m_file; }
    void keep() { m_kept = true; }

private:
    QFile m_file;
    bool m_kept = false;
};

class Progress {
public:
    explicit Progress(const ExportProgress& report)
        : m_report(report)
    {
    }
    bool add(std::uint64_t bytes)
    {
        m_pending += bytes;
        if (!m_report || m_pending < kProgressStep)
            return true;
        const std::uint64_t step = m_pending;
        m_pending = 0;
        return m_report(step);
    }
    bool finish()
    {
        if (!m_report || m_pending == 0)
            return true;
        const std::uint64_t step = m_pending;
        m_pending = 0;
        return m_report(step);
    }

private:
    const ExportProgress& m_report;
    std::uint64_t m_pending = 0;
};

// Writes the mailboxes on a thread of its own while the calling thread reads
// the folder file: what is read is handed over in chunks of about 1 MiB, at
// most kChunksInFlight of them at a time, so memory stays bounded.
class WriterThread {
public:
    WriterThread(MboxWriter& main, MboxWriter* lost)
        : m_main(main)
        , m_lost(lost)
    {
        m_current.reserve(kChunkSize + 64);
        m_thread = std::thread([this] { run(); });
    }
    ~WriterThread() { finish(); }
    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;

    void begin(bool lost, const QByteArray& from) { op(kBegin, lost, from.constData(), std::size_t(from.size())); }
    void write(bool lost, const char* data, std::size_t length)
    {
        while (length > 0) {
            const std::size_t n = std::min(length, kChunkSize);
            op(kWrite, lost, data, n);
            data += n;
            length -= n;
        }
    }
    void end(bool lost) { op(kEnd, lost, nullptr, 0); }

    // Hands over what is left and waits until all is written.
    void finish()
    {
        if (!m_thread.joinable())
            return;
        submit();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    static constexpr std::size_t kChunkSize = 1024 * 1024;
    static constexpr std::size_t kChunksInFlight = 8;
    enum : char { kBegin, kWrite, kEnd };

    void op(char kind, bool lost, const char* data, std::size_t length)
    {
        if (lost && !m_lost)
            return;
        if (m_current.size() + length + 6 > kChunkSize && !m_current.empty())
            submit();
        const char head[6] = { kind, char(lost), char(length & 0xff), char(length >> 8 & 0xff),
            char(length >> 16 & 0xff), char(length >> 24 & 0xff) };
        m_current.insert(m_current.end(), head, head + 6);
        if (length > 0)
            m_current.insert(m_current.end(), data, data + length);
    }

    void submit()
    {
        if (m_current.empty())
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [this] { return m_queue.size() < kChunksInFlight; });
        m_queue.push_back(std::move(m_current));
        if (!m_spare.empty()) {
            m_current = std::move(m_spare.back());
            m_spare.pop_back();
        } else {
            m_current = std::vector<char>();
            m_current.reserve(kChunkSize + 64);
        }
        m_current.clear();
        lock.unlock();
        m_wake.notify_one();
    }

    void run()
    {
        for (;;) {
            std::vector<char> chunk;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_queue.empty() || m_closing; });
                if (m_queue.empty())
                    return;
                chunk = std::move(m_queue.front());
                m_queue.pop_front();
            }
            m_room.notify_one();
            for (std::size_t at = 0; at + 6 <= chunk.size();) {
                const char kind = chunk[at];
                MboxWriter& out = chunk[at + 1] ? *m_lost : m_main;
                const auto* b = reinterpret_cast<const unsigned char*>(chunk.data() + at + 2);
                const std::size_t length
                    = std::size_t(b[0]) | std::size_t(b[1]) << 8 | std::size_t(b[2]) << 16 | std::size_t(b[3]) << 24;
                const char* data = chunk.data() + at + 6;
                if (kind == kBegin)
                    out.beginMessage(QByteArray(data, qsizetype(length)));
                else if (kind == kWrite)
                    out.write(data, length);
                else
                    out.endMessage();
                at += 6 + length;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_spare.size() < 2)
                m_spare.push_back(std::move(chunk));
        }
    }

    MboxWriter& m_main;
    MboxWriter* m_lost;
    std::vector<char> m_current;
    std::deque<std::vector<char>> m_queue;
    std::vector<std::vector<char>> m_spare;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_room;
    bool m_closing = false;
    std::thread m_thread;
};

// Writes the text of a chain read before; false when a block can no longer
// be read (then what was read is written all the same).
bool writeChain(DbxReader& reader, const DbxChain& chain, WriterThread& out, bool lost, std::vector<char>& buffer)
{
    if (chain.textKept) {
        out.write(lost, chain.text.data(), chain.text.size());
        return true;
    }
    for (const DbxBlock& block : chain.blocks) {
        if (block.used == 0)
            continue;
        if (buffer.size() < block.used)
            buffer.resize(block.used);
        if (!reader.readText(block, buffer.data()))
            return false;
        out.write(lost, buffer.data(), block.used);
    }
    return true;
}

// The date of a message's "From " line: the record's, else the one its
// Date header gives, else the folder file's own time.
std::optional<qint64> messageDate(
    DbxReader& reader, const DbxChain& chain, std::optional<qint64> recorded, std::vector<char>& buffer)
{
    if (recorded)
        return recorded;
    constexpr std::size_t kHeadRoom = 64 * 1024; // more header than any mail program writes
    std::vector<char> head;
    if (chain.textKept) {
        head.assign(chain.text.begin(), chain.text.begin() + std::min(chain.text.size(), kHeadRoom));
    } else {
        for (const DbxBlock& block : chain.blocks) {
            if (head.size() >= kHeadRoom)
                break;
            if (buffer.size() < block.used)
                buffer.resize(block.used);
            if (!reader.readText(block, buffer.data()))
                break;
            head.insert(head.end(), buffer.begin(), buffer.begin() + block.used);
        }
    }
    if (const std::optional<qint64> date = MboxWriter::HeaderDate(head.data(), head.size()))
        return date;
    return reader.fileTime();
}

QString fileError(const QFile& file)
{
    return file.errorString();
}

} // namespace

namespace {

// What one export has read so far, and where its messages go.
struct ExportRun {
    DbxReader& reader;
    WriterThread& out;
    Progress& progress;
    BlockMap used;
    std::vector<char> buffer;
    ExportCounts counts;
};

// The text of one message whose record was read, by its blocks' header words.
DbxChain readRecorded(ExportRun& run, const DbxMessageInfo& info, const std::vector<std::uint32_t>& starts)
{
    return info.firstBlock == 0 ? DbxChain() : run.reader.readChain(info.firstBlock, run.used, &starts);
}

// One message whose record was read, with its text: whole to the main
// mailbox, what is left of it to the recovered one. True when it came
// whole; `ok` false when cancelled.
bool writeRecorded(ExportRun& run, const DbxMessageInfo& info, const DbxChain& chain, bool& ok)
{
    DbxReader& reader = run.reader;
    const std::optional<qint64> recorded = info.receivedTime ? info.receivedTime : info.sentTime;
    if (info.firstBlock == 0) {
        // The mail program keeps a message without text so: an empty message.
        run.out.begin(false, MboxWriter::FromLine(info.senderAddress, recorded ? recorded : reader.fileTime()));
        run.out.end(false);
        ++run.counts.written;
        return true;
    }
    const QByteArray from = MboxWriter::FromLine(info.senderAddress, messageDate(reader, chain, recorded, run.buffer));
    bool whole = false;
    if (chain.whole) {
        run.out.begin(false, from);
        whole = writeChain(reader, chain, run.out, false, run.buffer);
        run.out.end(false);
        if (whole)
            ++run.counts.written;
    } else if (chain.bytes > 0) {
        // What is left of it goes with the recovered mail.
        ++run.counts.recovered;
        ++run.counts.partial;
        run.out.begin(true, from);
        writeChain(reader, chain, run.out, true, run.buffer);
        run.out.end(true);
    }
    run.counts.bytes += chain.bytes;
    ok = run.progress.add(chain.bytes);
    return whole;
}

bool exportRecorded(ExportRun& run, const DbxMessageInfo& info, const std::vector<std::uint32_t>& starts, bool& ok)
{
    return writeRecorded(run, info, readRecorded(run, info, starts), ok);
}

// A message of the index whose text did not come whole by its blocks' header
// words, or whose record was read only by forgiving its head.
struct Pending {
    DbxMessageInfo info;
    DbxChain chain; // what the header words gave
    bool forgiven = false;
};

// The messages of the index, in its order. Those whose text did not come
// whole wait until every other message of the index took its blocks: then
// their texts are read again by the blocks' links alone, which the size
// their records give must prove, and whole ones follow the others; what is
// left of the rest goes to the recovered mailbox, in the index's order.
bool exportIndexed(ExportRun& run, const std::vector<std::uint32_t>& index, const std::vector<std::uint32_t>& starts,
    std::uint64_t& lostEntries, std::uint64_t& notWhole)
{
    DbxReader& reader = run.reader;
    std::unordered_set<std::uint32_t> seen; // info records already exported
    seen.reserve(index.size());
    std::vector<Pending> pending;
    bool ok = true;
    for (const std::uint32_t offset : index) {
        Pending p;
        if (!seen.insert(offset).second) {
            ++lostEntries;
            continue;
        }
        if (reader.readInfo(offset, p.info, true)) {
            p.chain = readRecorded(run, p.info, starts);
            if (p.info.firstBlock == 0 || p.chain.whole) {
                if (!writeRecorded(run, p.info, p.chain, ok))
                    ++notWhole;
                if (!ok)
                    return false;
                continue;
            }
            // Read again block by block when written: what waits holds no text.
            p.chain.textKept = false;
            std::vector<char>().swap(p.chain.text);
        } else if (reader.readForgiven(offset, p.info)) {
            p.forgiven = true;
        } else {
            ++lostEntries;
            continue;
        }
        pending.push_back(std::move(p));
    }
    BlockMap walked(reader.fileSize());
    DbxReader::LinkedContext context;
    context.otherStarts = &starts;
    context.walked = &walked;
    if (!pending.empty())
        context.named = reader.findLinks(run.used);
    for (Pending& p : pending) {
        context.own = &p.chain.blocks;
        if (DbxChain linked = reader.readLinked(p.info.firstBlock, p.info.textSize, run.used, context); linked.whole)
            p.chain = std::move(linked);
        if (p.forgiven && !p.chain.whole) {
            ++lostEntries; // a doubtful record whose text does not prove it
            continue;
        }
        if (!writeRecorded(run, p.info, p.chain, ok))
            ++notWhole;
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

Result<ExportCounts> ExportMessages(
    DbxReader& reader, MboxWriter& main, MboxWriter* recovered, const ExportProgress& report)
{
    const Status cancelled = Failure(QStringLiteral("The export was cancelled."));
    const bool folderFile = reader.open();
    WriterThread out(main, recovered);
    Progress progress(report);
    ExportRun run { reader, out, progress, BlockMap(reader.fileSize()), std::vector<char>(DbxReader::kBlockText), {} };
    ExportCounts& counts = run.counts;
    counts.folderFile = folderFile;

    std::uint64_t cut = 0;
    const std::vector<std::uint32_t> index = reader.readIndex(cut);
    // Messages the index names but no longer leads to: where the tree was
    // cut, the header's count says how many went with it.
    std::uint64_t lostEntries = cut;
    if (cut > 0 && reader.declaredCount() > index.size() + cut)
        lostEntries = reader.declaredCount() - index.size();
    std::uint64_t notWhole = 0;

    // Where each message begins: a chain that runs into another message's
    // beginning is cut there.
    std::vector<std::uint32_t> starts;
    starts.reserve(index.size());
    for (const std::uint32_t offset : index) {
        DbxMessageInfo info;
        if (reader.readInfo(offset, info, true) && info.firstBlock != 0)
            starts.push_back(info.firstBlock);
    }
    std::sort(starts.begin(), starts.end());

    if (!exportIndexed(run, index, starts, lostEntries, notWhole))
        return cancelled;
    bool ok = true;

    // Records the index lost, whose text no message of the index took: the
    // folder's messages all the same, after the indexed ones.
    std::vector<std::uint32_t> heads = reader.findLostChains(run.used);
    std::vector<std::uint32_t> indexed(index.begin(), index.end());
    std::sort(indexed.begin(), indexed.end());
    std::sort(heads.begin(), heads.end());
    for (const DbxMessageInfo& info : reader.findLostRecords(run.used, indexed, heads)) {
        if (exportRecorded(run, info, starts, ok))
            ++counts.unindexed;
        if (!ok)
            return cancelled;
    }
    counts.damaged = notWhole + (lostEntries > counts.unindexed ? lostEntries - counts.unindexed : 0);
    counts.damagedFile = (!folderFile && counts.recovered + counts.written > 0) || lostEntries > 0;

    // What is left: texts that no record names, deleted messages mostly.
    const auto recover = [&](const DbxChain& chain, bool deleted) {
        ++counts.recovered;
        ++(deleted ? counts.deleted : counts.partial);
        out.begin(true, MboxWriter::FromLine(QByteArray(), messageDate(reader, chain, std::nullopt, run.buffer)));
        writeChain(reader, chain, out, true, run.buffer);
        out.end(true);
        counts.bytes += chain.bytes;
        return progress.add(chain.bytes);
    };
    for (const std::uint32_t head : reader.findLostChains(run.used)) {
        const DbxChain chain = reader.readChain(head, run.used, &starts);
        if (chain.bytes > 0 && !recover(chain, chain.whole))
            return cancelled;
    }
    // Deleted messages whose blocks were freed, each block short of its first bytes.
    for (const DbxChain& chain : reader.findFreedTexts(run.used))
        if (!recover(chain, true))
            return cancelled;
    out.finish();
    if (!progress.finish())
        return cancelled;
    return counts;
}

QString RecoveredPath(const QString& mboxPath, int attempt)
{
    const QString folder = Paths::IncludeTrailingSeparator(Paths::ExtractFileDir(mboxPath));
    const QString name = Paths::ExtractFileName(mboxPath);
    const QString base = Paths::NameWithoutExtension(name);
    const QString extension = name.mid(base.size()); // with its '.', or empty
    const QString mark = attempt <= 1 ? QStringLiteral(" (recovered)") : QStringLiteral(" (recovered %1)").arg(attempt);
    return folder + base + mark + extension;
}

namespace {

// Notes the export's two temporary files in its journal and makes them;
// fails with a sentence for the user.
Status startFiles(OperationJournal& journal, PartialFile& main, PartialFile& lost, const QString& mboxPath)
{
    for (PartialFile* partial : { &main, &lost }) {
        if (const Status noted = journal.noteTemporary(QFileInfo(partial->file().fileName()).absoluteFilePath());
            !noted)
            return noted;
    }
    for (PartialFile* partial : { &main, &lost }) {
        if (!partial->file().open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return Failure(QStringLiteral("%1 cannot be written: %2").arg(mboxPath, fileError(partial->file())));
    }
    return {};
}

// Everything written reaches the disk and the files are closed; fails with
// a sentence for the user.
Status finishFiles(
    MboxWriter& mainOut, MboxWriter& lostOut, PartialFile& main, PartialFile& lost, const QString& mboxPath)
{
    const auto cannotWrite = [&](const QString& reason) {
        return Failure(QStringLiteral("%1 cannot be written: %2").arg(mboxPath, reason));
    };
    // The reason of the first failure counts: a write that failed on a full
    // disk, or the flush to it.
    for (MboxWriter* out : { &mainOut, &lostOut }) {
        if (!out->flush())
            return cannotWrite(out->errorString());
    }
    for (PartialFile* partial : { &main, &lost }) {
        if (const Status flushed = Platform::FlushFile(partial->file()); !flushed)
            return cannotWrite(flushed.reason());
    }
    main.file().close();
    lost.file().close();
    if (main.file().error() != QFileDevice::NoError)
        return cannotWrite(fileError(main.file()));
    return {};
}

// Gives the mailbox its chosen name and the recovered messages, when there
// are any, the next free name beside it: the recovered file's path, empty
// when there was none. Fails with a sentence for the user.
Result<QString> placeFiles(PartialFile& main, PartialFile& lost, const QString& mboxPath, bool recovered)
{
    // The user agreed to replace an existing file: it is replaced in one step.
    std::error_code error;
    std::filesystem::rename(
        QFile::encodeName(main.file().fileName()).toStdString(), QFile::encodeName(mboxPath).toStdString(), error);
    if (error)
        return Failure(
            QStringLiteral("%1 cannot be written: %2").arg(mboxPath, QString::fromLocal8Bit(error.message())));
    main.keep();
    if (!recovered)
        return QString();

    // Never over another file: the next free "(recovered N)" name.
    const Result<QString> placed = FreeNames::RenameToFreeName(
        lost.file().fileName(), [&](int attempt) { return RecoveredPath(mboxPath, attempt); }, 1000);
    if (!placed)
        return Failure(QStringLiteral("The recovered messages cannot be written beside %1.").arg(mboxPath));
    lost.keep();
    return *placed;
}

} // namespace

namespace {

// What writes the messages of one export into its two mailboxes; it fills
// the result's counts, and gives false, with the result's outcome and
// message set, when the export ends before its files are placed.
using MailboxFiller = std::function<bool(MboxWriter& mainOut, MboxWriter& lostOut, ExportResult& result)>;

// The one way every export writes: under temporary names noted in its
// journal before they are made (a kill in the middle leaves them to the next
// start's repair), the main mailbox renamed over the chosen name only when
// complete, the recovered one beside it only when it holds messages.
ExportResult WriteJournaled(const QString& mboxPath, const MailboxFiller& fill)
{
    ExportResult result;
    const auto ended = [&](ExportResult::Outcome outcome, const QString& message) {
        result.outcome = outcome;
        result.message = message;
        return result;
    };
    const QString folder = Paths::ExtractFileDir(mboxPath);
    // Declared first: the journal ends after the partial files.
    Result<std::unique_ptr<OperationJournal>> started
        = OperationJournal::start(OperationJournal::Operation::Export, mboxPath);
    if (!started)
        return ended(ExportResult::Outcome::WriteFailed, started.reason());
    const std::unique_ptr<OperationJournal> journal = std::move(*started);
    PartialFile main(folder);
    PartialFile lost(folder);
    if (const Status made = startFiles(*journal, main, lost, mboxPath); !made)
        return ended(ExportResult::Outcome::WriteFailed, made.reason());
    MboxWriter mainOut(main.file());
    MboxWriter lostOut(lost.file());
    if (!fill(mainOut, lostOut, result))
        return result;
    if (const Status finished = finishFiles(mainOut, lostOut, main, lost, mboxPath); !finished)
        return ended(ExportResult::Outcome::WriteFailed, finished.reason());
    const Result<QString> placed = placeFiles(main, lost, mboxPath, result.counts.recovered > 0);
    if (!placed)
        return ended(ExportResult::Outcome::WriteFailed, placed.reason());
    result.recoveredPath = *placed;
    Platform::FlushFolder(folder);
    journal->commit();
    return result;
}

bool Ended(ExportResult& result, ExportResult::Outcome outcome, const QString& message)
{
    result.outcome = outcome;
    result.message = message;
    return false;
}

} // namespace

ExportResult ExportFolder(ByteSource& source, const QString& mboxPath, const ExportProgress& progress,
    const std::function<bool()>& sourceWhole)
{
    return WriteJournaled(mboxPath, [&](MboxWriter& mainOut, MboxWriter& lostOut, ExportResult& result) {
        DbxReader reader(source);
        const Result<ExportCounts> counted = ExportMessages(reader, mainOut, &lostOut, progress);
        if (!counted)
            return Ended(result, ExportResult::Outcome::Cancelled, counted.reason());
        result.counts = *counted;
        if (sourceWhole && !sourceWhole())
            return Ended(result, ExportResult::Outcome::SourceFailed,
                QStringLiteral("The folder file could not be read whole."));
        if (!result.counts.folderFile && result.counts.recovered == 0)
            return Ended(result, ExportResult::Outcome::NotAFolderFile,
                QStringLiteral("It is not a folder file of Outlook Express."));
        return true;
    });
}

ExportResult ExportSelected(DbxReader& reader, const MessageList& list, const std::vector<std::size_t>& rows,
    const QString& mboxPath, const ExportProgress& progress)
{
    // The recovered mailbox stays empty, and goes.
    return WriteJournaled(mboxPath, [&](MboxWriter& mainOut, MboxWriter&, ExportResult& result) {
        Progress steps(progress);
        result.counts.folderFile = list.folderFile;
        result.counts.damagedFile = list.damaged;
        const bool written
            = ForEachMessage(reader, list, rows, [&](const QByteArray& fromLine, const QByteArray& text, bool whole) {
                  mainOut.beginMessage(fromLine);
                  mainOut.write(text.constData(), std::size_t(text.size()));
                  mainOut.endMessage();
                  ++result.counts.written;
                  if (!whole)
                      ++result.counts.damaged;
                  result.counts.bytes += std::uint64_t(text.size());
                  return !mainOut.failed() && steps.add(std::uint64_t(text.size()));
              });
        if (mainOut.failed())
            return Ended(result, ExportResult::Outcome::WriteFailed,
                QStringLiteral("%1 cannot be written: %2").arg(mboxPath, mainOut.errorString()));
        if (!written || !steps.finish())
            return Ended(result, ExportResult::Outcome::Cancelled, QStringLiteral("The export was cancelled."));
        return true;
    });
}

namespace {

QString count(std::uint64_t n)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(qulonglong(n));
}

QString messages(std::uint64_t n)
{
    return count(n) + (n == 1 ? QStringLiteral(" message") : QStringLiteral(" messages"));
}

} // namespace

QString ExportReport(const QString& folderName, const QString& mboxPath, const ExportResult& result)
{
    const ExportCounts& counts = result.counts;
    QString text = folderName + QStringLiteral(" exported. ") + messages(result.counts.written)
        + QStringLiteral(" written to ") + QDir::toNativeSeparators(mboxPath);
    if (counts.unindexed > 0)
        text += QStringLiteral(". ") + count(counts.unindexed)
            + (counts.unindexed == 1 ? QStringLiteral(" of them was missing from the folder's index")
                                     : QStringLiteral(" of them were missing from the folder's index"));
    if (result.counts.damaged > 0)
        text += QStringLiteral(". ") + count(result.counts.damaged)
            + (result.counts.damaged == 1 ? QStringLiteral(" damaged message could not be read whole")
                                          : QStringLiteral(" damaged messages could not be read whole"));
    if (result.counts.recovered > 0)
        text += QStringLiteral(". ") + count(result.counts.recovered)
            + (result.counts.recovered == 1 ? QStringLiteral(" recovered message written to ")
                                            : QStringLiteral(" recovered messages written to "))
            + QDir::toNativeSeparators(result.recoveredPath);
    QStringList kinds;
    if (counts.deleted > 0)
        kinds << count(counts.deleted)
                + (counts.deleted == 1 ? QStringLiteral(" is a deleted message")
                                       : QStringLiteral(" are deleted messages"));
    if (counts.partial > 0)
        kinds << count(counts.partial)
                + (counts.partial == 1 ? QStringLiteral(" is incomplete") : QStringLiteral(" are incomplete"));
    if (!kinds.isEmpty())
        text += QStringLiteral(". Of these, ") + kinds.join(QStringLiteral(" and "));
    if (counts.damagedFile)
        text += QStringLiteral(". The folder file is damaged");
    return text;
}

Result<bool> CheckMailboxTarget(const QString& mboxPath)
{
    // Never in place of a folder file, whatever the user agrees to: not one
    // named so, and not one that reads as one (the folder being exported, or
    // a link to it, among them).
    const bool existing = QFileInfo::exists(mboxPath) || QFileInfo(mboxPath).isSymLink();
    if (mboxPath.endsWith(QStringLiteral(".dbx"), Qt::CaseInsensitive)
        || (existing && MailFile::DeclaredMessageCount(mboxPath)))
        return Failure(mboxPath + QStringLiteral(" is a folder file of Outlook Express, not a mailbox file."));
    if (existing) {
        if (QFileInfo(mboxPath).isDir())
            return Failure(mboxPath + QStringLiteral(" is a folder."));
        // A pipe or a device: writing to it may wait for ever, and it keeps
        // nothing.
        if (const QFileInfo target(mboxPath); target.exists() && !target.isFile())
            return Failure(mboxPath + QStringLiteral(" is a pipe or a device, not a mailbox file."));
    }
    return existing;
}

} // namespace MailFile
