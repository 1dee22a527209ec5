#include "core/archive/ParallelDeflate.h"

#include "core/archive/BlockDeflater.h"
#include "core/archive/PkwareCipher.h"
#include "core/archive/StageRing.h"
#include "core/checksum/Crc32.h"
#include "platform/UsableCpus.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <libdeflate.h>
#include <zlib.h>

namespace {

// Room after a piece for the marker that ends it on a byte boundary: at most
// one byte for the stored block's header bits, then its LEN and NLEN.
constexpr std::size_t kJoinTail = 5;
// The CRC pass reads so much at a time on each of its threads.
constexpr std::size_t kCrcChunk = 64 * 1024;
constexpr std::size_t kCheckScratch = 64 * 1024;

QString nativeName(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

struct TParallelDeflate::Slot {
    bool last = false;
    UninitialisedBytes* in = nullptr; // the block's input, from the reader to its worker
    std::size_t len = 0;
    std::uint32_t crc = 0;
    UninitialisedBytes out; // compressed, then encrypted
    // The cipher's keys before and after the block's compressed bytes, and
    // the runs that give each key after them (PkwareCipher's jumps).
    PkwareCipher::Keys start;
    PkwareCipher::Keys end;
    std::array<std::uint32_t, 3> run {};
};

// The blocks' inputs: needed from the reader to the end of the worker's
// check only, while a block's output goes on through the cipher and the
// consumer. So the ring may hold more blocks than there are inputs: a slow
// block ahead no longer stops the workers behind it, in little memory.
struct TParallelDeflate::InputPool {
    std::vector<std::unique_ptr<UninitialisedBytes>> all;
    std::vector<UninitialisedBytes*> free;
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;

    explicit InputPool(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            all.push_back(std::make_unique<UninitialisedBytes>());
            free.push_back(all.back().get());
        }
    }
    // A free input, or null once the run has stopped.
    UninitialisedBytes* take()
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return stopped || !free.empty(); });
        if (stopped)
            return nullptr;
        UninitialisedBytes* in = free.back();
        free.pop_back();
        return in;
    }
    void giveBack(UninitialisedBytes* in)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            free.push_back(in);
        }
        cv.notify_one();
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        cv.notify_all();
    }
};

TParallelDeflate::Input TParallelDeflate::FileInput(const QString& path)
{
    return [path](std::uint64_t offset) -> Result<Reader> {
        auto file = std::make_shared<QFile>(path);
        if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return Failure(file->errorString() + QStringLiteral(": ") + nativeName(path));
        if (offset > 0 && !file->seek(qint64(offset)))
            return Failure(file->errorString() + QStringLiteral(": ") + nativeName(path));
        return Reader([file, path](char* buf, std::size_t len) -> Result<std::size_t> {
            const qint64 n = file->read(buf, qint64(len));
            if (n < 0)
                return Failure(file->errorString() + QStringLiteral(": ") + nativeName(path));
            return std::size_t(n);
        });
    };
}

