#include "core/archive/BlockMap.h"

#include <libdeflate.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace {

void putLe(QByteArray& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

std::uint64_t getLe(const QByteArray& in, qsizetype at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= std::uint64_t(std::uint8_t(in[at + i])) << (8 * i);
    return value;
}

static_assert(TBlockMap::SaltBytes == crypto_pwhash_SALTBYTES);
static_assert(TBlockMap::NonceBytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(TBlockMap::TagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(sizeof(PkwareCipher::Keys) == TBlockMap::KeysBytes);

// The seal's key derivation is modest on purpose. The archive's own cipher
// lets a guess at the password be tried through its header's check byte
// (and the first bytes the guess decrypts) at millions a second, far more
// cheaply than through this; a heavier setting would cost every save and
// every restore time and memory, and protect nothing more.
constexpr unsigned long long kPwhashOps = 2;
constexpr std::size_t kPwhashMemory = 8 * 1024 * 1024;

using SecretBytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

// The seal's key from the password and the salt; false when the system
// cannot give Argon2id its memory.
bool deriveKey(SecretBytes& key, const QByteArray& password, const unsigned char* salt)
{
    if (sodium_init() < 0)
        return false;
    key.assign(crypto_aead_xchacha20poly1305_ietf_KEYBYTES, 0);
    return crypto_pwhash(key.data(), key.size(), password.constData(), std::size_t(password.size()), salt, kPwhashOps,
               kPwhashMemory, crypto_pwhash_ALG_ARGON2ID13)
        == 0;
}

// What the seal's tag covers besides the keys: the map up to the salt, and
// the sizes of the entry it belongs to.
QByteArray associatedData(const QByteArray& head, std::uint64_t entrySize, std::uint64_t deflateSize)
{
    QByteArray data = head;
    putLe(data, entrySize, 8);
    putLe(data, deflateSize, 8);
    return data;
}

} // namespace

void WipeBytes(void* data, std::size_t len)
{
    sodium_memzero(data, len);
}

std::uint64_t TBlockMap::BlocksPerGroup(std::uint64_t inputSize, std::size_t blockSize, std::size_t maxGroups)
{
    const std::uint64_t blocks = std::max<std::uint64_t>(1, (inputSize + blockSize - 1) / blockSize);
    return (blocks + maxGroups - 1) / maxGroups;
}

std::size_t TBlockMap::FieldBytes(std::size_t groups, bool sealedKeys)
{
    const std::size_t plain = FixedBytes + 8 * groups;
    return sealedKeys ? plain + SaltBytes + NonceBytes + KeysBytes * groups + TagBytes : plain;
}

QByteArray TBlockMap::Placeholder(std::size_t groups, const QByteArray& token, bool sealedKeys)
{
    QByteArray field(qsizetype(FieldBytes(groups, sealedKeys)), '\0');
    std::memcpy(field.data() + 1, token.constData(), std::min<std::size_t>(std::size_t(token.size()), 16));
    return field;
}

std::uint64_t TBlockMap::groupLength(std::size_t index, std::uint64_t entrySize) const
{
    if (index + 1 < offsets.size())
        return groupSize;
    return entrySize - std::uint64_t(groupSize) * (offsets.size() - 1);
}

std::uint64_t TBlockMap::groupEnd(std::size_t index, std::uint64_t deflateSize) const
{
    return index + 1 < offsets.size() ? offsets[index + 1] : deflateSize;
}

QByteArray TBlockMap::encode() const
{
    QByteArray out;
    out.reserve(qsizetype(FixedBytes + 8 * offsets.size()));
    putLe(out, Version, 1);
    putLe(out, groupSize, 4);
    putLe(out, offsets.size(), 4);
    for (const std::uint64_t offset : offsets)
        putLe(out, offset, 8);
    return out;
}

Result<QByteArray> TBlockMap::seal(const QByteArray& password, std::uint64_t entrySize, std::uint64_t deflateSize) const
{
    QByteArray out = encode();
    out[0] = char(SealedVersion);
    const QByteArray data = associatedData(out, entrySize, deflateSize);
    unsigned char salt[SaltBytes];
    unsigned char nonce[NonceBytes];
    SecretBytes key;
    if (sodium_init() < 0)
        return Failure(QStringLiteral("The system's cryptography cannot start."));
    randombytes_buf(salt, sizeof salt);
    randombytes_buf(nonce, sizeof nonce);
    if (!deriveKey(key, password, salt))
        return Failure(QStringLiteral("There is not enough memory to seal the map of the archive's blocks."));
    SecretBytes plain;
    plain.reserve(KeysBytes * states.size());
    for (const PkwareCipher::Keys& k : states)
        for (const std::uint32_t word : { k.key0, k.key1, k.key2 })
            for (int i = 0; i < 4; ++i)
                plain.push_back(static_cast<unsigned char>(word >> (8 * i)));
    std::vector<unsigned char> sealedKeys(plain.size() + TagBytes);
    unsigned long long sealedLen = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealedKeys.data(), &sealedLen, plain.data(), plain.size(),
        reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size()), nullptr, nonce, key.data());
    out.append(reinterpret_cast<const char*>(salt), sizeof salt);
    out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
    out.append(reinterpret_cast<const char*>(sealedKeys.data()), qsizetype(sealedLen));
    return out;
}

