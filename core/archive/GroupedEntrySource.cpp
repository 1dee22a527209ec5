#include "core/archive/GroupedEntrySource.h"

#include "base/CodePage.h"
#include "core/archive/BlockMap.h"
#include "core/archive/InflatePipeline.h"
#include "core/archive/RawEntryReader.h"
#include "core/archive/ZipHandles.h"
#include "core/checksum/Crc32.h"

#include <QScopeGuard>

#include <sodium.h>

#include <zip.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kNoGroup = ~std::uint64_t(0);
// A group kept behind the reader (a message's record and its text may lie
// on either side of a boundary), and two for reads far away (the index,
// records of another part of the file). With one more group ahead than
// there are workers, the export meets a group not yet read only where it
// jumps.
constexpr std::uint64_t kBehind = 1;
constexpr std::size_t kFarGroups = 2;

} // namespace

struct TGroupedEntrySource::State {
    TInflatePipeline::Entry entry;
    TInflatePipeline::OpenRandom openRandom;
    std::size_t groups = 0;

    struct Slot {
        enum class Kind { Free, Decoding, Ready, Failed } kind = Kind::Free;
        std::uint64_t index = kNoGroup;
        std::uint64_t lastUse = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Slot> held;
    std::vector<std::uint32_t> crcs; // of each group, once it was read
    std::vector<bool> crcKnown;

    std::mutex mutex;
    std::condition_variable changed;
    // The sweep reads every group once, in order (their CRCs add up to the
    // entry's), from `sweep` on, at most `ahead` groups past `frontier`, the
    // furthest group the reader asked for that the sweep had come near: so
    // a reader that reads the file in order finds its groups read. A group
    // asked for elsewhere (the index, a record far away) is read on its own,
    // before the sweep goes on.
    std::uint64_t sweep = 0;
    std::uint64_t frontier = 0;
    std::uint64_t ahead = 0;
    std::vector<std::uint64_t> asked;
    std::uint64_t pinned = kNoGroup; // the group the reader is copying from
    std::uint64_t clock = 0;
    bool stopping = false;
    bool misled = false;
    std::vector<std::thread> workers;