TParallelDeflate::TParallelDeflate(Input input, std::uint64_t size, Options options)
    : m_input(std::move(input))
    , m_size(size)
    , m_options(std::move(options))
{
    if (m_options.blockSize == 0)
        m_options.blockSize = BlockSize;
    if (m_options.name.isEmpty())
        m_options.name = QStringLiteral("The input");
    m_totalBlocks = m_size == 0 ? 1 : (m_size + m_options.blockSize - 1) / m_options.blockSize;
    m_blocksPerGroup = TBlockMap::BlocksPerGroup(
        m_size, m_options.blockSize, encrypted() ? TBlockMap::MaxSealedGroups : TBlockMap::MaxGroups);
    // Groups too large for the field's 32-bit size (inputs of terabytes):
    // no map.
    if (const std::uint64_t groupBytes = m_blocksPerGroup * m_options.blockSize; groupBytes <= 0xffffffffu) {
        m_blockMap.groupSize = std::uint32_t(groupBytes);
        if (encrypted())
            m_groupKeys.resize(std::size_t((m_totalBlocks + m_blocksPerGroup - 1) / m_blocksPerGroup));
    }

    unsigned workers = m_options.workers;
    if (workers == 0)
        workers = Platform::UsableCpuCount();
    m_workerCount = unsigned(std::min<std::uint64_t>(workers, m_totalBlocks));

    const std::uint64_t inFlight
        = std::max<std::uint64_t>(2, std::uint64_t(m_workerCount) * std::max(1u, m_options.blocksPerWorker));
    const std::size_t slotCount = std::size_t(std::min<std::uint64_t>(inFlight, m_totalBlocks));
    for (std::size_t i = 0; i < slotCount; ++i)
        m_slots.push_back(std::make_unique<Slot>());
    // One for each worker, and some for the reader to read ahead.
    m_inputs = std::make_unique<InputPool>(
        std::min<std::size_t>(slotCount, m_workerCount + std::max(2u, m_workerCount / 4)));

    m_stageCount = encrypted() ? 6u : 0u;
    std::vector<StageRing::Stage> stages { {}, { 0, true } }; // the reader, the workers
    for (unsigned s = 0; s < m_stageCount; ++s)
        stages.push_back({ unsigned(stages.size()) - 1, s % 2 == 1 }); // the cipher: jump, run, ...
    stages.push_back({ unsigned(stages.size()) - 1, false }); // the consumer
    m_ring = std::make_unique<StageRing>(m_slots.size(), std::move(stages));
    m_ring->end(m_totalBlocks);
    m_crcOpFullBlock = crc32_combine_gen(z_off_t(m_options.blockSize));
}

int TParallelDeflate::DeflaterLevel(int level)
{
    level = std::clamp(level, 0, 9);
    return level == 9 ? StrongestLevel : level;
}

int TParallelDeflate::BlockLevel(int level, std::uint64_t inputSize, std::size_t blockSize, std::uint64_t block)
{
    if (!ProbesBlocks(level, inputSize))
        return DeflaterLevel(level);
    const std::uint64_t blocks = (inputSize + blockSize - 1) / std::max<std::size_t>(blockSize, 1);
    // The last FinalStretch to FinalStretch + 3 blocks (all of a shorter
    // input): what comes before is a whole number of OptimalEvery.
    const std::uint64_t finalFrom = blocks > FinalStretch ? (blocks - FinalStretch) / OptimalEvery * OptimalEvery : 0;
    if (block < finalFrom)
        return block % OptimalEvery == 0 ? OptimalLevel : LazyLevel;
    const std::uint64_t optimalInFinal = (blocks - finalFrom + OptimalEvery - 1) / OptimalEvery;
    return block - finalFrom < optimalInFinal ? OptimalLevel : LazyLevel;
}

TParallelDeflate::~TParallelDeflate()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_ring->stop();
    m_inputs->stop();
    m_cvConsumer.notify_all();
    m_cvCheckByte.notify_all();
    for (std::thread& t : m_threads)
        if (t.joinable())
            t.join();
    m_crcPass.reset(); // joins the CRC pass's threads
}

void TParallelDeflate::fail(const QString& message, bool cancel)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_failed) {
            m_failed = true;
            m_cancelled = cancel;
            m_error = message;
        }
        m_stop = true;
    }
    m_ring->stop();
    m_inputs->stop();
    m_cvConsumer.notify_all();
    m_cvCheckByte.notify_all();
}

void TParallelDeflate::cancel()
{
    fail(QStringLiteral("cancelled"), true);
}

// For a thread's body: whatever a Reader or the tamper seam throws ends the
// run instead of the program.
void TParallelDeflate::failUnexpected()
{
    try {
        throw;
    } catch (const std::exception& e) {
        fail(QStringLiteral("The compression failed: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        fail(QStringLiteral("The compression failed."));
    }
}

// Runs a callback of the consumer's thread; an exception is parked and ends
// the run. Returns false when it threw.
template <typename F> bool TParallelDeflate::guarded(F&& call)
{
    try {
        call();
        return true;
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_parked)
                m_parked = std::current_exception();
        }
        fail(QStringLiteral("cancelled"), true);
        return false;
    }
}