bool TBlockMap::openSeal(const QByteArray& password, std::uint64_t entrySize, std::uint64_t deflateSize)
{
    states.clear();
    const std::size_t keysBytes = KeysBytes * offsets.size();
    if (std::size_t(sealed.size()) != SaltBytes + NonceBytes + keysBytes + TagBytes)
        return false;
    QByteArray head = encode();
    head[0] = char(SealedVersion);
    const QByteArray data = associatedData(head, entrySize, deflateSize);
    const auto* salt = reinterpret_cast<const unsigned char*>(sealed.constData());
    SecretBytes key;
    if (!deriveKey(key, password, salt))
        return false;
    SecretBytes plain(keysBytes);
    unsigned long long plainLen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plainLen, nullptr, salt + SaltBytes + NonceBytes,
            keysBytes + TagBytes, reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size()),
            salt + SaltBytes, key.data())
            != 0
        || plainLen != keysBytes)
        return false;
    const auto word = [&plain](std::size_t at) {
        return std::uint32_t(plain[at]) | (std::uint32_t(plain[at + 1]) << 8) | (std::uint32_t(plain[at + 2]) << 16)
            | (std::uint32_t(plain[at + 3]) << 24);
    };
    states.reserve(offsets.size());
    for (std::size_t at = 0; at < keysBytes; at += KeysBytes)
        states.push_back({ word(at), word(at + 4), word(at + 8) });
    return true;
}

std::optional<TBlockMap> TBlockMap::Parse(const QByteArray& field, std::uint64_t entrySize, std::uint64_t deflateSize)
{
    if (std::size_t(field.size()) < FixedBytes)
        return std::nullopt;
    const std::uint8_t version = std::uint8_t(field[0]);
    if (version != Version && version != SealedVersion)
        return std::nullopt;
    const bool sealedKeys = version == SealedVersion;
    TBlockMap map;
    map.groupSize = std::uint32_t(getLe(field, 1, 4));
    const std::uint64_t count = getLe(field, 5, 4);
    if (count == 0 || count > (sealedKeys ? MaxSealedGroups : MaxGroups) || map.groupSize == 0
        || std::uint64_t(field.size()) != FieldBytes(std::size_t(count), sealedKeys))
        return std::nullopt;
    // The sizes add up: every group but the last is full, the last holds at
    // least one byte and at most a full group.
    const std::uint64_t before = std::uint64_t(map.groupSize) * (count - 1);
    if (entrySize <= before || entrySize - before > map.groupSize)
        return std::nullopt;
    map.offsets.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t offset = getLe(field, qsizetype(FixedBytes + 8 * i), 8);
        const bool rises = map.offsets.empty() ? offset == 0 : offset > map.offsets.back();
        if (!rises || offset >= deflateSize)
            return std::nullopt;
        map.offsets.push_back(offset);
    }
    // Deflate data is never much longer than what it inflates to (stored
    // blocks add 5 bytes per 64 KiB): a group that would be is refused, so
    // that a map cannot make the restore hold a large part of the entry
    // for one group.
    for (std::size_t i = 0; i < map.offsets.size(); ++i) {
        const std::uint64_t length = map.groupLength(i, entrySize);
        if (map.groupEnd(i, deflateSize) - map.offsets[i] > length + length / 16 + 1024)
            return std::nullopt;
    }
    if (sealedKeys)
        map.sealed = field.mid(qsizetype(FieldBytes(std::size_t(count), false)));
    return map;
}

TGroupInflater::TGroupInflater()
    : m_decompressor(libdeflate_alloc_decompressor())
{
}

TGroupInflater::~TGroupInflater()
{
    if (m_decompressor)
        libdeflate_free_decompressor(m_decompressor);
}

bool TGroupInflater::inflate(std::uint8_t* in, std::size_t inLen, bool last, std::uint8_t* out, std::size_t outLen)
{
    if (!m_decompressor)
        return false;
    std::size_t total = inLen;
    if (!last) {
        // An empty final block with fixed codes (final bit, type 01, end of
        // block): ends a group that stops between two blocks on a byte
        // boundary as a stream of its own.
        in[inLen] = 0x03;
        in[inLen + 1] = 0x00;
        total += Room;
    }
    std::size_t used = 0;
    std::size_t made = 0;
    const libdeflate_result result
        = libdeflate_deflate_decompress_ex(m_decompressor, in, total, out, outLen, &used, &made);
    return result == LIBDEFLATE_SUCCESS && used == total && made == outLen;
}
