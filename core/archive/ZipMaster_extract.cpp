// The archive engine's extraction.
//
// Every entry is streamed, in fixed-size pieces, into a temporary name in
// the request's target folder; its size and CRC are checked against the archive's directory,
// and only then is it renamed to its own name, never over an existing file.
// A half-written or failed entry leaves nothing behind. Stored and deflated
// entries, plain or encrypted (traditional or WinZip AES), go through the
// inflate pipeline; entries of any other method are read through libzip's
// own stream.
#include "core/archive/ZipMaster.h"

#include "base/CodePage.h"
#include "core/archive/BlockMap.h"
#include "core/archive/FlushBehind.h"
#include "core/archive/InflatePipeline.h"
#include "core/archive/PkwareCipher.h"
#include "core/archive/RawEntryReader.h"
#include "core/archive/WriteAll.h"
#include "core/archive/ZipHandles.h"
#include "core/checksum/Crc32.h"
#include "core/journal/Journal.h"
#include "core/journal/TempNames.h"
#include "core/settings/Paths.h"
#include "platform/FlushToDisk.h"
#include "platform/RenameNoReplace.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <sodium.h>
#include <zip.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace {

// Output of the inflater per read; also the one buffer of the whole run.
constexpr zip_uint64_t kBufferSize = 256 * 1024;

using ZipHandles::ArchivePtr;
using ZipHandles::EntryKind;
using ZipHandles::EntryPtr;

// Codes of the zlib kind carry no zlib detail here: the empty tail goes.
QString withoutEmptyTail(QString text)
{
    while (text.endsWith(u' ') || text.endsWith(u':'))
        text.chop(1);
    return text;
}

QString zipErrorText(int code)
{
    return withoutEmptyTail(ZipHandles::ErrorText(code));
}

// A temporary file that is removed unless it was given its final name.
class PartialFile {
public:
    explicit PartialFile(const QString& path)
        : m_file(path)
    {
    }
    ~PartialFile()
    {
        if (!m_kept) {
            m_file.close();
            m_file.remove();
        }
    }
    QFile& file() { return m_file; }
    void keep() { m_kept = true; }

private:
    QFile m_file;
    bool m_kept = false;
};

// What became of one entry.
struct EntryOutcome {
    enum Kind { Written, WrongPassword, Failed } kind = Written;
    QString message; // for Failed: what went wrong, in plain words
};

EntryOutcome failed(const QString& message)
{
    return { EntryOutcome::Failed, message };
}

bool isDataError(int code)
{
    return code == ZIP_ER_CRC || code == ZIP_ER_COMPRESSED_DATA || code == ZIP_ER_ZLIB || code == ZIP_ER_INCONS
        || code == ZIP_ER_EOF;
}

// A wrong password whose check byte happened to match (one in 256 for the
// traditional cipher) decrypts to noise, and the inflater rejects noise
// within its first bytes. Deflated data that came out sound for this long,
// or to its very end, was decrypted with the right password: what fails
// after that is damage, and saying "another password" would send the user
// looking for one that does not exist.
constexpr std::uint64_t kSoundStretch = 32 * 1024;

bool DecryptedWithTheRightPassword(bool deflated, std::uint64_t soundBytes, bool reachedTheEnd)
{
    return deflated && (soundBytes >= kSoundStretch || reachedTheEnd);
}

// A message of another part as a sentence of its own.
QString sentence(const QString& text)
{
    if (text.isEmpty() || text.endsWith(u'.') || text.endsWith(u'!') || text.endsWith(u'?') || text.endsWith(u')'))
        return text;
    return text + u'.';
}

bool isAes(const zip_stat_t& st)
{
    return (st.valid & ZIP_STAT_ENCRYPTION_METHOD)
        && (st.encryption_method == ZIP_EM_AES_128 || st.encryption_method == ZIP_EM_AES_192
            || st.encryption_method == ZIP_EM_AES_256);
}