std::exception_ptr TParallelDeflate::parkedException() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_parked;
}

bool TParallelDeflate::finished() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
}

bool TParallelDeflate::failed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

bool TParallelDeflate::cancelled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
}

Status TParallelDeflate::status() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed ? Failure(m_error) : Status();
}

Status TParallelDeflate::failure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Failure(m_error);
}

std::uint32_t TParallelDeflate::crc() const
{
    return m_finalCrc.load();
}

Status TParallelDeflate::start()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_started || m_failed) {
            m_started = true;
            return m_failed ? Failure(m_error) : Status();
        }
        m_started = true;
    }
    if (m_options.onStart && !guarded(m_options.onStart))
        return failure();
    if (failed())
        return failure();
    try {
        m_threads.emplace_back(&TParallelDeflate::readerMain, this);
        for (unsigned i = 0; i < m_workerCount; ++i)
            m_threads.emplace_back(&TParallelDeflate::workerMain, this);
        if (encrypted()) {
            for (unsigned key = 0; key < 3; ++key) {
                m_threads.emplace_back(&TParallelDeflate::keyJumpMain, this, key);
                for (unsigned i = 0; i < CipherThreads(m_workerCount); ++i)
                    m_threads.emplace_back(&TParallelDeflate::keyRunMain, this, key);
            }
        }
    } catch (const std::exception& e) {
        fail(QStringLiteral("Cannot start the compression threads: %1").arg(QString::fromLocal8Bit(e.what())));
        return failure();
    }
    // The CRC pass runs beside the first blocks: only the cipher waits for
    // its end.
    if (encrypted()) {
        startCrcPass();
        if (!awaitCrcPass())
            return failure();
    }
    return status();
}

// The CRC pass of an encrypted run: the input's CRC-32, the input cut into
// ranges (crcThreads()), each read on a thread of its own while the first
// blocks are compressed.
struct TParallelDeflate::CrcPass {
    struct Part {
        std::uint64_t begin = 0;
        std::uint64_t len = 0;
        std::uint32_t crc = 0;
        bool done = false;
    };
    std::vector<Part> ranges;
    std::vector<std::thread> threads;
    std::mutex mutex; // guards checked and running
    std::condition_variable cv;
    std::uint64_t checked = 0;
    unsigned running = 0;

    ~CrcPass() { join(); }
    void join()
    {
        for (std::thread& t : threads)
            if (t.joinable())
                t.join();
    }
};

// Half as many threads as workers: the pass is done well before the ring
// of blocks is full, and the reader and the workers keep the rest of the
// processors meanwhile (with one per worker, the first blocks waited for it).
unsigned TParallelDeflate::crcThreads() const
{
    return std::max(1u, m_workerCount / 2);
}

