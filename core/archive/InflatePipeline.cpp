#include "core/archive/InflatePipeline.h"

#include "core/archive/PkwareCipher.h"
#include "core/archive/StageRing.h"
#include "core/archive/WinZipAes.h"
#include "core/checksum/Crc32.h"
#include "platform/UsableCpus.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <zlib.h>

namespace {

using Kind = TInflatePipeline::Kind;

struct Chunk {
    std::vector<std::uint8_t> data;
    std::size_t begin = 0; // first byte of entry data (after the header in chunk 0)
    std::size_t len = 0;
};

// A group of the block map: its deflate bytes (with TGroupInflater's room
// after them) and what they inflate to.
struct Group {
    std::vector<std::uint8_t> in;
    std::size_t inLen = 0;
    std::vector<std::uint8_t> out;
    // With the map's keys, what a worker found; the emitter, which takes
    // the groups in order, ends the run at the first that failed, so that a
    // run ends for the same reason however the workers' turns fall.
    QString failure;
};

// One run. Two rings of chunks (core/archive/StageRing.h): the raw chunks pass
// the reader, the authentication code (WinZip AES), the decryption and the
// inflater; the output chunks pass the inflater, then the CRC and the writer
// side by side (or the writer alone, which then takes the CRC too).
class RestoreRun {
public:
    RestoreRun(const TInflatePipeline::Entry& entry, const QByteArray& password, const TInflatePipeline::Reader& reader,
        const TInflatePipeline::Writer& writer, const TInflatePipeline::Options& options)
        : m_entry(entry)
        , m_password(password)
        , m_reader(reader)
        , m_writer(writer)
        , m_openRandom(options.openRandom)
    {
        m_chunkSize = std::max<std::size_t>(options.chunkSize, 4096);
        m_raw.resize(std::max(2u, options.rawChunks));
        m_out.resize(std::max(2u, options.outChunks));
        m_rawTotal = (m_entry.rawSize + m_chunkSize - 1) / m_chunkSize;
    }

    TInflatePipeline::Outcome run(const TInflatePipeline::Progress& progress);

private:
    // What stops the run before it starts (a method or cipher not done
    // here, an entry too short for its header), or nothing.
    std::optional<TInflatePipeline::Outcome> refusal() const;
    void makeRings();
    void launchThreads(std::vector<std::thread>& threads);
    // Raises progress on the calling thread until every stage has ended;
    // the exception a progress call threw, if one did.
    std::exception_ptr reportUntilDone(const TInflatePipeline::Progress& progress);
    TInflatePipeline::Outcome outcome() const;
    void fail(Kind status, const QString& message);
    void failUnexpected(Kind status);
    void threadDone();
    bool decrypting() const { return m_entry.encrypted || m_entry.aesStrength != 0; }

    void readerMain();
    void decryptMain();
    void decryptPkware();
    void decryptAes();
    void hashMain();
    // WinZip AES: of raw chunk `index`, which starts `chunkStart` bytes into
    // the entry and holds `len` bytes, where its encrypted data begins and
    // ends (the rest is the salt and check, or the authentication code).
    std::pair<std::size_t, std::size_t> aesDataIn(std::uint64_t index, std::uint64_t chunkStart, std::size_t len) const;
    void inflateMain();
    // With a block map, in place of inflateMain: the collector cuts the
    // decrypted data into the map's groups, the group workers inflate them
    // side by side, the emitter hands their output on in order.
    // Groups of more than kMaxGroup (entries of more than 64 GiB) would hold
    // too much in flight: such an entry is inflated as one stream.
    bool mapped() const
    {
        return m_entry.blockMap.has_value() && m_entry.method == 8 && m_entry.aesStrength == 0
            && m_entry.blockMap->groupSize <= kMaxGroup;
    }
    // With the map's keys: no reader, no stream cipher, no collector; the
    // group workers read and decrypt their own groups, the dispatcher only
    // hands the slots out in order.
    bool keyed() const
    {
        return mapped() && m_entry.encrypted && m_openRandom
            && m_entry.blockMap->states.size() == m_entry.blockMap->offsets.size()
            && m_entry.rawSize >= PkwareCipher::HeaderSize;
    }
    // The first group's keys against the password and the entry's header:
    // a failure (MapRejected) when they differ, nothing when they agree.
    std::optional<TInflatePipeline::Outcome> keysRefused() const;
    void dispatchMain();
    void keyedWorkerMain();
    // Reads and decrypts group `index` into its slot; why not, when it
    // cannot be read or its keys do not lead to the next group's.
    QString readKeyedGroup(const TInflatePipeline::RandomReader& reader, std::uint64_t index, Group& group);
    void collectMain();
    void groupWorkerMain();
    void emitMain();
    void crcMain();
    void writerMain();

