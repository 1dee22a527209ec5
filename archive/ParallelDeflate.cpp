#include "archive/ParallelDeflate.h"

#include "archive/PkwareCipher.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace {

constexpr std::size_t kDictionary = 32 * 1024; // deflate's window
// zlib's default: on mail, 0.7% smaller output than 9 (whose larger symbol
// buffer makes longer deflate blocks) at 2% less speed.
constexpr int kMemLevel = 8;
constexpr std::size_t kCheckChunk = 256 * 1024;
constexpr std::size_t kCheckScratch = 64 * 1024;

// The CRC of two pieces joined, from the CRCs of both and the second's length.
// Not every zlib build declares the 64-bit combine (a MinGW one does not), so a
// long second piece is shifted in steps that fit z_off_t: combining with a CRC
// of 0 only moves the first CRC past that many bytes.
std::uint32_t CombineCrc(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength)
{
    constexpr std::uint64_t kStep = std::uint64_t(1) << 30;
    uLong crc = first;
    while (secondLength > kStep) {
        crc = crc32_combine(crc, 0, z_off_t(kStep));
        secondLength -= kStep;
    }
    return std::uint32_t(crc32_combine(crc, second, z_off_t(secondLength)));
}

// Slot stages. After Compressed, each in-order stage adds one; a slot is
// ready for the consumer at Compressed + the number of in-order stages.
enum : int { Free = 0, Filled = 1, Compressing = 2, Compressed = 3 };

QString nativeName(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

std::uint32_t crcOf(const std::uint8_t* data, std::size_t len, std::uint32_t crc = 0)
{
    // crc32() takes at most a uInt at a time.
    while (len > 0) {
        const uInt n = uInt(std::min<std::size_t>(len, 1u << 30));
        crc = std::uint32_t(crc32(crc, data, n));
        data += n;
        len -= n;
    }
    return crc;
}

} // namespace

struct TParallelDeflate::Slot {
    std::uint64_t seq = 0;
    int stage = Free;
    bool last = false;
    std::vector<std::uint8_t> in; // dictionary, then the block
    std::size_t dictLen = 0;
    std::size_t len = 0;
    std::uint32_t crc = 0;
    std::vector<std::uint8_t> out; // compressed, then encrypted
};

TParallelDeflate::Input TParallelDeflate::FileInput(const QString& path)
{
    return [path](std::uint64_t offset, QString& error) -> Reader {
        auto file = std::make_shared<QFile>(path);
        if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            error = file->errorString() + QStringLiteral(": ") + nativeName(path);
            return {};
        }
        if (offset > 0 && !file->seek(qint64(offset))) {
            error = file->errorString() + QStringLiteral(": ") + nativeName(path);
            return {};
        }
        return [file, path](char* buf, std::size_t len, QString& err) -> std::int64_t {
            const qint64 n = file->read(buf, qint64(len));
            if (n < 0) {
                err = file->errorString() + QStringLiteral(": ") + nativeName(path);
                return -1;
            }
            return n;
        };
    };
}

TParallelDeflate::TParallelDeflate(Input input, std::uint64_t size, Options options)
    : m_input(std::move(input))
    , m_size(size)
    , m_options(std::move(options))
{
    if (m_options.blockSize == 0)
        m_options.blockSize = 128 * 1024;
    if (m_options.name.isEmpty())
        m_options.name = QStringLiteral("The input");
    m_totalBlocks = m_size == 0 ? 1 : (m_size + m_options.blockSize - 1) / m_options.blockSize;

    unsigned workers = m_options.workers;
    if (workers == 0)
        workers = std::max(1u, std::thread::hardware_concurrency());
    m_workerCount = unsigned(std::min<std::uint64_t>(workers, m_totalBlocks));

    const std::uint64_t inFlight
        = std::max<std::uint64_t>(2, std::uint64_t(m_workerCount) * std::max(1u, m_options.blocksPerWorker));
    const std::size_t slotCount = std::size_t(std::min<std::uint64_t>(inFlight, m_totalBlocks));
    for (std::size_t i = 0; i < slotCount; ++i)
        m_slots.push_back(std::make_unique<Slot>());

    m_stageCount = encrypted() ? 1u : 0u;
    for (unsigned i = 0; i < m_stageCount; ++i)
        m_cvStage.push_back(std::make_unique<std::condition_variable>());
    m_stageNext.assign(m_stageCount, 0);
    m_crcOpFullBlock = crc32_combine_gen(z_off_t(m_options.blockSize));
}