void TParallelDeflate::startCrcPass()
{
    m_crcPass = std::make_unique<CrcPass>();
    CrcPass& pass = *m_crcPass;
    const std::uint64_t minRange = 1024 * 1024;
    const unsigned parts
        = unsigned(std::clamp<std::uint64_t>((m_size + minRange - 1) / minRange, 1, std::max(1u, crcThreads())));
    const std::uint64_t rangeSize = (m_size + parts - 1) / parts;
    pass.ranges.resize(parts);
    for (unsigned i = 0; i < parts; ++i) {
        pass.ranges[i].begin = std::min<std::uint64_t>(m_size, i * rangeSize);
        pass.ranges[i].len = std::min<std::uint64_t>(rangeSize, m_size - pass.ranges[i].begin);
    }
    pass.running = parts;

    auto partMain = [this, &pass, parts](unsigned index) {
        CrcPass::Part& part = pass.ranges[index];
        try {
            Result<Reader> opened = m_input(part.begin);
            if (!opened) {
                fail(opened.reason());
            } else {
                const Reader reader = std::move(*opened);
                // Small reads: these buffers are held beside the blocks in flight.
                std::vector<std::uint8_t> buf(kCrcChunk);
                std::uint64_t left = part.len;
                std::uint32_t crc = 0;
                while (left > 0) {
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        if (m_stop)
                            break;
                    }
                    const std::size_t want = std::size_t(std::min<std::uint64_t>(left, buf.size()));
                    const Result<std::size_t> n = reader(reinterpret_cast<char*>(buf.data()), want);
                    if (!n) {
                        fail(n.reason());
                        break;
                    }
                    if (*n == 0) {
                        fail(QStringLiteral("%1 changed size while it was being saved.").arg(m_options.name));
                        break;
                    }
                    crc = Crc32::Update(crc, buf.data(), *n);
                    left -= std::uint64_t(*n);
                    std::lock_guard<std::mutex> lock(pass.mutex);
                    pass.checked += std::uint64_t(*n);
                    pass.cv.notify_one();
                }
                if (left == 0 && index + 1 == parts) {
                    char probe;
                    const Result<std::size_t> n = reader(&probe, 1);
                    if (!n)
                        fail(n.reason());
                    else if (*n > 0)
                        fail(QStringLiteral("%1 changed size while it was being saved.").arg(m_options.name));
                }
                part.crc = crc;
                part.done = left == 0;
            }
        } catch (...) {
            failUnexpected();
        }
        bool last;
        {
            std::lock_guard<std::mutex> lock(pass.mutex);
            last = --pass.running == 0;
            pass.cv.notify_one();
        }
        if (last)
            publishCrc();
    };

    try {
        for (unsigned i = 0; i < parts; ++i)
            pass.threads.emplace_back(partMain, i);
    } catch (const std::exception& e) {
        fail(QStringLiteral("Cannot start the CRC threads: %1").arg(QString::fromLocal8Bit(e.what())));
        std::lock_guard<std::mutex> lock(pass.mutex);
        pass.running -= unsigned(parts - pass.threads.size());
    }
}

// On the CRC pass's last thread: the input's CRC from the ranges', and the
// cipher may begin. Not on the consumer's thread, which may be busy painting
// a window while the workers wait for the cipher.
void TParallelDeflate::publishCrc()
{
    if (failed())
        return;
    std::uint32_t crc = 0;
    for (const CrcPass::Part& part : m_crcPass->ranges) {
        if (!part.done) {
            fail(QStringLiteral("%1 changed size while it was being saved.").arg(m_options.name));
            return;
        }
        crc = Crc32::Combine(crc, part.crc, part.len);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_expectedCrc = crc;
        m_checkByte = PkwareCipher::CheckByteFromCrc(crc);
        m_checkByteKnown = true;
    }
    m_cvCheckByte.notify_all();
}

// The consumer's thread waits for the CRC pass and raises progress as the
// ranges advance.
bool TParallelDeflate::awaitCrcPass()
{
    CrcPass& pass = *m_crcPass;
    std::uint64_t reported = 0;
    for (;;) {
        std::uint64_t now;
        bool allDone;
        {
            std::unique_lock<std::mutex> lock(pass.mutex);
            pass.cv.wait(lock, [&] { return pass.running == 0 || pass.checked - reported >= 1024 * 1024; });
            now = pass.checked;
            allDone = pass.running == 0;
        }
        // After a cancel from the callback, no more calls.
        if (now > reported && m_options.progress && !failed())
            guarded([&] { m_options.progress(now - reported); });
        reported = now;
        if (allDone)
            break;
    }
    pass.join();
    if (failed())
        return false;
    m_crcPass.reset();
    return true;
}