    // Waits for the next raw chunk for the inflate stage; null when stopped or
    // there is none left.
    Chunk* nextRaw(std::uint64_t index);
    void releaseRaw(std::uint64_t index);
    Chunk* freeOut(std::uint64_t index);
    void publishOut(std::uint64_t index, bool last);

    const TInflatePipeline::Entry& m_entry;
    const QByteArray& m_password;
    const TInflatePipeline::Reader& m_reader;
    const TInflatePipeline::Writer& m_writer;
    const TInflatePipeline::OpenRandom m_openRandom;
    std::size_t m_chunkSize = 0;

    std::vector<Chunk> m_raw;
    std::vector<Chunk> m_out;
    std::uint64_t m_rawTotal = 0;

    std::unique_ptr<WinZipAes> m_aes; // WinZip AES entries only

    // The raw ring's stages: the reader is stage 0; 0 for a stage the entry
    // does not need.
    unsigned m_rawHash = 0;
    unsigned m_rawDecrypt = 0;
    unsigned m_rawInflate = 0;
    std::unique_ptr<StageRing> m_rawRing;
    // The output ring's stages: the inflater is stage 0.
    static constexpr unsigned kOutWriter = 1;
    static constexpr unsigned kOutCrc = 2; // unless the writer takes the CRC
    std::unique_ptr<StageRing> m_outRing;
    // The groups' ring: the collector is stage 0, the workers 1 (parallel),
    // the emitter 2.
    std::vector<Group> m_groups;
    std::unique_ptr<StageRing> m_groupRing;
    unsigned m_groupWorkers = 0;
    static constexpr std::uint64_t kGroupMemory = 24 * 1024 * 1024;
    static constexpr std::uint32_t kMaxGroup = 8 * 1024 * 1024;
    std::atomic<std::uint64_t> m_groupsApart { 0 };
    std::atomic<std::uint64_t> m_groupsDecryptedApart { 0 };

    // The caller's state, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_cvCaller;
    Kind m_status = Kind::Ok;
    QString m_message;
    unsigned m_running = 0;
    std::uint64_t m_bytesWritten = 0;

    std::uint64_t m_bytesMade = 0; // the inflater's own (the emitter's with a map)
    std::uint32_t m_crc = 0; // the CRC stage's own (the writer's when it takes it); read after the run
    // Fewer processors than stages: the writer takes the CRC as well.
    bool m_crcOnWriter = false;
};

void RestoreRun::fail(Kind status, const QString& message)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_status == Kind::Ok) {
            m_status = status;
            m_message = message;
        }
    }
    // The rings exist before any thread that could fail starts.
    m_rawRing->stop();
    m_outRing->stop();
    if (m_groupRing)
        m_groupRing->stop();
    m_cvCaller.notify_all();
}