// The data of one entry of a method the pipeline does not do, through
// libzip's own stream: decrypted, inflated and checked against the entry's
// CRC.
class EntryStream {
public:
    explicit EntryStream(zip_file_t* file)
        : m_file(file)
    {
    }

    // Up to `size` bytes of the entry's data into `out`; 0 at its end; -1 on
    // a failure, whose libzip code is then code().
    zip_int64_t read(char* out, zip_uint64_t size)
    {
        const zip_int64_t got = zip_fread(m_file, out, size);
        if (got < 0)
            m_code = zip_error_code_zip(zip_file_get_error(m_file));
        return got;
    }

    int code() const { return m_code; }

private:
    zip_file_t* m_file;
    int m_code = ZIP_ER_OK;
};

// Which entries a run extracts: every file entry when no names are given;
// otherwise each name selects one entry, an exact match anywhere in the
// directory before a caseless one.
class EntryChooser {
public:
    EntryChooser(zip_t* archive, const QStringList& wanted)
    {
        for (const QString& w : wanted)
            m_pending.append({ w, false, false });
        if (m_pending.isEmpty())
            return;
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* rawName = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
            const QString name = QString::fromUtf8(rawName ? rawName : "");
            if (ZipHandles::KindOf(archive, zip_uint64_t(i), name) == EntryKind::Directory)
                continue;
            for (Wanted& w : m_pending)
                w.exactExists = w.exactExists || w.name == name;
        }
    }

    // Whether the file entry `name` (its file-name part `fileName`) is to be
    // extracted; a name that selects it selects no other.
    bool takes(const QString& name, const QString& fileName)
    {
        if (m_pending.isEmpty())
            return true;
        for (Wanted& w : m_pending) {
            if (w.taken)
                continue;
            const bool exact = w.name == name;
            const bool caseless
                = !w.exactExists && (Paths::SameText(w.name, name) || Paths::SameText(w.name, fileName));
            if (exact || caseless) {
                w.taken = true;
                return true;
            }
        }
        return false;
    }

private:
    struct Wanted {
        QString name;
        bool exactExists = false; // some file's entry has exactly this name
        bool taken = false;
    };
    QList<Wanted> m_pending;
};

// Extracts single entries of one open archive into the target folder: the entry's
// data from its source (the pipeline or libzip's stream) into a temporary
// file, then that file checked, flushed and renamed to its own name.
class EntryExtractor {
public:
    using Progress = std::function<void(TZipMaster::ProgressKind kind, const QString& name, qint64 size)>;

    EntryExtractor(zip_t* archive, const std::optional<QByteArray>& password, const TZipMaster::ExtractRequest& request,
        OperationJournal* journal, Progress progress)
        : m_archive(archive)
        , m_password(password)
        , m_archivePath(request.archivePath)
        , m_baseDir(Paths::IncludeTrailingSeparator(request.targetFolder))
        , m_outFolder(QDir::toNativeSeparators(request.targetFolder))
        , m_asName(request.asName)
        , m_flushToDisk(request.flushToDisk)
        , m_journal(journal)
        , m_progress(std::move(progress))
        , m_buffer(kBufferSize)
    {
    }

