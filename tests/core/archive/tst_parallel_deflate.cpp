// The parallel deflate stream: one standard raw deflate stream whatever the
// cut into blocks and the number of workers, encrypted when asked, bounded in
// memory, and a clean failure when the input misbehaves or the run is ended.
#include "core/archive/ParallelDeflate.h"
#include "core/archive/PkwareCipher.h"
#include "support/CoreTestMain.h"
#include "support/EngineSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stdexcept>

namespace {

using Reader = TParallelDeflate::Reader;
using Input = TParallelDeflate::Input;

// An input over memory whose readers hand out at most `maxRead` bytes a call.
Input memoryInput(const QByteArray& data, std::size_t maxRead = 7000)
{
    auto shared = std::make_shared<const QByteArray>(data);
    return [shared, maxRead](std::uint64_t offset) -> Result<Reader> {
        auto pos = std::make_shared<std::uint64_t>(offset);
        return Reader([shared, pos, maxRead](char* buf, std::size_t len) -> Result<std::size_t> {
            const std::uint64_t size = std::uint64_t(shared->size());
            const std::size_t n = std::size_t(std::min<std::uint64_t>({ len, maxRead, size - std::min(*pos, size) }));
            std::memcpy(buf, shared->constData() + *pos, n);
            *pos += n;
            return n;
        });
    };
}

struct Drained {
    bool ok = false;
    QByteArray bytes;
};

// Whether pull() handed over a piece (false at the end and on a failure).
bool handedOver(const Result<bool>& pulled)
{
    return pulled && *pulled;
}

Drained drain(TParallelDeflate& stream, std::size_t piece = 1000)
{
    Drained d;
    std::vector<char> buf(piece);
    for (;;) {
        const Result<std::size_t> n = stream.read(buf.data(), buf.size());
        if (!n)
            return d;
        if (*n == 0)
            break;
        d.bytes.append(buf.data(), qsizetype(*n));
    }
    d.ok = true;
    return d;
}

// The plain raw deflate stream inside an output, checking its header.
std::optional<QByteArray> unwrap(const QByteArray& out, const std::optional<QByteArray>& password, std::uint32_t crc)
{
    if (!password)
        return out;
    if (out.size() < qsizetype(PkwareCipher::HeaderSize))
        return std::nullopt;
    PkwareCipher cipher(*password);
    PkwareCipher::Header header {};
    std::memcpy(header.data(), out.constData(), header.size());
    if (cipher.readHeader(header) != PkwareCipher::CheckByteFromCrc(crc))
        return std::nullopt;
    QByteArray rest = out.mid(PkwareCipher::HeaderSize);
    cipher.decrypt(reinterpret_cast<std::uint8_t*>(rest.data()), std::size_t(rest.size()));
    return rest;
}

TParallelDeflate::Options options(unsigned workers, std::size_t blockSize, bool verify = true)
{
    TParallelDeflate::Options o;
    o.workers = workers;
    o.blockSize = blockSize;
    o.verify = verify;
    o.name = QStringLiteral("Inbox.dbx");
    return o;
}

} // namespace

class TestParallelDeflate : public QObject {
    Q_OBJECT