void TParallelDeflate::readerMain()
{
    try {
        Result<Reader> opened = m_input(0);
        if (!opened) {
            fail(opened.reason());
            return;
        }
        const Reader reader = std::move(*opened);
        const std::size_t blockSize = m_options.blockSize;
        std::uint64_t offset = 0;

        for (std::uint64_t seq = 0; seq < m_totalBlocks; ++seq) {
            if (!m_ring->wait(0, seq))
                return;
            // The slot is free: no other thread touches it until it is filled.
            Slot* slot = &slotFor(seq);
            slot->in = m_inputs->take();
            if (!slot->in)
                return;
            UninitialisedBytes& in = *slot->in;
            const std::size_t len = std::size_t(std::min<std::uint64_t>(blockSize, m_size - offset));
            if (in.size() < len)
                in.resize(len);
            std::size_t got = 0;
            while (got < len) {
                const Result<std::size_t> n = reader(reinterpret_cast<char*>(in.data() + got), len - got);
                if (!n) {
                    fail(n.reason());
                    return;
                }
                if (*n == 0) {
                    fail(QStringLiteral("%1 changed size while it was being saved.").arg(m_options.name));
                    return;
                }
                got += *n;
            }
            offset += len;
            slot->len = len;
            slot->last = seq + 1 == m_totalBlocks;
            m_ring->pass(0, seq);
        }
        // The announced size is all there may be.
        char probe;
        const Result<std::size_t> n = reader(&probe, 1);
        if (!n) {
            fail(n.reason());
            return;
        }
        if (*n > 0) {
            fail(QStringLiteral("%1 changed size while it was being saved.").arg(m_options.name));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_readerDone = true;
        }
        m_cvConsumer.notify_one();
    } catch (...) {
        failUnexpected();
    }
}

