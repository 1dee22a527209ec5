#pragma once
// Deflate of one input on every core, giving one standard raw deflate stream
// (the data of a ZIP entry with method 8), optionally encrypted with the
// traditional PKWARE cipher and checked by inflating it while it is made.
//
// How it works: a reader thread cuts the input into blocks (BlockSize by
// default). Each worker compresses one block at a time with libdeflate, at
// level 9 mixing its optimal parse and a lazy level (BlockLevel) so that the
// whole is smaller than zlib's 9 makes it, and leaving blocks that hardly
// compress to a fast level; it takes no preset dictionary, so matches reach
// back only within the block. libdeflate ends each piece as a complete stream (a final deflate
// block at any bit); the worker clears the final bit of every piece but the
// last and ends it on a byte boundary with an empty stored block (00 00 FF FF,
// as a sync flush does), so the pieces joined in order are one stream. Each
// worker also takes its block's CRC-32; the consumer combines them in order.
//
// The check, which also finds where the final bit is: the worker inflates
// its piece with zlib, block boundary by block boundary, compares the result
// with the block's input byte for byte, and makes sure the piece leaves the
// inflater between two deflate blocks on a byte boundary (the last one: at
// the stream's end). By induction that proves the joined stream inflates to
// the input, as an inflate of the whole stream would, but spread over the
// workers: one thread inflating the whole stream runs no faster than all the
// workers compress, and held them up.
//
// The cipher runs behind the workers, the blocks side by side: its keys are
// jumped over each block in order (cheap), then each block is encrypted from
// its own keys and must end on the next block's (see the .cpp). The
// consumer takes the finished pieces, in order, on
// its own thread: the thread that calls read() or pull(). libzip's source
// callback, running on the thread of zip_close, is such a consumer.
//
// Memory is a fixed number of blocks in flight (two per worker by default),
// whatever the input's size: the blocks pass the reader, the workers, the
// cipher and the consumer through one bounded ring (core/archive/StageRing.h),
// each stage waking only the one that waits for its block.
//
// An encrypted run passes over the input twice. libzip copies an already
// encrypted stream with the data-descriptor flag clear, so readers check the
// header's check byte against the CRC's high byte, and the header comes
// first. So the run begins with a CRC pass: the input's CRC-32, read in
// ranges on threads of their own. The workers compress the first
// blocks meanwhile (as many as the ring holds); only the cipher waits for the
// CRC. The blocks must give the same CRC, or the run fails.
//
// Failures end the run: a read error, an input that ends before its
// announced size or goes on past it, a block that does not inflate back to
// its input, a CRC that differs from the CRC pass, cancel(). Every thread
// stops and is joined (at the latest by the destructor); read() and status()
// fail, saying what happened in plain words.

#include "base/Status.h"
#include "core/archive/BlockMap.h"
#include "core/archive/PkwareCipher.h"
#include "core/archive/UninitialisedBytes.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class StageRing;

class TParallelDeflate {
public:
    // Reads the input in order: places up to `len` bytes in `buf` and gives
    // how many (fewer is fine), 0 at the end of the input, or fails with the
    // reason in plain words. Used by one thread at a time.
    using Reader = std::function<Result<std::size_t>(char* buf, std::size_t len)>;
    // Opens a Reader positioned at `offset` of the input, or fails with the
    // reason. Readers from one Input may run at the same time on different
    // threads (the CRC pass opens one per thread).
    using Input = std::function<Result<Reader>(std::uint64_t offset)>;
    // Runs on the consumer's thread with the input bytes done since the last
    // call: during the CRC pass, and once per block whose output has been
    // fully handed over. It may call cancel().
    using Progress = std::function<void(std::uint64_t stepBytes)>;
    using Consumer = std::function<void(const std::uint8_t* data, std::size_t len)>;
    // An exception thrown by a callback on the consumer's thread (progress,
    // onStart, the consumer) ends the run like cancel(); it is kept, not let
    // through, since the consumer's caller may be C code (libzip): see
    // parkedException().

