// The save's pool of workers and the restore's pipeline start no more
// threads than the processors the process may use: under a 2-processor
// affinity mask (as `taskset -c 0,1` sets it) they are counted while they run.
#include "core/archive/InflatePipeline.h"
#include "core/archive/ParallelDeflate.h"
#include "platform/UsableCpus.h"
#include "support/AffinityNarrowed.h"
#include "support/CoreTestMain.h"
#include "support/EngineSupport.h"

#include <QDir>

#include <cstring>
#include <mutex>
#include <set>

namespace {

// The threads of this process now.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

TParallelDeflate::Input memoryInput(const QByteArray& data)
{
    auto shared = std::make_shared<const QByteArray>(data);
    return [shared](std::uint64_t offset) -> Result<TParallelDeflate::Reader> {
        auto pos = std::make_shared<std::uint64_t>(offset);
        return TParallelDeflate::Reader([shared, pos](char* buf, std::size_t len) -> Result<std::size_t> {
            const std::uint64_t size = std::uint64_t(shared->size());
            const std::size_t n = std::size_t(std::min<std::uint64_t>(len, size - std::min(*pos, size)));
            std::memcpy(buf, shared->constData() + *pos, n);
            *pos += n;
            return n;
        });
    };
}

struct SaveCount {
    unsigned workers = 0; // as the stream says
    std::size_t workerThreads = 0; // distinct threads that compressed a block
    int mostThreads = 0; // above the threads before the run
    bool ok = false;
};

SaveCount countSave(const QByteArray& input, bool encrypted)
{
    SaveCount c;
    std::mutex mutex;
    std::set<std::thread::id> compressors;
    TParallelDeflate::Options o; // workers 0: as many as the process may use
    o.blockSize = 64 * 1024;
    if (encrypted)
        o.password = QByteArray("pw");
    o.tamper = [&](std::uint64_t, UninitialisedBytes&) {
        std::lock_guard<std::mutex> lock(mutex);
        compressors.insert(std::this_thread::get_id());
    };
    const int before = threadCount();
    o.progress = [&](std::uint64_t) { c.mostThreads = std::max(c.mostThreads, threadCount() - before); };
    TParallelDeflate stream(memoryInput(input), std::uint64_t(input.size()), o);
    c.workers = stream.workers();
    std::vector<char> buf(1 << 16);
    Result<std::size_t> n = std::size_t(0);
    QByteArray out;
    for (;;) {
        n = stream.read(buf.data(), buf.size());
        if (!n || *n == 0)
            break;
        out.append(buf.data(), qsizetype(*n));
    }
    c.ok = n && *n == 0 && stream.finished() && stream.crc() == EngineSupport::crcOf(input);
    c.workerThreads = compressors.size();
    return c;
}

struct RestoreCount {
    int mostThreads = 0;
    bool ok = false;
};

RestoreCount countRestore(const QByteArray& input)
{
    RestoreCount c;
    const QByteArray raw = EngineSupport::deflateRaw(input);
    TInflatePipeline::Entry entry;
    entry.method = 8;
    entry.rawSize = std::uint64_t(raw.size());
    entry.size = std::uint64_t(input.size());
    entry.crc = EngineSupport::crcOf(input);
    auto pos = std::make_shared<qsizetype>(0);
    const TInflatePipeline::Reader reader = [raw, pos](char* buf, std::size_t len) -> Result<std::size_t> {
        const qsizetype n = std::min<qsizetype>(qsizetype(len), raw.size() - *pos);
        std::memcpy(buf, raw.constData() + *pos, std::size_t(n));
        *pos += n;
        return std::size_t(n);
    };
    QByteArray out;
    const int before = threadCount();
    const auto result = TInflatePipeline::Run(
        entry, QByteArray(), reader,
        [&](const std::uint8_t* data, std::size_t len) {
            out.append(reinterpret_cast<const char*>(data), qsizetype(len));
            return ::Status();
        },
        [&](std::uint64_t) {
            c.mostThreads = std::max(c.mostThreads, threadCount() - before);
            return true;
        });
    c.ok = result.ok() && out == input;
    return c;
}

} // namespace

class TestWorkerCounts : public QObject {
    Q_OBJECT

    const QByteArray m_mail = EngineSupport::mailBytes(24 << 20, 3);

private Q_SLOTS:
    void savePoolFitsTheAffinityMask_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("plain") << false;
        QTest::newRow("encrypted") << true;
    }
    void savePoolFitsTheAffinityMask()
    {
        QFETCH(bool, encrypted);
        const QByteArray input = m_mail.left(6 << 20);
        AffinityNarrowed narrowed(2);
        QVERIFY(narrowed.ok());
        const unsigned usable = Platform::UsableCpuCount();
        QVERIFY(usable <= narrowed.count());

        const SaveCount c = countSave(input, encrypted);
        QVERIFY(c.ok);
        QCOMPARE(c.workers, usable);
        QVERIFY2(c.workerThreads <= usable, qPrintable(QString::number(c.workerThreads)));
        // The workers, the reader and (encrypted) the cipher's jumps and
        // runs and, beside the first blocks, the CRC pass on half as many
        // threads as workers.
        const int cipher = 3 + 3 * int(TParallelDeflate::CipherThreads(usable));
        const int allowed = int(usable) + 1 + (encrypted ? cipher + int(std::max(1u, usable / 2)) : 0);
        QVERIFY2(c.mostThreads <= allowed, qPrintable(QStringLiteral("%1 threads").arg(c.mostThreads)));
    }

    // Without a narrower mask the pool is as large as the process may use.
    void savePoolUsesWhatThereIs()
    {
        const SaveCount c = countSave(m_mail.left(2 << 20), false);
        QVERIFY(c.ok);
        QCOMPARE(c.workers, std::min(Platform::UsableCpuCount(), 32u));
    }

    // Reader, inflate and writer, the writer taking the CRC as well: no
    // thread of its own for the CRC with two processors.
    void restorePipelineFitsTheAffinityMask()
    {
        AffinityNarrowed narrowed(2);
        QVERIFY(narrowed.ok());
        // Random bytes deflate to as many: the raw data outlasts the reader's
        // chunks in flight, so every stage runs until near the end.
        const RestoreCount c = countRestore(EngineSupport::randomBytes(12 << 20, 5) + m_mail.left(4 << 20));
        QVERIFY(c.ok);
        QVERIFY2(c.mostThreads <= 3, qPrintable(QStringLiteral("%1 threads").arg(c.mostThreads)));
    }
};

NK_CORE_TEST_MAIN(TestWorkerCounts)
#include "tst_worker_counts.moc"