    bool decode(const TInflatePipeline::RandomReader& reader, TGroupInflater& inflater, std::vector<std::uint8_t>& in,
        std::uint64_t index, std::vector<std::uint8_t>& out) const;
    Slot* find(std::uint64_t index);
    Slot* victim(bool forSweep);
    bool claim(std::uint64_t& index, Slot*& slot);
    void workerMain();
    const Slot* wait(std::uint64_t index);
    void note(std::uint64_t index, bool ok, std::uint32_t crc);
};

// Group `index` read, decrypted and inflated into `out`: false when it
// cannot be read or does not check out.
bool TGroupedEntrySource::State::decode(const TInflatePipeline::RandomReader& reader, TGroupInflater& inflater,
    std::vector<std::uint8_t>& in, std::uint64_t index, std::vector<std::uint8_t>& out) const
{
    const std::size_t at = std::size_t(index);
    out.resize(std::size_t(entry.blockMap->groupLength(at, entry.size)));
    std::size_t inLen = 0;
    if (TInflatePipeline::ReadGroup(reader, entry, at, in, inLen) != TInflatePipeline::GroupRead::Read)
        return false;
    return inflater.inflate(in.data(), inLen, at + 1 == groups, out.data(), out.size());
}

TGroupedEntrySource::State::Slot* TGroupedEntrySource::State::find(std::uint64_t index)
{
    for (Slot& slot : held)
        if (slot.index == index && slot.kind != Slot::Kind::Free)
            return &slot;
    return nullptr;
}

// A slot to read a group into: a free one, else the one used longest ago
// that is not being read or copied from. The sweep leaves alone the groups
// the reader is about to reach.
TGroupedEntrySource::State::Slot* TGroupedEntrySource::State::victim(bool forSweep)
{
    Slot* best = nullptr;
    for (Slot& slot : held) {
        if (slot.kind == Slot::Kind::Free)
            return &slot;
        if (slot.kind == Slot::Kind::Decoding || slot.index == pinned)
            continue;
        if (forSweep && slot.index + kBehind >= frontier && slot.index < sweep)
            continue;
        if (!best || slot.lastUse < best->lastUse)
            best = &slot;
    }
    return best;
}

// The next group for a worker, and its slot: the ones asked for first.
bool TGroupedEntrySource::State::claim(std::uint64_t& index, Slot*& slot)
{
    while (!asked.empty()) {
        if (find(asked.front())) {
            asked.erase(asked.begin());
            continue;
        }
        slot = victim(false);
        if (!slot)
            return false;
        index = asked.front();
        asked.erase(asked.begin());
        return true;
    }
    while (sweep < groups && sweep < frontier + ahead) {
        if (find(sweep)) {
            ++sweep;
            continue;
        }
        slot = victim(true);
        if (!slot)
            return false;
        index = sweep++;
        return true;
    }
    return false;
}

void TGroupedEntrySource::State::note(std::uint64_t index, bool ok, std::uint32_t crc)
{
    if (!ok) {
        misled = true;
        return;
    }
    if (!crcKnown[index]) {
        crcs[index] = crc;
        crcKnown[index] = true;
    }
}

void TGroupedEntrySource::State::workerMain()
{
    std::unique_lock<std::mutex> lock(mutex);
    try {
        lock.unlock();
        const Result<TInflatePipeline::RandomReader> reader = openRandom();
        TGroupInflater inflater;
        std::vector<std::uint8_t> in;
        lock.lock();
        for (;;) {
            std::uint64_t index = 0;
            Slot* slot = nullptr;
            changed.wait(lock, [&] { return stopping || claim(index, slot); });
            if (stopping)
                return;
            slot->index = index;
            slot->kind = Slot::Kind::Decoding;
            std::vector<std::uint8_t> out = std::move(slot->bytes);
            lock.unlock();
            const bool ok = reader && inflater.valid() && decode(*reader, inflater, in, index, out);
            const std::uint32_t crc = ok ? Crc32::Of(out.data(), out.size()) : 0;
            lock.lock();
            note(index, ok, crc);
            slot->bytes = std::move(out);
            slot->kind = ok ? Slot::Kind::Ready : Slot::Kind::Failed;
            slot->lastUse = ++clock;
            changed.notify_all();
        }
    } catch (...) {
        // Nothing may leave a thread: the reader is told no group comes.
        if (!lock.owns_lock())
            lock.lock();
        misled = true;
        stopping = true;
        changed.notify_all();
    }
}

// Group `index`, read and pinned for the reader to copy from: null when it
// did not check out. The reader's thread.
const TGroupedEntrySource::State::Slot* TGroupedEntrySource::State::wait(std::uint64_t index)
{
    std::unique_lock<std::mutex> lock(mutex);
    pinned = kNoGroup;
    if (index < sweep + ahead)
        frontier = std::max(frontier, index);
    changed.notify_all();
    Slot* slot = nullptr;
    for (;;) {
        slot = find(index);
        if (stopping || (slot && slot->kind != Slot::Kind::Decoding))
            break;
        // Not on the sweep's way (or read by it and dropped since): asked for.
        if (!slot && (index < sweep || index >= frontier + ahead)
            && std::find(asked.begin(), asked.end(), index) == asked.end()) {
            asked.push_back(index);
            changed.notify_all();
        }
        changed.wait(lock);
    }
    if (!slot || slot->kind != Slot::Kind::Ready)
        return nullptr;
    slot->lastUse = ++clock;
    // Safe to read unlocked: no worker takes a pinned slot.
    pinned = index;
    return slot;
}

std::unique_ptr<TGroupedEntrySource> TGroupedEntrySource::Open(
    const QString& archivePath, PasswordView password, unsigned workers)
{
    std::optional<QByteArray> passwordBytes = CodePage::Encode(password.text());
    // The password's bytes are wiped however this ends.
    const auto wipe = qScopeGuard([&] {
        if (passwordBytes && !passwordBytes->isEmpty())
            sodium_memzero(passwordBytes->data(), std::size_t(passwordBytes->size()));
    });
    auto state = std::make_unique<State>();
    {
        Result<ZipHandles::ArchivePtr> archive = ZipHandles::OpenForReading(archivePath);
        if (!archive || zip_get_num_entries(archive->get(), 0) < 1)
            return nullptr;
        Result<std::optional<RawEntryReader::Opened>> opened = RawEntryReader::Open(archive->get(), 0);
        if (!opened || !*opened)
            return nullptr;
        state->entry = (*opened)->entry;
        RawEntryReader::AttachBlockMap(archive->get(), 0, passwordBytes, state->entry);
    }
    const TInflatePipeline::Entry& entry = state->entry;
    if (!entry.blockMap || entry.blockMap->offsets.empty() || (entry.encrypted && entry.blockMap->states.empty()))
        return nullptr;
    state->openRandom = RawEntryReader::RandomAccess(archivePath, 0);
    if (entry.encrypted) {
        // The first group's keys must be the ones the password and the
        // entry's header give, and the header's check byte must fit.
        const Result<TInflatePipeline::RandomReader> reader = state->openRandom();
        if (!reader || !passwordBytes || !TInflatePipeline::FirstKeysFit(*reader, entry, *passwordBytes))
            return nullptr;
    }
    state->groups = entry.blockMap->offsets.size();
    workers = std::max(1u, workers);
    state->ahead = std::uint64_t(workers) + 1;
    state->held.resize(std::size_t(state->ahead + kBehind) + kFarGroups);
    state->crcs.assign(state->groups, 0);
    state->crcKnown.assign(state->groups, false);
    State* running = state.get();
    std::unique_ptr<TGroupedEntrySource> source(new TGroupedEntrySource(std::move(state)));
    for (unsigned i = 0; i < workers; ++i)
        running->workers.emplace_back([running] { running->workerMain(); });
    return source;
}

TGroupedEntrySource::TGroupedEntrySource(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

TGroupedEntrySource::~TGroupedEntrySource()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->changed.notify_all();
    for (std::thread& worker : m_state->workers)
        worker.join();
}

std::uint64_t TGroupedEntrySource::size() const
{
    return m_state->entry.size;
}

bool TGroupedEntrySource::fetch(std::uint64_t offset, void* out, std::size_t length)
{
    const std::uint64_t groupSize = m_state->entry.blockMap->groupSize;
    auto* dst = static_cast<std::uint8_t*>(out);
    while (length > 0) {
        const std::uint64_t index = std::min<std::uint64_t>(offset / groupSize, m_state->groups - 1);
        const State::Slot* slot = m_state->wait(index);
        if (!slot)
            return false;
        const std::uint64_t within = offset - index * groupSize;
        if (within >= slot->bytes.size())
            return false;
        const std::size_t n = std::size_t(std::min<std::uint64_t>(length, slot->bytes.size() - within));
        std::memcpy(dst, slot->bytes.data() + within, n);
        dst += n;
        offset += n;
        length -= n;
    }
    return true;
}

bool TGroupedEntrySource::verifyWhole()
{
    State& s = *m_state;
    std::vector<std::uint64_t> unread;
    {
        // The sweep reads what is left, on every worker.
        std::unique_lock<std::mutex> lock(s.mutex);
        s.pinned = kNoGroup;
        s.frontier = s.groups;
        s.changed.notify_all();
        s.changed.wait(lock, [&] {
            return s.stopping || s.misled
                || (s.sweep >= s.groups && s.asked.empty()
                    && std::none_of(s.held.begin(), s.held.end(),
                        [](const State::Slot& slot) { return slot.kind == State::Slot::Kind::Decoding; }));
        });
        s.stopping = true;
        if (s.misled)
            return false;
    }
    s.changed.notify_all();
    for (std::thread& worker : s.workers)
        worker.join();
    s.workers.clear();
    for (std::uint64_t g = 0; g < s.groups; ++g)
        if (!s.crcKnown[g])
            unread.push_back(g);
    if (!unread.empty()) {
        const Result<TInflatePipeline::RandomReader> reader = s.openRandom();
        TGroupInflater inflater;
        std::vector<std::uint8_t> in;
        std::vector<std::uint8_t> out;
        for (const std::uint64_t g : unread) {
            const bool ok = reader && inflater.valid() && s.decode(*reader, inflater, in, g, out);
            s.note(g, ok, ok ? Crc32::Of(out.data(), out.size()) : 0);
            if (s.misled)
                return false;
        }
    }
    std::uint32_t crc = 0;
    for (std::uint64_t g = 0; g < s.groups; ++g)
        crc = Crc32::Combine(crc, s.crcs[g], s.entry.blockMap->groupLength(std::size_t(g), s.entry.size));
    if (crc != s.entry.crc)
        s.misled = true;
    return !s.misled;
}

bool TGroupedEntrySource::misled() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->misled;
}