TParallelDeflate::~TParallelDeflate()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cvReader.notify_all();
    m_cvWork.notify_all();
    for (auto& cv : m_cvStage)
        cv->notify_all();
    m_cvConsumer.notify_all();
    for (std::thread& t : m_threads)
        if (t.joinable())
            t.join();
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
    m_cvReader.notify_all();
    m_cvWork.notify_all();
    for (auto& cv : m_cvStage)
        cv->notify_all();
    m_cvConsumer.notify_all();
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

QString TParallelDeflate::errorText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

std::uint32_t TParallelDeflate::crc() const
{
    return m_finalCrc.load();
}

bool TParallelDeflate::start()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_started)
            return !m_failed;
        m_started = true;
        if (m_failed)
            return false;
    }
    if (m_options.onStart && !guarded(m_options.onStart))
        return false;
    if (failed())
        return false;
    if (encrypted() && !crcPass())
        return false;

    try {
        m_threads.emplace_back(&TParallelDeflate::readerMain, this);
        for (unsigned i = 0; i < m_workerCount; ++i)
            m_threads.emplace_back(&TParallelDeflate::workerMain, this);
        for (unsigned s = 0; s < m_stageCount; ++s)
            m_threads.emplace_back(&TParallelDeflate::stageMain, this, s);
    } catch (const std::exception& e) {
        fail(QStringLiteral("Cannot start the compression threads: %1").arg(QString::fromLocal8Bit(e.what())));
        return false;
    }
    return true;
}

// The input's CRC-32, the input cut into one range per worker. The consumer's
// thread waits and raises progress as the ranges advance.
bool TParallelDeflate::crcPass()
{
    const std::uint64_t minRange = 1024 * 1024;
    const unsigned parts
        = unsigned(std::clamp<std::uint64_t>((m_size + minRange - 1) / minRange, 1, std::max(1u, m_workerCount)));
    const std::uint64_t rangeSize = (m_size + parts - 1) / parts;

    struct Part {
        std::uint64_t begin = 0;
        std::uint64_t len = 0;
        std::uint32_t crc = 0;
        bool done = false;
    };
    std::vector<Part> ranges(parts);
    for (unsigned i = 0; i < parts; ++i) {
        ranges[i].begin = std::min<std::uint64_t>(m_size, i * rangeSize);
        ranges[i].len = std::min<std::uint64_t>(rangeSize, m_size - ranges[i].begin);
    }

    std::mutex progressMutex;
    std::condition_variable progressCv;
    std::uint64_t checked = 0;
    unsigned running = parts;

    auto partMain = [&](unsigned index) {
        Part& part = ranges[index];
        auto finish = [&] {
            std::lock_guard<std::mutex> lock(progressMutex);
            --running;
            progressCv.notify_one();
        };
        try {
            QString error;
            Reader reader = m_input(part.begin, error);
            if (!reader) {
                fail(error);
                finish();
                return;
            }
            std::vector<std::uint8_t> buf(kCheckChunk);
            std::uint64_t left = part.len;
            std::uint32_t crc = 0;
            while (left > 0) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (m_stop)
                        break;
                }
                const std::size_t want = std::size_t(std::min<std::uint64_t>(left, buf.size()));
                const std::int64_t n = reader(reinterpret_cast<char*>(buf.data()), want, error);
                if (n < 0) {
                    fail(error);
                    break;
                }
                if (n == 0) {
                    fail(QStringLiteral("%1 changed size while it was being saved.").arg(m_options.name));
                    break;
                }
                crc = crcOf(buf.data(), std::size_t(n), crc);
                left -= std::uint64_t(n);
                std::lock_guard<std::mutex> lock(progressMutex);
                checked += std::uint64_t(n);
                progressCv.notify_one();
            }
            if (left == 0 && index + 1 == parts) {
                char probe;
                const std::int64_t n = reader(&probe, 1, error);
                if (n < 0)
                    fail(error);
                else if (n > 0)
                    fail(QStringLiteral("%1 changed size while it was being saved.").arg(m_options.name));
            }
            part.crc = crc;
            part.done = left == 0;
        } catch (...) {
            failUnexpected();
        }
        finish();
    };

    std::vector<std::thread> threads;
    try {
        for (unsigned i = 0; i < parts; ++i)
            threads.emplace_back(partMain, i);
    } catch (const std::exception& e) {
        fail(QStringLiteral("Cannot start the CRC threads: %1").arg(QString::fromLocal8Bit(e.what())));
        std::lock_guard<std::mutex> lock(progressMutex);
        running -= unsigned(parts - threads.size());
    }

    std::uint64_t reported = 0;
    for (;;) {
        std::uint64_t now;
        bool allDone;
        {
            std::unique_lock<std::mutex> lock(progressMutex);
            progressCv.wait(lock, [&] { return running == 0 || checked - reported >= 1024 * 1024; });
            now = checked;
            allDone = running == 0;
        }
        // After a cancel from the callback, no more calls.
        if (now > reported && m_options.progress && !failed())
            guarded([&] { m_options.progress(now - reported); });
        reported = now;
        if (allDone)
            break;
    }
    for (std::thread& t : threads)
        t.join();

    if (failed())
        return false;
    std::uint32_t crc = 0;
    for (const Part& part : ranges) {
        if (!part.done) {
            fail(QStringLiteral("%1 changed size while it was being saved.").arg(m_options.name));
            return false;
        }
        crc = CombineCrc(crc, part.crc, part.len);
    }
    m_expectedCrc = crc;
    m_checkByte = PkwareCipher::CheckByteFromCrc(crc);
    return true;
}