    const std::thread::id mainThread = std::this_thread::get_id();

private Q_SLOTS:
    void streamInflatesToItsInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<unsigned>("workers");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QByteArray>("password"); // empty: not encrypted
        const int k128 = 128 * 1024;
        const QByteArray pw("pa55 w\xf6rd");
        for (const QByteArray& password : { QByteArray(), pw }) {
            const char* enc = password.isEmpty() ? "plain" : "encrypted";
            QTest::addRow("%s empty", enc) << QByteArray() << 4u << k128 << true << password;
            QTest::addRow("%s one byte", enc) << QByteArray("x") << 4u << k128 << true << password;
            QTest::addRow("%s block - 1", enc) << EngineSupport::mailBytes(k128 - 1) << 4u << k128 << true << password;
            QTest::addRow("%s one block", enc) << EngineSupport::mailBytes(k128) << 4u << k128 << true << password;
            QTest::addRow("%s block + 1", enc) << EngineSupport::mailBytes(k128 + 1) << 4u << k128 << true << password;
            // Blocks smaller than the window: the dictionary spans blocks.
            QTest::addRow("%s 4 KiB blocks", enc)
                << EngineSupport::mailBytes(300000, 2) << 8u << 4096 << true << password;
            QTest::addRow("%s odd blocks, random", enc)
                << EngineSupport::randomBytes(700000, 4) << 3u << 33001 << true << password;
            QTest::addRow("%s one worker, no check", enc)
                << EngineSupport::mailBytes(400000, 5) << 1u << 65536 << false << password;
        }
    }

    void streamInflatesToItsInput()
    {
        QFETCH(QByteArray, input);
        QFETCH(unsigned, workers);
        QFETCH(int, blockSize);
        QFETCH(bool, verify);
        QFETCH(QByteArray, password);
        const std::optional<QByteArray> pw = password.isEmpty() ? std::nullopt : std::optional<QByteArray>(password);

        auto o = options(workers, std::size_t(blockSize), verify);
        o.password = pw;
        std::uint64_t progressBytes = 0;
        bool progressOnOtherThread = false;
        const auto caller = std::this_thread::get_id();
        o.progress = [&](std::uint64_t step) {
            progressBytes += step;
            progressOnOtherThread |= std::this_thread::get_id() != caller;
        };
        TParallelDeflate stream(memoryInput(input), std::uint64_t(input.size()), o);
        const Drained out = drain(stream, 777);
        QVERIFY2(out.ok, qPrintable(stream.status().reason()));
        QVERIFY(stream.finished());
        QCOMPARE(stream.crc(), EngineSupport::crcOf(input));
        QCOMPARE(stream.inputDelivered(), std::uint64_t(input.size()));
        QCOMPARE(stream.outputDelivered(), std::uint64_t(out.bytes.size()));
        // Progress on the consumer's thread, every byte once per pass.
        QVERIFY(!progressOnOtherThread);
        QCOMPARE(progressBytes, std::uint64_t(input.size()) * (pw ? 2 : 1));

        const auto raw = unwrap(out.bytes, pw, stream.crc());
        QVERIFY(raw);
        const auto inflated = EngineSupport::inflateRaw(*raw);
        QVERIFY(inflated);
        QCOMPARE(*inflated, input);
    }

    // pull() hands over the same stream as read().
    void pullGivesTheSameStreamAsRead()
    {
        const QByteArray input = EngineSupport::mailBytes(500000, 7);
        TParallelDeflate a(memoryInput(input), std::uint64_t(input.size()), options(4, 65536));
        const Drained viaRead = drain(a);
        QVERIFY(viaRead.ok);

        TParallelDeflate b(memoryInput(input), std::uint64_t(input.size()), options(4, 65536));
        QByteArray viaPull;
        bool otherThread = false;
        const auto caller = std::this_thread::get_id();
        while (handedOver(b.pull([&](const std::uint8_t* data, std::size_t len) {
            otherThread |= std::this_thread::get_id() != caller;
            viaPull.append(reinterpret_cast<const char*>(data), qsizetype(len));
        }))) { }
        QVERIFY2(b.finished(), qPrintable(b.status().reason()));
        QVERIFY(!otherThread);
        QCOMPARE(viaPull, viaRead.bytes);
    }

    // Blocks depend only on their input and dictionary, so the stream does
    // not depend on how many workers made it.
    void sameStreamWhateverTheWorkerCount()
    {
        const QByteArray input = EngineSupport::mailBytes(1 << 20, 11);
        TParallelDeflate one(memoryInput(input), std::uint64_t(input.size()), options(1, 32768));
        TParallelDeflate seven(memoryInput(input), std::uint64_t(input.size()), options(7, 32768));
        const Drained a = drain(one);
        const Drained b = drain(seven);
        QVERIFY(a.ok && b.ok);
        QCOMPARE(a.bytes, b.bytes);
    }

    // The libdeflate level of a run, the level the entry's flags tell,
    // whether its blocks are probed for the fast path first, and the level
    // of each block of a larger input.
    void deflaterLevelOfEachBlock_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("deflaterLevel");
        QTest::addColumn<bool>("probesLargeInputs");
        QTest::newRow("0") << 0 << 0 << false;
        QTest::newRow("1") << 1 << 1 << false;
        QTest::newRow("6") << 6 << 6 << false;
        QTest::newRow("7") << 7 << 7 << false;
        QTest::newRow("8") << 8 << 8 << false;
        QTest::newRow("9, the save's") << 9 << 12 << true;
        QTest::newRow("below 0") << -3 << 0 << false;
        QTest::newRow("above 9") << 12 << 12 << true;
    }
    void deflaterLevelOfEachBlock()
    {
        QFETCH(int, level);
        QFETCH(int, deflaterLevel);
        QFETCH(bool, probesLargeInputs);
        QCOMPARE(TParallelDeflate::DeflaterLevel(level), deflaterLevel);
        // A small input goes to the strongest level outright, a larger one
        // block by block, however large.
        const std::uint64_t small = TParallelDeflate::SmallInput;
        QCOMPARE(TParallelDeflate::ProbesBlocks(level, small), false);
        QCOMPARE(TParallelDeflate::ProbesBlocks(level, small + 1), probesLargeInputs);
        QCOMPARE(TParallelDeflate::ProbesBlocks(level, std::uint64_t(1) << 40), probesLargeInputs);
        const std::size_t block = TParallelDeflate::BlockSize;
        for (const std::uint64_t at : { 0, 1, 3, 4, 5, 4000 }) {
            QCOMPARE(TParallelDeflate::BlockLevel(level, small, block, at), deflaterLevel);
            if (!probesLargeInputs)
                QCOMPARE(TParallelDeflate::BlockLevel(level, std::uint64_t(1) << 40, block, at), deflaterLevel);
        }
        // What hardly compresses: 7/10 of the block or more.
        QVERIFY(!TParallelDeflate::HardlyCompresses(6999, 10000));
        QVERIFY(TParallelDeflate::HardlyCompresses(7000, 10000));
        QVERIFY(TParallelDeflate::HardlyCompresses(10005, 10000));
    }

    // At level 9 one block in four of a larger input takes the optimal
    // parse, however large: every fourth one, but in the last stretch the
    // first quarter of it, so that the run ends on quick lazy blocks.
    void optimalParseTakesAQuarterOfTheBlocks_data()
    {
        QTest::addColumn<qulonglong>("blocks");
        const qulonglong stretch = TParallelDeflate::FinalStretch;
        QTest::newRow("just past a small input")
            << qulonglong(TParallelDeflate::SmallInput / TParallelDeflate::BlockSize) + 1;
        QTest::newRow("one stretch") << stretch;
        QTest::newRow("a stretch and a block") << stretch + 1;
        QTest::newRow("two stretches and two blocks") << 2 * stretch + 2;
        QTest::newRow("a thousand blocks") << 1000ull;
        QTest::newRow("a million blocks and three") << 1000003ull;
    }
    void optimalParseTakesAQuarterOfTheBlocks()
    {
        QFETCH(qulonglong, blocks);
        const std::size_t size = TParallelDeflate::BlockSize;
        const std::uint64_t inputSize = blocks * size - 1; // the last block a byte short
        const std::uint64_t every = TParallelDeflate::OptimalEvery;
        const std::uint64_t stretch = TParallelDeflate::FinalStretch;
        const auto optimal = [&](std::uint64_t at) {
            return TParallelDeflate::BlockLevel(9, inputSize, size, at) == TParallelDeflate::OptimalLevel;
        };
        std::uint64_t count = 0;
        bool lazySeenInFinal = false;
        for (std::uint64_t at = 0; at < blocks; ++at) {
            const int level = TParallelDeflate::BlockLevel(9, inputSize, size, at);
            QVERIFY(level == TParallelDeflate::OptimalLevel || level == TParallelDeflate::LazyLevel);
            count += optimal(at) ? 1 : 0;
            if (at + stretch + every <= blocks) // well before the last stretch
                QCOMPARE(optimal(at), at % every == 0);
            if (at + stretch >= blocks) { // in it
                QVERIFY2(!(optimal(at) && lazySeenInFinal), qPrintable(QString::number(at)));
                lazySeenInFinal = lazySeenInFinal || !optimal(at);
            }
        }
        QCOMPARE(count, (blocks + every - 1) / every);
        QVERIFY(!optimal(blocks - 1));
    }

    // Each block is compressed by its own kind, whichever worker takes it
    // and whatever that worker compressed before: at level 9, in an input
    // large enough to be probed, a block that hardly compresses (random) is
    // byte for byte the piece of a run at 1, the probe's level; a block of
    // mail is the piece of a run at the lazy level, but at the places of the
    // optimal parse; with every worker count.
    void blocksAreCompressedAtTheirLevel_data()
    {
        QTest::addColumn<unsigned>("workers");
        QTest::newRow("one worker") << 1u;
        QTest::newRow("two workers") << 2u;
        QTest::newRow("three workers") << 3u;
        QTest::newRow("five workers") << 5u;
    }
    void blocksAreCompressedAtTheirLevel()
    {
        QFETCH(unsigned, workers);
        const int block = 64 * 1024;
        const int blocks = int(TParallelDeflate::SmallInput / std::uint64_t(block)) + 3;
        QByteArray input;
        for (int i = 0; i < blocks; ++i)
            input += i % 3 == 1 ? EngineSupport::randomBytes(block, quint32(i)) : EngineSupport::mailBytes(block, i);
        input += EngineSupport::mailBytes(999, 41);
        const auto piecesAt = [&](int level) {
            auto o = options(workers, std::size_t(block));
            o.level = level;
            TParallelDeflate stream(memoryInput(input), std::uint64_t(input.size()), o);
            QList<QByteArray> pieces;
            while (handedOver(stream.pull([&](const std::uint8_t* data, std::size_t len) {
                pieces.append(QByteArray(reinterpret_cast<const char*>(data), qsizetype(len)));
            }))) { }
            if (!stream.finished())
                pieces.clear();
            return pieces;
        };
        const QList<QByteArray> at9 = piecesAt(9);
        const QList<QByteArray> atLazy = piecesAt(TParallelDeflate::LazyLevel);
        const QList<QByteArray> at1 = piecesAt(TParallelDeflate::ProbeLevel);
        QCOMPARE(at9.size(), blocks + 1);
        QCOMPARE(atLazy.size(), blocks + 1);
        QCOMPARE(at1.size(), blocks + 1);
        int optimal = 0;
        for (qsizetype i = 0; i < blocks; ++i) {
            if (i % 3 == 1) {
                QVERIFY2(at9[i] == at1[i], qPrintable(QString::number(i)));
            } else if (TParallelDeflate::BlockLevel(
                           9, std::uint64_t(input.size()), std::size_t(block), std::uint64_t(i))
                == TParallelDeflate::OptimalLevel) {
                QVERIFY2(at9[i] != atLazy[i], qPrintable(QString::number(i)));
                ++optimal;
            } else {
                QVERIFY2(at9[i] == atLazy[i], qPrintable(QString::number(i)));
            }
        }
        QVERIFY(optimal > 0);
        QCOMPARE(*EngineSupport::inflateRaw(at9.join()), input);
    }

    // Matches reach back within a block: a random chunk repeated in one
    // block costs its size once. Blocks share no history (which is what
    // lets each be proved on its own), so repeated once per block it costs
    // its size once per block.
    void matchesReachBackWithinABlockOnly_data()
    {
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<double>("mostChunks"); // output at most this many chunk sizes
        QTest::addColumn<double>("leastChunks");
        QTest::newRow("all in one block") << 16 * 16384 << 1.5 << 0.9;
        QTest::newRow("one chunk per block") << 16384 << 17.0 << 15.0;
    }
    void matchesReachBackWithinABlockOnly()
    {
        QFETCH(int, blockSize);
        QFETCH(double, mostChunks);
        QFETCH(double, leastChunks);
        const QByteArray chunk = EngineSupport::randomBytes(16384, 21);
        const QByteArray input = chunk.repeated(16);
        TParallelDeflate stream(memoryInput(input), std::uint64_t(input.size()), options(4, std::size_t(blockSize)));
        const Drained out = drain(stream);
        QVERIFY(out.ok);
        const double chunks = double(out.bytes.size()) / double(chunk.size());
        QVERIFY2(chunks <= mostChunks && chunks >= leastChunks, qPrintable(QString::number(chunks)));
        QCOMPARE(*EngineSupport::inflateRaw(out.bytes), input);
    }

    // Each piece ends its last deflate block at any bit and is joined to the
    // next with the final bit cleared and an empty stored block: many small
    // blocks of every kind of data put that end at every bit of a byte, and
    // behind stored blocks (random data) and tiny ones (zeros).
    void piecesJoinIntoOneStream_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<QByteArray>("password");
        const QByteArray mixed = EngineSupport::mailBytes(90000, 31) + EngineSupport::randomBytes(50000, 32)
            + QByteArray(40000, '\0') + EngineSupport::mailBytes(70000, 33);
        for (const QByteArray& password : { QByteArray(), QByteArray("pw") }) {
            const char* enc = password.isEmpty() ? "plain" : "encrypted";
            QTest::addRow("%s mail, 1000-byte blocks", enc) << EngineSupport::mailBytes(300000, 34) << 1000 << password;
            QTest::addRow("%s random, 4 KiB blocks", enc) << EngineSupport::randomBytes(200000, 35) << 4096 << password;
            QTest::addRow("%s zeros, 3000-byte blocks", enc) << QByteArray(100000, '\0') << 3000 << password;
            QTest::addRow("%s mixed, 7777-byte blocks", enc) << mixed << 7777 << password;
            QTest::addRow("%s mail, blocks of many deflate blocks", enc)
                << EngineSupport::mailBytes(3 << 20, 36) << (1 << 20) << password;
        }
    }
    void piecesJoinIntoOneStream()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, blockSize);
        QFETCH(QByteArray, password);
        const std::optional<QByteArray> pw = password.isEmpty() ? std::nullopt : std::optional<QByteArray>(password);
        auto o = options(3, std::size_t(blockSize));
        o.password = pw;
        TParallelDeflate stream(memoryInput(input), std::uint64_t(input.size()), o);
        // pull() hands over one piece at a time.
        QList<QByteArray> pieces;
        while (handedOver(stream.pull([&](const std::uint8_t* data, std::size_t len) {
            pieces.append(QByteArray(reinterpret_cast<const char*>(data), qsizetype(len)));
        }))) { }
        QVERIFY2(stream.finished(), qPrintable(stream.status().reason()));
        const qsizetype expectedPieces = (input.size() + blockSize - 1) / blockSize;
        QCOMPARE(pieces.size(), expectedPieces);
        const QByteArray joined = pieces.join();
        const auto raw = unwrap(joined, pw, stream.crc());
        QVERIFY(raw);
        const auto inflated = EngineSupport::inflateRaw(*raw);
        QVERIFY(inflated);
        QVERIFY(*inflated == input);
        if (pw)
            return;
        // Every piece but the last ends as a sync flush does.
        for (qsizetype i = 0; i + 1 < pieces.size(); ++i)
            QVERIFY2(pieces[i].endsWith(QByteArray("\x00\x00\xff\xff", 4)), qPrintable(QString::number(i)));
    }

    // The reader never runs more than the blocks in flight ahead of the
    // consumer, whatever the input's size.
    void readerStaysWithinTheBlocksInFlight()
    {
        const std::size_t block = 16384;
        const QByteArray input = EngineSupport::mailBytes(8 << 20, 13);
        auto o = options(2, block);
        o.blocksPerWorker = 2; // 4 blocks in flight
        std::atomic<std::uint64_t> worstAhead { 0 };
        TParallelDeflate* self = nullptr;
        auto inner = memoryInput(input, block);
        Input watched = [&](std::uint64_t offset) -> Result<Reader> {
            Result<Reader> opened = inner(offset);
            if (!opened)
                return opened;
            Reader r = *opened;
            auto readSoFar = std::make_shared<std::uint64_t>(0);
            return Reader([&, r, readSoFar](char* buf, std::size_t len) {
                const Result<std::size_t> n = r(buf, len);
                *readSoFar += n ? std::uint64_t(*n) : 0;
                const std::uint64_t delivered = self->inputDelivered();
                const std::uint64_t ahead = *readSoFar > delivered ? *readSoFar - delivered : 0;
                if (ahead > worstAhead)
                    worstAhead = ahead;
                return n;
            });
        };
        TParallelDeflate stream(watched, std::uint64_t(input.size()), o);
        self = &stream;
        QVERIFY(drain(stream, 100).ok);
        QVERIFY2(worstAhead <= 4 * block, qPrintable(QString::number(worstAhead.load())));
    }

    // An input that ends before its announced size, or goes on past it,
    // fails the run; so does a read error, with the reader's own words.
    void misbehavingInputFailsTheRun_data()
    {
        QTest::addColumn<int>("announced");
        QTest::addColumn<int>("actual");
        QTest::addColumn<int>("errorAt"); // -1: no read error
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("message");
        const QString changed = QStringLiteral("Inbox.dbx changed size while it was being saved.");
        const QString ioError = QStringLiteral("Input/output error: Inbox.dbx");
        for (bool enc : { false, true }) {
            const char* e = enc ? "encrypted" : "plain";
            QTest::addRow("%s shorter", e) << 400000 << 300000 << -1 << enc << changed;
            QTest::addRow("%s shorter, empty", e) << 10 << 0 << -1 << enc << changed;
            QTest::addRow("%s longer by a block", e) << 300000 << 300000 + 65536 << -1 << enc << changed;
            QTest::addRow("%s longer by a byte", e) << 300000 << 300001 << -1 << enc << changed;
            QTest::addRow("%s longer, announced empty", e) << 0 << 5 << -1 << enc << changed;
            QTest::addRow("%s read error", e) << 300000 << 300000 << 200000 << enc << ioError;
        }
    }

    void misbehavingInputFailsTheRun()
    {
        QFETCH(int, announced);
        QFETCH(int, actual);
        QFETCH(int, errorAt);
        QFETCH(bool, encrypted);
        QFETCH(QString, message);
        const QByteArray data = EngineSupport::mailBytes(actual, 17);
        auto inner = memoryInput(data);
        Input input = inner;
        if (errorAt >= 0) {
            input = [inner, errorAt](std::uint64_t offset) -> Result<Reader> {
                Result<Reader> opened = inner(offset);
                if (!opened)
                    return opened;
                Reader r = *opened;
                auto pos = std::make_shared<std::uint64_t>(offset);
                return Reader([r, pos, errorAt](char* buf, std::size_t len) -> Result<std::size_t> {
                    if (*pos >= std::uint64_t(errorAt))
                        return Failure(QStringLiteral("Input/output error: Inbox.dbx"));
                    const Result<std::size_t> n = r(buf, len);
                    *pos += n ? std::uint64_t(*n) : 0;
                    return n;
                });
            };
        }
        auto o = options(4, 32768);
        if (encrypted)
            o.password = QByteArray("pw");
        TParallelDeflate stream(input, std::uint64_t(announced), o);
        QVERIFY(!drain(stream).ok);
        QVERIFY(stream.failed());
        QVERIFY(!stream.finished());
        QVERIFY(!stream.cancelled());
        QCOMPARE(stream.status().reason(), message);
    }

    // An encrypted run reads its input twice; input that changes between the
    // passes (same size) fails it, for its header would not fit the data.
    void inputChangedBetweenPassesFailsTheRun()
    {
        const QByteArray first = EngineSupport::mailBytes(500000, 1);
        QByteArray second = first;
        second[250000] = char(second[250000] ^ 0x20);
        auto opened = std::make_shared<std::atomic<int>>(0);
        auto a = memoryInput(first);
        auto b = memoryInput(second);
        auto o = options(4, 65536);
        o.password = QByteArray("pw");
        const unsigned checkReaders = 1; // 500000 bytes: one range of the CRC pass
        TParallelDeflate stream(
            [&](std::uint64_t offset) { return (*opened)++ < int(checkReaders) ? a(offset) : b(offset); },
            std::uint64_t(first.size()), o);
        QVERIFY(!drain(stream).ok);
        QCOMPARE(stream.status().reason(), QStringLiteral("Inbox.dbx changed while it was being saved."));
    }

    // The CRC pass of an encrypted run does not hold the blocks up: the
    // workers compress while it reads. Here the pass's second range will not
    // read until a block has been compressed; were the blocks to wait for
    // the pass, that range would wait in vain (five seconds, then on).
    void blocksAreCompressedDuringTheCrcPass()
    {
        const QByteArray input = EngineSupport::mailBytes(4 << 20, 31);
        auto o = options(4, 65536); // two ranges of the CRC pass, 2 MiB each
        o.password = QByteArray("pw");
        std::mutex mutex;
        std::condition_variable compressed;
        bool aBlockWasCompressed = false;
        bool waitedInVain = false;
        o.tamper = [&](std::uint64_t, UninitialisedBytes&) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                aBlockWasCompressed = true;
            }
            compressed.notify_all();
        };
        const Input inner = memoryInput(input);
        const Input heldBack = [&](std::uint64_t offset) -> Result<Reader> {
            Result<Reader> opened = inner(offset);
            if (!opened || offset == 0)
                return opened; // the blocks' reader, and the pass's first range
            auto first = std::make_shared<bool>(true);
            return Reader([&, r = *opened, first](char* buf, std::size_t len) {
                if (*first) {
                    *first = false;
                    std::unique_lock<std::mutex> lock(mutex);
                    if (!compressed.wait_for(lock, std::chrono::seconds(5), [&] { return aBlockWasCompressed; }))
                        waitedInVain = true;
                }
                return r(buf, len);
            });
        };
        TParallelDeflate stream(heldBack, std::uint64_t(input.size()), o);
        QVERIFY(drain(stream).ok);
        QVERIFY(!waitedInVain);
    }

    // The check inflates every block as it is made: a damaged block, or one
    // that would not join the next (cut short, a byte too many), fails the
    // run before its bytes are handed over.
    void checkCatchesADamagedBlock_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("flipped bit") << 0;
        QTest::newRow("cut short") << 1;
        QTest::newRow("trailing byte") << 2;
    }

    void checkCatchesADamagedBlock()
    {
        QFETCH(int, damage);
        const QByteArray input = EngineSupport::mailBytes(600000, 23);
        auto o = options(4, 65536);
        o.tamper = [damage](std::uint64_t block, UninitialisedBytes& out) {
            if (block != 3)
                return;
            if (damage == 0)
                out[out.size() / 2] ^= 0x10;
            else if (damage == 1)
                out.pop_back();
            else
                out.push_back(0);
        };
        TParallelDeflate stream(memoryInput(input), std::uint64_t(input.size()), o);
        const Drained out = drain(stream);
        QVERIFY(!out.ok);
        QVERIFY2(stream.status().reason().startsWith(QStringLiteral("The check of the compressed data failed")),
            qPrintable(stream.status().reason()));
        // Nothing of the damaged block was handed over.
        QVERIFY(stream.inputDelivered() <= 3 * 65536);
    }

    // The cipher's keys are jumped over each block and the blocks encrypted
    // side by side; the encryption ends each block on the keys the jumps
    // gave for the next. A wrong jump of any of the three keys fails the run
    // before the block is handed over, never giving a stream no reader can
    // decrypt.
    void encryptionCheckCatchesAWrongJump_data()
    {
        QTest::addColumn<unsigned>("key");
        QTest::newRow("key 0") << 0u;
        QTest::newRow("key 1") << 1u;
        QTest::newRow("key 2") << 2u;
    }
    void encryptionCheckCatchesAWrongJump()
    {
        QFETCH(unsigned, key);
        const QByteArray input = EngineSupport::mailBytes(600000, 24);
        auto o = options(4, 65536);
        o.password = QByteArray("pw");
        o.tamperKeyRun = [key](std::uint64_t block, unsigned which, std::uint32_t& run) {
            if (block == 3 && which == key)
                run ^= 0x100;
        };
        TParallelDeflate stream(memoryInput(input), std::uint64_t(input.size()), o);
        const Drained out = drain(stream);
        QVERIFY(!out.ok);
        QCOMPARE(stream.status().reason(), QStringLiteral("The encryption failed its check."));
        QVERIFY(stream.inputDelivered() <= 3 * 65536);
    }

    // cancel() from the progress callback (the consumer's own thread) ends
    // the run at once, in the CRC pass as well as in the compression.
    void cancelFromProgressEndsTheRun_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<int>("cancelAfterCalls");
        QTest::newRow("plain, after the first block") << false << 1;
        QTest::newRow("encrypted, in the CRC pass") << true << 1;
    }

    void cancelFromProgressEndsTheRun()
    {
        QFETCH(bool, encrypted);
        QFETCH(int, cancelAfterCalls);
        const QByteArray input = EngineSupport::mailBytes(4 << 20, 29);
        auto o = options(4, 32768);
        if (encrypted)
            o.password = QByteArray("pw");
        TParallelDeflate* self = nullptr;
        int calls = 0;
        o.progress = [&](std::uint64_t) {
            if (++calls == cancelAfterCalls)
                self->cancel();
        };
        TParallelDeflate stream(memoryInput(input), std::uint64_t(input.size()), o);
        self = &stream;
        QVERIFY(!drain(stream).ok);
        QVERIFY(stream.cancelled());
        QCOMPARE(stream.status().reason(), QStringLiteral("cancelled"));
        QCOMPARE(calls, cancelAfterCalls);
        QVERIFY(stream.inputDelivered() < std::uint64_t(input.size()));
    }

    // cancel() from another thread wakes a consumer that waits for output
    // while the reader is stuck; the destructor then joins every thread.
    void cancelWakesAWaitingConsumer()
    {
        std::binary_semaphore entered(0), release(0);
        Input stuck = [&](std::uint64_t) -> Result<Reader> {
            return Reader([&](char*, std::size_t) -> Result<std::size_t> {
                entered.release();
                release.acquire();
                return std::size_t(0);
            });
        };
        auto stream = std::make_unique<TParallelDeflate>(stuck, 1000, options(2, 4096));
        std::thread canceller([&] {
            entered.acquire();
            stream->cancel();
        });
        char buf[100];
        QVERIFY(!stream->read(buf, sizeof buf).ok());
        QVERIFY(stream->cancelled());
        canceller.join();
        release.release();
        stream.reset();
    }

    // onStart comes first, once, on the consumer's thread. A callback that
    // throws ends the run; the exception is kept for the consumer's caller
    // instead of passing through read() (libzip's C frames, in the engine).
    void throwingCallbackIsKeptNotPassedOn_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<bool>("inOnStart");
        QTest::newRow("progress of the compression") << false << false;
        QTest::newRow("progress of the CRC pass") << true << false;
        QTest::newRow("onStart") << false << true;
    }

    void throwingCallbackIsKeptNotPassedOn()
    {
        QFETCH(bool, encrypted);
        QFETCH(bool, inOnStart);
        const QByteArray input = EngineSupport::mailBytes(3 << 20, 37);
        auto o = options(4, 32768);
        if (encrypted)
            o.password = QByteArray("pw");
        int starts = 0;
        int progressBeforeStart = 0;
        o.onStart = [&] {
            ++starts;
            QVERIFY(std::this_thread::get_id() == mainThread);
            if (inOnStart)
                throw std::runtime_error("window closed");
        };
        o.progress = [&](std::uint64_t) {
            progressBeforeStart += starts == 0;
            throw std::runtime_error("window closed");
        };
        TParallelDeflate stream(memoryInput(input), std::uint64_t(input.size()), o);
        char buf[4096];
        Result<std::size_t> n = std::size_t(0);
        do
            n = stream.read(buf, sizeof buf);
        while (n && *n > 0);
        QVERIFY(!n.ok());
        QCOMPARE(starts, 1);
        QCOMPARE(progressBeforeStart, 0);
        QVERIFY(stream.cancelled());
        QVERIFY(stream.parkedException());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, std::rethrow_exception(stream.parkedException()));
    }

    void missingFileIsReportedWithItsPath()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("gone.dbx"));
        TParallelDeflate stream(TParallelDeflate::FileInput(path), 10, options(2, 4096));
        QVERIFY(!drain(stream).ok);
        QCOMPARE(
            stream.status().reason(), QStringLiteral("No such file or directory: ") + QDir::toNativeSeparators(path));
    }
};

NK_CORE_TEST_MAIN(TestParallelDeflate)
#include "tst_parallel_deflate.moc"