    // Input bytes per block by default. Blocks share no history, so larger
    // ones compress better (on mail, 512 KiB gives 0.3 to 1.7% less than
    // 128 KiB, 1 MiB another 0.4% at the lazy level), and the memory in
    // flight grows with them.
    static constexpr std::size_t BlockSize = 1024 * 1024;
    // libdeflate's level for a run at ZIP level `level` (0-9): the same
    // number up to 8; at 9 its strongest, 12 (its optimal parse with the
    // most passes), for an input of up to SmallInput, which on every core
    // takes a fraction of a second. This is the strongest level a run uses:
    // what the entry's level flags tell.
    static int DeflaterLevel(int level);
    static constexpr int StrongestLevel = 12;
    // A larger input at ZIP level 9 is deflated block by block, each block
    // at BlockLevel() unless the probe finds it hardly compresses:
    // - every OptimalEvery-th block at OptimalLevel, libdeflate's optimal
    //   parse with the fewest passes: on mail text 4.5% smaller than its
    //   lazy levels and 3.5% smaller than zlib's 9, at 1.3 (text) to 2.2
    //   (base64 of documents) times zlib's 9's time, and 7 MiB of parser
    //   state per worker;
    // - the others at LazyLevel, 1% larger than zlib's 9 in one stream at a
    //   third to a half of its time.
    // One block in OptimalEvery is what keeps every kind of mail smaller
    // than zlib's 9 (and so than Info-ZIP's zip -9) within the time of
    // pigz -9 on as many cores; the level 12 of every block made a save two
    // to three times as long for 0.5% to 3% less (docs/PERFORMANCE.md).
    // The input's last FinalStretch blocks or so take their optimal parses
    // first, as many as one in OptimalEvery would give it:
    // the workers then end on lazy blocks, four times quicker, instead of
    // the last optimal one running on alone while the others wait.
    // Which level a block takes depends on its place (of the input's
    // `blockSize` blocks) and bytes only, so the archive is the same whatever
    // the number of workers.
    static constexpr int OptimalLevel = 10;
    static constexpr int LazyLevel = 7;
    static constexpr std::uint64_t OptimalEvery = 4;
    static constexpr std::uint64_t FinalStretch = 16 * OptimalEvery;
    static int BlockLevel(int level, std::uint64_t inputSize, std::size_t blockSize, std::uint64_t block);
    // The fast path at ZIP level 9: every block of a larger input is first
    // deflated at ProbeLevel (a few percent of the lazy level's time on
    // text); when that makes at least 7/10 of the block (base64 of
    // compressed attachments makes 3/4, random data all of it), no level
    // gains more than 0.1% on it and the probe's output stands.
    static constexpr int ProbeLevel = 1;
    static constexpr std::uint64_t SmallInput = 4 * 1024 * 1024;
    static bool ProbesBlocks(int level, std::uint64_t inputSize) { return level >= 9 && inputSize > SmallInput; }
    static bool HardlyCompresses(std::size_t probeBytes, std::size_t blockBytes)
    {
        return std::uint64_t(probeBytes) * 10 >= std::uint64_t(blockBytes) * 7;
    }
    // The probe of a whole block costs a tenth of the lazy level's time on
    // base64 of documents. So its first eighth is probed first: when that
    // makes less than 11/20 of itself (mail text 0.31, base64 of documents
    // 0.37), the block is not probed whole but goes to its level. A block
    // taken so whose rest hardly compresses costs time, never size.
    static constexpr std::size_t ProbeSampleShare = 8;
    static bool ClearlyCompresses(std::size_t probeBytes, std::size_t sampleBytes)
    {
        return std::uint64_t(probeBytes) * 20 < std::uint64_t(sampleBytes) * 11;
    }

