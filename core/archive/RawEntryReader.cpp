#include "core/archive/RawEntryReader.h"

#include "core/archive/BlockMap.h"
#include "core/archive/PkwareCipher.h"
#include "core/archive/ZipHandles.h"

#include <memory>

#include <ctime>
#include <zip.h>

namespace RawEntryReader {
namespace {

// The DOS time libzip read from the directory: libzip turned it into a
// time_t with mktime, so localtime gives the same fields back.
std::uint16_t dosTimeOf(std::time_t t)
{
    std::tm tm {};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return std::uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec >> 1));
}

// WinZip AES strength (1, 2, 3) of libzip's encryption method; 0 for others.
int aesStrength(zip_uint16_t method)
{
    switch (method) {
    case ZIP_EM_AES_128:
        return 1;
    case ZIP_EM_AES_192:
        return 2;
    case ZIP_EM_AES_256:
        return 3;
    default:
        return 0;
    }
}

} // namespace

Result<std::optional<Opened>> Open(zip* za, std::uint64_t index)
{
    zip_stat_t st;
    if (zip_stat_index(za, index, 0, &st) < 0)
        return Failure(QString::fromLocal8Bit(zip_strerror(za)));
    const zip_uint64_t methods = ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if ((st.valid & methods) == methods) {
        const bool methodOk = st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE;
        const bool encryptionOk = st.encryption_method == ZIP_EM_NONE || st.encryption_method == ZIP_EM_TRAD_PKWARE
            || aesStrength(st.encryption_method) != 0;
        if (!methodOk || !encryptionOk)
            return std::optional<Opened>();
    }
    // An AES entry of the second kind may come without a CRC (libzip then
    // says it has none); its authentication code stands in for it.
    const bool aes = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && aesStrength(st.encryption_method) != 0;
    const zip_uint64_t needed = methods | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | (aes ? 0 : ZIP_STAT_CRC);
    if ((st.valid & needed) != needed)
        return Failure(QStringLiteral("The archive's directory does not describe the entry fully."));

    Opened opened;
    opened.entry.method = std::uint16_t(st.comp_method);
    opened.entry.encrypted = st.encryption_method == ZIP_EM_TRAD_PKWARE;
    opened.entry.aesStrength = aesStrength(st.encryption_method);
    opened.entry.rawSize = st.comp_size;
    opened.entry.size = st.size;
    opened.entry.crc = (st.valid & ZIP_STAT_CRC) ? std::uint32_t(st.crc) : 0;
    // libzip reads the method from the entry's AES field but does not show
    // the field's version: an AE-2 entry has a CRC of 0 in the directory,
    // and a CRC of 0 is then not compared. (The authentication code covers
    // the data either way.)
    if (opened.entry.aesStrength != 0 && opened.entry.crc == 0)
        opened.entry.crcKnown = false;
    if (st.valid & ZIP_STAT_MTIME)
        opened.entry.dosTime = dosTimeOf(st.mtime);

    zip_file_t* raw = zip_fopen_index(za, index, ZIP_FL_ENCRYPTED);
    if (!raw)
        return Failure(QString::fromLocal8Bit(zip_strerror(za)));
    std::shared_ptr<zip_file_t> file(raw, [](zip_file_t* f) { zip_fclose(f); });
    opened.reader = [file](char* buf, std::size_t len) -> Result<std::size_t> {
        const zip_int64_t n = zip_fread(file.get(), buf, len);
        if (n < 0)
            return Failure(QString::fromLocal8Bit(zip_file_strerror(file.get())));
        return std::size_t(n);
    };
    return std::optional<Opened>(std::move(opened));
}

TInflatePipeline::OpenRandom RandomAccess(const QString& archivePath, std::uint64_t index)
{
    return [archivePath, index]() -> Result<TInflatePipeline::RandomReader> {
        Result<ZipHandles::ArchivePtr> opened = ZipHandles::OpenForReading(archivePath);
        if (!opened)
            return Failure(opened.reason());
        auto archive = std::make_shared<ZipHandles::ArchivePtr>(std::move(*opened));
        zip_file_t* raw = zip_fopen_index(archive->get(), index, ZIP_FL_ENCRYPTED);
        if (!raw)
            return Failure(QString::fromLocal8Bit(zip_strerror(archive->get())));
        // The entry closes before its archive.
        auto file = std::shared_ptr<zip_file_t>(raw, [archive](zip_file_t* f) { zip_fclose(f); });
        auto position = std::make_shared<std::uint64_t>(0);
        return TInflatePipeline::RandomReader(
            [file, position](std::uint64_t offset, char* buf, std::size_t len) -> Result<std::size_t> {
                if (offset != *position) {
                    if (zip_fseek(file.get(), zip_int64_t(offset), SEEK_SET) != 0)
                        return Failure(QString::fromLocal8Bit(zip_file_strerror(file.get())));
                    *position = offset;
                }
                const zip_int64_t n = zip_fread(file.get(), buf, len);
                if (n < 0)
                    return Failure(QString::fromLocal8Bit(zip_file_strerror(file.get())));
                *position += std::uint64_t(n);
                return std::size_t(n);
            });
    };
}

TInflatePipeline::Options PipelineOptions(
    const QString& archivePath, std::uint64_t index, const TInflatePipeline::Entry& entry)
{
    TInflatePipeline::Options options;
    if (entry.blockMap && !entry.blockMap->states.empty())
        options.openRandom = RandomAccess(archivePath, index);
    return options;
}

void AttachBlockMap(
    zip* za, std::uint64_t index, const std::optional<QByteArray>& password, TInflatePipeline::Entry& entry)
{
    const std::uint64_t header = entry.encrypted ? PkwareCipher::HeaderSize : 0;
    if (entry.method != 8 || entry.aesStrength != 0 || entry.rawSize < header)
        return;
    zip_uint16_t len = 0;
    const zip_uint8_t* field = zip_file_extra_field_get_by_id(za, index, TBlockMap::HeaderId, 0, &len, ZIP_FL_CENTRAL);
    if (field)
        entry.blockMap = TBlockMap::Parse(
            QByteArray(reinterpret_cast<const char*>(field), len), entry.size, entry.rawSize - header);
    if (entry.blockMap && entry.blockMap->hasSeal()
        && (!entry.encrypted || !password || !entry.blockMap->openSeal(*password, entry.size, entry.rawSize - header)))
        entry.blockMap.reset();
}

} // namespace RawEntryReader
