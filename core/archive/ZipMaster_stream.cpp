// The archive engine reading an entry into the caller's hands rather than
// onto disk: for exporting the folder file kept in an archive without ever
// writing its decrypted bytes anywhere.
#include "core/archive/ZipMaster.h"

#include "base/CodePage.h"
#include "core/archive/InflatePipeline.h"
#include "core/archive/RawEntryReader.h"
#include "core/archive/ZipHandles.h"
#include "core/checksum/Crc32.h"

#include <QDir>
#include <QFile>

#include <zip.h>

#include <optional>
#include <vector>

TZipMaster::StreamResult TZipMaster::StreamFirstEntry(const EntrySink& sink)
{
    bool runStarted = false;
    const auto endRun = [&] {
        if (runStarted) {
            runStarted = false;
            raiseProgress(2, QString(), 0);
        }
    };
    const auto failed = [&](const QString& message) {
        endRun();
        setLastMessage(message);
        return StreamResult::Failed;
    };
    const auto wrongPassword = [&] {
        endRun();
        setLastMessage(QStringLiteral("warnings were given"));
        return StreamResult::WrongPassword;
    };

    try {
        int openError = 0;
        ZipHandles::ArchivePtr archive(zip_open(QFile::encodeName(m_zipFilename).constData(), ZIP_RDONLY, &openError));
        if (!archive)
            return failed(QStringLiteral("The archive %1 cannot be opened: %2.")
                              .arg(QDir::toNativeSeparators(m_zipFilename), ZipHandles::ErrorText(openError)));
        if (zip_get_num_entries(archive.get(), 0) < 1)
            return failed(QStringLiteral("The archive holds no file."));
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), 0, 0, &st) != 0)
            return failed(QStringLiteral("The archive's first entry cannot be read: %1.")
                              .arg(QString::fromUtf8(zip_strerror(archive.get()))));
        const char* rawName = zip_get_name(archive.get(), 0, ZIP_FL_ENC_GUESS);
        const QString name = QString::fromUtf8(rawName ? rawName : "");
        const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        const std::optional<QByteArray> password = CodePage::Encode(Password);
        if (encrypted && !password)
            return failed(QStringLiteral("The password holds characters that cannot be used for %1.").arg(name));

        Result<std::optional<RawEntryReader::Opened>> opened = RawEntryReader::Open(archive.get(), 0);
        if (!opened)
            return failed(QStringLiteral("%1 cannot be read from the archive. %2").arg(name, opened.reason()));
        std::optional<RawEntryReader::Opened> raw = std::move(*opened);

        raiseProgress(0, name, (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0);
        runStarted = true;

        if (raw) {
            const TInflatePipeline::Progress progress = [this](std::uint64_t step) {
                raiseProgress(1, QString(), qint64(step));
                return true;
            };
            const TInflatePipeline::Result result
                = TInflatePipeline::Run(raw->entry, password ? *password : QByteArray(), raw->reader, sink, progress);
            switch (result.status) {
            case TInflatePipeline::Status::Ok:
                break;
            case TInflatePipeline::Status::WrongPassword:
                return wrongPassword();
            case TInflatePipeline::Status::DataError:
            case TInflatePipeline::Status::SizeMismatch:
            case TInflatePipeline::Status::CrcMismatch:
                if (encrypted)
                    return wrongPassword();
                return failed(QStringLiteral("%1 is damaged in the archive. %2").arg(name, result.message));
            default:
                return failed(QStringLiteral("%1 cannot be read from the archive. %2").arg(name, result.message));
            }
        } else {
            // Entries of another kind (WinZip AES, ...): libzip's own stream,
            // which checks the CRC (or the authentication code) itself.
            zip_error_clear(archive.get());
            const char* key = (password && !password->isEmpty()) ? password->constData() : nullptr;
            ZipHandles::EntryPtr entry(zip_fopen_index_encrypted(archive.get(), 0, 0, key));
            if (!entry) {
                const int code = zip_error_code_zip(zip_get_error(archive.get()));
                if (code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD)
                    return wrongPassword();
                return failed(
                    QStringLiteral("%1 cannot be read from the archive: %2.").arg(name, ZipHandles::ErrorText(code)));
            }
            std::vector<char> buffer(256 * 1024);
            std::uint32_t crc = 0;
            zip_uint64_t total = 0;
            for (;;) {
                const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
                if (got < 0) {
                    if (encrypted)
                        return wrongPassword();
                    return failed(QStringLiteral("%1 is damaged in the archive.").arg(name));
                }
                if (got == 0)
                    break;
                crc = Crc32::Update(crc, buffer.data(), std::size_t(got));
                total += zip_uint64_t(got);
                if (const Status taken = sink(reinterpret_cast<const std::uint8_t*>(buffer.data()), std::size_t(got));
                    !taken)
                    return failed(taken.reason());
                raiseProgress(1, QString(), got);
            }
            const bool sizeOk = !(st.valid & ZIP_STAT_SIZE) || total == st.size;
            const bool crcOk = !(st.valid & ZIP_STAT_CRC) || st.crc == 0 || crc == st.crc;
            if (!sizeOk || !crcOk) {
                if (encrypted)
                    return wrongPassword();
                return failed(QStringLiteral("%1 is damaged in the archive.").arg(name));
            }
        }
        endRun();
        setLastMessage(QStringLiteral("1 file read."));
        return StreamResult::Ok;
    } catch (...) {
        endRun();
        throw;
    }
}