namespace {

// Joins one piece to the stream and proves it, in one inflate pass.
//
// libdeflate writes each block of input as a complete raw deflate stream:
// its last deflate block has the final bit set and ends at any bit, padded
// with zeros to a byte. To be followed by the next piece, a piece (but the
// last) must instead end outside a final block on a byte boundary: its final
// bit is cleared, and an empty stored block (three zero header bits, zeros to
// the byte, then 00 00 FF FF: the marker a sync flush writes) ends it.
//
// inflate() with Z_BLOCK stops at every boundary between deflate blocks and
// tells in data_type how many bits of the last byte it took are still unused,
// so the bit where the next block's header begins is known exactly; the
// final bit is that header's first bit. The inflater may hold those bits
// already: after they are changed in the buffer, it is primed with them anew.
//
// So the pass inflates the piece exactly as it is handed over (cleared bit
// and marker included), with an empty window, and compares the output with
// the block's input. Every piece but the last must leave the inflater between
// two deflate blocks, on a byte boundary, outside a final block; the last
// must end the stream with its last byte. A piece that inflates with an empty
// window refers to nothing before it, so read after the pieces before it, it
// gives the same bytes: by induction, the joined stream inflates to the input.
//
// `out` holds the piece and grows by the marker. `compare` off skips only the
// comparison of the bytes, not the pass: it is how the join is found.
Status joinAndCheck(const std::uint8_t* expect, std::size_t len, bool last, bool compare, UninitialisedBytes& out,
    z_stream& inf, std::vector<std::uint8_t>& scratch)
{
    const QString notItsInput = QStringLiteral("a compressed block does not inflate to its input");
    const QString noBoundary = QStringLiteral("a compressed block does not end on a block boundary");
    if (out.empty())
        return Failure(noBoundary);
    inflateReset(&inf);
    const std::size_t pieceBytes = out.size();
    out.reserve(pieceBytes + kJoinTail);
    inf.next_in = out.data();
    inf.avail_in = uInt(pieceBytes);
    const auto taken = [&] { return std::size_t(inf.next_in - out.data()); };

    bool inFinal = false; // decoding the block that libdeflate made final
    bool marked = false; // the marker follows the piece
    bool joined = false; // the marker has been read: between blocks, byte boundary
    if (!last && (out[0] & 1)) {
        out[0] &= 0xFE; // not read yet: nothing to prime
        inFinal = true;
    }

    std::size_t produced = 0;
    bool ended = false;
    for (;;) {
        inf.next_out = scratch.data();
        inf.avail_out = uInt(scratch.size());
        const int ret = inflate(&inf, Z_BLOCK);
        const std::size_t got = scratch.size() - inf.avail_out;
        if (produced + got > len || (compare && got > 0 && std::memcmp(scratch.data(), expect + produced, got) != 0))
            return Failure(notItsInput);
        produced += got;
        if (ret == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (ret == Z_BUF_ERROR && inf.avail_in == 0)
            break; // out of input
        if (ret != Z_OK)
            return Failure(QStringLiteral("the compressed data does not inflate (%1)")
                               .arg(QString::fromLatin1(inf.msg ? inf.msg : "error")));
        if (last || (inf.data_type & 128) == 0)
            continue;

        // Between two deflate blocks; the next header begins at `bit`.
        const int held = inf.data_type & 7;
        const std::uint64_t bit = std::uint64_t(taken()) * 8 - std::uint64_t(held);
        if (marked) {
            joined = held == 0 && inf.avail_in == 0;
            break;
        }
        if (inFinal) {
            // The end of libdeflate's final block: only its padding may follow.
            if (inf.avail_in != 0)
                return Failure(noBoundary);
            if (held > 0) {
                // The padding is the marker's header: zeros, whatever was there.
                out[taken() - 1] &= std::uint8_t((1u << (8 - held)) - 1);
                inflatePrime(&inf, -1, 0);
                inflatePrime(&inf, held, 0);
            }
            const std::size_t from = taken();
            if (held < 3)
                out.push_back(0);
            out.insert(out.end(), { 0x00, 0x00, 0xFF, 0xFF });
            inf.next_in = out.data() + from;
            inf.avail_in = uInt(out.size() - from);
            marked = true;
            continue;
        }
        if (bit >= std::uint64_t(pieceBytes) * 8)
            break; // no final block
        std::uint8_t& headerByte = out[std::size_t(bit / 8)];
        if (headerByte & (1u << (bit % 8))) {
            headerByte &= std::uint8_t(~(1u << (bit % 8)));
            if (held > 0) {
                inflatePrime(&inf, -1, 0);
                inflatePrime(&inf, held, out[taken() - 1] >> (8 - held));
            }
            inFinal = true;
        }
    }
    if (produced != len)
        return Failure(notItsInput);
    if (last) {
        if (!ended || inf.avail_in != 0)
            return Failure(QStringLiteral("the compressed stream does not end with its last block"));
    } else if (ended || !joined) {
        return Failure(noBoundary);
    }
    return {};
}

} // namespace

void TParallelDeflate::workerMain()
{
    const TBlockDeflater compressors(m_options.level, m_size, m_options.blockSize);
    if (!compressors.ready()) {
        fail(QStringLiteral("The compressor cannot start (out of memory)."));
        return;
    }
    z_stream check {};
    if (inflateInit2(&check, -15) != Z_OK) {
        fail(QStringLiteral("The check cannot start (out of memory)."));
        return;
    }
    std::vector<std::uint8_t> scratch(kCheckScratch);
    try {
        for (;;) {
            const std::optional<std::uint64_t> claimed = m_ring->claim(kWorkers);
            if (!claimed)
                break;
            const std::uint64_t seq = *claimed;
            Slot* slot = &slotFor(seq);
            const std::uint8_t* data = slot->in->data();
            slot->crc = Crc32::Of(data, slot->len);

            UninitialisedBytes& out = slot->out;
            const std::size_t made = compressors.deflate(seq, data, slot->len, out, kJoinTail);
            if (made == 0) {
                fail(QStringLiteral("The compressor failed."));
                break;
            }
            out.resize(made);
            if (m_options.tamper)
                m_options.tamper(seq, out);
            const Status joined = joinAndCheck(data, slot->len, slot->last, m_options.verify, out, check, scratch);
            if (!joined) {
                fail(QStringLiteral("The check of the compressed data failed: %1.").arg(joined.reason()));
                break;
            }
            m_inputs->giveBack(std::exchange(slot->in, nullptr));
            // The piece as it is handed over, for the cipher's first jump.
            if (encrypted()) {
                slot->run[0] = PkwareCipher::Key0Run(out.data(), out.size());
                if (m_options.tamperKeyRun)
                    m_options.tamperKeyRun(seq, 0, slot->run[0]);
            }

            m_ring->finish(kWorkers, seq);
        }
    } catch (...) {
        failUnexpected();
    }
    inflateEnd(&check);
}

// The cipher behind the workers. The traditional cipher's keys run on from
// each byte into the next, so one thread encrypting the stream in order
// (390 MB/s here) held up saves of data that hardly compresses. But the
// keys after a block can be worked out from the keys before it in three
// passes over its bytes (PkwareCipher's jumps), each needing one more of
// the keys before it: key0 after the block from the block alone, key1 from
// key0 before it, key2 from both. So for key 0, 1, 2 in turn, an in-order
// stage takes the key before each block from the block before and jumps it
// over the block (a few hundred cycles), and a stage of several threads
// runs over the blocks' bytes with it, side by side: the run for key 1,
// the run for key 2, and after the last jump, the encryption itself, from
// the keys before the block.
//
// The check: the encryption ends each block with the cipher's real keys,
// which must be the keys the jumps gave for its end, and so the keys the
// next block is encrypted from. The first block's start from the header,
// made by the cipher itself; by induction the stream is the one a single
// cipher gives, byte for byte, or the run fails.
namespace {

std::uint32_t& keyOf(PkwareCipher::Keys& keys, unsigned key)
{
    return key == 0 ? keys.key0 : key == 1 ? keys.key1 : keys.key2;
}

// Key `key` after a block's `len` bytes, from the key before them and its run.
std::uint32_t jump(unsigned key, std::uint32_t before, std::uint32_t run, std::uint64_t len)
{
    return key == 0 ? PkwareCipher::Key0After(before, run, len)
        : key == 1  ? PkwareCipher::Key1After(before, run, len)
                    : PkwareCipher::Key2After(before, run, len);
}

// The first block's output begins with the encryption header.
std::size_t plainFrom(std::uint64_t block)
{
    return block == 0 ? PkwareCipher::HeaderSize : 0;
}

} // namespace

void TParallelDeflate::keyJumpMain(unsigned key)
{
    try {
        if (key == 0) {
            // The header's check byte comes from the CRC pass.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cvCheckByte.wait(lock, [&] { return m_stop || m_checkByteKnown; });
            if (m_stop)
                return;
        }
        std::uint32_t before = 0; // the key before the next block
        for (std::uint64_t seq = 0; seq < m_totalBlocks; ++seq) {
            if (!m_ring->wait(jumpStage(key), seq))
                break;
            Slot* slot = &slotFor(seq);
            UninitialisedBytes& out = slot->out;
            if (seq == 0) {
                if (key == 0) {
                    PkwareCipher cipher(*m_options.password);
                    const PkwareCipher::Header header = cipher.makeHeader(m_checkByte);
                    out.insert(out.begin(), header.begin(), header.end());
                    m_headerKeys = cipher.keys();
                }
                before = keyOf(m_headerKeys, key);
            }
            const std::uint64_t len = out.size() - plainFrom(seq);
            keyOf(slot->start, key) = before;
            before = keyOf(slot->end, key) = jump(key, before, slot->run[key], len);
            // A group's keys, for the restore to decrypt it on its own.
            if (key == 2 && !m_groupKeys.empty() && seq % m_blocksPerGroup == 0)
                m_groupKeys[std::size_t(seq / m_blocksPerGroup)] = slot->start;
            m_ring->pass(jumpStage(key), seq);
        }
    } catch (...) {
        failUnexpected();
    }
}

// Key 0's run is the workers' (it needs nothing but the bytes).
void TParallelDeflate::keyRunMain(unsigned key)
{
    try {
        for (;;) {
            const std::optional<std::uint64_t> claimed = m_ring->claim(runStage(key));
            if (!claimed)
                break;
            const std::uint64_t seq = *claimed;
            Slot* slot = &slotFor(seq);
            std::uint8_t* data = slot->out.data() + plainFrom(seq);
            const std::size_t len = slot->out.size() - plainFrom(seq);
            if (key < 2) {
                std::uint32_t& run = slot->run[key + 1];
                run = key == 0 ? PkwareCipher::Key1Run(slot->start.key0, data, len)
                               : PkwareCipher::Key2Run(slot->start.key0, slot->start.key1, data, len);
                if (m_options.tamperKeyRun)
                    m_options.tamperKeyRun(seq, key + 1, run);
            } else {
                PkwareCipher cipher(slot->start);
                cipher.encrypt(data, len);
                if (!(cipher.keys() == slot->end)) {
                    fail(QStringLiteral("The encryption failed its check."));
                    break;
                }
            }
            m_ring->finish(runStage(key), seq);
        }
    } catch (...) {
        failUnexpected();
    }
}

// 1: m_current holds the next block; 0: the end, every CRC passed; -1: failed.
int TParallelDeflate::acquire()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_failed)
        return -1;
    if (m_consumed == m_totalBlocks) {
        m_cvConsumer.wait(lock, [&] { return m_stop || m_readerDone; });
        if (m_failed || !m_readerDone)
            return -1;
        if (m_expectedCrc && *m_expectedCrc != m_crc) {
            lock.unlock();
            fail(QStringLiteral("%1 changed while it was being saved.").arg(m_options.name));
            return -1;
        }
        m_finalCrc = m_crc;
        // The cipher passed every block before the consumer took it. (A
        // read after the end comes here again.)
        if (!m_finished)
            m_blockMap.states = std::move(m_groupKeys);
        m_finished = true;
        return 0;
    }
    // The ring's wait, without the mutex that fail() takes first.
    lock.unlock();
    if (!m_ring->wait(consumerStage(), m_consumed))
        return -1;
    m_current = &slotFor(m_consumed);
    m_currentPos = 0;
    return 1;
}

