#include "mailfile/FolderExport.h"

#include "app/Paths.h"
#include "archive/TempNames.h"
#include "platform/FlushToDisk.h"
#include "platform/RenameNoReplace.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>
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
        // The file is closed before it is removed, since some systems refuse to delete an open
        // file.
        if (!m_kept) {
            m_file.close();
            QFile::remove(m_file.fileName());
        }
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    QFile& file() { return m_file; }
    // To be called once the file has been renamed. The rename happens outside the QFile, which
    // still carries the temporary name.
    void keep() { m_kept = true; }

private:
    QFile m_file;
    bool m_kept = false;
};

// Gathers small byte counts into steps of at least kProgressStep. Two messages of 300 KiB give no
// call for the first and one call with 600 KiB after the second. A false from the callback is
// passed on as the wish to cancel.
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
    // Reports the remainder below one step, so that the steps add up to all the bytes. This last
    // call can still cancel.
    bool finish()
    {
        if (!m_report || m_pending == 0)
            return true;
        const std::uint64_t step = m_pending;
        m_pending = 0;
        return m_report(step);
    }

private:
    // A reference, so the callback must outlive this object.
    const ExportProgress& m_report;
    std::uint64_t m_pending = 0;
};

// Writes the text of a chain read before; false when a block can no longer
// be read (then what was read is written all the same).
bool writeChain(DbxReader& reader, const DbxChain& chain, MboxWriter& out, std::vector<char>& buffer)
{
    for (const DbxBlock& block : chain.blocks) {
        if (block.used == 0)
            continue;
        if (buffer.size() < block.used)
            buffer.resize(block.used);
        if (!reader.readText(block, buffer.data()))
            return false;
        out.write(buffer.data(), block.used);
    }
    return true;
}

QString fileError(const QFile& file)
{
    return file.errorString();
}

} // namespace

bool ExportMessages(
    DbxReader& reader, MboxWriter& main, MboxWriter* recovered, ExportCounts& counts, const ExportProgress& report)
{
    counts = ExportCounts();
    counts.folderFile = reader.open();
    Progress progress(report);
    BlockMap used(reader.fileSize());
    std::vector<char> buffer(DbxReader::kBlockText);

    std::uint64_t cut = 0;
    const std::vector<std::uint32_t> index = reader.readIndex(cut);
    counts.damaged = cut;
    // Where the tree was cut, the header's count says how much went with it.
    if (cut > 0 && reader.declaredCount() > index.size() + cut)
        counts.damaged = reader.declaredCount() - index.size();

    // Where each message begins: a chain that runs into another message's
    // beginning is cut there.
    std::vector<std::uint32_t> starts;
    starts.reserve(index.size());
    for (const std::uint32_t offset : index) {
        DbxMessageInfo info;
        if (reader.readInfo(offset, info) && info.firstBlock != 0)
            starts.push_back(info.firstBlock);
    }
    std::sort(starts.begin(), starts.end());

    std::unordered_set<std::uint32_t> seen; // info records already exported
    seen.reserve(index.size());
    for (const std::uint32_t offset : index) {
        DbxMessageInfo info;
        if (!seen.insert(offset).second || !reader.readInfo(offset, info) || info.firstBlock == 0) {
            ++counts.damaged;
            continue;
        }
        const DbxChain chain = reader.readChain(info.firstBlock, used, &starts);
        const QByteArray from
            = MboxWriter::FromLine(info.senderAddress, info.receivedTime ? info.receivedTime : info.sentTime);
        if (chain.whole) {
            main.beginMessage(from);
            const bool read = writeChain(reader, chain, main, buffer);
            main.endMessage();
            if (read)
                ++counts.written;
            else
                ++counts.damaged;
        } else {
            ++counts.damaged;
            if (chain.bytes > 0) {
                // What is left of it goes with the recovered mail.
                ++counts.recovered;
                if (recovered) {
                    recovered->beginMessage(from);
                    writeChain(reader, chain, *recovered, buffer);
                    recovered->endMessage();
                }
            }
        }
        counts.bytes += chain.bytes;
        if (!progress.add(chain.bytes))
            return false;
    }

    for (const std::uint32_t head : reader.findLostChains(used)) {
        const DbxChain chain = reader.readChain(head, used, &starts);
        if (chain.bytes == 0)
            continue;
        ++counts.recovered;
        if (recovered) {
            recovered->beginMessage(MboxWriter::FromLine(QByteArray(), std::nullopt));
            writeChain(reader, chain, *recovered, buffer);
            recovered->endMessage();
        }
        counts.bytes += chain.bytes;
        if (!progress.add(chain.bytes))
            return false;
    }
    return progress.finish();
}