    EntryOutcome extract(zip_uint64_t index, const zip_stat_t& st, const QString& name, const QString& fileName)
    {
        const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        if (encrypted && !m_password)
            return failed(QStringLiteral("The password holds characters that cannot be used for %1.").arg(name));

        const QString target = m_baseDir + (m_asName.isEmpty() ? fileName : m_asName);
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            return failed(QStringLiteral("%1 already exists in %2 and was not overwritten.")
                              .arg(m_asName.isEmpty() ? fileName : m_asName, m_outFolder));

        // Entries of the traditional kind, stored or deflated, go through
        // the pipeline (decryption, inflate, CRC and the write on threads
        // of their own); any other kind is libzip's to read.
        Result<std::optional<RawEntryReader::Opened>> opened = RawEntryReader::Open(m_archive, index);
        if (!opened)
            return failed(
                QStringLiteral("%1 cannot be read from the archive. %2").arg(name, sentence(opened.reason())));
        std::optional<RawEntryReader::Opened> raw = std::move(*opened);

        EntryPtr entry;
        if (!raw) {
            std::variant<EntryPtr, EntryOutcome> streamed = openStream(index, st, encrypted, name);
            if (const EntryOutcome* refused = std::get_if<EntryOutcome>(&streamed))
                return *refused;
            entry = std::move(std::get<EntryPtr>(streamed));
        }

        PartialFile partial(TempNames::Make(m_baseDir, TempNames::Purpose::Extracted));
        // Noted before it exists, in the journal of the restore: a kill
        // cannot leave it behind unnamed.
        if (const Status noted = m_journal ? m_journal->noteTemporary(partial.file().fileName()) : Status(); !noted)
            return failed(cannotWrite(fileName, noted.reason()));
        if (!partial.file().open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return failed(cannotWrite(fileName, partial.file().errorString()));

        m_progress(TZipMaster::ProgressKind::FileBegins, name, (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0);
        m_begun = true;

        EntryStream stream(entry.get());
        const EntryOutcome copied = raw ? copyThroughPipeline(index, *raw, partial.file(), encrypted, name, fileName)
                                        : copyFromStream(stream, partial.file(), st, encrypted, name, fileName);
        if (copied.kind != EntryOutcome::Written)
            return copied;
        return putInPlace(partial, st, target, fileName);
    }

    // Whether an entry has begun (its start was announced): the run's end is
    // announced then.
    bool begun() const { return m_begun; }
    std::uint64_t groupsDecryptedApart() const { return m_groupsDecryptedApart; }

private:
    QString cannotWrite(const QString& fileName, const QString& why) const
    {
        return QStringLiteral("%1 cannot be written to %2: %3.").arg(fileName, m_outFolder, why);
    }

    // Opens an entry of a kind the pipeline does not do through libzip: the
    // open entry, or the outcome when that is refused.
    std::variant<EntryPtr, EntryOutcome> openStream(
        zip_uint64_t index, const zip_stat_t& st, bool encrypted, const QString& name)
    {
        // libzip 1.7 compares an AE-2 entry, which has no CRC, with a CRC of
        // 0 and so fails every one of them: say so rather than call a right
        // password wrong.
        if (encrypted && isAes(st) && (st.valid & ZIP_STAT_CRC) && st.crc == 0)
            return failed(QStringLiteral("%1 is encrypted with WinZip AES and compressed with a method this "
                                         "program cannot check, and was not extracted.")
                              .arg(name));
        zip_error_clear(m_archive);
        const char* key = (m_password && !m_password->isEmpty()) ? m_password->constData() : nullptr;
        EntryPtr entry(zip_fopen_index_encrypted(m_archive, index, 0, key));
        if (entry)
            return entry;
        const int code = zip_error_code_zip(zip_get_error(m_archive));
        if (code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD)
            return EntryOutcome { EntryOutcome::WrongPassword, QString() };
        return failed(QStringLiteral("%1 cannot be read from the archive: %2.").arg(name, zipErrorText(code)));
    }

    struct PipelineRun {
        TInflatePipeline::Outcome outcome;
        QString flushFailure;
    };

    // One run of the pipeline into `out` from its start. `reported`: the
    // bytes whose progress has been told already (by an earlier run).
    PipelineRun runPipeline(zip_uint64_t index, RawEntryReader::Opened& raw, QFile& out, std::uint64_t& reported)
    {
        qint64 writtenOut = 0;
        qint64 writtenBack = 0;
        std::optional<FlushBehind> flushBehind;
        if (m_flushToDisk)
            flushBehind.emplace(out);
        // Runs on the pipeline's writer thread, the only one that touches
        // the file until the run has ended. What is written goes on to the
        // disk piece by piece meanwhile, so that a caller who flushes the
        // file afterwards waits for little.
        const TInflatePipeline::Writer writer
            = [&out, &writtenOut, &writtenBack, &flushBehind](const std::uint8_t* data, std::size_t len) -> Status {
            if (const Status written = WriteAll(out, reinterpret_cast<const char*>(data), qint64(len)); !written)
                return written;
            writtenOut += qint64(len);
            writtenBack = FlushBehind::HandOn(out, writtenBack, writtenOut, flushBehind ? &*flushBehind : nullptr);
            return {};
        };
        std::uint64_t seen = 0;
        const TInflatePipeline::Progress progress = [this, &seen, &reported](std::uint64_t step) {
            seen += step;
            if (seen > reported) {
                m_progress(TZipMaster::ProgressKind::StepDone, QString(), qint64(seen - reported));
                reported = seen;
            }
            return true;
        };
        PipelineRun run;
        run.outcome = TInflatePipeline::Run(raw.entry, m_password ? *m_password : QByteArray(), raw.reader, writer,
            progress, RawEntryReader::PipelineOptions(m_archivePath, index, raw.entry));
        run.flushFailure = flushBehind ? flushBehind->stop() : QString();
        return run;
    }

    // The pipeline decrypts, inflates and checks the entry's CRC on threads
    // of its own and writes into `out`. With a map of the entry's groups it
    // inflates them side by side; if that run fails in the data (a group
    // that does not check out, a size or CRC that differs), the map is not
    // trusted: the entry is read again as one stream from its start, over
    // what was written, and that run's outcome is the entry's.
    EntryOutcome copyThroughPipeline(zip_uint64_t index, RawEntryReader::Opened& raw, QFile& out, bool encrypted,
        const QString& name, const QString& fileName)
    {
        RawEntryReader::AttachBlockMap(m_archive, index, m_password, raw.entry);
        std::uint64_t reported = 0;
        PipelineRun run = runPipeline(index, raw, out, reported);
        if (raw.entry.blockMap && run.outcome.failedInTheData()) {
            Result<std::optional<RawEntryReader::Opened>> again = RawEntryReader::Open(m_archive, index);
            if (!again || !*again)
                return failed(QStringLiteral("%1 cannot be read from the archive. %2")
                                  .arg(name, sentence(again ? QString() : again.reason())));
            raw = std::move(**again);
            if (!out.seek(0) || !out.resize(0))
                return failed(cannotWrite(fileName, out.errorString()));
            run = runPipeline(index, raw, out, reported);
        }
        const TInflatePipeline::Outcome& result = run.outcome;
        const QString& flushFailure = run.flushFailure;
        if (result.ok())
            m_groupsDecryptedApart += result.groupsDecryptedApart;
        switch (result.status) {
        case TInflatePipeline::Kind::Ok:
            if (!flushFailure.isEmpty())
                return failed(cannotWrite(fileName, flushFailure));
            return {};
        case TInflatePipeline::Kind::WrongPassword:
            return { EntryOutcome::WrongPassword, QString() };
        case TInflatePipeline::Kind::DataError:
        case TInflatePipeline::Kind::SizeMismatch:
        case TInflatePipeline::Kind::CrcMismatch:
        case TInflatePipeline::Kind::AuthenticationFailed: {
            // The authentication code is checked over data that decrypted
            // and inflated whole; a CRC only once the inflater reached the
            // end.
            const bool rightPassword = result.status == TInflatePipeline::Kind::AuthenticationFailed
                || DecryptedWithTheRightPassword(
                    raw.entry.method == 8, result.made, result.status == TInflatePipeline::Kind::CrcMismatch);
            if (encrypted && !rightPassword)
                return { EntryOutcome::WrongPassword, QString() };
            return failed(QStringLiteral("%1 is damaged in the archive. %2").arg(name, sentence(result.message)));
        }
        case TInflatePipeline::Kind::WriteError:
            return failed(cannotWrite(fileName, result.message));
        default:
            return failed(QStringLiteral("%1 cannot be read from the archive. %2").arg(name, sentence(result.message)));
        }
    }

    // libzip's stream, read here piece by piece, checked against the entry's
    // size and CRC.
    EntryOutcome copyFromStream(EntryStream& stream, QFile& out, const zip_stat_t& st, bool encrypted,
        const QString& name, const QString& fileName)
    {
        std::uint32_t crc = 0;
        zip_uint64_t total = 0;
        for (;;) {
            const zip_int64_t got = stream.read(m_buffer.data(), m_buffer.size());
            if (got < 0) {
                const int code = stream.code();
                if (encrypted && isDataError(code)
                    && !DecryptedWithTheRightPassword(st.comp_method != ZIP_CM_STORE, total, false))
                    return { EntryOutcome::WrongPassword, QString() };
                return failed(QStringLiteral("%1 is damaged in the archive: %2.").arg(name, zipErrorText(code)));
            }
            if (got == 0)
                break;
            crc = Crc32::Update(crc, m_buffer.data(), std::size_t(got));
            total += zip_uint64_t(got);
            // Never more than the directory declares: the restore made room
            // for that much only.
            if ((st.valid & ZIP_STAT_SIZE) && total > st.size) {
                if (encrypted)
                    return { EntryOutcome::WrongPassword, QString() };
                return failed(
                    QStringLiteral("%1 is damaged in the archive: it holds more data than its directory says.")
                        .arg(name));
            }
            if (const Status written = WriteAll(out, m_buffer.data(), got); !written)
                return failed(cannotWrite(fileName, written.reason()));
            m_progress(TZipMaster::ProgressKind::StepDone, QString(), got);
        }
        const bool sizeOk = !(st.valid & ZIP_STAT_SIZE) || total == st.size;
        const bool crcOk = !(st.valid & ZIP_STAT_CRC) || zip_uint32_t(crc) == st.crc;
        if (!sizeOk || !crcOk) {
            if (encrypted && !DecryptedWithTheRightPassword(st.comp_method != ZIP_CM_STORE, total, sizeOk))
                return { EntryOutcome::WrongPassword, QString() };
            return failed(QStringLiteral("%1 is damaged in the archive: its %2 does not match.")
                              .arg(name, sizeOk ? QStringLiteral("CRC") : QStringLiteral("size")));
        }
        return {};
    }

    // The checked copy flushed, given the archived time and renamed to its
    // own name, never over another file.
    EntryOutcome putInPlace(PartialFile& partial, const zip_stat_t& st, const QString& target, const QString& fileName)
    {
        QFile& file = partial.file();
        if (!file.flush())
            return failed(cannotWrite(fileName, file.errorString()));
        if (st.valid & ZIP_STAT_MTIME) {
            const QDateTime when = QDateTime::fromSecsSinceEpoch(qint64(st.mtime));
            file.setFileTime(when, QFileDevice::FileModificationTime);
        }
        if (m_flushToDisk) {
            if (const Status flushed = Platform::FlushFile(file); !flushed)
                return failed(cannotWrite(fileName, flushed.reason()));
        }
        file.close();
        if (file.error() != QFileDevice::NoError)
            return failed(cannotWrite(fileName, file.errorString()));
        if (const Status renamed = Platform::RenameNoReplace(file.fileName(), target); !renamed)
            return failed(cannotWrite(fileName, renamed.reason()));
        partial.keep();
        return {};
    }

    zip_t* m_archive;
    const std::optional<QByteArray>& m_password;
    QString m_archivePath;
    QString m_baseDir;
    QString m_outFolder;
    QString m_asName;
    bool m_flushToDisk;
    OperationJournal* m_journal;
    Progress m_progress;
    std::vector<char> m_buffer; // the one buffer of the whole run
    bool m_begun = false;
    std::uint64_t m_groupsDecryptedApart = 0;
};

// The run's one message, from what became of its entries.
QString ExtractionMessage(int written, int wrongPasswords, const QStringList& problems)
{
    if (wrongPasswords > 0)
        return TZipMaster::WarningsGiven();
    if (problems.size() == 1)
        return problems.constFirst();
    if (problems.size() > 1)
        return QStringLiteral("%1 entries were not extracted. %2").arg(problems.size()).arg(problems.constFirst());
    if (written == 0)
        return QStringLiteral("The archive holds no file to extract.");
    return written == 1 ? QStringLiteral("1 file extracted.") : QStringLiteral("%1 files extracted.").arg(written);
}

// Why an entry that was chosen cannot be extracted at all, or empty.
QString Unextractable(EntryKind kind, const QString& name, const QString& fileName)
{
    if (kind == EntryKind::Link)
        return QStringLiteral("%1 is a link, not a file, and was not extracted.").arg(name);
    // A name that would leave the target folder, or that names no file.
    if (fileName.isEmpty() || fileName == u"." || fileName == u"..")
        return QStringLiteral("The entry \"%1\" has no usable file name and was not extracted.").arg(name);
    return QString();
}

// Every entry the request chooses, in the directory's order, through
// `extractor`; what became of them in `report`, the problems in `problems`.
void ExtractChosen(zip_t* archive, const TZipMaster::ExtractRequest& request, EntryExtractor& extractor,
    TZipMaster::ExtractReport& report, QStringList& problems)
{
    EntryChooser chooser(archive, request.entries);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = zip_uint64_t(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, index, 0, &st) != 0) {
            problems << QStringLiteral("Entry %1 of the archive cannot be read: %2.")
                            .arg(i + 1)
                            .arg(QString::fromUtf8(zip_strerror(archive)));
            continue;
        }
        const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
        const QString name = QString::fromUtf8(rawName ? rawName : "");
        const QString fileName = TZipMaster::EntryFileName(name);
        const EntryKind kind = ZipHandles::KindOf(archive, index, name);
        if (kind == EntryKind::Directory)
            continue; // folder names are not extracted
        if (!chooser.takes(name, fileName))
            continue;
        if (const QString refused = Unextractable(kind, name, fileName); !refused.isEmpty()) {
            problems << refused;
            continue;
        }

        const EntryOutcome outcome = extractor.extract(index, st, name, fileName);
        if (outcome.kind == EntryOutcome::Written)
            ++report.written;
        else if (outcome.kind == EntryOutcome::WrongPassword)
            ++report.wrongPasswords;
        else
            problems << outcome.message;
        if (!request.asName.isEmpty())
            break; // one entry under the name given
    }
}