void TParallelDeflate::release()
{
    Slot* slot = m_current;
    m_current = nullptr;
    const std::uint64_t len = slot->len;
    if (m_blockMap.groupSize != 0 && m_consumed % m_blocksPerGroup == 0) {
        // The block's output is handed over whole; the first holds the
        // encryption header before its deflate data.
        const std::uint64_t start = m_outputDelivered.load() - slot->out.size();
        m_blockMap.offsets.push_back(m_consumed == 0 ? 0 : start - (encrypted() ? PkwareCipher::HeaderSize : 0));
    }
    m_crc = slot->len == m_options.blockSize ? std::uint32_t(crc32_combine_op(m_crc, slot->crc, m_crcOpFullBlock))
                                             : Crc32::Combine(m_crc, slot->crc, slot->len);
    m_inputDelivered += len;
    m_ring->pass(consumerStage(), m_consumed++);
    if (m_options.progress && len > 0)
        guarded([&] { m_options.progress(len); });
}

Result<QByteArray> TParallelDeflate::mapField() const
{
    if (!finished())
        return Failure(QStringLiteral("The stream is not finished."));
    if (!encrypted())
        return m_blockMap.encode();
    return m_blockMap.seal(*m_options.password, m_size, m_outputDelivered.load() - PkwareCipher::HeaderSize);
}

