// The archive engine: the archive's directory, and adding files.
//
// How an add keeps what is on disk safe:
//   - every file to add is opened before anything is written, so a file that
//     cannot be read stops the run before it starts;
//   - libzip reads the archive as it is (when there is one) and writes the new
//     one into a temporary file beside it, through a source of our own, so no
//     name but ours is ever created in the archive's folder;
//   - each file's data is deflated at the request's level (for 9, a small
//     file at the deflater's strongest, a larger one block by block at
//     TParallelDeflate::BlockLevel, with a fast path for blocks that hardly
//     compress) on every processor
//     the process may use (and encrypted) by TParallelDeflate, which inflates
//     every block again on the worker that made it and compares it with the
//     input; libzip copies the finished stream into the archive as it is
//     (PrecompressedSource);
//   - the new archive is opened again: its local headers must agree with its
//     directory, which must hold every added entry with the file's size and
//     CRC, deflated, encrypted as asked, and with every byte the stream
//     handed over (its first and last stored bytes read through libzip; an
//     encrypted entry's header must open with the password);
//   - only then is the temporary file, flushed to the disk (behind the writer
//     as it is written, FlushBehind, and once more at the end), renamed over
//     the archive. Any failure before that removes the temporary file and
//     leaves the archive as it was.
// Memory stays flat: a fixed number of blocks in flight per file, whatever
// the files' size.
#include "core/archive/ZipMaster.h"

#include "base/CodePage.h"
#include "core/archive/BlockMap.h"
#include "core/archive/FlushBehind.h"
#include "core/archive/ParallelDeflate.h"
#include "core/archive/PkwareCipher.h"
#include "core/archive/PrecompressedSource.h"
#include "core/archive/ZipHandles.h"
#include "core/checksum/Crc32.h"
#include "core/journal/Journal.h"
#include "core/journal/TempNames.h"
#include "core/settings/Paths.h"
#include "platform/FileNames.h"
#include "platform/FlushToDisk.h"
#include "platform/RenameNoReplace.h"
#include "platform/SystemError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

using ZipHandles::ArchivePtr;
using ZipHandles::EntryPtr;

namespace {

// A progress step is reported for every so many bytes of a file done.
constexpr qint64 kStepBytes = 64 * 1024;
// Pending messages are handled at least this many milliseconds apart while
// the steps of a file go on.
constexpr qint64 kEventIntervalMs = 30;
// Unix mode of an added entry: a regular file, readable by all.
constexpr zip_uint32_t kEntryUnixMode = 0100644;

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// "Permission denied: /path/Inbox.dbx"
QString problemWith(const QString& reason, const QString& path)
{
    return reason + QStringLiteral(": ") + native(path);
}

std::uint32_t clampTo32(std::uint64_t value)
{
    return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : std::uint32_t(value);
}

std::filesystem::path fsPath(const QString& path)
{
    return QFileInfo(path).filesystemFilePath();
}

// What one run of AddToArchive shares with the callbacks that libzip runs
// inside zip_close. A callback must never let an exception through libzip's
// C frames: it parks it here and fails, and the run rethrows it afterwards.
struct RunState {
    std::exception_ptr parked;
    QString problem; // the first failure, in plain words

    void fail(const QString& text)
    {
        if (problem.isEmpty())
            problem = text;
    }
};

// One file to add, opened before the archive is touched (so that one that
// cannot be read stops the run before anything is written). Its data reaches
// libzip through `stream`, which reads the file by its path.
struct InputFile {
    QString path; // as given in the request, or a name of the system's that reaches it
    QString shownPath; // as given, for the user's eyes
    QString entryName; // its file-name part
    std::unique_ptr<Platform::ReachablePath> reach; // while the run lasts
    QFile file;
    qint64 size = 0;
    std::time_t mtime = 0;
    QDateTime modified; // to the system's precision: a write meanwhile shows

    std::shared_ptr<TParallelDeflate> stream;
    // Known once the stream has handed over its last byte.
    std::uint32_t crc = 0;
    std::uint64_t storedBytes = 0; // with the encryption header
    bool fullyRead = false;

    // The file is no longer what was announced: the mail program has
    // shortened, extended or written to it since it was opened.
    bool changed() const
    {
        const QFileInfo now(path);
        return !now.exists() || now.size() != size || now.lastModified() != modified;
    }
};

// The archive as libzip sees it: read from the archive's own path (when it
// exists), written into a temporary file beside it. Committing only starts
// the temporary file's flush to the disk; moving it into place is the
// engine's step, after the check and the flush.
struct ArchiveTarget {
    QString archivePath; // the archive as it is, and the name in messages
    QString writePath; // the temporary file
    QFile reader;
    QFile writer;
    bool committed = false;
    bool emptied = false; // libzip would have removed the archive
    RunState* run = nullptr;
    // The written bytes up to here are on their way to the disk already
    // (FlushBehind::HandOn) and made durable behind the writer (flushBehind), so
    // that the flush before the rename waits for the last pieces only, not
    // for the whole archive.
    qint64 writeBackFrom = 0;
    std::optional<FlushBehind> flushBehind; // none when no thread could start
    // The flush of the written archive to the disk, started as libzip
    // commits it: it runs on a thread of its own while the archive is read
    // back, and has to have succeeded before the archive takes its name
    // (finishFlush). Until then only that thread touches `writer`.
    std::thread flusher;
    // Each new entry's map of its groups of blocks goes into its central
    // directory entry, which libzip writes after the data: the entry gets a
    // placeholder of the map's length first, and the writer puts the map
    // in its place as it passes (libzip writes each extra field's data in
    // one piece). A placeholder left standing reads as no map.
    struct PendingMap {
        QByteArray placeholder;
        const TParallelDeflate* stream = nullptr;
    };
    std::vector<PendingMap> maps;
    bool flushed = false;
    QString flushProblem;
    zip_error_t error;