// For a thread's body: whatever a Reader or Writer throws ends the run
// instead of the program.
void RestoreRun::failUnexpected(Kind status)
{
    try {
        throw;
    } catch (const std::exception& e) {
        fail(status, QStringLiteral("The restore failed: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        fail(status, QStringLiteral("The restore failed."));
    }
}

void RestoreRun::threadDone()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_running;
    m_cvCaller.notify_all();
}

void RestoreRun::readerMain()
{
    try {
        std::uint64_t left = m_entry.rawSize;
        for (std::uint64_t i = 0; i < m_rawTotal; ++i) {
            if (!m_rawRing->wait(0, i))
                break;
            Chunk* chunk = &m_raw[m_rawRing->slot(i)];
            const std::size_t want = std::size_t(std::min<std::uint64_t>(left, m_chunkSize));
            chunk->data.resize(m_chunkSize);
            std::size_t got = 0;
            while (got < want) {
                const Result<std::size_t> n = m_reader(reinterpret_cast<char*>(chunk->data.data() + got), want - got);
                if (!n) {
                    fail(Kind::ReadError, n.reason());
                    break;
                }
                if (*n == 0) {
                    fail(Kind::ReadError, QStringLiteral("The archive ends before the entry's data does."));
                    break;
                }
                got += *n;
            }
            if (got < want)
                break;
            left -= want;
            chunk->begin = 0;
            chunk->len = want;
            m_rawRing->pass(0, i);
        }
    } catch (...) {
        failUnexpected(Kind::ReadError);
    }
    threadDone();
}

void RestoreRun::decryptMain()
{
    try {
        if (m_entry.aesStrength != 0)
            decryptAes();
        else
            decryptPkware();
    } catch (...) {
        failUnexpected(Kind::DataError);
    }
    threadDone();
}

std::pair<std::size_t, std::size_t> RestoreRun::aesDataIn(
    std::uint64_t index, std::uint64_t chunkStart, std::size_t len) const
{
    const std::size_t from = index == 0 ? WinZipAes::HeaderSize(m_entry.aesStrength) : 0;
    const std::uint64_t dataEnd = m_entry.rawSize - WinZipAes::AuthCodeSize;
    const std::uint64_t chunkEnd = chunkStart + len;
    const std::size_t stop
        = chunkEnd <= dataEnd ? len : std::size_t(std::max<std::uint64_t>(dataEnd, chunkStart + from) - chunkStart);
    return { from, stop };
}

// WinZip AES, first half: the keys and the password check from the first
// chunk, then the authentication code over the encrypted data, checked
// before the last chunk is handed on. Reads the chunks, changes nothing.
void RestoreRun::hashMain()
{
    try {
        std::uint8_t code[WinZipAes::AuthCodeSize] = {};
        std::size_t codeHave = 0;
        std::uint64_t chunkStart = 0;
        for (std::uint64_t i = 0; i < m_rawTotal; ++i) {
            if (!m_rawRing->wait(m_rawHash, i))
                break;
            const Chunk* chunk = &m_raw[m_rawRing->slot(i)];
            // Chunks are at least 4 KiB: the salt and check lie in the first.
            if (i == 0 && !m_aes->begin(m_password, m_entry.aesStrength, chunk->data.data())) {
                fail(Kind::WrongPassword, QStringLiteral("The password does not fit this archive."));
                break;
            }
            const auto [from, stop] = aesDataIn(i, chunkStart, chunk->len);
            m_aes->hash(chunk->data.data() + from, stop - from);
            for (std::size_t b = stop; b < chunk->len && codeHave < sizeof code; ++b)
                code[codeHave++] = chunk->data[b];
            chunkStart += chunk->len;
            if (i + 1 == m_rawTotal && (codeHave != sizeof code || !m_aes->authenticate(code))) {
                fail(Kind::AuthenticationFailed,
                    QStringLiteral(
                        "The entry does not match its authentication code (damaged archive or wrong password)."));
                break;
            }
            m_rawRing->pass(m_rawHash, i);
        }
    } catch (...) {
        failUnexpected(Kind::DataError);
    }
    threadDone();
}

// WinZip AES, second half: the encrypted data decrypted in place once the
// first half has passed it; the salt, check and code cut off for the
// inflater.
void RestoreRun::decryptAes()
{
    std::uint64_t chunkStart = 0;
    for (std::uint64_t i = 0; i < m_rawTotal; ++i) {
        if (!m_rawRing->wait(m_rawDecrypt, i))
            return;
        Chunk* chunk = &m_raw[m_rawRing->slot(i)];
        const auto [from, stop] = aesDataIn(i, chunkStart, chunk->len);
        chunkStart += chunk->len;
        m_aes->decrypt(chunk->data.data() + from, stop - from);
        if (m_aes->decryptFailed()) {
            fail(Kind::DataError, QStringLiteral("The AES cipher failed."));
            return;
        }
        chunk->begin = from;
        chunk->len = stop;
        m_rawRing->pass(m_rawDecrypt, i);
    }
}

void RestoreRun::decryptPkware()
{
    {
        PkwareCipher cipher(m_password);
        if (m_entry.rawSize < PkwareCipher::HeaderSize) {
            fail(Kind::DataError, QStringLiteral("The encrypted entry is too short to hold its header."));
            return;
        }
        for (std::uint64_t i = 0; i < m_rawTotal; ++i) {
            if (!m_rawRing->wait(m_rawDecrypt, i))
                break;
            Chunk* chunk = &m_raw[m_rawRing->slot(i)];
            std::size_t from = 0;
            if (i == 0) {
                PkwareCipher::Header header {};
                std::memcpy(header.data(), chunk->data.data(), header.size());
                const std::uint8_t check = cipher.readHeader(header);
                if (!TInflatePipeline::CheckByteFits(m_entry, check)) {
                    fail(Kind::WrongPassword, QStringLiteral("The password does not fit this archive."));
                    break;
                }
                from = PkwareCipher::HeaderSize;
                chunk->begin = from;
            }
            cipher.decrypt(chunk->data.data() + from, chunk->len - from);
            m_rawRing->pass(m_rawDecrypt, i);
        }
    }
}

Chunk* RestoreRun::nextRaw(std::uint64_t index)
{
    if (!m_rawRing->wait(m_rawInflate, index))
        return nullptr;
    return &m_raw[m_rawRing->slot(index)];
}

void RestoreRun::releaseRaw(std::uint64_t index)
{
    m_rawRing->pass(m_rawInflate, index);
}

Chunk* RestoreRun::freeOut(std::uint64_t index)
{
    if (!m_outRing->wait(0, index))
        return nullptr;
    Chunk* chunk = &m_out[m_outRing->slot(index)];
    chunk->data.resize(m_chunkSize);
    chunk->len = 0;
    return chunk;
}

void RestoreRun::publishOut(std::uint64_t index, bool last)
{
    m_outRing->pass(0, index);
    if (last)
        m_outRing->end(index + 1);
}

void RestoreRun::inflateMain()
{
    const bool deflated = m_entry.method == 8;
    z_stream strm {};
    if (deflated && inflateInit2(&strm, -15) != Z_OK) {
        fail(Kind::DataError, QStringLiteral("The decompressor cannot start (out of memory)."));
        threadDone();
        return;
    }
    try {
        std::uint64_t outIndex = 0;
        Chunk* out = freeOut(outIndex);
        bool ended = !deflated;
        bool ok = out != nullptr;
        for (std::uint64_t i = 0; ok && i < m_rawTotal; ++i) {
            Chunk* raw = nextRaw(i);
            if (!raw) {
                ok = false;
                break;
            }
            const std::uint8_t* in = raw->data.data() + raw->begin;
            std::size_t inLen = raw->len - raw->begin;
            // Bytes after the end of the stream are not data; they are read
            // (the reader goes to the entry's end) and dropped.
            while (ok && !(deflated && ended)) {
                if (out->len == m_chunkSize) {
                    publishOut(outIndex, false);
                    out = freeOut(++outIndex);
                    if (!out) {
                        ok = false;
                        break;
                    }
                }
                std::size_t produced;
                if (!deflated) {
                    if (inLen == 0)
                        break;
                    produced = std::min(inLen, m_chunkSize - out->len);
                    std::memcpy(out->data.data() + out->len, in, produced);
                    in += produced;
                    inLen -= produced;
                } else {
                    // Also with no input left: the output may have been full,
                    // and inflate still holds what it could not write.
                    strm.next_in = const_cast<Bytef*>(in);
                    strm.avail_in = uInt(inLen);
                    strm.next_out = out->data.data() + out->len;
                    strm.avail_out = uInt(m_chunkSize - out->len);
                    const int ret = inflate(&strm, Z_NO_FLUSH);
                    produced = (m_chunkSize - out->len) - strm.avail_out;
                    in = strm.next_in;
                    inLen = strm.avail_in;
                    if (ret == Z_STREAM_END) {
                        ended = true;
                    } else if (ret == Z_BUF_ERROR && inLen == 0) {
                        // no progress without more input
                    } else if (ret != Z_OK) {
                        fail(Kind::DataError,
                            QStringLiteral("The compressed data is damaged (%1).")
                                .arg(QString::fromLatin1(strm.msg ? strm.msg : "error")));
                        ok = false;
                    }
                }
                out->len += produced;
                m_bytesMade += produced;
                if (m_bytesMade > m_entry.size) {
                    fail(Kind::SizeMismatch,
                        QStringLiteral("The entry holds more data than the archive's directory says."));
                    ok = false;
                }
                if (deflated && !ended && inLen == 0 && strm.avail_out != 0)
                    break; // everything out; the next chunk goes on
            }
            if (ok)
                releaseRaw(i);
        }
        if (ok && !ended) {
            fail(Kind::DataError, QStringLiteral("The compressed data ends too early (damaged archive)."));
            ok = false;
        }
        if (ok)
            publishOut(outIndex, true);
    } catch (...) {
        failUnexpected(Kind::DataError);
    }
    if (deflated)
        inflateEnd(&strm);
    threadDone();
}

void RestoreRun::collectMain()
{
    try {
        const TBlockMap& map = *m_entry.blockMap;
        const std::uint64_t deflateSize = m_entry.rawSize - (m_entry.encrypted ? PkwareCipher::HeaderSize : 0);
        std::uint64_t groupIndex = 0;
        Group* group = nullptr;
        std::size_t fill = 0; // bytes of `group` in
        bool ok = true;
        for (std::uint64_t i = 0; ok && i < m_rawTotal; ++i) {
            Chunk* raw = nextRaw(i);
            if (!raw)
                return threadDone();
            const std::uint8_t* in = raw->data.data() + raw->begin;
            std::size_t inLen = raw->len - raw->begin;
            while (inLen > 0) {
                if (!group) {
                    // Parse() made the groups end with the data; more data
                    // would be a map that does not cover it.
                    if (groupIndex == map.offsets.size())
                        fail(Kind::MapRejected, QStringLiteral("The block map does not cover the entry's data."));
                    if (groupIndex == map.offsets.size() || !m_groupRing->wait(0, groupIndex)) {
                        ok = false; // stopped
                        break;
                    }
                    group = &m_groups[m_groupRing->slot(groupIndex)];
                    group->inLen = std::size_t(map.groupEnd(groupIndex, deflateSize) - map.offsets[groupIndex]);
                    group->in.resize(group->inLen + TGroupInflater::Room);
                    group->out.resize(std::size_t(map.groupLength(groupIndex, m_entry.size)));
                    fill = 0;
                }
                const std::size_t n = std::min(inLen, group->inLen - fill);
                std::memcpy(group->in.data() + fill, in, n);
                fill += n;
                in += n;
                inLen -= n;
                if (fill == group->inLen) {
                    m_groupRing->pass(0, groupIndex++);
                    group = nullptr;
                }
            }
            if (ok)
                releaseRaw(i);
        }
        if (ok && groupIndex != map.offsets.size())
            fail(Kind::MapRejected, QStringLiteral("The block map does not cover the entry's data."));
    } catch (...) {
        failUnexpected(Kind::DataError);
    }
    threadDone();
}

void RestoreRun::groupWorkerMain()
{
    try {
        TGroupInflater inflater;
        const std::size_t groups = m_entry.blockMap->offsets.size();
        while (const std::optional<std::uint64_t> index = m_groupRing->claim(1)) {
            Group& group = m_groups[m_groupRing->slot(*index)];
            if (!inflater.inflate(
                    group.in.data(), group.inLen, *index + 1 == groups, group.out.data(), group.out.size())) {
                fail(Kind::MapRejected, QStringLiteral("A group of the block map does not check out."));
                break;
            }
            ++m_groupsApart;
            m_groupRing->finish(1, *index);
        }
    } catch (...) {
        failUnexpected(Kind::DataError);
    }
    threadDone();
}

std::optional<TInflatePipeline::Outcome> RestoreRun::keysRefused() const
{
    TInflatePipeline::Outcome refused;
    refused.status = Kind::MapRejected;
    refused.message = QStringLiteral("The keys of the block map do not fit the entry.");
    const Result<TInflatePipeline::RandomReader> reader = m_openRandom();
    if (!reader || !TInflatePipeline::FirstKeysFit(*reader, m_entry, m_password))
        return refused;
    return std::nullopt;
}

void RestoreRun::dispatchMain()
{
    try {
        const std::size_t groups = m_entry.blockMap->offsets.size();
        for (std::uint64_t g = 0; g < groups && m_groupRing->wait(0, g); ++g)
            m_groupRing->pass(0, g);
    } catch (...) {
        failUnexpected(Kind::DataError);
    }
    threadDone();
}

QString RestoreRun::readKeyedGroup(const TInflatePipeline::RandomReader& reader, std::uint64_t index, Group& group)
{
    group.out.resize(std::size_t(m_entry.blockMap->groupLength(std::size_t(index), m_entry.size)));
    switch (TInflatePipeline::ReadGroup(reader, m_entry, std::size_t(index), group.in, group.inLen)) {
    case TInflatePipeline::GroupRead::Unreadable:
        return QStringLiteral("The archive cannot be read group by group.");
    case TInflatePipeline::GroupRead::KeysDoNotChain:
        return QStringLiteral("The keys of the block map do not check out.");
    case TInflatePipeline::GroupRead::Read:
        break;
    }
    return QString();
}

void RestoreRun::keyedWorkerMain()
{
    try {
        const Result<TInflatePipeline::RandomReader> reader = m_openRandom();
        if (!reader) {
            fail(Kind::MapRejected,
                QStringLiteral("The archive cannot be read group by group: %1").arg(reader.reason()));
            return threadDone();
        }
        TGroupInflater inflater;
        const std::size_t groups = m_entry.blockMap->offsets.size();
        while (const std::optional<std::uint64_t> index = m_groupRing->claim(1)) {
            Group& group = m_groups[m_groupRing->slot(*index)];
            group.failure = readKeyedGroup(*reader, *index, group);
            if (group.failure.isEmpty()) {
                ++m_groupsDecryptedApart;
                if (inflater.inflate(
                        group.in.data(), group.inLen, *index + 1 == groups, group.out.data(), group.out.size()))
                    ++m_groupsApart;
                else
                    group.failure = QStringLiteral("A group of the block map does not check out.");
            }
            m_groupRing->finish(1, *index);
        }
    } catch (...) {
        failUnexpected(Kind::DataError);
    }
    threadDone();
}

void RestoreRun::emitMain()
{
    try {
        const std::size_t groups = m_entry.blockMap->offsets.size();
        std::uint64_t outIndex = 0;
        Chunk* out = freeOut(outIndex);
        bool ok = out != nullptr;
        for (std::uint64_t g = 0; ok && g < groups; ++g) {
            if (!m_groupRing->wait(2, g)) {
                ok = false;
                break;
            }
            const Group& group = m_groups[m_groupRing->slot(g)];
            if (!group.failure.isEmpty()) {
                fail(Kind::MapRejected, group.failure);
                ok = false;
                break;
            }
            for (std::size_t at = 0; ok && at < group.out.size();) {
                if (out->len == m_chunkSize) {
                    publishOut(outIndex, false);
                    out = freeOut(++outIndex);
                    if (!out) {
                        ok = false;
                        break;
                    }
                }
                const std::size_t n = std::min(group.out.size() - at, m_chunkSize - out->len);
                std::memcpy(out->data.data() + out->len, group.out.data() + at, n);
                out->len += n;
                at += n;
                m_bytesMade += n;
            }
            if (ok)
                m_groupRing->pass(2, g);
        }
        if (ok)
            publishOut(outIndex, true);
    } catch (...) {
        failUnexpected(Kind::DataError);
    }
    threadDone();
}

void RestoreRun::crcMain()
{
    try {
        for (std::uint64_t i = 0; m_outRing->wait(kOutCrc, i); ++i) {
            const Chunk* chunk = &m_out[m_outRing->slot(i)];
            // Nothing to compare it with (AE-2): not worth the time.
            if (m_entry.crcKnown)
                m_crc = Crc32::Update(m_crc, chunk->data.data(), chunk->len);
            m_outRing->pass(kOutCrc, i);
        }
    } catch (...) {
        failUnexpected(Kind::DataError);
    }
    threadDone();
}

void RestoreRun::writerMain()
{
    try {
        for (std::uint64_t i = 0; m_outRing->wait(kOutWriter, i); ++i) {
            const Chunk* chunk = &m_out[m_outRing->slot(i)];
            if (chunk->len > 0) {
                if (const ::Status written = m_writer(chunk->data.data(), chunk->len); !written) {
                    fail(Kind::WriteError, written.reason());
                    break;
                }
            }
            if (m_crcOnWriter && m_entry.crcKnown)
                m_crc = Crc32::Update(m_crc, chunk->data.data(), chunk->len);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_bytesWritten += chunk->len;
            }
            m_outRing->pass(kOutWriter, i);
            m_cvCaller.notify_all();
        }
    } catch (...) {
        failUnexpected(Kind::WriteError);
    }
    threadDone();
}

