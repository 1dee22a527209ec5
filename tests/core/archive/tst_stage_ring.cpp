// The pipelines' bounded ring on its own: items reach every stage in order
// and with what the stage before wrote, no slot is filled again before every
// last stage has passed it, a parallel stage's items come out in order
// however its threads finish them, and a stop or an end releases every
// waiting thread.
#include "core/archive/StageRing.h"
#include "support/CoreTestMain.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

// What stage `stage` makes of item `item`: each stage adds its own mark.
std::uint64_t mark(std::uint64_t item, unsigned stage)
{
    return item * 1000 + stage;
}

// A short, uneven pause, so that threads overtake one another.
void jitter(std::mt19937& random)
{
    const int spin = int(random() % 200);
    if (spin < 20)
        std::this_thread::sleep_for(std::chrono::microseconds(spin));
    else if (spin < 100)
        std::this_thread::yield();
}

// Notes what went wrong on any thread; the test looks at it after joining.
struct Faults {
    std::mutex mutex;
    QStringList seen;
    void add(const QString& fault)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (seen.size() < 10)
            seen << fault;
    }
};

} // namespace

class TestStageRing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Filler -> a stage of `workers` threads (parallel) or one (in order)
    // -> an in-order stage -> (with `branch`) a second in-order stage beside
    // it, following the same stage. Each slot holds one value per stage.
    void itemsPassInOrderWithinTheBound_data()
    {
        QTest::addColumn<int>("slotCount");
        QTest::addColumn<int>("workers"); // 0: the middle stage is in order
        QTest::addColumn<bool>("branch");
        QTest::addColumn<int>("items");
        QTest::newRow("one slot, in order") << 1 << 0 << false << 200;
        QTest::newRow("two slots, in order") << 2 << 0 << false << 500;
        QTest::newRow("two slots, four workers") << 2 << 4 << false << 500;
        QTest::newRow("five slots, four workers") << 5 << 4 << false << 2000;
        QTest::newRow("eight slots, three workers, two branches") << 8 << 3 << true << 2000;
        QTest::newRow("three slots, in order, two branches") << 3 << 0 << true << 1000;
        QTest::newRow("more workers than slots") << 2 << 6 << false << 1000;
    }

    void itemsPassInOrderWithinTheBound()
    {
        QFETCH(int, slotCount);
        QFETCH(int, workers);
        QFETCH(bool, branch);
        QFETCH(int, items);
        std::vector<StageRing::Stage> stages { {}, { 0, workers > 0 }, { 1, false } };
        if (branch)
            stages.push_back({ 1, false });
        const unsigned last = unsigned(stages.size()) - 1;
        StageRing ring(std::size_t(slotCount), stages);
        ring.end(std::uint64_t(items));

        struct Slot {
            std::uint64_t value[4] = {};
            std::uint64_t readBy[4] = {}; // item + 1 that each last stage read
        };
        std::vector<Slot> slotsOf(ring.capacity());
        Faults faults;

        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            std::mt19937 random(1);
            for (std::uint64_t i = 0;; ++i) {
                if (!ring.wait(0, i)) {
                    if (i != std::uint64_t(items))
                        faults.add(QStringLiteral("the filler stopped at %1").arg(i));
                    return;
                }
                Slot& slot = slotsOf[ring.slot(i)];
                // Every last stage has read the item that held this slot.
                if (i >= ring.capacity()) {
                    for (unsigned s = 2; s <= last; ++s)
                        if (slot.readBy[s] != i - ring.capacity() + 1)
                            faults.add(
                                QStringLiteral("item %1 filled over an item stage %2 had not read").arg(i).arg(s));
                }
                slot.value[0] = mark(i, 0);
                jitter(random);
                ring.pass(0, i);
            }
        });
        const auto middle = [&](unsigned seed) {
            std::mt19937 random(seed);
            if (workers > 0) {
                while (const std::optional<std::uint64_t> item = ring.claim(1)) {
                    Slot& slot = slotsOf[ring.slot(*item)];
                    if (slot.value[0] != mark(*item, 0))
                        faults.add(QStringLiteral("the workers saw item %1 before it was filled").arg(*item));
                    jitter(random);
                    slot.value[1] = mark(*item, 1);
                    ring.finish(1, *item);
                }
                return;
            }
            for (std::uint64_t i = 0; ring.wait(1, i); ++i) {
                Slot& slot = slotsOf[ring.slot(i)];
                if (slot.value[0] != mark(i, 0))
                    faults.add(QStringLiteral("stage 1 saw item %1 before it was filled").arg(i));
                jitter(random);
                slot.value[1] = mark(i, 1);
                ring.pass(1, i);
            }
        };
        for (int w = 0; w < std::max(1, workers); ++w)
            threads.emplace_back(middle, unsigned(100 + w));
        std::vector<std::uint64_t> reached(stages.size(), 0);
        for (unsigned s = 2; s <= last; ++s) {
            threads.emplace_back([&, s] {
                std::mt19937 random(s);
                std::uint64_t i = 0;
                for (; ring.wait(s, i); ++i) {
                    Slot& slot = slotsOf[ring.slot(i)];
                    if (slot.value[1] != mark(i, 1))
                        faults.add(QStringLiteral("stage %1 saw item %2 before stage 1 was done").arg(s).arg(i));
                    jitter(random);
                    slot.readBy[s] = i + 1;
                    ring.pass(s, i);
                }
                reached[s] = i;
            });
        }
        for (std::thread& t : threads)
            t.join();

        QVERIFY2(faults.seen.isEmpty(), qPrintable(faults.seen.join(u'\n')));
        for (unsigned s = 0; s <= last; ++s)
            QCOMPARE(ring.passed(s), std::uint64_t(items));
        for (unsigned s = 2; s <= last; ++s)
            QCOMPARE(reached[s], std::uint64_t(items));
        QVERIFY(!ring.stopped());
    }

    // The count of items is known only when the filler runs out: the stages
    // behind it stop at that count, and a parallel stage finds nothing more
    // to claim.
    void endKnownLate()
    {
        StageRing ring(3, { {}, { 0, true }, { 1, false } });
        std::atomic<std::uint64_t> last { 0 };
        std::atomic<bool> fillerHeld { false };
        std::thread filler([&] {
            for (std::uint64_t i = 0; i < 7; ++i) {
                if (!ring.wait(0, i)) {
                    fillerHeld = true;
                    return;
                }
                ring.pass(0, i);
            }
            ring.end(7);
        });
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w)
            workers.emplace_back([&] {
                while (const std::optional<std::uint64_t> item = ring.claim(1))
                    ring.finish(1, *item);
            });
        std::thread consumer([&] {
            std::uint64_t i = 0;
            while (ring.wait(2, i))
                ring.pass(2, i++);
            last = i;
        });
        filler.join();
        for (std::thread& t : workers)
            t.join();
        consumer.join();
        QVERIFY(!fillerHeld);
        QCOMPARE(last.load(), std::uint64_t(7));
        QCOMPARE(ring.passed(2), std::uint64_t(7));
        QVERIFY(!ring.wait(0, 7)); // nothing after the end, without waiting
    }

    // A stage that fails stops the ring: the filler waiting for a free slot,
    // the workers waiting for an item and the stage waiting behind them all
    // return, and every later wait returns false at once.
    void stopReleasesEveryWaiter_data()
    {
        QTest::addColumn<int>("failAt"); // the item at which the last stage fails
        QTest::newRow("at the first item") << 0;
        QTest::newRow("with the ring full") << 40;
    }

    void stopReleasesEveryWaiter()
    {
        QFETCH(int, failAt);
        StageRing ring(4, { {}, { 0, true }, { 1, false } });
        ring.end(1000);
        std::atomic<std::uint64_t> filled { 0 };
        std::atomic<std::uint64_t> consumed { 0 };
        std::thread filler([&] {
            for (std::uint64_t i = 0; ring.wait(0, i); ++i) {
                ring.pass(0, i);
                filled = i + 1;
            }
        });
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w)
            workers.emplace_back([&] {
                while (const std::optional<std::uint64_t> item = ring.claim(1))
                    ring.finish(1, *item);
            });
        std::thread consumer([&] {
            for (std::uint64_t i = 0; ring.wait(2, i); ++i) {
                if (i == std::uint64_t(failAt)) {
                    // The filler is held by the bound meanwhile.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    ring.stop();
                    return;
                }
                ring.pass(2, i);
                consumed = i + 1;
            }
        });
        consumer.join();
        filler.join();
        for (std::thread& t : workers)
            t.join();
        QVERIFY(ring.stopped());
        QCOMPARE(consumed.load(), std::uint64_t(failAt));
        // Never more in flight than the ring holds.
        QVERIFY2(filled.load() <= consumed.load() + ring.capacity(), qPrintable(QString::number(filled.load())));
        QVERIFY(!ring.wait(0, filled.load()));
        QVERIFY(!ring.wait(2, consumed.load()));
        QVERIFY(!ring.claim(1));
    }
};

NK_CORE_TEST_MAIN(TestStageRing)
#include "tst_stage_ring.moc"
