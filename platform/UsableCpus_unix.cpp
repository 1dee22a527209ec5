#include "platform/UsableCpus.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace Platform {
namespace {

QString readSmall(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.read(4096)).trimmed();
}

// Whole processors for `quota` microseconds of every `period`.
std::optional<unsigned> fromQuota(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
        return std::nullopt;
    return unsigned(std::max<long long>(1, (quota + period - 1) / period));
}

// "max 100000" (no limit) or "200000 100000".
std::optional<unsigned> fromCpuMax(const QString& text)
{
    const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.first() == QLatin1String("max"))
        return std::nullopt;
    bool okQuota = false, okPeriod = true;
    const long long quota = parts.first().toLongLong(&okQuota);
    const long long period = parts.size() > 1 ? parts.at(1).toLongLong(&okPeriod) : 100000;
    if (!okQuota || !okPeriod)
        return std::nullopt;
    return fromQuota(quota, period);
}

std::optional<unsigned> stricter(std::optional<unsigned> a, std::optional<unsigned> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// The group's own folder and each one above it, up to `mount`.
template <typename F> std::optional<unsigned> walkUp(const QString& mount, QString group, F&& limitOf)
{
    std::optional<unsigned> limit;
    for (;;) {
        while (group.endsWith(u'/'))
            group.chop(1);
        limit = stricter(limit, limitOf(mount + group));
        if (group.isEmpty())
            break;
        group.truncate(std::max<qsizetype>(0, group.lastIndexOf(u'/')));
    }
    return limit;
}

} // namespace

std::optional<unsigned> CgroupCpuLimit(const QString& procSelfCgroup, const QString& cgroupRoot)
{
    std::optional<unsigned> limit;
    // Lines "ID:CONTROLLERS:PATH": "0::/path" is the v2 group; on v1 the
    // line whose controllers include "cpu" names the cpu group.
    for (const QString& line : procSelfCgroup.split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype first = line.indexOf(u':');
        const qsizetype second = first < 0 ? -1 : line.indexOf(u':', first + 1);
        if (second < 0)
            continue;
        const QString controllers = line.mid(first + 1, second - first - 1);
        const QString group = line.mid(second + 1).trimmed();
        if (!group.startsWith(u'/') || group.contains(QLatin1String("/../")) || group.endsWith(QLatin1String("/..")))
            continue;
        if (controllers.isEmpty()) {
            limit = stricter(limit, walkUp(cgroupRoot, group, [](const QString& dir) {
                return fromCpuMax(readSmall(dir + QStringLiteral("/cpu.max")));
            }));
        } else if (controllers.split(u',').contains(QLatin1String("cpu"))) {
            // The v1 hierarchy is mounted under the names of its controllers.
            for (const QString& mount : { QStringLiteral("/cpu,cpuacct"), QStringLiteral("/cpuacct,cpu"),
                     QStringLiteral("/cpu"), QStringLiteral("/") + controllers }) {
                if (!QDir(cgroupRoot + mount).exists())
                    continue;
                limit = stricter(limit, walkUp(cgroupRoot + mount, group, [](const QString& dir) {
                    bool okQuota = false, okPeriod = false;
                    const long long quota = readSmall(dir + QStringLiteral("/cpu.cfs_quota_us")).toLongLong(&okQuota);
                    const long long period
                        = readSmall(dir + QStringLiteral("/cpu.cfs_period_us")).toLongLong(&okPeriod);
                    return okQuota && okPeriod ? fromQuota(quota, period) : std::nullopt;
                }));
                break;
            }
        }
    }
    return limit;
}

unsigned UsableCpuCount()
{
    unsigned count = 0;
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        count = unsigned(CPU_COUNT(&set));
    // A machine with more processors than a cpu_set_t holds: ask with room.
    if (count == 0) {
        const int max = 8192;
        cpu_set_t* big = CPU_ALLOC(max);
        if (big) {
            const std::size_t size = CPU_ALLOC_SIZE(max);
            CPU_ZERO_S(size, big);
            if (::sched_getaffinity(0, size, big) == 0)
                count = unsigned(CPU_COUNT_S(size, big));
            CPU_FREE(big);
        }
    }
#endif
    if (count == 0)
        count = std::thread::hardware_concurrency();
    count = std::max(1u, count);
#ifdef __linux__
    const QString cgroup = readSmall(QStringLiteral("/proc/self/cgroup"));
    if (const auto limit = CgroupCpuLimit(cgroup, QStringLiteral("/sys/fs/cgroup")))
        count = std::min(count, *limit);
#endif
    return std::max(1u, count);
}

} // namespace Platform
