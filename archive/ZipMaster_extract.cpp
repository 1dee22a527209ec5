// The archive engine's extraction.
//
// Every entry is streamed, in fixed-size pieces, into a temporary name in
// ExtrBaseDir; its size and CRC are checked against the archive's directory,
// and only then is it renamed to its own name, never over an existing file.
// A half-written or failed entry leaves nothing behind. Stored and deflated
// entries of the traditional kind go through the inflate pipeline; entries
// of any other kind are read through libzip's own stream.
#include "archive/ZipMaster.h"

#include "app/CodePage.h"
#include "app/Paths.h"
#include "archive/InflatePipeline.h"
#include "archive/RawEntryReader.h"
#include "archive/RestoreSteps.h"
#include "archive/TempNames.h"
#include "archive/ZipHandles.h"
#include "platform/RenameNoReplace.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <sodium.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Output of the inflater per read; also the one buffer of the whole run.
constexpr zip_uint64_t kBufferSize = 256 * 1024;

// Unix file types as the ZIP format stores them in the external attributes.
constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixDirectory = 0040000;
constexpr zip_uint32_t kUnixLink = 0120000;
constexpr zip_uint32_t kDosDirectory = 0x10;

using ZipHandles::ArchivePtr;
using ZipHandles::EntryPtr;

QString zipErrorText(int code)
{
    QString text = ZipHandles::ErrorText(code);
    // Codes of the zlib kind carry no zlib detail here: drop the empty tail.
    while (text.endsWith(u' ') || text.endsWith(u':'))
        text.chop(1);
    return text;
}

enum class EntryKind { File, Directory, Link };

EntryKind kindOf(zip_t* archive, zip_uint64_t index, const QString& name)
{
    if (name.endsWith(u'/') || name.endsWith(u'\\'))
        return EntryKind::Directory;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return EntryKind::File;
    if (system == ZIP_OPSYS_UNIX) {
        const zip_uint32_t type = (attributes >> 16) & kUnixTypeMask;
        if (type == kUnixLink)
            return EntryKind::Link;
        if (type == kUnixDirectory)
            return EntryKind::Directory;
    } else if (system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS || system == ZIP_OPSYS_VFAT) {
        if (attributes & kDosDirectory)
            return EntryKind::Directory;
    }
    return EntryKind::File;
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

// The data of one open entry. Usually libzip's own stream: decrypted,
// inflated and checked against the entry's CRC. WinZip AES entries of the
// second kind (AE-2) carry no CRC, and libzip 1.7 checks them against a CRC
// of 0 all the same, which fails every one of them. Those are read decrypted
// but still deflated, and inflated here; libzip checks their authentication
// code when the raw stream ends, so it is always read to its end.
class EntryStream {
public:
    EntryStream(zip_file_t* file, bool inflateHere)
        : m_file(file)
        , m_inflate(inflateHere)
    {
        if (m_inflate) {
            m_input.resize(kInputSize);
            m_ready = inflateInit2(&m_z, -MAX_WBITS) == Z_OK;
        }
    }
    ~EntryStream()
    {
        if (m_inflate && m_ready)
            inflateEnd(&m_z);
    }
    EntryStream(const EntryStream&) = delete;
    EntryStream& operator=(const EntryStream&) = delete;

    // Up to `size` bytes of the entry's data into `out`; 0 at its end; -1 on
    // a failure, whose libzip code is then code().
    zip_int64_t read(char* out, zip_uint64_t size)
    {
        if (!m_inflate) {
            const zip_int64_t got = zip_fread(m_file, out, size);
            if (got < 0)
                m_code = zip_error_code_zip(zip_file_get_error(m_file));
            return got;
        }
        if (!m_ready)
            return fail(ZIP_ER_MEMORY);
        if (m_done)
            return 0;
        m_z.next_out = reinterpret_cast<Bytef*>(out);
        m_z.avail_out = uInt(std::min<zip_uint64_t>(size, kInputSize * 64));
        const uInt wanted = m_z.avail_out;
        while (m_z.avail_out > 0) {
            if (m_z.avail_in == 0 && !m_inputEnded) {
                const zip_int64_t got = zip_fread(m_file, m_input.data(), m_input.size());
                if (got < 0)
                    return fail(zip_error_code_zip(zip_file_get_error(m_file)));
                m_inputEnded = got == 0;
                m_z.next_in = reinterpret_cast<Bytef*>(m_input.data());
                m_z.avail_in = uInt(got);
            }
            const int result = inflate(&m_z, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                if (!drain())
                    return -1;
                m_done = true;
                break;
            }
            if (result == Z_BUF_ERROR && m_inputEnded && m_z.avail_in == 0)
                return fail(ZIP_ER_COMPRESSED_DATA); // the data ends before the deflate stream
            if (result != Z_OK && result != Z_BUF_ERROR)
                return fail(ZIP_ER_COMPRESSED_DATA);
        }
        return zip_int64_t(wanted - m_z.avail_out);
    }

    int code() const { return m_code; }

private:
    static constexpr zip_uint64_t kInputSize = 64 * 1024;

    zip_int64_t fail(int code)
    {
        m_code = code;
        return -1;
    }

    // Reads the raw stream to its end, where libzip checks the
    // authentication code.
    bool drain()
    {
        for (;;) {
            const zip_int64_t got = zip_fread(m_file, m_input.data(), m_input.size());
            if (got < 0) {
                m_code = zip_error_code_zip(zip_file_get_error(m_file));
                return false;
            }
            if (got == 0)
                return true;
        }
    }

    zip_file_t* m_file;
    bool m_inflate;
    bool m_ready = false;
    bool m_inputEnded = false;
    bool m_done = false;
    int m_code = ZIP_ER_OK;
    z_stream m_z {};
    std::vector<char> m_input;
};

} // namespace