void TParallelDeflate::readerMain()
{
    try {
        QString error;
        Reader reader = m_input(0, error);
        if (!reader) {
            fail(error);
            return;
        }
        const std::size_t blockSize = m_options.blockSize;
        std::vector<std::uint8_t> history; // the last 32 KiB of input read so far
        history.reserve(kDictionary);
        std::uint64_t offset = 0;

        for (std::uint64_t seq = 0; seq < m_totalBlocks; ++seq) {
            Slot* slot;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cvReader.wait(lock, [&] { return m_stop || seq < m_consumed + m_slots.size(); });
                if (m_stop)
                    return;
                slot = &slotFor(seq);
            }
            // The slot is free: no other thread touches it until it is filled.
            const std::size_t len = std::size_t(std::min<std::uint64_t>(blockSize, m_size - offset));
            slot->dictLen = history.size();
            if (slot->in.size() < slot->dictLen + len)
                slot->in.resize(slot->dictLen + len);
            std::copy(history.begin(), history.end(), slot->in.begin());
            std::size_t got = 0;
            while (got < len) {
                const std::int64_t n
                    = reader(reinterpret_cast<char*>(slot->in.data() + slot->dictLen + got), len - got, error);
                if (n < 0) {
                    fail(error);
                    return;
                }
                if (n == 0) {
                    fail(QStringLiteral("%1 changed size while it was being saved.").arg(m_options.name));
                    return;
                }
                got += std::size_t(n);
            }
            const std::uint8_t* block = slot->in.data() + slot->dictLen;
            if (len >= kDictionary) {
                history.assign(block + len - kDictionary, block + len);
            } else {
                history.insert(history.end(), block, block + len);
                if (history.size() > kDictionary)
                    history.erase(history.begin(), history.begin() + std::ptrdiff_t(history.size() - kDictionary));
            }
            offset += len;
            slot->len = len;
            slot->last = seq + 1 == m_totalBlocks;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                slot->seq = seq;
                slot->stage = Filled;
                m_filled = seq + 1;
            }
            m_cvWork.notify_one();
        }
        // The announced size is all there may be.
        char probe;
        const std::int64_t n = reader(&probe, 1, error);
        if (n < 0) {
            fail(error);
            return;
        }
        if (n > 0) {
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

void TParallelDeflate::notifyAfterStage(std::uint64_t seq, unsigned doneStage)
{
    // Called with the mutex held; wakes the one thread that waits for `seq`.
    if (doneStage < m_stageCount) {
        if (m_stageNext[doneStage] == seq)
            m_cvStage[doneStage]->notify_one();
    } else if (m_consumed == seq) {
        m_cvConsumer.notify_one();
    }
}

namespace {

// Inflates one block on its own, primed with the same dictionary, and
// compares it with its input. Together with the boundary rule this proves
// the joined stream: every block but the last leaves the inflater between
// two deflate blocks, on a byte boundary, outside a final block; the last
// ends the stream with its last byte. So each block, read after the blocks
// before it, starts fresh with their output as window, as it did here.
// `in`: the dictionary (dictLen bytes), then the block's len input bytes.
QString checkBlock(const std::uint8_t* in, std::size_t dictLen, std::size_t len, bool last,
    const std::vector<std::uint8_t>& compressed, z_stream& inf, std::vector<std::uint8_t>& scratch)
{
    inflateReset(&inf);
    if (dictLen > 0 && inflateSetDictionary(&inf, in, uInt(dictLen)) != Z_OK)
        return QStringLiteral("the dictionary does not take");
    const std::uint8_t* expect = in + dictLen;
    inf.next_in = const_cast<Bytef*>(compressed.data());
    inf.avail_in = uInt(compressed.size());
    std::size_t produced = 0;
    bool ended = false;
    // The state after the last call that made progress: a call that finds
    // nothing to do marks "between blocks" as already checked.
    int dataType = 0;
    for (;;) {
        inf.next_out = scratch.data();
        inf.avail_out = uInt(scratch.size());
        const int ret = inflate(&inf, Z_NO_FLUSH);
        const std::size_t got = scratch.size() - inf.avail_out;
        if (produced + got > len || (got > 0 && std::memcmp(scratch.data(), expect + produced, got) != 0))
            return QStringLiteral("a compressed block does not inflate to its input");
        produced += got;
        if (ret == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (ret == Z_BUF_ERROR && inf.avail_in == 0)
            break;
        dataType = inf.data_type;
        if (ret != Z_OK)
            return QStringLiteral("the compressed data does not inflate (%1)")
                .arg(QString::fromLatin1(inf.msg ? inf.msg : "error"));
        if (inf.avail_in == 0 && inf.avail_out != 0)
            break;
    }
    if (produced != len)
        return QStringLiteral("a compressed block does not inflate to its input");
    if (last) {
        if (!ended || inf.avail_in != 0)
            return QStringLiteral("the compressed stream does not end with its last block");
    } else {
        const bool betweenBlocks = (dataType & 128) != 0 && (dataType & 7) == 0;
        const bool inFinalBlock = (dataType & 64) != 0;
        if (ended || !betweenBlocks || inFinalBlock)
            return QStringLiteral("a compressed block does not end on a block boundary");
    }
    return {};
}

} // namespace

void TParallelDeflate::workerMain()
{
    z_stream strm {};
    if (deflateInit2(&strm, m_options.level, Z_DEFLATED, -15, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        fail(QStringLiteral("The compressor cannot start (out of memory)."));
        return;
    }
    z_stream check {};
    std::vector<std::uint8_t> scratch;
    const bool checking = m_options.verify;
    if (checking) {
        if (inflateInit2(&check, -15) != Z_OK) {
            deflateEnd(&strm);
            fail(QStringLiteral("The check cannot start (out of memory)."));
            return;
        }
        scratch.resize(kCheckScratch);
    }
    try {
        for (;;) {
            Slot* slot;
            std::uint64_t seq;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cvWork.wait(lock, [&] { return m_stop || m_claimed < m_filled || m_claimed == m_totalBlocks; });
                if (m_stop || m_claimed == m_totalBlocks)
                    break;
                seq = m_claimed++;
                slot = &slotFor(seq);
                slot->stage = Compressing;
            }
            const std::uint8_t* data = slot->in.data() + slot->dictLen;
            slot->crc = crcOf(data, slot->len);

            deflateReset(&strm);
            if (slot->dictLen > 0 && deflateSetDictionary(&strm, slot->in.data(), uInt(slot->dictLen)) != Z_OK) {
                fail(QStringLiteral("The compressor refused its dictionary."));
                break;
            }
            std::vector<std::uint8_t>& out = slot->out;
            out.resize(deflateBound(&strm, uLong(slot->len)) + 64);
            strm.next_in = const_cast<Bytef*>(data);
            strm.avail_in = uInt(slot->len);
            strm.next_out = out.data();
            strm.avail_out = uInt(out.size());
            const int flush = slot->last ? Z_FINISH : Z_SYNC_FLUSH;
            bool ok = true;
            for (;;) {
                const int ret = deflate(&strm, flush);
                if (ret == Z_STREAM_ERROR) {
                    ok = false;
                    break;
                }
                if (flush == Z_FINISH ? ret == Z_STREAM_END : (strm.avail_in == 0 && strm.avail_out != 0))
                    break;
                // Out of room (never with deflateBound, but be safe): grow.
                const std::size_t used = out.size() - strm.avail_out;
                out.resize(out.size() * 2);
                strm.next_out = out.data() + used;
                strm.avail_out = uInt(out.size() - used);
            }
            if (!ok) {
                fail(QStringLiteral("The compressor failed."));
                break;
            }
            out.resize(out.size() - strm.avail_out);
            if (m_options.tamper)
                m_options.tamper(seq, out);
            if (m_options.verify) {
                const QString wrong
                    = checkBlock(slot->in.data(), slot->dictLen, slot->len, slot->last, out, check, scratch);
                if (!wrong.isEmpty()) {
                    fail(QStringLiteral("The check of the compressed data failed: %1.").arg(wrong));
                    break;
                }
            }

            {
                std::lock_guard<std::mutex> lock(m_mutex);
                slot->stage = Compressed;
                notifyAfterStage(seq, 0);
                if (m_claimed == m_totalBlocks)
                    m_cvWork.notify_all(); // let idle workers leave
            }
        }
    } catch (...) {
        failUnexpected();
    }
    deflateEnd(&strm);
    if (checking)
        inflateEnd(&check);
}

// The in-order stage behind the workers: the cipher. It takes the blocks
// in order, as the cipher's keys run on from one byte to the next.
void TParallelDeflate::stageMain(unsigned stage)
{
    try {
        PkwareCipher cipher(*m_options.password);
        for (std::uint64_t seq = 0; seq < m_totalBlocks; ++seq) {
            Slot* slot;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cvStage[stage]->wait(lock, [&] {
                    Slot& s = slotFor(seq);
                    return m_stop || (s.seq == seq && s.stage == Compressed + int(stage));
                });
                if (m_stop)
                    break;
                slot = &slotFor(seq);
            }
            std::vector<std::uint8_t>& out = slot->out;
            const std::size_t plainFrom = seq == 0 ? PkwareCipher::HeaderSize : 0;
            if (seq == 0) {
                const PkwareCipher::Header header = cipher.makeHeader(m_checkByte);
                out.insert(out.begin(), header.begin(), header.end());
            }
            cipher.encrypt(out.data() + plainFrom, out.size() - plainFrom);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                slot->stage = Compressed + int(stage) + 1;
                m_stageNext[stage] = seq + 1;
                notifyAfterStage(seq, stage + 1);
            }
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
        m_finished = true;
        return 0;
    }
    const int ready = Compressed + int(m_stageCount);
    m_cvConsumer.wait(lock, [&] {
        Slot& s = slotFor(m_consumed);
        return m_stop || (s.seq == m_consumed && s.stage == ready);
    });
    if (m_stop)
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
    m_crc = slot->len == m_options.blockSize ? std::uint32_t(crc32_combine_op(m_crc, slot->crc, m_crcOpFullBlock))
                                             : CombineCrc(m_crc, slot->crc, slot->len);
    m_inputDelivered += len;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot->stage = Free;
        ++m_consumed;
    }
    m_cvReader.notify_one();
    if (m_options.progress && len > 0)
        guarded([&] { m_options.progress(len); });
}

