#pragma once
// While it lives, the calling thread (and every thread it starts) may run on
// the first `count` processors of its affinity mask only, as under
// `taskset -c 0,1`. Linux only; ok() is false elsewhere.

#ifdef __linux__
#include <sched.h>
#endif

class AffinityNarrowed {
public:
    explicit AffinityNarrowed(int count)
    {
#ifdef __linux__
        CPU_ZERO(&m_saved);
        if (::sched_getaffinity(0, sizeof m_saved, &m_saved) != 0)
            return;
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (int cpu = 0; cpu < CPU_SETSIZE && m_count < count; ++cpu) {
            if (CPU_ISSET(cpu, &m_saved)) {
                CPU_SET(cpu, &narrow);
                ++m_count;
            }
        }
        m_ok = ::sched_setaffinity(0, sizeof narrow, &narrow) == 0;
#else
        (void)count;
#endif
    }
    ~AffinityNarrowed()
    {
#ifdef __linux__
        if (m_ok)
            ::sched_setaffinity(0, sizeof m_saved, &m_saved);
#endif
    }
    bool ok() const
    {
        return m_ok;
    }
    // The processors in the narrowed mask (fewer than asked on a smaller machine).
    unsigned count() const
    {
        return unsigned(m_count);
    }

    AffinityNarrowed(const AffinityNarrowed&) = delete;
    AffinityNarrowed& operator=(const AffinityNarrowed&) = delete;

private:
#ifdef __linux__
    cpu_set_t m_saved;
#endif
    bool m_ok = false;
    int m_count = 0;
};