std::optional<TInflatePipeline::Outcome> RestoreRun::refusal() const
{
    TInflatePipeline::Outcome result;
    if (m_entry.method != 0 && m_entry.method != 8) {
        result.status = Kind::Unsupported;
        result.message = QStringLiteral("The entry is compressed with a method this program does not read (%1).")
                             .arg(m_entry.method);
        return result;
    }
    if (m_entry.aesStrength != 0) {
        if (WinZipAes::SaltSize(m_entry.aesStrength) == 0) {
            result.status = Kind::Unsupported;
            result.message
                = QStringLiteral("The entry is encrypted with an AES key length this program does not know.");
            return result;
        }
        if (m_entry.rawSize < WinZipAes::HeaderSize(m_entry.aesStrength) + WinZipAes::AuthCodeSize) {
            result.status = Kind::DataError;
            result.message = QStringLiteral("The encrypted entry is too short to hold its header.");
            return result;
        }
    }
    return std::nullopt;
}

void RestoreRun::makeRings()
{
    std::vector<StageRing::Stage> raw { {} };
    unsigned previous = 0;
    const auto follow = [&](unsigned& stage) {
        stage = unsigned(raw.size());
        raw.push_back({ previous, false });
        previous = stage;
    };
    if (m_aes)
        follow(m_rawHash);
    if (decrypting())
        follow(m_rawDecrypt);
    follow(m_rawInflate);
    m_rawRing = std::make_unique<StageRing>(m_raw.size(), raw);
    m_rawRing->end(m_rawTotal);
    std::vector<StageRing::Stage> out { {}, { 0, false } }; // the inflater, the writer
    if (!m_crcOnWriter)
        out.push_back({ 0, false }); // the CRC, beside the writer
    m_outRing = std::make_unique<StageRing>(m_out.size(), out);
    if (mapped()) {
        // Two groups per worker (one inflating, one filling), within
        // kGroupMemory: a group holds its output and, at most about as
        // much, its input; the groups of larger entries are larger.
        const std::uint64_t perGroup = 2 * std::uint64_t(m_entry.blockMap->groupSize);
        const std::uint64_t room = std::max<std::uint64_t>(2, kGroupMemory / perGroup);
        m_groups.resize(std::size_t(std::min<std::uint64_t>(room, std::uint64_t(m_groupWorkers) * 2)));
        m_groupWorkers = std::max(1u, unsigned(std::min<std::size_t>(m_groupWorkers, m_groups.size() - 1)));
        m_groupRing = std::make_unique<StageRing>(
            m_groups.size(), std::vector<StageRing::Stage> { {}, { 0, true }, { 1, false } });
        m_groupRing->end(m_entry.blockMap->offsets.size());
    }
}