std::int64_t TParallelDeflate::read(void* buf, std::size_t len)
{
    if (!start())
        return -1;
    auto* dst = static_cast<std::uint8_t*>(buf);
    std::size_t done = 0;
    while (done < len) {
        if (!m_current) {
            const int got = acquire();
            if (got < 0)
                return -1;
            if (got == 0)
                break;
        }
        const std::vector<std::uint8_t>& out = m_current->out;
        const std::size_t n = std::min(len - done, out.size() - m_currentPos);
        std::memcpy(dst + done, out.data() + m_currentPos, n);
        m_currentPos += n;
        done += n;
        m_outputDelivered += n;
        if (m_currentPos == out.size()) {
            release();
            // A cancel from the progress callback ends the read at once.
            if (failed())
                return -1;
        }
    }
    return std::int64_t(done);
}

bool TParallelDeflate::pull(const Consumer& consumer)
{
    if (!start())
        return false;
    if (!m_current) {
        if (acquire() <= 0)
            return false;
    }
    const std::vector<std::uint8_t>& out = m_current->out;
    const std::size_t n = out.size() - m_currentPos;
    if (consumer && !guarded([&] { consumer(out.data() + m_currentPos, n); }))
        return false;
    m_outputDelivered += n;
    release();
    return !failed();
}
