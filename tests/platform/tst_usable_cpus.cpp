// How many processors the process may use: the affinity mask, capped by the
// CPU quota of its control group (read from files laid out as the kernel
// lays them out, in a temporary folder).
#include "platform/UsableCpus.h"
#include "support/AffinityNarrowed.h"
#include "support/CoreTestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>

namespace {

// Writes `files` ("relative/path" -> text) below `root`.
void layOut(const QString& root, const QMap<QString, QString>& files)
{
    // The keys are relative paths, so one map can describe a whole tree of control groups.
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = root + u'/' + it.key();
        // mkpath also succeeds when the folder is already there, as for two files of one group.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The line end is added here, so the rows list the bare values.
        f.write(it.value().toLatin1() + '\n');
    }
}

} // namespace

// The cgroup test passes both the membership text and the root folder to CgroupCpuLimit, so its
// result does not depend on the machine's own groups. The affinity test does the opposite: it
// changes the real mask of the running thread and compares UsableCpuCount before, during and
// after.
class TestUsableCpus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cgroupLimit_data()
    {
        QTest::addColumn<QString>("procSelfCgroup");
        QTest::addColumn<QStringList>("files"); // path=text pairs
        QTest::addColumn<int>("expected"); // 0: no limit

        QTest::newRow("v2, no limit anywhere") << "0::/user.slice/app.scope\n"
                                               << QStringList { "cpu.max=max 100000", "user.slice/cpu.max=max 100000",
                                                      "user.slice/app.scope/cpu.max=max 100000" }
                                               << 0;
        QTest::newRow("v2, two processors in the group") << "0::/box\n"
                                                         << QStringList { "box/cpu.max=200000 100000" } << 2;
        // 150000 / 100000 is 1.5 processors, and a started processor counts as a whole one.
        QTest::newRow("v2, one and a half rounds up") << "0::/box\n"
                                                      << QStringList { "box/cpu.max=150000 100000" } << 2;
        // 10000 / 100000 is 0.1, which still has to give 1, since 0 stands for no limit here.
        QTest::newRow("v2, a tenth is still one") << "0::/box\n" << QStringList { "box/cpu.max=10000 100000" } << 1;
        // The parent allows 3 and the group 8; the smallest limit on the way up to the root wins.
        QTest::newRow("v2, a parent is stricter")
            << "0::/outer/inner\n"
            << QStringList { "outer/cpu.max=300000 100000", "outer/inner/cpu.max=800000 100000" } << 3;
        // The periods differ, so each quota has to be divided by its own period before comparing:
        // 300000 / 100000 is 3, 100000 / 50000 is 2.
        QTest::newRow("v2, the group itself is stricter")
            << "0::/outer/inner\n"
            << QStringList { "outer/cpu.max=300000 100000", "outer/inner/cpu.max=100000 50000" } << 2;
        QTest::newRow("v2, group without cpu.max files") << "0::/plain\n" << QStringList {} << 0;
        QTest::newRow("v2, the root group") << "0::/\n" << QStringList { "cpu.max=400000 100000" } << 4;
        // A quota that is neither a number nor "max" is treated as no limit, not as an error.
        QTest::newRow("v2, unreadable text") << "0::/box\n" << QStringList { "box/cpu.max=lots 100000" } << 0;
        // The folder carries the whole controller list, "cpu,cpuacct", as its name. The quota of
        // 250000 over 100000 is 2.5, rounded up to 3.
        QTest::newRow("v1, quota over period") << "12:cpu,cpuacct:/docker/abc\n11:memory:/docker/abc\n"
                                               << QStringList { "cpu,cpuacct/docker/abc/cpu.cfs_quota_us=250000",
                                                      "cpu,cpuacct/docker/abc/cpu.cfs_period_us=100000" }
                                               << 3;
        QTest::newRow("v1, no quota (-1)") << "4:cpu,cpuacct:/docker/abc\n"
                                           << QStringList { "cpu,cpuacct/docker/abc/cpu.cfs_quota_us=-1",
                                                  "cpu,cpuacct/docker/abc/cpu.cfs_period_us=100000" }
                                           << 0;
        QTest::newRow("v1, cpu mounted on its own")
            << "3:cpu:/job\n"
            << QStringList { "cpu/job/cpu.cfs_quota_us=100000", "cpu/job/cpu.cfs_period_us=100000" } << 1;
        // A quota file exists below the memory controller, but only a line that names cpu may lead
        // to one.
        QTest::newRow("v1, other controllers only") << "5:memory:/x\n"
                                                    << QStringList { "memory/x/cpu.cfs_quota_us=100000" } << 0;
        // The root's own file would give 1, so expecting 0 shows that the path is dropped and not
        // shortened to the root.
        QTest::newRow("a path that climbs out is not followed") << "0::/../../etc\n"
                                                                << QStringList { "cpu.max=100000 100000" } << 0;
        // Without a membership line even the root's limit of 1 is not applied.
        QTest::newRow("empty") << "" << QStringList { "cpu.max=100000 100000" } << 0;
    }
    void cgroupLimit()
    {
        QFETCH(QString, procSelfCgroup);
        QFETCH(QStringList, files);
        QFETCH(int, expected);
        QTemporaryDir root;
        QMap<QString, QString> map;
        // Only the first '=' separates path from text; anything after it stays in the value.
        for (const QString& f : files)
            map.insert(f.section(u'=', 0, 0), f.section(u'=', 1));
        layOut(root.path(), map);
        const auto limit = Platform::CgroupCpuLimit(procSelfCgroup, root.path());
        // An absent limit becomes 0, matching the "no limit" rows.
        QCOMPARE(limit.value_or(0), unsigned(expected));
    }

    // Under a narrower affinity mask the count follows it (never above the
    // machine's processors, never below 1).
    void followsTheAffinityMask_data()
    {
        QTest::addColumn<int>("narrowTo");
        QTest::newRow("1 processor") << 1;
        QTest::newRow("2 processors") << 2;
    }
    void followsTheAffinityMask()
    {
#ifdef __linux__
        QFETCH(int, narrowTo);
        // Taken before narrowing: it is the upper bound for the narrowed counts and the value that
        // must return at the end.
        const unsigned before = Platform::UsableCpuCount();
        QVERIFY(before >= 1);
        // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1.
        QVERIFY(before <= std::max(1u, std::thread::hardware_concurrency()));
        {
            // The inner scope ends the narrowing before the last check, because the destructor
            // puts the saved mask back.
            AffinityNarrowed narrowed(narrowTo);
            QVERIFY(narrowed.ok());
            // The smaller of the two is expected because a CPU quota may already hold the count
            // below the mask: with a quota of one processor and a mask of two, the answer stays 1.
            QCOMPARE(Platform::UsableCpuCount(), std::min(narrowed.count(), before));
            // Threads started now inherit the mask.
            unsigned inThread = 0;
            // join() makes sure the thread has stored its count before it is compared.
            std::thread([&] { inThread = Platform::UsableCpuCount(); }).join();
            QCOMPARE(inThread, std::min(narrowed.count(), before));
        }
        // The old count must return, so a value remembered from the narrowed scope would fail
        // here.
        QCOMPARE(Platform::UsableCpuCount(), before);
#else
        QSKIP("The affinity mask is narrowed with sched_setaffinity (Linux).");
#endif
    }
};

NK_CORE_TEST_MAIN(TestUsableCpus)
#include "tst_usable_cpus.moc"
