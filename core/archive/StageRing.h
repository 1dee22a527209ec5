#pragma once
// The bounded ring of a pipeline: a fixed number of slots that items 0, 1,
// 2, ... pass through a fixed chain of stages, and the waits between them.
// The pipeline keeps the slots' contents (item i lives in slot i % capacity());
// the ring only says when a stage may touch an item.
//
// Stage 0 fills the items, in order. Every later stage follows one earlier
// stage: it may take item i once that stage has passed i. Several stages may
// follow the same one (two branches over the same items); the item's slot is
// free again once every stage that no other stage follows has passed it. An
// in-order stage takes its items in order and passes each when done with it
// (one thread). A parallel stage (several threads) claims items in order,
// finishes them in any order, and counts as having passed an item once it
// has finished that item and every one before it: the stages after it still
// see the items in order.
//
// stop() ends the run from any thread: every wait returns at once, false,
// and so does every later one. The pipeline stops the ring on its first
// failure or a cancel, so that no thread waits for a stage that has ended.
//
// Why this is free of data races: every counter lives under the ring's one
// mutex. A stage touches the slot of item i only between a wait that
// returned true for i and its pass (or finish) of i. That wait saw, under the
// mutex, the counter the earlier stage set under the mutex after its own
// work on the slot, so the earlier stage's writes happen before the later
// stage's reads. The filling stage gets the slot of item i only once every
// last stage has passed i - capacity(), by the same rule. A parallel stage's
// claim hands each item to one thread only. So no two threads touch one slot
// without a mutex handover between them.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class StageRing {
public:
    struct Stage {
        // The stage whose passed items this one takes; ignored for stage 0.
        unsigned follows = 0;
        // Several threads, each claim()ing items; otherwise one thread that
        // wait()s for its items in order.
        bool parallel = false;
    };

    // `capacity` items in flight at most (at least 1); `stages[0]` fills them.
    StageRing(std::size_t capacity, std::vector<Stage> stages)
        : m_slots(capacity == 0 ? 1 : capacity)
        , m_stages(std::move(stages))
        , m_passed(m_stages.size(), 0)
        , m_claimed(m_stages.size(), 0)
        , m_finished(m_stages.size())
        , m_leaf(m_stages.size(), true)
    {
        for (std::size_t s = 0; s < m_stages.size(); ++s) {
            m_wake.push_back(std::make_unique<std::condition_variable>());
            if (s > 0)
                m_leaf[m_stages[s].follows] = false;
            if (m_stages[s].parallel)
                m_finished[s].assign(m_slots, false);
        }
    }
    StageRing(const StageRing&) = delete;
    StageRing& operator=(const StageRing&) = delete;

    std::size_t capacity() const { return m_slots; }
    std::size_t slot(std::uint64_t item) const { return std::size_t(item % m_slots); }

    // Waits until in-order stage `stage` may take `item`: for stage 0, until
    // its slot is free; for a later stage, until the stage it follows has
    // passed it. False when the ring was stopped, or when the items ended
    // (end()) before `item`.
    bool wait(unsigned stage, std::uint64_t item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake[stage]->wait(lock, [&] { return m_stopped || item >= m_end || mayTake(stage, item); });
        return !m_stopped && item < m_end;
    }

    // In-order stage `stage` is done with `item` (the next one it took).
    void pass(unsigned stage, std::uint64_t item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_passed[stage] = item + 1;
        wakeAfter(stage);
    }

    // Parallel stage `stage`: the next item it may take, waiting for it; none
    // when the ring was stopped or every item has been claimed.
    std::optional<std::uint64_t> claim(unsigned stage)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake[stage]->wait(
            lock, [&] { return m_stopped || m_claimed[stage] >= m_end || mayTake(stage, m_claimed[stage]); });
        if (m_stopped || m_claimed[stage] >= m_end)
            return std::nullopt;
        const std::uint64_t item = m_claimed[stage]++;
        if (m_claimed[stage] == m_end)
            m_wake[stage]->notify_all(); // the stage's idle threads may leave
        return item;
    }

    // Parallel stage `stage` is done with `item`, which it claimed.
    void finish(unsigned stage, std::uint64_t item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<bool>& finished = m_finished[stage];
        finished[slot(item)] = true;
        const std::uint64_t before = m_passed[stage];
        while (m_passed[stage] < m_claimed[stage] && finished[slot(m_passed[stage])]) {
            finished[slot(m_passed[stage])] = false;
            ++m_passed[stage];
        }
        if (m_passed[stage] != before)
            wakeAfter(stage, m_passed[stage] - before);
    }

    // There are `count` items: a wait for a later one returns false, and a
    // claim finds none once all are claimed.
    void end(std::uint64_t count)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_end = count;
        }
        for (auto& wake : m_wake)
            wake->notify_all();
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        for (auto& wake : m_wake)
            wake->notify_all();
    }

    bool stopped() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped;
    }

    // Items stage `stage` has passed: every one before this count.
    std::uint64_t passed(unsigned stage) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_passed[stage];
    }

private:
    // With the mutex held.
    bool mayTake(unsigned stage, std::uint64_t item) const
    {
        if (stage == 0)
            return item < freedUpTo() + m_slots;
        return item < m_passed[m_stages[stage].follows];
    }
    std::uint64_t freedUpTo() const
    {
        std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
        for (std::size_t s = 0; s < m_stages.size(); ++s)
            if (m_leaf[s] && m_passed[s] < least)
                least = m_passed[s];
        return least;
    }
    // With the mutex held: `stage` passed `more` items; the stages that
    // follow it may go on (as many threads of a parallel one as there are
    // new items), and the filling stage when that freed a slot.
    void wakeAfter(unsigned stage, std::uint64_t more = 1)
    {
        for (std::size_t s = 1; s < m_stages.size(); ++s) {
            if (m_stages[s].follows != stage)
                continue;
            if (m_stages[s].parallel && more > 1)
                m_wake[s]->notify_all();
            else
                m_wake[s]->notify_one();
        }
        if (m_leaf[stage])
            m_wake[0]->notify_one();
    }

    const std::size_t m_slots;
    const std::vector<Stage> m_stages;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<std::condition_variable>> m_wake; // one per stage
    std::vector<std::uint64_t> m_passed; // items before this count passed, per stage
    std::vector<std::uint64_t> m_claimed; // parallel stages: items claimed
    std::vector<std::vector<bool>> m_finished; // parallel stages: finished, by slot, not yet passed
    std::vector<bool> m_leaf; // no stage follows it
    std::uint64_t m_end = std::numeric_limits<std::uint64_t>::max();
    bool m_stopped = false;
};