int TZipMaster::ExtractFromArchive()
{
    const QStringList wanted = FSpecArgs;
    FSpecArgs.clear(); // emptied however the run ends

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
        ArchivePtr archive(zip_open(QFile::encodeName(m_zipFilename).constData(), ZIP_RDONLY, &openError));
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

            const QString target = baseDir + fileName;
            if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
                return failed(QStringLiteral("%1 already exists in %2 and was not overwritten.")
                                  .arg(fileName, QDir::toNativeSeparators(ExtrBaseDir)));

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

            // AE-2 entries have no CRC; see EntryStream.
            const bool aesWithoutCrc = encrypted && isAes(st) && (st.valid & ZIP_STAT_CRC) && st.crc == 0;
            const bool inflateHere = aesWithoutCrc && st.comp_method == ZIP_CM_DEFLATE;
            EntryPtr entry;
            std::optional<EntryStream> stream;
            if (!raw) {
                zip_error_clear(archive.get());
                const char* key = (password && !password->isEmpty()) ? password->constData() : nullptr;
                entry.reset(zip_fopen_index_encrypted(archive.get(), index, inflateHere ? ZIP_FL_COMPRESSED : 0, key));
                if (!entry) {
                    const int code = zip_error_code_zip(zip_get_error(archive.get()));
                    if (code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD)
                        return { EntryOutcome::WrongPassword, QString() };
                    return failed(
                        QStringLiteral("%1 cannot be read from the archive: %2.").arg(name, zipErrorText(code)));
                }
                // Stored without a CRC, libzip cannot read it whole: say so
                // rather than call a right password wrong.
                if (aesWithoutCrc && !inflateHere)
                    return failed(QStringLiteral("%1 is encrypted with WinZip AES in a form this program cannot "
                                                 "check, and was not extracted.")
                                      .arg(name));
                stream.emplace(entry.get(), inflateHere);
            }

            PartialFile partial(TempNames::Make(baseDir, TempNames::Purpose::Extracted));
            if (!partial.file().open(QIODevice::WriteOnly | QIODevice::NewOnly))
                return failed(cannotWrite.arg(fileName, outFolder, partial.file().errorString()));

            const qint64 announced = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
            raiseProgress(0, name, announced);
            runStarted = true;

            if (raw) {
                QFile& out = partial.file();
                // Runs on the pipeline's writer thread, the only one that
                // touches the file until the run has ended.
                const TInflatePipeline::Writer writer
                    = [&out](const std::uint8_t* data, std::size_t len, QString& error) {
                          if (out.write(reinterpret_cast<const char*>(data), qint64(len)) == qint64(len))
                              return true;
                          error = out.errorString();
                          return false;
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
                uLong crc = crc32(0L, Z_NULL, 0);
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
                    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()), z_size_t(got));
                    total += zip_uint64_t(got);
                    if (partial.file().write(buffer.data(), got) != got)
                        return failed(cannotWrite.arg(fileName, outFolder, partial.file().errorString()));
                    raiseProgress(1, QString(), got);
                }
                const bool sizeOk = !(st.valid & ZIP_STAT_SIZE) || total == st.size;
                // An AE-2 entry has no CRC to compare; its authentication
                // code was checked instead.
                const bool crcOk = !(st.valid & ZIP_STAT_CRC) || zip_uint32_t(crc) == st.crc || aesWithoutCrc;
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
            if (!wanted.isEmpty()) {
                const bool named = std::any_of(wanted.begin(), wanted.end(),
                    [&](const QString& w) { return Paths::SameText(w, name) || Paths::SameText(w, fileName); });
                if (!named)
                    continue;
            }

            const EntryKind kind = kindOf(archive.get(), index, name);
            if (kind == EntryKind::Directory)
                continue; // folder names are not extracted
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