    ArchiveTarget() { zip_error_init(&error); }
    ~ArchiveTarget()
    {
        if (flusher.joinable())
            flusher.join();
        stopFlushBehind();
        zip_error_fini(&error);
    }
    ArchiveTarget(const ArchiveTarget&) = delete;
    ArchiveTarget& operator=(const ArchiveTarget&) = delete;

    // The map to write instead of these bytes, or nothing.
    QByteArray mapFor(const char* bytes, zip_uint64_t length) const
    {
        for (const PendingMap& pending : maps) {
            if (zip_uint64_t(pending.placeholder.size()) != length
                || std::memcmp(bytes, pending.placeholder.constData(), std::size_t(length)) != 0)
                continue;
            if (!pending.stream->finished())
                return {};
            const Result<QByteArray> map = pending.stream->mapField();
            return map && zip_uint64_t(map->size()) == length ? *map : QByteArray();
        }
        return {};
    }

    void startFlushBehind()
    {
        try {
            flushBehind.emplace(writer);
        } catch (const std::system_error&) {
            // No thread to spare: the flush before the rename does it all.
        }
    }
    // Why a flush behind the writer failed, or empty.
    QString stopFlushBehind() { return flushBehind ? flushBehind->stop() : QString(); }
    void flush()
    {
        // A lost write told to the flush behind is told once only.
        const QString failedBehind = stopFlushBehind();
        const Status written = failedBehind.isEmpty() ? Platform::FlushFile(writer) : Status(Failure(failedBehind));
        flushed = written.ok();
        if (!flushed)
            flushProblem = problemWith(written.reason(), archivePath);
    }
    void startFlush()
    {
        try {
            flusher = std::thread([this] { flush(); });
        } catch (const std::system_error&) {
            flush(); // no thread to spare: here and now
        }
    }
    // Waits for the flush and closes the written file. Fails, with what is
    // wrong, unless the archive is on the disk.
    Status finishFlush()
    {
        if (flusher.joinable())
            flusher.join();
        if (!flushed)
            return Failure(flushProblem);
        writer.close();
        if (writer.error() != QFileDevice::NoError)
            return Failure(problemWith(writer.errorString(), archivePath));
        return {};
    }

    // libzip hands the new archive over in pieces of 8 KiB. They are
    // gathered into writes of up to kWriteChunk: one system call per 8 KiB
    // took a third of the save of data that hardly compresses. A write the
    // disk refuses still fails with the system's reason, at the next call of
    // libzip's that drains what is gathered (at the latest the commit).
    static constexpr std::size_t kWriteChunk = 1 << 20;
    std::vector<char> gathered; // keeps its room from one write to the next
    bool writeOut(const char* bytes, qint64 wanted)
    {
        for (qint64 done = 0; done < wanted;) {
            const qint64 written = writer.write(bytes + done, wanted - done);
            if (written <= 0)
                return false;
            done += written;
        }
        writeBackFrom = FlushBehind::HandOn(writer, writeBackFrom, writer.pos(), flushBehind ? &*flushBehind : nullptr);
        return true;
    }
    bool drain()
    {
        const bool written = writeOut(gathered.data(), qint64(gathered.size()));
        gathered.clear();
        return written;
    }

