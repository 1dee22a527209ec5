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
#include <QScopeGuard>

#include <sodium.h>

#include <zip.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

using StreamOutcome = TZipMaster::StreamOutcome;
using Progress = std::function<void(TZipMaster::ProgressKind kind, const QString& name, qint64 size)>;

// The first entry, opened for reading.
struct FirstEntry {
    QString archivePath;
    ZipHandles::ArchivePtr archive;
    zip_stat_t st;
    QString name;
    bool encrypted = false;
    std::optional<RawEntryReader::Opened> raw; // none: libzip's own stream reads it
};

Result<FirstEntry> OpenFirstEntry(const QString& archivePath, const std::optional<QByteArray>& password)
{
    FirstEntry first;
    first.archivePath = archivePath;
    int openError = 0;
    first.archive.reset(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &openError));
    if (!first.archive)
        return Failure(QStringLiteral("The archive %1 cannot be opened: %2.")
                           .arg(QDir::toNativeSeparators(archivePath), ZipHandles::ErrorText(openError)));
    zip_t* archive = first.archive.get();
    if (zip_get_num_entries(archive, 0) < 1)
        return Failure(QStringLiteral("The archive holds no file."));
    zip_stat_init(&first.st);
    if (zip_stat_index(archive, 0, 0, &first.st) != 0)
        return Failure(QStringLiteral("The archive's first entry cannot be read: %1.")
                           .arg(QString::fromUtf8(zip_strerror(archive))));
    const char* rawName = zip_get_name(archive, 0, ZIP_FL_ENC_GUESS);
    first.name = QString::fromUtf8(rawName ? rawName : "");
    first.encrypted = (first.st.valid & ZIP_STAT_ENCRYPTION_METHOD) && first.st.encryption_method != ZIP_EM_NONE;
    if (first.encrypted && !password)
        return Failure(QStringLiteral("The password holds characters that cannot be used for %1.").arg(first.name));

    Result<std::optional<RawEntryReader::Opened>> opened = RawEntryReader::Open(archive, 0);
    if (!opened)
        return Failure(QStringLiteral("%1 cannot be read from the archive. %2").arg(first.name, opened.reason()));
    first.raw = std::move(*opened);
    return first;
}

// Entries of the traditional kind, stored or deflated: the pipeline.
Result<StreamOutcome> StreamThroughPipeline(FirstEntry& first, const std::optional<QByteArray>& password,
    const TZipMaster::EntrySink& sink, const Progress& raise)
{
    const TInflatePipeline::Progress progress = [&raise](std::uint64_t step) {
        raise(TZipMaster::ProgressKind::StepDone, QString(), qint64(step));
        return true;
    };
    const TInflatePipeline::Outcome result
        = TInflatePipeline::Run(first.raw->entry, password ? *password : QByteArray(), first.raw->reader, sink,
            progress, RawEntryReader::PipelineOptions(first.archivePath, 0, first.raw->entry));
    // A map is a hint: where the run fails in the data, one stream decides.
    if (first.raw->entry.blockMap && result.failedInTheData())
        return StreamOutcome::MapRejected;
    switch (result.status) {
    case TInflatePipeline::Kind::Ok:
        return StreamOutcome::Read;
    case TInflatePipeline::Kind::WrongPassword:
        return StreamOutcome::WrongPassword;
    case TInflatePipeline::Kind::DataError:
    case TInflatePipeline::Kind::SizeMismatch:
    case TInflatePipeline::Kind::CrcMismatch:
        if (first.encrypted)
            return StreamOutcome::WrongPassword;
        return Failure(QStringLiteral("%1 is damaged in the archive. %2").arg(first.name, result.message));
    default:
        return Failure(QStringLiteral("%1 cannot be read from the archive. %2").arg(first.name, result.message));
    }
}

// Entries of another kind (WinZip AES, ...): libzip's own stream, which
// checks the CRC (or the authentication code) itself.
Result<StreamOutcome> StreamThroughLibzip(FirstEntry& first, const std::optional<QByteArray>& password,
    const TZipMaster::EntrySink& sink, const Progress& raise)
{
    zip_t* archive = first.archive.get();
    const zip_stat_t& st = first.st;
    zip_error_clear(archive);
    const char* key = (password && !password->isEmpty()) ? password->constData() : nullptr;
    ZipHandles::EntryPtr entry(zip_fopen_index_encrypted(archive, 0, 0, key));
    if (!entry) {
        const int code = zip_error_code_zip(zip_get_error(archive));
        if (code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD)
            return StreamOutcome::WrongPassword;
        return Failure(
            QStringLiteral("%1 cannot be read from the archive: %2.").arg(first.name, ZipHandles::ErrorText(code)));
    }
    std::vector<char> buffer(256 * 1024);
    std::uint32_t crc = 0;
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (first.encrypted)
                return StreamOutcome::WrongPassword;
            return Failure(QStringLiteral("%1 is damaged in the archive.").arg(first.name));
        }
        if (got == 0)
            break;
        crc = Crc32::Update(crc, buffer.data(), std::size_t(got));
        total += zip_uint64_t(got);
        if (const Status taken = sink(reinterpret_cast<const std::uint8_t*>(buffer.data()), std::size_t(got)); !taken)
            return Failure(taken.reason());
        raise(TZipMaster::ProgressKind::StepDone, QString(), got);
    }
    const bool sizeOk = !(st.valid & ZIP_STAT_SIZE) || total == st.size;
    const bool crcOk = !(st.valid & ZIP_STAT_CRC) || st.crc == 0 || crc == st.crc;
    if (!sizeOk || !crcOk) {
        if (first.encrypted)
            return StreamOutcome::WrongPassword;
        return Failure(QStringLiteral("%1 is damaged in the archive.").arg(first.name));
    }
    return StreamOutcome::Read;
}

QString WithoutTrailingBlanks(QString text)
{
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

} // namespace

Result<TZipMaster::StreamOutcome> TZipMaster::StreamFirstEntry(
    const StreamRequest& request, PasswordView password, const EntrySink& sink)
{
    bool runStarted = false;
    // Whatever happens: a run that began ends.
    const auto endRun = qScopeGuard([&] {
        if (runStarted)
            raiseProgress(ProgressKind::RunEnded, QString(), 0);
    });
    const Progress raise
        = [this](ProgressKind kind, const QString& name, qint64 size) { raiseProgress(kind, name, size); };

    std::optional<QByteArray> passwordBytes = CodePage::Encode(password.text());
    // The password's bytes are wiped however the run ends.
    const auto wipePassword = qScopeGuard([&] {
        if (passwordBytes && !passwordBytes->isEmpty())
            sodium_memzero(passwordBytes->data(), size_t(passwordBytes->size()));
    });
    Result<FirstEntry> first = OpenFirstEntry(request.archivePath, passwordBytes);
    if (!first)
        return Failure(WithoutTrailingBlanks(first.reason()));

    raiseProgress(
        ProgressKind::FileBegins, first->name, (first->st.valid & ZIP_STAT_SIZE) ? qint64(first->st.size) : 0);
    runStarted = true;
    if (first->raw && request.sideBySide)
        RawEntryReader::AttachBlockMap(first->archive.get(), 0, passwordBytes, first->raw->entry);
    Result<StreamOutcome> streamed = first->raw ? StreamThroughPipeline(*first, passwordBytes, sink, raise)
                                                : StreamThroughLibzip(*first, passwordBytes, sink, raise);
    if (!streamed)
        return Failure(WithoutTrailingBlanks(streamed.reason()));
    return streamed;
}
