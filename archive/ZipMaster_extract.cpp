// The archive engine's extraction.
//
// Every entry is streamed, in fixed-size pieces, into a temporary name in
// ExtrBaseDir; its size and CRC are checked against the archive's directory,
// and only then is it renamed to its own name, never over an existing file.
// A half-written or failed entry leaves nothing behind. Stored and deflated
// entries, plain or encrypted (traditional or WinZip AES), go through the
// inflate pipeline; entries of any other method are read through libzip's
// own stream.
#include "archive/ZipMaster.h"

#include "app/CodePage.h"
#include "app/Paths.h"
#include "archive/Crc32.h"
#include "archive/InflatePipeline.h"
#include "archive/Journal.h"
#include "archive/RawEntryReader.h"
#include "archive/RestoreSteps.h"
#include "archive/TempNames.h"
#include "archive/WriteAll.h"
#include "archive/ZipHandles.h"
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
#include <memory>
#include <optional>
#include <vector>

namespace {

// Output of the inflater per read; also the one buffer of the whole run.
constexpr zip_uint64_t kBufferSize = 256 * 1024;
// What is extracted is handed to the disk in pieces of this size.
constexpr qint64 kWriteBackPiece = 8 * 1024 * 1024;

using ZipHandles::ArchivePtr;
using ZipHandles::EntryKind;
using ZipHandles::EntryPtr;

QString zipErrorText(int code)
{
    QString text = ZipHandles::ErrorText(code);
    // Codes of the zlib kind carry no zlib detail here: drop the empty tail.
    while (text.endsWith(u' ') || text.endsWith(u':'))
        text.chop(1);
    return text;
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

} // namespace

int TZipMaster::ExtractFromArchive()
{
    const QStringList wanted = FSpecArgs;
    const QString asName = ExtrAsName;
    FSpecArgs.clear(); // emptied however the run ends
    ExtrAsName.clear();

    int written = 0;
    int wrongPasswords = 0;
    QStringList problems;
    bool runStarted = false;

    const auto endRun = [&] {
        if (runStarted) {
            runStarted = false;
            raiseProgress(2, QString(), 0);
        }
    };

    try {
        int openError = 0;
        ArchivePtr archive = ZipHandles::OpenForReading(m_zipFilename, &openError);
        if (!archive) {
            setLastMessage(QStringLiteral("The archive %1 cannot be opened: %2.")
                               .arg(QDir::toNativeSeparators(m_zipFilename), zipErrorText(openError)));
            return 0;
        }

        const QString baseDir = Paths::IncludeTrailingSeparator(ExtrBaseDir);
        // The password is used as the bytes the program's code page gives it,
        // so that an archive saved on Windows opens with the same password.
        std::optional<QByteArray> password = CodePage::Encode(Password);
        // The password's bytes are wiped however the run ends.
        const auto wipePassword = qScopeGuard([&] {
            if (password && !password->isEmpty())
                sodium_memzero(password->data(), size_t(password->size()));
        });
        std::vector<char> buffer(kBufferSize);

        const auto extractOne = [&](zip_uint64_t index, const zip_stat_t& st, const QString& name,
                                    const QString& fileName) -> EntryOutcome {
            const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
            if (encrypted && !password)
                return failed(QStringLiteral("The password holds characters that cannot be used for %1.").arg(name));

            const QString target = baseDir + (asName.isEmpty() ? fileName : asName);
            if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
                return failed(QStringLiteral("%1 already exists in %2 and was not overwritten.")
                                  .arg(asName.isEmpty() ? fileName : asName, QDir::toNativeSeparators(ExtrBaseDir)));

            const QString cannotWrite = QStringLiteral("%1 cannot be written to %2: %3.");
            const QString outFolder = QDir::toNativeSeparators(ExtrBaseDir);

            // Entries of the traditional kind, stored or deflated, go through
            // the pipeline (decryption, inflate, CRC and the write on threads
            // of their own); any other kind is libzip's to read.
            bool otherKind = false;
            QString rawError;
            std::optional<RawEntryReader::Opened> raw
                = RawEntryReader::Open(archive.get(), index, rawError, &otherKind);
            if (!raw && !otherKind)
                return failed(QStringLiteral("%1 cannot be read from the archive. %2").arg(name, sentence(rawError)));

            EntryPtr entry;
            std::optional<EntryStream> stream;
            if (!raw) {
                // libzip 1.7 compares an AE-2 entry, which has no CRC, with a
                // CRC of 0 and so fails every one of them: say so rather than
                // call a right password wrong.
                if (encrypted && isAes(st) && (st.valid & ZIP_STAT_CRC) && st.crc == 0)
                    return failed(QStringLiteral("%1 is encrypted with WinZip AES and compressed with a method this "
                                                 "program cannot check, and was not extracted.")
                                      .arg(name));
                zip_error_clear(archive.get());
                const char* key = (password && !password->isEmpty()) ? password->constData() : nullptr;
                entry.reset(zip_fopen_index_encrypted(archive.get(), index, 0, key));
                if (!entry) {
                    const int code = zip_error_code_zip(zip_get_error(archive.get()));
                    if (code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD)
                        return { EntryOutcome::WrongPassword, QString() };
                    return failed(
                        QStringLiteral("%1 cannot be read from the archive: %2.").arg(name, zipErrorText(code)));
                }
                stream.emplace(entry.get());
            }

            PartialFile partial(TempNames::Make(baseDir, TempNames::Purpose::Extracted));
            // Noted before it exists, in the journal of a restore in progress:
            // a kill cannot leave it behind unnamed.
            if (!Journal::NoteTemporary(partial.file().fileName())) {
                const OperationJournal* journal = OperationJournal::active();
                return failed(cannotWrite.arg(fileName, outFolder,
                    journal ? journal->errorString() : QStringLiteral("the journal cannot be written")));
            }
            if (!partial.file().open(QIODevice::WriteOnly | QIODevice::NewOnly))
                return failed(cannotWrite.arg(fileName, outFolder, partial.file().errorString()));

            const qint64 announced = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
            raiseProgress(0, name, announced);
            runStarted = true;

            if (raw) {
                QFile& out = partial.file();
                qint64 writtenOut = 0;
                qint64 writtenBack = 0;
                // Runs on the pipeline's writer thread, the only one that
                // touches the file until the run has ended. What is written
                // goes on to the disk piece by piece meanwhile, so that a
                // caller who flushes the file afterwards waits for little.
                const TInflatePipeline::Writer writer
                    = [&out, &writtenOut, &writtenBack](const std::uint8_t* data, std::size_t len, QString& error) {
                          if (!WriteAll(out, reinterpret_cast<const char*>(data), qint64(len), &error))
                              return false;
                          writtenOut += qint64(len);
                          if (writtenOut - writtenBack >= kWriteBackPiece) {
                              Platform::StartWriteBack(out, writtenBack, writtenOut - writtenBack);
                              writtenBack = writtenOut;
                          }
                          return true;
                      };
                const TInflatePipeline::Progress progress = [this](std::uint64_t step) {
                    raiseProgress(1, QString(), qint64(step));
                    return true;
                };
                const TInflatePipeline::Result result = TInflatePipeline::Run(
                    raw->entry, password ? *password : QByteArray(), raw->reader, writer, progress);
                switch (result.status) {
                case TInflatePipeline::Status::Ok:
                    break;
                case TInflatePipeline::Status::WrongPassword:
                    return { EntryOutcome::WrongPassword, QString() };
                case TInflatePipeline::Status::DataError:
                case TInflatePipeline::Status::SizeMismatch:
                case TInflatePipeline::Status::CrcMismatch:
                case TInflatePipeline::Status::AuthenticationFailed:
                    // A wrong password whose check byte happened to match
                    // decrypts to noise: the inflater or the CRC rejects it.
                    if (encrypted)
                        return { EntryOutcome::WrongPassword, QString() };
                    return failed(
                        QStringLiteral("%1 is damaged in the archive. %2").arg(name, sentence(result.message)));
                case TInflatePipeline::Status::WriteError:
                    return failed(cannotWrite.arg(fileName, outFolder, result.message));
                default:
                    return failed(
                        QStringLiteral("%1 cannot be read from the archive. %2").arg(name, sentence(result.message)));
                }
            } else {
                std::uint32_t crc = 0;
                zip_uint64_t total = 0;
                for (;;) {
                    const zip_int64_t got = stream->read(buffer.data(), buffer.size());
                    if (got < 0) {
                        const int code = stream->code();
                        if (encrypted && isDataError(code))
                            return { EntryOutcome::WrongPassword, QString() };
                        return failed(
                            QStringLiteral("%1 is damaged in the archive: %2.").arg(name, zipErrorText(code)));
                    }
                    if (got == 0)
                        break;
                    crc = Crc32::Update(crc, buffer.data(), std::size_t(got));
                    total += zip_uint64_t(got);
                    // Never more than the directory declares: the restore
                    // made room for that much only.
                    if ((st.valid & ZIP_STAT_SIZE) && total > st.size) {
                        if (encrypted)
                            return { EntryOutcome::WrongPassword, QString() };
                        return failed(QStringLiteral("%1 is damaged in the archive: it holds more data than its "
                                                     "directory says.")
                                          .arg(name));
                    }
                    QString why;
                    if (!WriteAll(partial.file(), buffer.data(), got, &why))
                        return failed(cannotWrite.arg(fileName, outFolder, why));
                    raiseProgress(1, QString(), got);
                }
                const bool sizeOk = !(st.valid & ZIP_STAT_SIZE) || total == st.size;
                const bool crcOk = !(st.valid & ZIP_STAT_CRC) || zip_uint32_t(crc) == st.crc;
                if (!sizeOk || !crcOk) {
                    if (encrypted)
                        return { EntryOutcome::WrongPassword, QString() };
                    return failed(QStringLiteral("%1 is damaged in the archive: its %2 does not match.")
                                      .arg(name, sizeOk ? QStringLiteral("CRC") : QStringLiteral("size")));
                }
            }

            if (!partial.file().flush())
                return failed(QStringLiteral("%1 cannot be written to %2: %3.")
                                  .arg(fileName, QDir::toNativeSeparators(ExtrBaseDir), partial.file().errorString()));
            if (st.valid & ZIP_STAT_MTIME) {
                const QDateTime when = QDateTime::fromSecsSinceEpoch(qint64(st.mtime));
                partial.file().setFileTime(when, QFileDevice::FileModificationTime);
            }
            partial.file().close();
            if (partial.file().error() != QFileDevice::NoError)
                return failed(QStringLiteral("%1 cannot be written to %2: %3.")
                                  .arg(fileName, QDir::toNativeSeparators(ExtrBaseDir), partial.file().errorString()));

            QString reason;
            if (!Platform::RenameNoReplace(partial.file().fileName(), target, &reason))
                return failed(QStringLiteral("%1 cannot be written to %2: %3.")
                                  .arg(fileName, QDir::toNativeSeparators(ExtrBaseDir), reason));
            partial.keep();
            return {};
        };

        const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
        struct Wanted {
            QString name;
            bool exactExists = false; // some file's entry has exactly this name
            bool taken = false;
        };
        QList<Wanted> pending;
        for (const QString& w : wanted)
            pending.append({ w, false, false });
        if (!pending.isEmpty()) {
            for (zip_int64_t i = 0; i < count; ++i) {
                const char* rawName = zip_get_name(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
                const QString name = QString::fromUtf8(rawName ? rawName : "");
                if (ZipHandles::KindOf(archive.get(), zip_uint64_t(i), name) == EntryKind::Directory)
                    continue;
                for (Wanted& w : pending)
                    w.exactExists = w.exactExists || w.name == name;
            }
        }
        for (zip_int64_t i = 0; i < count; ++i) {
            const auto index = zip_uint64_t(i);
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(archive.get(), index, 0, &st) != 0) {
                problems << QStringLiteral("Entry %1 of the archive cannot be read: %2.")
                                .arg(i + 1)
                                .arg(QString::fromUtf8(zip_strerror(archive.get())));
                continue;
            }
            const char* rawName = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
            const QString name = QString::fromUtf8(rawName ? rawName : "");
            const QString fileName = RestoreSteps::EntryFileName(name);
            const EntryKind kind = ZipHandles::KindOf(archive.get(), index, name);
            if (kind == EntryKind::Directory)
                continue; // folder names are not extracted
            if (!wanted.isEmpty()) {
                // Each name selects one entry: an exact match anywhere in the
                // directory before a caseless one.
                bool named = false;
                for (qsizetype w = 0; w < pending.size() && !named; ++w) {
                    if (pending[w].taken)
                        continue;
                    const QString& spec = pending[w].name;
                    const bool exact = spec == name;
                    const bool caseless
                        = !pending[w].exactExists && (Paths::SameText(spec, name) || Paths::SameText(spec, fileName));
                    if (exact || caseless) {
                        pending[w].taken = true;
                        named = true;
                    }
                }
                if (!named)
                    continue;
            }
            if (kind == EntryKind::Link) {
                problems << QStringLiteral("%1 is a link, not a file, and was not extracted.").arg(name);
                continue;
            }
            // A name that would leave ExtrBaseDir, or that names no file.
            if (fileName.isEmpty() || fileName == u"." || fileName == u"..") {
                problems << QStringLiteral("The entry \"%1\" has no usable file name and was not extracted.").arg(name);
                continue;
            }

            const EntryOutcome outcome = extractOne(index, st, name, fileName);
            if (outcome.kind == EntryOutcome::Written)
                ++written;
            else if (outcome.kind == EntryOutcome::WrongPassword)
                ++wrongPasswords;
            else
                problems << outcome.message;
            if (!asName.isEmpty())
                break; // one entry under the name given
        }
        endRun();

        if (wrongPasswords > 0)
            setLastMessage(QStringLiteral("warnings were given"));
        else if (problems.size() == 1)
            setLastMessage(problems.constFirst());
        else if (problems.size() > 1)
            setLastMessage(
                QStringLiteral("%1 entries were not extracted. %2").arg(problems.size()).arg(problems.constFirst()));
        else if (written == 0)
            setLastMessage(QStringLiteral("The archive holds no file to extract."));
        else
            setLastMessage(written == 1 ? QStringLiteral("1 file extracted.")
                                        : QStringLiteral("%1 files extracted.").arg(written));
        return written;
    } catch (...) {
        endRun();
        throw;
    }
}