    zip_int64_t writeFailed()
    {
        run->fail(problemWith(writer.errorString(), archivePath));
        zip_error_set(&error, ZIP_ER_WRITE, 0);
        return -1;
    }
};

zip_int64_t seekIn(QFile& file, void* data, zip_uint64_t length, zip_error_t* error)
{
    const zip_int64_t target
        = zip_source_seek_compute_offset(zip_uint64_t(file.pos()), zip_uint64_t(file.size()), data, length, error);
    if (target < 0)
        return -1;
    if (!file.seek(target)) {
        zip_error_set(error, ZIP_ER_SEEK, 0);
        return -1;
    }
    return 0;
}

// libzip reading the archive as it is.
zip_int64_t answerRead(ArchiveTarget* t, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    switch (command) {
    case ZIP_SOURCE_STAT: {
        const QFileInfo info(t->archivePath);
        if (!info.exists()) {
            // How libzip learns that there is no archive yet.
            zip_error_set(&t->error, ZIP_ER_READ, ENOENT);
            return -1;
        }
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        st->size = zip_uint64_t(info.size());
        st->mtime = std::time_t(info.lastModified().toSecsSinceEpoch());
        return sizeof(*st);
    }
    case ZIP_SOURCE_OPEN:
        t->reader.setFileName(t->archivePath);
        if (!t->reader.open(QIODevice::ReadOnly)) {
            t->run->fail(problemWith(t->reader.errorString(), t->archivePath));
            zip_error_set(&t->error, ZIP_ER_OPEN, 0);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_READ: {
        const qint64 got = t->reader.read(
            static_cast<char*>(data), qint64(std::min<zip_uint64_t>(length, std::numeric_limits<qint32>::max())));
        if (got < 0) {
            t->run->fail(problemWith(t->reader.errorString(), t->archivePath));
            zip_error_set(&t->error, ZIP_ER_READ, 0);
            return -1;
        }
        return got;
    }
    case ZIP_SOURCE_CLOSE:
        t->reader.close();
        return 0;
    case ZIP_SOURCE_SEEK:
        return seekIn(t->reader, data, length, &t->error);
    case ZIP_SOURCE_TELL:
        return t->reader.pos();
    default:
        zip_error_set(&t->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// libzip writing the new archive into the temporary file.
zip_int64_t answerWrite(ArchiveTarget* t, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    switch (command) {
    case ZIP_SOURCE_BEGIN_WRITE:
        t->writer.setFileName(t->writePath);
        // Unbuffered, so that a write the disk refuses fails at once
        // with the system's reason (a buffered flush loses it when the
        // disk takes part of the bytes).
        if (!t->writer.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            t->run->fail(problemWith(t->writer.errorString(), t->archivePath));
            zip_error_set(&t->error, ZIP_ER_TMPOPEN, 0);
            return -1;
        }
        t->startFlushBehind();
        t->gathered.reserve(ArchiveTarget::kWriteChunk);
        return 0;
    case ZIP_SOURCE_WRITE: {
        const auto* bytes = static_cast<const char*>(data);
        const QByteArray map = t->maps.empty() ? QByteArray() : t->mapFor(bytes, length);
        if (!map.isEmpty())
            bytes = map.constData();
        const qint64 wanted = qint64(length);
        if (t->gathered.size() + length > ArchiveTarget::kWriteChunk && !t->drain())
            return t->writeFailed();
        if (length >= ArchiveTarget::kWriteChunk) {
            if (!t->writeOut(bytes, wanted))
                return t->writeFailed();
        } else {
            t->gathered.insert(t->gathered.end(), bytes, bytes + length);
        }
        return wanted;
    }
    case ZIP_SOURCE_SEEK_WRITE:
        if (!t->drain())
            return t->writeFailed();
        return seekIn(t->writer, data, length, &t->error);
    case ZIP_SOURCE_TELL_WRITE:
        return t->writer.pos() + qint64(t->gathered.size());
    case ZIP_SOURCE_COMMIT_WRITE:
        if (!t->drain())
            return t->writeFailed();
        // Everything is written: the flush goes on while the engine
        // reads the archive back.
        t->startFlush();
        t->committed = true;
        return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
        t->gathered.clear();
        if (t->flusher.joinable())
            t->flusher.join();
        t->stopFlushBehind();
        t->writer.close();
        t->writer.remove();
        return 0;
    case ZIP_SOURCE_REMOVE:
        // An archive left without entries would be deleted; the engine
        // never deletes an archive, so it only notes the request.
        t->emptied = true;
        return 0;
    default:
        zip_error_set(&t->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// libzip's source callback: -1 is its contract for a failure, whose reason
// the run keeps (RunState) and libzip asks for with ZIP_SOURCE_ERROR.
zip_int64_t archiveCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* t = static_cast<ArchiveTarget*>(userdata);
    try {
        switch (command) {
        case ZIP_SOURCE_STAT:
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_READ:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_SEEK:
        case ZIP_SOURCE_TELL:
            return answerRead(t, data, length, command);
        case ZIP_SOURCE_BEGIN_WRITE:
        case ZIP_SOURCE_WRITE:
        case ZIP_SOURCE_SEEK_WRITE:
        case ZIP_SOURCE_TELL_WRITE:
        case ZIP_SOURCE_COMMIT_WRITE:
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
            return answerWrite(t, data, length, command);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&t->error, data, length);
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        default:
            zip_error_set(&t->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    } catch (...) {
        if (!t->run->parked)
            t->run->parked = std::current_exception();
        zip_error_set(&t->error, ZIP_ER_INTERNAL, 0);
        return -1;
    }
}

// Removes a file of ours when the run ends without having kept it.
class TemporaryFile {
public:
    explicit TemporaryFile(QString path)
        : m_path(std::move(path))
    {
    }
    ~TemporaryFile()
    {
        if (!m_kept)
            QFile::remove(m_path);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const QString& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    QString m_path;
    bool m_kept = false;
};

// Opens the new archive again and checks what libzip made of each added
// stream. The stream itself was proved already: every block was inflated
// again on its worker and compared with its input. What is left to prove is
// that libzip wrote it down whole and described it right: libzip's own
// stricter check compares every local header with the directory; the
// directory must hold each added entry with its file's size and CRC, deflated,
// encrypted as asked, with exactly the bytes the stream handed over; libzip
// reads the entry's first stored bytes and its last one, and an encrypted
// entry's header must decrypt with the
// password to the check byte that readers test. Every byte of the file is
// read once more just after, for the fingerprint the journal keeps.
//
// Inflating every entry once more here, on one thread, after the stream, cost
// as much again as the whole parallel deflate; reading the stored bytes
// through libzip on one thread cost a twentieth of the save and proved no
// more than the fingerprint's read in ranges. Fails, with what is wrong,
// unless all is well.
Status checkWritten(const QString& path, std::int64_t expectedEntries,
    const std::vector<std::unique_ptr<InputFile>>& added, const std::optional<QByteArray>& password)
{
    int code = 0;
    ArchivePtr archive(zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive)
        return Failure(ZipHandles::ErrorText(code));
    if (zip_get_num_entries(archive.get(), 0) != expectedEntries)
        return Failure(QStringLiteral("it holds %1 entries instead of %2")
                           .arg(zip_get_num_entries(archive.get(), 0))
                           .arg(expectedEntries));

    for (const auto& in : added) {
        if (!in->fullyRead)
            return Failure(QStringLiteral("%1 was not read to its end").arg(in->entryName));
        const QByteArray name = in->entryName.toUtf8();
        const zip_int64_t index = zip_name_locate(archive.get(), name.constData(), 0);
        if (index < 0)
            return Failure(QStringLiteral("%1 is missing").arg(in->entryName));
        zip_stat_t st;
        if (zip_stat_index(archive.get(), zip_uint64_t(index), 0, &st) != 0)
            return Failure(ZipHandles::ErrorText(zip_get_error(archive.get())));
        constexpr zip_uint64_t needed
            = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        if ((st.valid & needed) != needed)
            return Failure(QStringLiteral("%1 is not described fully").arg(in->entryName));
        if (st.size != zip_uint64_t(in->size) || st.crc != in->crc)
            return Failure(QStringLiteral("%1 is recorded with another size or CRC").arg(in->entryName));
        if (st.comp_method != ZIP_CM_DEFLATE)
            return Failure(QStringLiteral("%1 has an unexpected method").arg(in->entryName));
        if (st.encryption_method != (password ? ZIP_EM_TRAD_PKWARE : ZIP_EM_NONE))
            return Failure(QStringLiteral("%1 is not encrypted as asked").arg(in->entryName));
        if (st.comp_size != in->storedBytes)
            return Failure(QStringLiteral("%1 is recorded with another stored size").arg(in->entryName));

        // The stored bytes as libzip reads them (its window ends at the
        // directory's stored size, checked above): the first ones (the
        // encryption header), then the last one, so the entry lies whole in
        // the file. Every byte of the file is read once more for the
        // fingerprint that follows the check.
        EntryPtr entry(zip_fopen_index(archive.get(), zip_uint64_t(index), ZIP_FL_COMPRESSED | ZIP_FL_ENCRYPTED));
        if (!entry)
            return Failure(ZipHandles::ErrorText(zip_get_error(archive.get())));
        const auto readUpTo = [&](char* into, std::size_t len) -> Result<std::size_t> {
            std::size_t got = 0;
            while (got < len) {
                const zip_int64_t n = zip_fread(entry.get(), into + got, len - got);
                if (n < 0)
                    return Failure(ZipHandles::ErrorText(zip_file_get_error(entry.get())));
                if (n == 0)
                    break;
                got += std::size_t(n);
            }
            return got;
        };
        PkwareCipher::Header header {};
        const std::size_t headerWanted
            = std::size_t(std::min<std::uint64_t>(in->storedBytes, PkwareCipher::HeaderSize));
        const Result<std::size_t> headerGot = readUpTo(reinterpret_cast<char*>(header.data()), headerWanted);
        if (!headerGot)
            return Failure(headerGot.reason());
        if (*headerGot != headerWanted)
            return Failure(QStringLiteral("%1 ends too soon").arg(in->entryName));
        if (in->storedBytes > headerWanted) {
            if (zip_fseek(entry.get(), zip_int64_t(in->storedBytes - 1), SEEK_SET) != 0)
                return Failure(ZipHandles::ErrorText(zip_file_get_error(entry.get())));
            char lastByte = 0;
            const Result<std::size_t> lastGot = readUpTo(&lastByte, 1);
            if (!lastGot)
                return Failure(lastGot.reason());
            if (*lastGot != 1)
                return Failure(QStringLiteral("%1 ends too soon").arg(in->entryName));
        }
        if (password) {
            PkwareCipher cipher(*password);
            if (*headerGot < PkwareCipher::HeaderSize
                || cipher.readHeader(header) != PkwareCipher::CheckByteFromCrc(std::uint32_t(in->crc)))
                return Failure(QStringLiteral("%1 does not open with the password").arg(in->entryName));
        }
    }
    return {};
}

// Opens every file to add, before anything is written: one that cannot be
// read stops the run. A later file of the same name (letter case aside)
// takes the place of an earlier one, as it would in the archive. Fails,
// with what is wrong, unless every file is open.
Result<std::vector<std::unique_ptr<InputFile>>> OpenInputs(const QStringList& filesToAdd)
{
    std::vector<std::unique_ptr<InputFile>> inputs;
    for (const QString& filePath : filesToAdd) {
        auto in = std::make_unique<InputFile>();
        // A name whose bytes are no text is reached through the system's own
        // name for the file; the entry and the messages take its readable form.
        in->reach = std::make_unique<Platform::ReachablePath>(filePath);
        in->path = in->reach->path().isEmpty() ? filePath : in->reach->path();
        in->shownPath = Platform::DisplayFileName(filePath);
        in->entryName = Paths::ExtractFileName(in->shownPath);
        const QFileInfo info(in->path);
        if (info.isDir())
            return Failure(problemWith(QStringLiteral("Is a folder, not a file"), in->shownPath));
        // Checked before opening: opening a pipe would wait for a writer.
        if (info.exists() && !info.isFile())
            return Failure(problemWith(QStringLiteral("Not a regular file"), in->shownPath));
        in->file.setFileName(in->path);
        if (!in->file.open(QIODevice::ReadOnly))
            return Failure(problemWith(in->file.errorString(), in->shownPath));
        in->size = in->file.size();
        in->modified = info.lastModified();
        in->mtime = std::time_t(in->modified.toSecsSinceEpoch());
        std::erase_if(inputs, [&](const auto& earlier) { return Paths::SameText(earlier->entryName, in->entryName); });
        inputs.push_back(std::move(in));
    }
    return inputs;
}

// The archive as it was when the run began.
struct ArchiveBefore {
    explicit ArchiveBefore(const QString& path)
    {
        const QFileInfo info(path);
        existed = info.exists() || info.isSymLink();
        size = info.size();
        modified = info.lastModified();
    }
    bool existed = false;
    qint64 size = 0;
    QDateTime modified;
};

// The one step that changes what the user had: the checked archive takes the
// archive's name, as a whole. A new archive never replaces a file that took
// the name meanwhile (another save to the same name); an update replaces the
// archive it read, in the same step, and nothing else. Fails, with what is
// wrong, unless the archive is in place.
Status PutInPlace(const QString& temporaryPath, const QString& archivePath, const ArchiveBefore& before)
{
    if (!before.existed) {
        if (const Status renamed = Platform::RenameNoReplace(temporaryPath, archivePath); !renamed) {
            const QFileInfo now(archivePath);
            if (now.exists() || now.isSymLink())
                return Failure(problemWith(
                    QStringLiteral("Another file took the archive's name while it was being written; it was left as "
                                   "it is"),
                    archivePath));
            return Failure(problemWith(renamed.reason(), archivePath));
        }
        return {};
    }
    const QFileInfo now(archivePath);
    if (!now.exists() || now.size() != before.size || now.lastModified() != before.modified)
        return Failure(problemWith(QStringLiteral("The archive changed while it was being updated"), archivePath));
    std::error_code renameError;
    std::filesystem::rename(fsPath(temporaryPath), fsPath(archivePath), renameError);
    if (renameError)
        return Failure(problemWith(QString::fromLocal8Bit(renameError.message()), archivePath));
    return {};
}

// A password's bytes, wiped however the run ends.
struct SecretBytes {
    std::optional<QByteArray> bytes;
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes()
    {
        if (bytes && !bytes->isEmpty())
            sodium_memzero(bytes->data(), size_t(bytes->size()));
    }
};

struct ZipError {
    zip_error_t error;
    ZipError() { zip_error_init(&error); }
    ~ZipError() { zip_error_fini(&error); }
    ZipError(const ZipError&) = delete;
    ZipError& operator=(const ZipError&) = delete;
};

const QString& ChangedText()
{
    static const QString text = QStringLiteral("The file changed while it was being read");
    return text;
}

// One run of AddToArchive: what its steps share. The members are torn down
// from the last: libzip's handle first (it still reaches the target), then
// the target (its threads joined, its file closed), the temporary file
// (removed unless kept), the inputs, and last the password's bytes (wiped).
struct AddRun {
    using Progress = std::function<void(TZipMaster::ProgressKind kind, const QString& name, qint64 size)>;

    AddRun(const TZipMaster::AddRequest& request, OperationJournal* journal, Progress progress)
        : request(request)
        , journal(journal)
        , progress(std::move(progress))
    {
    }

    const TZipMaster::AddRequest& request;
    OperationJournal* journal;
    Progress progress;

    SecretBytes password;
    RunState state;
    std::vector<std::unique_ptr<InputFile>> inputs;
    std::uint32_t batchBytes = 0;
    std::optional<ArchiveBefore> before;
    QString folder;
    std::unique_ptr<TemporaryFile> temporary;
    ArchiveTarget target;
    ZipError zipError;
    ArchivePtr archive;
    zip_int64_t expectedEntries = 0;

    const QString& archivePath() const { return request.archivePath; }

    // An exception from a progress handler, kept while libzip's C frames
    // were on the stack, goes on from here.
    void rethrowParked() const
    {
        if (state.parked)
            std::rethrow_exception(state.parked);
        for (const auto& in : inputs)
            if (in->stream && in->stream->parkedException())
                std::rethrow_exception(in->stream->parkedException());
    }
    // The run's first failure, or `fallback` when none was kept.
    Status failed(const QString& fallback) const
    {
        rethrowParked();
        return Failure(state.problem.isEmpty() ? fallback : state.problem);
    }
    Status archiveFailed() const
    {
        return failed(problemWith(ZipHandles::ErrorText(zip_get_error(archive.get())), archivePath()));
    }
};

// Before anything is written: the request and the password are usable,
// every file is open, the archive may take the new one, and the temporary
// file that libzip will write is named (and noted in the journal).
Status PrepareAdd(AddRun& run, PasswordView password)
{
    const TZipMaster::AddRequest& request = run.request;
    if (request.archivePath.isEmpty())
        return Failure(QStringLiteral("No archive name was given"));
    if (request.files.isEmpty())
        return Failure(QStringLiteral("No file was given to add"));
    if (request.encrypt && !password.isEmpty()) {
        run.password.bytes = CodePage::Encode(password.text());
        if (!run.password.bytes)
            return Failure(QStringLiteral("The password holds a character that an archive cannot take"));
    }

    Result<std::vector<std::unique_ptr<InputFile>>> opened = OpenInputs(request.files);
    if (!opened)
        return opened.status();
    run.inputs = std::move(*opened);
    std::uint64_t total = 0;
    for (const auto& in : run.inputs)
        total += std::uint64_t(in->size);
    run.batchBytes = clampTo32(total);
    run.progress(TZipMaster::ProgressKind::TotalSize, QString(), qint64(run.batchBytes));

    // The archive as it is now: a new one may only take a free name; an
    // update replaces just the file it read.
    run.before.emplace(request.archivePath);
    if (run.before->existed && request.createOnly)
        return Failure(problemWith(QStringLiteral("Another file has taken the archive's name"), request.archivePath));

    run.folder = Paths::ExtractFileDir(request.archivePath);
    if (run.folder.isEmpty())
        run.folder = QDir::currentPath();
    run.temporary = std::make_unique<TemporaryFile>(TempNames::Make(run.folder, TempNames::Purpose::NewArchive));
    // Noted before it exists: a kill cannot leave it behind unnamed.
    if (const Status noted = run.journal ? run.journal->noteTemporary(run.temporary->path()) : Status(); !noted)
        return Failure(noted.reason());

    run.target.archivePath = request.archivePath;
    run.target.writePath = run.temporary->path();
    run.target.run = &run.state;
    return {};
}

// libzip's view of the archive through ArchiveTarget, without the entries
// that a new file of the same name replaces.
Status OpenForUpdate(AddRun& run)
{
    zip_error_t* error = &run.zipError.error;
    zip_source_t* archiveSource = zip_source_function_create(archiveCallback, &run.target, error);
    if (!archiveSource)
        return run.failed(problemWith(ZipHandles::ErrorText(error), run.archivePath()));
    run.archive.reset(zip_open_from_source(archiveSource, ZIP_CREATE, error));
    if (!run.archive) {
        zip_source_free(archiveSource);
        return run.failed(problemWith(ZipHandles::ErrorText(error), run.archivePath()));
    }
    // The entries that stay: all of the old archive's but those that a new
    // file of the same name replaces.
    run.expectedEntries = zip_get_num_entries(run.archive.get(), 0);
    for (const auto& in : run.inputs) {
        const QByteArray name = in->entryName.toUtf8();
        for (;;) {
            const zip_int64_t old = zip_name_locate(run.archive.get(), name.constData(), ZIP_FL_NOCASE);
            if (old < 0)
                break;
            if (zip_delete(run.archive.get(), zip_uint64_t(old)) != 0)
                return run.archiveFailed();
            --run.expectedEntries;
        }
    }
    return {};
}

// Room for the entry's map in its central directory entry (ArchiveTarget).
Status SetMapPlaceholder(AddRun& run, zip_uint64_t index, const TParallelDeflate& stream)
{
    // An empty entry has nothing to inflate side by side.
    if (stream.blockMap().groupSize == 0 || stream.size() == 0)
        return {};
    QByteArray token(16, '\0');
    randombytes_buf(token.data(), std::size_t(token.size()));
    const std::uint64_t groupSize = stream.blockMap().groupSize;
    const std::uint64_t groups = std::max<std::uint64_t>(1, (stream.size() + groupSize - 1) / groupSize);
    const QByteArray placeholder = TBlockMap::Placeholder(std::size_t(groups), token, stream.encrypted());
    if (zip_file_extra_field_set(run.archive.get(), index, TBlockMap::HeaderId, ZIP_EXTRA_FIELD_NEW,
            reinterpret_cast<const zip_uint8_t*>(placeholder.constData()), zip_uint16_t(placeholder.size()),
            ZIP_FL_CENTRAL)
        != 0)
        return run.archiveFailed();
    run.target.maps.push_back({ placeholder, &stream });
    return {};
}

// Each file's stream handed to libzip. Nothing is read here: libzip pulls
// each stream, in turn, inside zip_close, on this thread, and each stream's
// events reach the window from there.
Status AddStreams(AddRun& run)
{
    for (const auto& in : run.inputs) {
        InputFile* file = in.get();
        TParallelDeflate::Options options;
        options.level = std::clamp(run.request.level, 0, 9);
        options.name = native(file->shownPath);
        const AddRun::Progress& progress = run.progress;
        options.onStart
            = [file, &progress] { progress(TZipMaster::ProgressKind::FileBegins, file->shownPath, file->size); };
        const auto added = PrecompressedSource::AddFile(
            run.archive.get(), file->path, file->entryName.toUtf8(), ZIP_FL_ENC_UTF_8, run.password.bytes,
            [&progress](std::uint64_t done) {
                // The stream reports per block; the bar moves in the steps it
                // always has, so its pace does not depend on the block size.
                for (auto left = qint64(done); left > 0; left -= kStepBytes)
                    progress(TZipMaster::ProgressKind::StepDone, QString(), std::min(left, kStepBytes));
            },
            options);
        if (!added) {
            if (file->changed())
                return run.failed(problemWith(ChangedText(), file->shownPath));
            return run.failed(added.reason().isEmpty()
                    ? problemWith(ZipHandles::ErrorText(zip_get_error(run.archive.get())), run.archivePath())
                    : added.reason());
        }
        file->stream = added->stream;
        // Announced with another size than the file had when it was opened.
        if (added->size != std::uint64_t(file->size))
            return run.failed(problemWith(ChangedText(), file->shownPath));
        if (zip_file_set_external_attributes(
                run.archive.get(), zip_uint64_t(added->index), 0, ZIP_OPSYS_UNIX, kEntryUnixMode << 16)
            != 0)
            return run.archiveFailed();
        if (const Status mapped = SetMapPlaceholder(run, zip_uint64_t(added->index), *added->stream); !mapped)
            return mapped;
        ++run.expectedEntries;
    }
    return {};
}

// libzip writes the new archive (the streams run now); what each stream
// made is kept for the check.
Status CloseArchive(AddRun& run)
{
    if (const Status closed = ZipHandles::Close(run.archive); !closed) {
        run.rethrowParked();
        if (!run.state.problem.isEmpty())
            return run.failed(run.state.problem);
        // A stream that failed says why (a read error, or the file changed).
        for (const auto& in : run.inputs) {
            const Status streamed = in->stream->status();
            if (streamed)
                continue;
            if (in->changed())
                return run.failed(problemWith(ChangedText(), in->shownPath));
            return run.failed(streamed.reason());
        }
        return run.failed(problemWith(closed.reason(), run.archivePath()));
    }
    run.target.maps.clear(); // the streams go below
    run.rethrowParked();
    if (!run.target.committed || run.target.emptied)
        return run.failed(problemWith(QStringLiteral("The archive was not written"), run.archivePath()));
    for (const auto& in : run.inputs) {
        // The stream checks the size read; a write that keeps the size shows
        // in the file's time only. Either way the entry would not be a copy
        // of the file at one moment.
        if (in->changed())
            return run.failed(problemWith(ChangedText(), in->shownPath));
        in->fullyRead = in->stream->finished();
        in->crc = in->stream->crc();
        in->storedBytes = in->stream->outputDelivered();
        in->stream.reset(); // its threads are joined by now; its blocks go
    }
    return {};
}

// The new archive into its temporary file, through libzip.
Status WriteArchive(AddRun& run)
{
    if (const Status opened = OpenForUpdate(run); !opened)
        return opened;
    if (const Status streams = AddStreams(run); !streams)
        return streams;
    return CloseArchive(run);
}

// The written archive read back and measured while it goes on to the disk;
// its size and CRC noted in the journal once it is there.
Status VerifyArchive(AddRun& run)
{
    // Read back while it goes on to the disk (the system's cache has it).
    const QString& written = run.temporary->path();
    const Status checked = checkWritten(written, run.expectedEntries, run.inputs, run.password.bytes);

    // What takes the archive's name is known before it does, so the next
    // start can tell our complete archive from anyone else's file.
    const Result<Crc32::FileMeasure> measured
        = checked ? Crc32::MeasureFileInRanges(written) : Result<Crc32::FileMeasure>(checked);

    if (const Status flushed = run.target.finishFlush(); !flushed)
        return run.failed(flushed.reason());
    if (!checked)
        return run.failed(
            problemWith(QStringLiteral("The new archive did not read back correctly (%1)").arg(checked.reason()),
                run.archivePath()));
    if (!measured)
        return run.failed(problemWith(measured.reason(), written));
    if (const Status noted = run.journal ? run.journal->noteReplacement(measured->size, measured->crc) : Status();
        !noted)
        return run.failed(noted.reason());
    return {};
}

// The checked archive takes its name, and the folder's entry for it goes to
// the disk.
Status PutArchiveInPlace(AddRun& run)
{
    if (const Status placed = PutInPlace(run.temporary->path(), run.archivePath(), *run.before); !placed)
        return run.failed(placed.reason());
    run.temporary->keep();
    Platform::FlushFolder(run.folder);
    return {};
}

QString WithoutTrailingBlanks(QString text)
{
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

} // namespace

QString TZipMaster::EntryFileName(const QString& entryName)
{
    const qsizetype cut = std::max(entryName.lastIndexOf(u'/'), entryName.lastIndexOf(u'\\'));
    return entryName.mid(cut + 1);
}

TZipMaster::TZipMaster(QObject* parent)
    : QObject(parent)
{
}

TZipMaster::~TZipMaster() = default;

Result<TZipMaster::AddReport> TZipMaster::AddToArchive(const AddRequest& request, PasswordView password)
{
    bool fileBegun = false;
    // Whatever happens: a run that began a file ends.
    const auto endOfRun = qScopeGuard([&] {
        if (fileBegun)
            raiseProgress(ProgressKind::RunEnded, QString(), 0);
    });
    AddRun run(request, m_journal, [this, &fileBegun](ProgressKind kind, const QString& name, qint64 size) {
        if (kind == ProgressKind::FileBegins)
            fileBegun = true;
        raiseProgress(kind, name, size);
    });

    Status done = PrepareAdd(run, password);
    if (done)
        done = WriteArchive(run);
    if (done)
        done = VerifyArchive(run);
    if (done)
        done = PutArchiveInPlace(run);
    if (!done)
        return Failure(WithoutTrailingBlanks(done.reason()));

    AddReport report;
    report.added = int(run.inputs.size());
    report.batchBytes = run.batchBytes;
    if (Result<ArchiveDirectory> directory = ReadDirectory(request.archivePath))
        report.directory = std::move(*directory);
    report.message
        = report.added == 1 ? QStringLiteral("1 file added") : QStringLiteral("%1 files added").arg(report.added);
    return report;
}

void TZipMaster::raiseProgress(ProgressKind kind, const QString& filename, qint64 fileSize)
{
    Q_EMIT OnProgress(int(kind), filename, fileSize);
    // A step takes microseconds on a fast machine and a round of repaints
    // milliseconds: the window gets its turn after every other event, and
    // between steps a few dozen times a second, however fast the bytes go.
    if (kind == ProgressKind::StepDone && m_sinceEvents.isValid() && m_sinceEvents.elapsed() < kEventIntervalMs)
        return;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    m_sinceEvents.start();
}

Result<TZipMaster::ArchiveDirectory> TZipMaster::ReadDirectory(const QString& path)
{
    const auto problem
        = [&](const QString& reason) { return Failure(WithoutTrailingBlanks(problemWith(reason, path))); };
    if (path.isEmpty())
        return Failure(QString());
    const QFileInfo info(path);
    if (!info.exists())
        return problem(Platform::SystemErrorText(ENOENT));
    if (info.isDir())
        return problem(QStringLiteral("Is a folder, not a file"));
    // Checked before opening: opening a pipe would wait for a writer, and a
    // device is no archive.
    if (!info.isFile())
        return problem(QStringLiteral("Not a regular file"));
    Result<ArchivePtr> opened = ZipHandles::OpenForReading(path);
    if (!opened)
        return problem(opened.reason());
    ArchivePtr archive = std::move(*opened);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    ArchiveDirectory directory;
    directory.entries.reserve(qsizetype(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) != 0)
            return problem(ZipHandles::ErrorText(zip_get_error(archive.get())));
        ZipDirEntry e;
        e.EntryName = (st.valid & ZIP_STAT_NAME) && st.name ? QString::fromUtf8(st.name) : QString();
        e.UncompressedSize = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        e.CompressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        e.CRC32 = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
        e.CompressionMethod = (st.valid & ZIP_STAT_COMP_METHOD) ? zip_uint16_t(st.comp_method) : 0;
        e.Encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        e.IsDirectory
            = ZipHandles::KindOf(archive.get(), zip_uint64_t(i), e.EntryName) == ZipHandles::EntryKind::Directory;
        if (st.valid & ZIP_STAT_MTIME)
            e.DateTime = QDateTime::fromSecsSinceEpoch(qint64(st.mtime));
        directory.entries.append(std::move(e));
    }
    archive.reset(); // read-only: discarding is closing
    directory.archiveBytes = clampTo32(std::uint64_t(info.size()));
    return directory;
}