QString WithoutTrailingBlanks(QString text)
{
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

} // namespace

Result<TZipMaster::ExtractReport> TZipMaster::ExtractFromArchive(const ExtractRequest& request, PasswordView password)
{
    Result<ArchivePtr> opened = ZipHandles::OpenForReading(request.archivePath);
    if (!opened)
        return Failure(WithoutTrailingBlanks(
            QStringLiteral("The archive %1 cannot be opened: %2.")
                .arg(QDir::toNativeSeparators(request.archivePath), withoutEmptyTail(opened.reason()))));
    ArchivePtr archive = std::move(*opened);

    // The password is used as the bytes the program's code page gives it,
    // so that an archive saved on Windows opens with the same password.
    std::optional<QByteArray> passwordBytes = CodePage::Encode(password.text());
    // The password's bytes are wiped however the run ends.
    const auto wipePassword = qScopeGuard([&] {
        if (passwordBytes && !passwordBytes->isEmpty())
            sodium_memzero(passwordBytes->data(), size_t(passwordBytes->size()));
    });
    ExtractReport report;
    QStringList problems;
    {
        EntryExtractor extractor(archive.get(), passwordBytes, request, m_journal,
            [this](ProgressKind kind, const QString& name, qint64 size) { raiseProgress(kind, name, size); });
        // Whatever happens: a run that began an entry ends.
        const auto endOfRun = qScopeGuard([&] {
            if (extractor.begun())
                raiseProgress(ProgressKind::RunEnded, QString(), 0);
        });
        ExtractChosen(archive.get(), request, extractor, report, problems);
        report.groupsDecryptedApart = extractor.groupsDecryptedApart();
    }
    report.message = WithoutTrailingBlanks(ExtractionMessage(report.written, report.wrongPasswords, problems));
    return report;
}