    struct Options {
        int level = 9; // the ZIP level asked, 0-9; see DeflaterLevel()
        unsigned workers = 0; // 0: the processors this process may use (Platform::UsableCpuCount)
        std::size_t blockSize = BlockSize; // input bytes per block
        // Blocks in flight: workers * this, at least 2, each holding its
        // compressed output (the compressor's worst-case room is reserved,
        // but only what it writes takes memory); their inputs come from a
        // smaller pool and go back once a block is checked. An optimal
        // parse takes four times a lazy block's time, so a worker may wait
        // for a slow block before it, and in an encrypted run the workers
        // fill the ring while the CRC pass reads. Three per worker ran the
        // mix of mail 12% faster than two, in the memory two took without
        // the pool of inputs; four gained nothing more (docs/PERFORMANCE.md).
        unsigned blocksPerWorker = 3;
        // Compare every piece, inflated, with its input. The inflate runs
        // either way: it is how the pieces are joined.
        bool verify = true;
        // Encrypts the stream (12-byte header first) with these password bytes.
        std::optional<QByteArray> password;
        Progress progress;
        // Runs on the consumer's thread as start() begins, before the check
        // pass (the engine's "a file begins" event).
        std::function<void()> onStart;
        // The input's name in messages, e.g. the folder file's path.
        QString name;
        // Test seam: runs on a worker with each compressed block before the
        // check sees it, so a test can damage one and watch the check fail.
        std::function<void(std::uint64_t block, UninitialisedBytes& compressed)> tamper;
        // Test seam: runs on the cipher's threads with each run over a
        // block's bytes (key 0, 1, 2) before its jump takes it, so a test
        // can make a jump wrong and watch the encryption's check fail.
        std::function<void(std::uint64_t block, unsigned key, std::uint32_t& run)> tamperKeyRun;
    };

    // The Input of a file on disk; each Reader opens the file anew.
    static Input FileInput(const QString& path);

    // `size`: the input's size, announced in advance (the folder file's size).
    TParallelDeflate(Input input, std::uint64_t size, Options options);
    ~TParallelDeflate(); // cancels what still runs and joins every thread
    TParallelDeflate(const TParallelDeflate&) = delete;
    TParallelDeflate& operator=(const TParallelDeflate&) = delete;

    // Starts the run on the calling thread (the consumer's). An encrypted run
    // waits here for its CRC pass, raising progress as it goes, while the
    // first blocks are compressed. Fails when the run has failed already.
    // Called once; read() calls it if needed.
    Status start();

    // Copies the next output bytes into `buf`, waiting for them as needed.
    // Gives the count (up to `len`), 0 once the whole stream has been handed
    // over and checked; fails when the run has.
    Result<std::size_t> read(void* buf, std::size_t len);
    // Hands the next piece of output to `consumer` on this thread: true when
    // it did, false at the end (finished()); fails when the run has.
    Result<bool> pull(const Consumer& consumer);

    // Ends the run from any thread; read() then fails with "cancelled".
    void cancel();

    bool finished() const; // every byte handed over, every CRC passed
    bool failed() const;
    bool cancelled() const;
    // Fails, saying why, once the run has failed.
    Status status() const;
    // The first exception a consumer-thread callback threw, or null.
    std::exception_ptr parkedException() const;

    // An encrypted run's threads beside the workers: the cipher's three jumps
    // (a few hundred cycles a block each) and its three runs over the
    // bytes, each on this many threads.
    static unsigned CipherThreads(unsigned workers) { return std::clamp(workers / 5, 1u, 4u); }

    std::uint64_t size() const { return m_size; }
    bool encrypted() const { return m_options.password.has_value(); }
    int deflaterLevel() const { return DeflaterLevel(m_options.level); }
    unsigned workers() const { return m_workerCount; }
    // The input's CRC-32; valid once finished().
    std::uint32_t crc() const;
    // Where the groups of blocks begin in the deflate data (after the
    // encryption header), groups as TBlockMap::BlocksPerGroup cuts them;
    // whole once finished(). Read it on the consumer's thread or after it.
    // An encrypted run's map holds the cipher's keys at each group's start
    // as well (TBlockMap::states).
    const TBlockMap& blockMap() const { return m_blockMap; }
    // The map as the entry's extra field: with its keys sealed with the
    // password when the stream is encrypted. Once finished().
    Result<QByteArray> mapField() const;
    // Input bytes whose output has been handed over, and output bytes handed
    // over (with the encryption header). Safe from any thread.
    std::uint64_t inputDelivered() const { return m_inputDelivered.load(); }
    std::uint64_t outputDelivered() const { return m_outputDelivered.load(); }

private:
    struct Slot;
    struct InputPool;