void RestoreRun::launchThreads(std::vector<std::thread>& threads)
{
    try {
        auto launch = [&](void (RestoreRun::*fn)()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_running;
            }
            try {
                threads.emplace_back(fn, this);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m_mutex);
                --m_running;
                throw;
            }
        };
        if (keyed()) {
            launch(&RestoreRun::dispatchMain);
            for (unsigned w = 0; w < m_groupWorkers; ++w)
                launch(&RestoreRun::keyedWorkerMain);
            launch(&RestoreRun::emitMain);
        } else {
            launch(&RestoreRun::readerMain);
            if (m_aes)
                launch(&RestoreRun::hashMain);
            if (decrypting())
                launch(&RestoreRun::decryptMain);
            if (mapped()) {
                launch(&RestoreRun::collectMain);
                for (unsigned w = 0; w < m_groupWorkers; ++w)
                    launch(&RestoreRun::groupWorkerMain);
                launch(&RestoreRun::emitMain);
            } else {
                launch(&RestoreRun::inflateMain);
            }
        }
        if (!m_crcOnWriter)
            launch(&RestoreRun::crcMain);
        launch(&RestoreRun::writerMain);
    } catch (const std::exception& e) {
        fail(Kind::ReadError,
            QStringLiteral("Cannot start the restore threads: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

std::exception_ptr RestoreRun::reportUntilDone(const TInflatePipeline::Progress& progress)
{
    std::uint64_t reported = 0;
    std::exception_ptr parked;
    for (;;) {
        std::uint64_t written;
        bool done;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cvCaller.wait(lock, [&] { return m_running == 0 || m_bytesWritten != reported; });
            written = m_bytesWritten;
            done = m_running == 0;
        }
        if (written != reported && progress && !parked) {
            try {
                if (!progress(written - reported))
                    fail(Kind::Cancelled, QStringLiteral("cancelled"));
            } catch (...) {
                // Stop and join first; the caller gets the exception after.
                parked = std::current_exception();
                fail(Kind::Cancelled, QStringLiteral("cancelled"));
            }
        }
        reported = written;
        if (done)
            break;
    }
    return parked;
}

TInflatePipeline::Outcome RestoreRun::outcome() const
{
    TInflatePipeline::Outcome result;
    result.written = m_bytesWritten;
    result.made = m_bytesMade;
    result.groupsApart = m_groupsApart.load();
    result.groupsDecryptedApart = m_groupsDecryptedApart.load();
    result.status = m_status;
    result.message = m_message;
    if (result.status == Kind::Ok && m_bytesMade != m_entry.size) {
        result.status = Kind::SizeMismatch;
        result.message = QStringLiteral("The entry holds %1 bytes, not %2 as the archive's directory says.")
                             .arg(m_bytesMade)
                             .arg(m_entry.size);
    }
    if (result.status == Kind::Ok && m_entry.crcKnown && m_crc != m_entry.crc) {
        result.status = Kind::CrcMismatch;
        result.message
            = QStringLiteral("The restored data does not match its CRC (damaged archive or wrong password).");
    }
    return result;
}

TInflatePipeline::Outcome RestoreRun::run(const TInflatePipeline::Progress& progress)
{
    if (std::optional<TInflatePipeline::Outcome> refused = refusal())
        return *refused;
    if (m_entry.aesStrength != 0)
        m_aes = std::make_unique<WinZipAes>();
    if (keyed()) {
        if (std::optional<TInflatePipeline::Outcome> refused = keysRefused())
            return *refused;
    }
    // One thread per stage while there are processors for them. With the
    // map's keys the workers do nearly all: the dispatcher only waits, the
    // emitter copies, and the CRC and the writer share what is left.
    const unsigned cpus = Platform::UsableCpuCount();
    const unsigned stages = keyed() ? 2u : 4u + (decrypting() ? 1u : 0u) + (m_aes ? 1u : 0u);
    m_crcOnWriter = cpus < (keyed() ? 4u : stages);
    // The processors the other stages leave, and at least two: the
    // collector and the emitter mostly wait.
    m_groupWorkers = std::max(2u, cpus > stages ? cpus - stages : 0u);
    makeRings();

    std::vector<std::thread> threads;
    launchThreads(threads);
    const std::exception_ptr parked = reportUntilDone(progress);
    for (std::thread& t : threads)
        t.join();
    if (parked)
        std::rethrow_exception(parked);
    return outcome();
}

} // namespace

bool TInflatePipeline::ReadAllAt(const RandomReader& reader, std::uint64_t offset, std::uint8_t* buf, std::size_t len)
{
    std::size_t got = 0;
    while (got < len) {
        const Result<std::size_t> n = reader(offset + got, reinterpret_cast<char*>(buf + got), len - got);
        if (!n || *n == 0)
            return false;
        got += *n;
    }
    return true;
}

bool TInflatePipeline::CheckByteFits(const Entry& entry, std::uint8_t check)
{
    return check == PkwareCipher::CheckByteFromCrc(entry.crc)
        || (entry.dosTime && check == PkwareCipher::CheckByteFromDosTime(*entry.dosTime));
}

bool TInflatePipeline::FirstKeysFit(const RandomReader& reader, const Entry& entry, const QByteArray& password)
{
    PkwareCipher::Header header {};
    if (!entry.blockMap || entry.blockMap->states.empty() || !ReadAllAt(reader, 0, header.data(), header.size()))
        return false;
    PkwareCipher cipher(password);
    return CheckByteFits(entry, cipher.readHeader(header)) && cipher.keys() == entry.blockMap->states.front();
}

TInflatePipeline::GroupRead TInflatePipeline::ReadGroup(const RandomReader& reader, const Entry& entry,
    std::size_t index, std::vector<std::uint8_t>& in, std::size_t& inLen)
{
    const TBlockMap& map = *entry.blockMap;
    const std::uint64_t headerBytes = entry.encrypted ? PkwareCipher::HeaderSize : 0;
    inLen = std::size_t(map.groupEnd(index, entry.rawSize - headerBytes) - map.offsets[index]);
    in.resize(inLen + TGroupInflater::Room);
    if (!ReadAllAt(reader, headerBytes + map.offsets[index], in.data(), inLen))
        return GroupRead::Unreadable;
    if (entry.encrypted) {
        PkwareCipher cipher(map.states[index]);
        cipher.decrypt(in.data(), inLen);
        if (index + 1 < map.offsets.size() && !(cipher.keys() == map.states[index + 1]))
            return GroupRead::KeysDoNotChain;
    }
    return GroupRead::Read;
}

TInflatePipeline::Outcome TInflatePipeline::Run(const Entry& entry, const QByteArray& password, const Reader& reader,
    const Writer& writer, const Progress& progress, const Options& options)
{
    RestoreRun run(entry, password, reader, writer, options);
    return run.run(progress);
}

TInflatePipeline::Outcome TInflatePipeline::Run(const Entry& entry, const QByteArray& password, const Reader& reader,
    const Writer& writer, const Progress& progress)
{
    return Run(entry, password, reader, writer, progress, Options());
}
