#include "support/MapForgery.h"

#include "core/archive/BlockMap.h"
#include "core/archive/PkwareCipher.h"

#include <QFile>
#include <QScopeGuard>

#include <zip.h>

std::optional<EntryParts> ReadEntryParts(const QString& archive)
{
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    if (!za)
        return std::nullopt;
    const auto closing = qScopeGuard([za] { zip_discard(za); });
    zip_stat_t st;
    zip_uint16_t len = 0;
    const zip_uint8_t* data = nullptr;
    if (zip_stat_index(za, 0, 0, &st) != 0
        || !(data = zip_file_extra_field_get_by_id(za, 0, TBlockMap::HeaderId, 0, &len, ZIP_FL_CENTRAL)))
        return std::nullopt;
    EntryParts parts { QByteArray(reinterpret_cast<const char*>(data), len), QByteArray(qsizetype(st.comp_size), '\0'),
        st.size };
    zip_file_t* f = zip_fopen_index(za, 0, ZIP_FL_COMPRESSED | ZIP_FL_ENCRYPTED);
    if (!f)
        return std::nullopt;
    const zip_int64_t n = zip_fread(f, parts.raw.data(), st.comp_size);
    zip_fclose(f);
    if (n != zip_int64_t(st.comp_size))
        return std::nullopt;
    return parts;
}

bool ReplaceMapField(const QString& archive, const QByteArray& field)
{
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), 0, &err);
    if (!za)
        return false;
    if (zip_file_extra_field_set(za, 0, TBlockMap::HeaderId, 0, reinterpret_cast<const zip_uint8_t*>(field.constData()),
            zip_uint16_t(field.size()), ZIP_FL_CENTRAL)
        != 0) {
        zip_discard(za);
        return false;
    }
    return zip_close(za) == 0;
}

bool TurnSealedKeyWrong(const QString& archive, const QByteArray& password)
{
    const std::optional<EntryParts> parts = ReadEntryParts(archive);
    if (!parts || std::uint64_t(parts->raw.size()) < PkwareCipher::HeaderSize)
        return false;
    const std::uint64_t deflateSize = std::uint64_t(parts->raw.size()) - PkwareCipher::HeaderSize;
    std::optional<TBlockMap> map = TBlockMap::Parse(parts->field, parts->size, deflateSize);
    if (!map || !map->openSeal(password, parts->size, deflateSize) || map->states.empty())
        return false;
    map->states.back().key1 ^= 1;
    const auto sealed = map->seal(password, parts->size, deflateSize);
    return sealed && ReplaceMapField(archive, *sealed);
}