    void fail(const QString& message, bool cancel = false);
    Status failure() const; // the run's failure, as it stopped
    void failUnexpected();
    template <typename F> bool guarded(F&& call);
    struct CrcPass;
    unsigned crcThreads() const;
    void startCrcPass();
    void publishCrc();
    bool awaitCrcPass();
    void readerMain();
    void workerMain();
    // The cipher behind the workers (see the .cpp): three in-order stages
    // that jump the keys over each block, three side-by-side stages that run
    // over the blocks' bytes.
    void keyJumpMain(unsigned key);
    void keyRunMain(unsigned key);
    int acquire();
    void release();
    Slot& slotFor(std::uint64_t seq) { return *m_slots[seq % m_slots.size()]; }
    // The ring's stages: the reader is 0, the workers 1, when encrypted the
    // cipher's 2 to 7 (for key k of 0, 1, 2: its jump 2 + 2k, then the run
    // over the bytes 3 + 2k that needs it; the run after key 2's jump
    // encrypts), the consumer the last.
    static constexpr unsigned kWorkers = 1;
    static unsigned jumpStage(unsigned key) { return 2 + 2 * key; }
    static unsigned runStage(unsigned key) { return 3 + 2 * key; }
    unsigned consumerStage() const { return 2 + m_stageCount; }

    Input m_input;
    const std::uint64_t m_size;
    Options m_options;
    unsigned m_workerCount = 1;
    std::uint64_t m_totalBlocks = 1;
    unsigned m_stageCount = 0; // stages between the workers and the consumer (the cipher's)

    std::vector<std::unique_ptr<Slot>> m_slots;
    std::unique_ptr<StageRing> m_ring; // when each stage may touch which slot
    std::unique_ptr<InputPool> m_inputs; // the blocks' inputs, fewer than the slots
    std::vector<std::thread> m_threads;

    mutable std::mutex m_mutex;
    std::condition_variable m_cvConsumer; // the consumer waits for the reader's end
    bool m_started = false;
    bool m_stop = false;
    bool m_failed = false;
    bool m_cancelled = false;
    bool m_finished = false;
    bool m_readerDone = false;
    QString m_error;
    std::exception_ptr m_parked;

    std::unique_ptr<CrcPass> m_crcPass; // while it runs
    std::condition_variable m_cvCheckByte; // the cipher waits for the CRC pass
    bool m_checkByteKnown = false;
    std::optional<std::uint32_t> m_expectedCrc; // from the CRC pass
    std::uint8_t m_checkByte = 0;

    // Consumer side: touched only by the consumer's thread.
    std::uint64_t m_consumed = 0; // blocks handed over and released
    Slot* m_current = nullptr;
    std::size_t m_currentPos = 0;
    std::uint32_t m_crc = 0;
    TBlockMap m_blockMap;
    std::uint64_t m_blocksPerGroup = 1;
    // The cipher's own until the end: the keys at each group's start.
    TBlockMap::KeyStates m_groupKeys;
    // The keys after the encryption header: set by key 0's jump at the first
    // block, read by the other jumps after it.
    PkwareCipher::Keys m_headerKeys;
    unsigned long m_crcOpFullBlock = 0; // crc32_combine_op operator for a full block
    std::atomic<std::uint32_t> m_finalCrc { 0 };
    std::atomic<std::uint64_t> m_inputDelivered { 0 };
    std::atomic<std::uint64_t> m_outputDelivered { 0 };
};