Result<std::size_t> TParallelDeflate::read(void* buf, std::size_t len)
{
    if (Status started = start(); !started)
        return started;
    auto* dst = static_cast<std::uint8_t*>(buf);
    std::size_t done = 0;
    while (done < len) {
        if (!m_current) {
            const int got = acquire();
            if (got < 0)
                return failure();
            if (got == 0)
                break;
        }
        const UninitialisedBytes& out = m_current->out;
        const std::size_t n = std::min(len - done, out.size() - m_currentPos);
        std::memcpy(dst + done, out.data() + m_currentPos, n);
        m_currentPos += n;
        done += n;
        m_outputDelivered += n;
        if (m_currentPos == out.size()) {
            release();
            // A cancel from the progress callback ends the read at once.
            if (failed())
                return failure();
        }
    }
    return done;
}

Result<bool> TParallelDeflate::pull(const Consumer& consumer)
{
    if (Status started = start(); !started)
        return started;
    if (!m_current) {
        const int got = acquire();
        if (got < 0)
            return failure();
        if (got == 0)
            return false;
    }
    const UninitialisedBytes& out = m_current->out;
    const std::size_t n = out.size() - m_currentPos;
    if (consumer && !guarded([&] { consumer(out.data() + m_currentPos, n); }))
        return failure();
    m_outputDelivered += n;
    release();
    if (failed())
        return failure();
    return true;
}
