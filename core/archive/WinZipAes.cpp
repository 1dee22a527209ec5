#include "core/archive/WinZipAes.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kRounds = 1000;
constexpr std::size_t kBlock = 16;
// Counter blocks encrypted at once: AES in bulk is many times faster than
// block by block.
constexpr std::size_t kBatchBlocks = 1024;

std::size_t keySize(int strength)
{
    switch (strength) {
    case 1:
        return 16;
    case 2:
        return 24;
    case 3:
        return 32;
    default:
        return 0;
    }
}

const EVP_CIPHER* blockCipher(int strength)
{
    switch (strength) {
    case 1:
        return EVP_aes_128_ecb();
    case 2:
        return EVP_aes_192_ecb();
    case 3:
        return EVP_aes_256_ecb();
    default:
        return nullptr;
    }
}

} // namespace

struct WinZipAes::Impl {
    EVP_CIPHER_CTX* cipher = nullptr;
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* macContext = nullptr;
    std::uint64_t counter = 0; // the last counter value used
    std::vector<std::uint8_t> counters = std::vector<std::uint8_t>(kBatchBlocks * kBlock, 0);
    std::vector<std::uint8_t> keystream = std::vector<std::uint8_t>(kBatchBlocks * kBlock, 0);
    std::size_t keystreamUsed = 0;
    std::size_t keystreamLength = 0;
    bool ready = false; // set by begin(), read by both halves
    bool hashFailed = false; // the hashing half's own
    bool decryptFailed = false; // the decrypting half's own

    ~Impl()
    {
        EVP_CIPHER_CTX_free(cipher);
        EVP_MAC_CTX_free(macContext);
        EVP_MAC_free(mac);
        OPENSSL_cleanse(keystream.data(), keystream.size());
    }

    bool refill()
    {
        for (std::size_t i = 0; i < kBatchBlocks; ++i) {
            ++counter;
            std::uint8_t* block = counters.data() + i * kBlock;
            for (int b = 0; b < 8; ++b)
                block[b] = std::uint8_t(counter >> (8 * b));
        }
        int length = 0;
        if (EVP_EncryptUpdate(cipher, keystream.data(), &length, counters.data(), int(counters.size())) != 1
            || length != int(counters.size()))
            return false;
        keystreamUsed = 0;
        keystreamLength = std::size_t(length);
        return true;
    }
};

std::size_t WinZipAes::SaltSize(int strength)
{
    return keySize(strength) / 2;
}

WinZipAes::WinZipAes()
    : d(std::make_unique<Impl>())
{
}

WinZipAes::~WinZipAes() = default;

bool WinZipAes::begin(const QByteArray& password, int strength, const std::uint8_t* header)
{
    d->ready = false;
    const std::size_t keyLength = keySize(strength);
    const EVP_CIPHER* cipher = blockCipher(strength);
    if (keyLength == 0 || !cipher)
        return false;

    // Encryption key, authentication key, password check.
    std::vector<std::uint8_t> keys(2 * keyLength + PasswordCheckSize);
    const auto wipe = [&] { OPENSSL_cleanse(keys.data(), keys.size()); };
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), header, int(SaltSize(strength)), kRounds,
            EVP_sha1(), int(keys.size()), keys.data())
        != 1) {
        wipe();
        return false;
    }
    const bool checkFits
        = CRYPTO_memcmp(keys.data() + 2 * keyLength, header + SaltSize(strength), PasswordCheckSize) == 0;
    if (!checkFits) {
        wipe();
        return false;
    }

    if (!d->cipher)
        d->cipher = EVP_CIPHER_CTX_new();
    if (!d->mac)
        d->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (d->mac && !d->macContext)
        d->macContext = EVP_MAC_CTX_new(d->mac);
    char digest[] = "SHA1";
    const OSSL_PARAM params[]
        = { OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end() };
    const bool started = d->cipher && d->macContext
        && EVP_EncryptInit_ex(d->cipher, cipher, nullptr, keys.data(), nullptr) == 1
        && EVP_CIPHER_CTX_set_padding(d->cipher, 0) == 1
        && EVP_MAC_init(d->macContext, keys.data() + keyLength, keyLength, params) == 1;
    wipe();
    if (!started)
        return false;
    d->counter = 0;
    d->keystreamUsed = d->keystreamLength = 0;
    d->hashFailed = d->decryptFailed = false;
    d->ready = true;
    return true;
}

namespace {

// The keystream and the data never overlap.
void xorInto(std::uint8_t* __restrict data, const std::uint8_t* __restrict key, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        data[i] ^= key[i];
}

} // namespace

void WinZipAes::hash(const std::uint8_t* data, std::size_t len)
{
    if (!d->ready || len == 0)
        return;
    if (EVP_MAC_update(d->macContext, data, len) != 1)
        d->hashFailed = true; // the authentication then fails
}

void WinZipAes::decrypt(std::uint8_t* data, std::size_t len)
{
    if (!d->ready || len == 0)
        return;
    while (len > 0) {
        if (d->keystreamUsed == d->keystreamLength && !d->refill()) {
            // Left encrypted: the output is noise, which the CRC or the
            // inflater rejects; the caller is told as well.
            d->decryptFailed = true;
            return;
        }
        const std::size_t n = std::min(len, d->keystreamLength - d->keystreamUsed);
        xorInto(data, d->keystream.data() + d->keystreamUsed, n);
        d->keystreamUsed += n;
        data += n;
        len -= n;
    }
}

bool WinZipAes::decryptFailed() const
{
    return d->decryptFailed;
}

bool WinZipAes::authenticate(const std::uint8_t* code)
{
    if (!d->ready || d->hashFailed)
        return false;
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (EVP_MAC_final(d->macContext, mac, &length, sizeof mac) != 1 || length < AuthCodeSize)
        return false;
    return CRYPTO_memcmp(mac, code, AuthCodeSize) == 0;
}
