#pragma once
// What a forger who knows the password can do to the block map of an
// archive's first entry: read the map field and the entry's raw bytes, put
// another field in its place, or turn one of its sealed keys wrong and seal
// the map again, so that the seal opens and the keys still do not check out.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// The first entry's map field in the central directory, its raw data (with
// the encryption header) and its sizes.
struct EntryParts {
    QByteArray field;
    QByteArray raw;
    std::uint64_t size = 0;
};

std::optional<EntryParts> ReadEntryParts(const QString& archive);

// The first entry's map field replaced by `field`, through libzip, which
// copies the entry's data as it is.
bool ReplaceMapField(const QString& archive, const QByteArray& field);

// The last group's key1 one bit off, the map sealed again with `password`.
bool TurnSealedKeyWrong(const QString& archive, const QByteArray& password);
