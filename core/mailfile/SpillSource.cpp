#include "core/mailfile/SpillSource.h"

#include "platform/UnnamedFile.h"

#include <QDir>

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace MailFile {

// One AES-256-CTR context. The counter block is the export's random nonce
// followed by the number of the 16-byte block, so any offset can be reached
// at once.
struct SpillSource::Cipher {
    EVP_CIPHER_CTX* context = nullptr;
    std::array<unsigned char, 8> nonce {};

    ~Cipher() { EVP_CIPHER_CTX_free(context); } // clears the key schedule

    bool start(std::uint64_t offset)
    {
        unsigned char counter[16];
        std::memcpy(counter, nonce.data(), 8);
        const std::uint64_t block = offset / 16;
        for (int i = 0; i < 8; ++i)
            counter[15 - i] = (unsigned char)(block >> (8 * i));
        if (EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, counter) != 1)
            return false;
        const int skip = int(offset % 16);
        if (skip > 0) {
            unsigned char waste[16] = {};
            int n = 0;
            if (EVP_EncryptUpdate(context, waste, &n, waste, skip) != 1)
                return false;
        }
        return true;
    }

    // XORs `length` bytes at `offset` of the stream into `out`.
    bool apply(std::uint64_t offset, const unsigned char* in, unsigned char* out, std::size_t length)
    {
        if (!start(offset))
            return false;
        while (length > 0) {
            const int n = int(std::min<std::size_t>(length, INT_MAX / 2));
            int done = 0;
            if (EVP_EncryptUpdate(context, out, &done, in, n) != 1 || done != n)
                return false;
            in += n;
            out += n;
            length -= std::size_t(n);
        }
        return true;
    }
};

namespace {

constexpr std::size_t kWriteChunk = 256 * 1024;

} // namespace

Result<std::unique_ptr<SpillSource>> SpillSource::Create(std::uint64_t size, const QString& folder)
{
    if (sodium_init() < 0)
        return Failure(QStringLiteral("The system's random numbers cannot be used."));
    Result<std::unique_ptr<Platform::UnnamedFile>> file
        = Platform::UnnamedFile::Create(folder.isEmpty() ? QDir::tempPath() : folder);
    if (!file)
        return file.status();
    std::unique_ptr<SpillSource> source(new SpillSource(size, std::move(*file)));
    // The key lives in guarded memory for as long as it takes to give it to
    // the two contexts, then is wiped.
    auto* key = static_cast<unsigned char*>(sodium_malloc(32));
    if (!key)
        return Failure(QStringLiteral("There is not enough memory."));
    randombytes_buf(key, 32);
    std::array<unsigned char, 8> nonce;
    randombytes_buf(nonce.data(), nonce.size());
    bool ok = true;
    for (std::unique_ptr<Cipher>* cipher : { &source->m_writeCipher, &source->m_readCipher }) {
        *cipher = std::make_unique<Cipher>();
        (*cipher)->nonce = nonce;
        (*cipher)->context = EVP_CIPHER_CTX_new();
        ok = ok && (*cipher)->context
            && EVP_EncryptInit_ex((*cipher)->context, EVP_aes_256_ctr(), nullptr, key, nullptr) == 1;
    }
    sodium_free(key); // cleared first
    sodium_memzero(nonce.data(), nonce.size());
    if (!ok)
        return Failure(QStringLiteral("The cipher cannot be set up."));
    return source;
}

SpillSource::SpillSource(std::uint64_t size, std::unique_ptr<Platform::UnnamedFile> file)
    : m_size(size)
    , m_file(std::move(file))
{
}

SpillSource::~SpillSource() = default;

Status SpillSource::append(const void* data, std::size_t length)
{
    std::uint64_t at = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_abandoned)
            return Failure(QStringLiteral("The export stopped."));
        at = m_filled;
    }
    if (length > m_size - at)
        return Failure(QStringLiteral("The archived file is larger than the archive says."));
    const auto* in = static_cast<const unsigned char*>(data);
    m_writeBuffer.resize(std::min(length, kWriteChunk));
    while (length > 0) {
        const std::size_t n = std::min(length, kWriteChunk);
        if (!m_writeCipher->apply(at, in, m_writeBuffer.data(), n))
            return Failure(QStringLiteral("The archived file cannot be encrypted for the export."));
        if (const Status written = m_file->writeAt(at, m_writeBuffer.data(), n); !written)
            return Failure(
                QStringLiteral("The temporary file for the export cannot be written: %1").arg(written.reason()));
        in += n;
        at += n;
        length -= n;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_filled = at;
        }
        m_changed.notify_all();
    }
    return {};
}

void SpillSource::finish(bool whole)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != State::Filling)
            return;
        m_state = whole && m_filled == m_size ? State::Whole : State::Short;
    }
    m_changed.notify_all();
}

void SpillSource::abandon()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_abandoned = true;
}

bool SpillSource::waitWhole()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_state != State::Filling; });
    return m_state == State::Whole;
}

bool SpillSource::fetch(std::uint64_t offset, void* out, std::size_t length)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_filled >= offset + length || m_state != State::Filling; });
        if (m_filled < offset + length)
            return false;
    }
    auto* bytes = static_cast<unsigned char*>(out);
    return m_file->readAt(offset, bytes, length) && m_readCipher->apply(offset, bytes, bytes, length);
}

} // namespace MailFile