// For "/m/Inbox.mbox" the first attempt gives "/m/Inbox (recovered).mbox" and the second "/m/Inbox
// (recovered 2).mbox".
QString RecoveredPath(const QString& mboxPath, int attempt)
{
    const QString folder = Paths::IncludeTrailingSeparator(Paths::ExtractFileDir(mboxPath));
    const QString name = Paths::ExtractFileName(mboxPath);
    const QString base = Paths::NameWithoutExtension(name);
    const QString extension = name.mid(base.size()); // with its '.', or empty
    const QString mark = attempt <= 1 ? QStringLiteral(" (recovered)") : QStringLiteral(" (recovered %1)").arg(attempt);
    return folder + base + mark + extension;
}

ExportResult ExportFolder(ByteSource& source, const QString& mboxPath, const ExportProgress& progress)
{
    ExportResult result;
    const QString folder = Paths::ExtractFileDir(mboxPath);
    PartialFile main(folder);
    PartialFile lost(folder);
    const auto writeFailed = [&](QFile& file) {
        result.outcome = ExportResult::Outcome::WriteFailed;
        result.message = QStringLiteral("%1 cannot be written: %2").arg(mboxPath, fileError(file));
        return result;
    };
    if (!main.file().open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return writeFailed(main.file());
    if (!lost.file().open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return writeFailed(lost.file());

    DbxReader reader(source);
    MboxWriter mainOut(main.file());
    MboxWriter lostOut(lost.file());
    if (!ExportMessages(reader, mainOut, &lostOut, result.counts, progress)) {
        result.outcome = ExportResult::Outcome::Cancelled;
        result.message = QStringLiteral("The export was cancelled.");
        return result;
    }
    if (!result.counts.folderFile && result.counts.recovered == 0) {
        result.outcome = ExportResult::Outcome::NotAFolderFile;
        result.message = QStringLiteral("It is not a folder file of Outlook Express.");
        return result;
    }
    if (!mainOut.flush() || !Platform::FlushFile(main.file()))
        return writeFailed(main.file());
    if (!lostOut.flush() || !Platform::FlushFile(lost.file()))
        return writeFailed(lost.file());
    main.file().close();
    lost.file().close();
    if (main.file().error() != QFileDevice::NoError)
        return writeFailed(main.file());

    // The user agreed to replace an existing file: it is replaced in one step.
    std::error_code error;
    std::filesystem::rename(
        QFile::encodeName(main.file().fileName()).toStdString(), QFile::encodeName(mboxPath).toStdString(), error);
    if (error) {
        result.outcome = ExportResult::Outcome::WriteFailed;
        result.message
            = QStringLiteral("%1 cannot be written: %2").arg(mboxPath, QString::fromLocal8Bit(error.message()));
        return result;
    }
    main.keep();

    if (result.counts.recovered > 0) {
        for (int attempt = 1; attempt <= 1000; ++attempt) {
            const QString candidate = RecoveredPath(mboxPath, attempt);
            if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink())
                continue;
            if (Platform::RenameNoReplace(lost.file().fileName(), candidate)) {
                lost.keep();
                result.recoveredPath = candidate;
                break;
            }
        }
        if (result.recoveredPath.isEmpty()) {
            result.outcome = ExportResult::Outcome::WriteFailed;
            result.message = QStringLiteral("The recovered messages cannot be written beside %1.").arg(mboxPath);
            return result;
        }
    }
    Platform::FlushFolder(folder);
    return result;
}

} // namespace MailFile
