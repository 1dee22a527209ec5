#include "core/mailfile/DbxReader.h"

#include "platform/FileNames.h"
#include "platform/RegularFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstring>
#include <set>
#include <unordered_set>

namespace MailFile {
namespace {

constexpr unsigned char kSignature[] = { 0xcf, 0xad, 0x12, 0xfe, 0xc5, 0xfd, 0x74, 0x6f };
constexpr std::uint32_t kCountAt = 0xc4;
constexpr std::uint32_t kRootAt = 0xe4;
constexpr std::uint32_t kFreedRootAt = 0x48;

// A freed block's header: the room and the size it gives instead of the
// room and the bytes used.
constexpr std::uint32_t kFreedRoom = 0x1fc;
constexpr std::uint32_t kFreedSize = 0x210;
constexpr std::size_t kNoBlock = SIZE_MAX;

// Info record fields used here.
constexpr unsigned kFieldFlags = 0x01;
constexpr unsigned kFieldSent = 0x02;
constexpr unsigned kFieldText = 0x04;
constexpr unsigned kFieldMessageId = 0x07;
constexpr unsigned kFieldSubject = 0x08;
constexpr unsigned kFieldSenderName = 0x0d;
constexpr unsigned kFieldSenderAddress = 0x0e;
constexpr unsigned kFieldTextSize = 0x11;
constexpr unsigned kFieldReceived = 0x12;

// 100-nanosecond steps from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kFileTimeEpoch = 116444736000000000ULL;

std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Smallest room one message takes in a file: one text block.
constexpr std::uint64_t kMessageFootprint = DbxReader::kBlockHeader + DbxReader::kBlockText;

// The length of a chain's last block as its bytes show it, where its
// length word was read wrong by one bit. The rest of a last block is zero,
// and a message's text ends with a line end: zero bytes after the text's
// last line end are the block's fill, read as text by a word too long; a
// text that stops short of its line end, with the line end and then only
// zero bytes at a length one bit away, was cut by a word too short. `have`
// bytes of the block's text are at hand; `used` itself otherwise.
std::uint32_t lastBlockLength(const unsigned char* text, std::size_t have, std::uint32_t used)
{
    if (used == 0 || have < used)
        return used;
    if (text[used - 1] == 0) {
        std::uint32_t end = used;
        while (end > 0 && text[end - 1] == 0)
            --end;
        return end > 0 && text[end - 1] == '\n' ? end : used;
    }
    if (text[used - 1] == '\n')
        return used;
    std::uint32_t found = used;
    int candidates = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
        const std::uint32_t longer = used | (std::uint32_t(1) << bit);
        if (longer == used || longer > have)
            continue;
        const auto from = text + used;
        const auto end = text + longer;
        const bool textOnly = std::find(from, end, 0) == end;
        const bool fillAfter = std::all_of(end, text + have, [](unsigned char c) { return c == 0; });
        if (textOnly && text[longer - 1] == '\n' && fillAfter) {
            found = longer;
            ++candidates;
        }
    }
    return candidates == 1 ? found : used;
}

// The one length a block can hold that differs from `used` in a single bit;
// `used` itself where there is none, or more than one.
std::uint32_t oneBitBack(std::uint32_t used)
{
    std::uint32_t found = used;
    int candidates = 0;
    for (unsigned bit = 0; bit < 32; ++bit)
        if (const std::uint32_t c = used ^ (std::uint32_t(1) << bit); c <= DbxReader::kBlockText) {
            found = c;
            ++candidates;
        }
    return candidates == 1 ? found : used;
}

bool oneBitOff(std::uint32_t a, std::uint32_t b)
{
    return std::popcount(a ^ b) == 1;
}

// The one value with a single set bit of `value` cleared that `fits`;
// `value` itself where there is none, or more than one. With `upToTwo`,
// where no single bit will do, the one value with two set bits cleared.
template <typename F> std::uint32_t oneBitLess(std::uint32_t value, F fits, bool upToTwo = false)
{
    std::uint32_t found = value;
    int candidates = 0;
    for (unsigned bit = 0; bit < 32; ++bit)
        if (const std::uint32_t c = value & ~(std::uint32_t(1) << bit); c != value && fits(c)) {
            found = c;
            ++candidates;
        }
    if (candidates == 0 && upToTwo)
        for (unsigned high = 1; high < 32; ++high)
            for (unsigned low = 0; low < high; ++low) {
                const std::uint32_t bits = std::uint32_t(1) << high | std::uint32_t(1) << low;
                if (const std::uint32_t c = value & ~bits; (value & bits) == bits && fits(c)) {
                    found = c;
                    ++candidates;
                }
            }
    return candidates == 1 ? found : value;
}

// The one length with two set bits of `used` cleared after which a whole
// block's text ends with a line end and then only zero fill, as a last
// block's does; `used` itself where there is none, or more than one.
std::uint32_t twoBitsBack(const unsigned char* text, std::size_t have, std::uint32_t used)
{
    if (have != DbxReader::kBlockText)
        return used;
    const auto endsAt = [&](std::uint32_t length) {
        return length > 0 && length <= DbxReader::kBlockText && text[length - 1] == '\n'
            && std::all_of(text + length, text + have, [](unsigned char c) { return c == 0; });
    };
    return oneBitLess(used, endsAt, true);
}

} // namespace

BlockMap::BlockMap(std::uint64_t fileSize, std::size_t maxRanges)
    : m_cells((fileSize + 3) / 4)
    , m_maxRanges(std::max<std::size_t>(1, maxRanges))
{
}

// Calls `f(word index, mask)` for the words that hold cells first..last.
template <typename F> static bool forCells(std::uint64_t first, std::uint64_t last, F f)
{
    for (std::uint64_t w = first / 64; w <= last / 64; ++w) {
        const unsigned lo = w == first / 64 ? unsigned(first % 64) : 0;
        const unsigned hi = w == last / 64 ? unsigned(last % 64) : 63;
        const std::uint64_t mask
            = (hi == 63 ? ~std::uint64_t(0) : (std::uint64_t(1) << (hi + 1)) - 1) & ~((std::uint64_t(1) << lo) - 1);
        if (f(std::size_t(w), mask))
            return true;
    }
    return false;
}

void BlockMap::toBits()
{
    m_bits.assign(std::size_t((m_cells + 63) / 64), 0);
    for (const auto& [first, end] : m_ranges)
        forCells(first, end - 1, [&](std::size_t w, std::uint64_t mask) {
            m_bits[w] |= mask;
            return false;
        });
    std::map<std::uint64_t, std::uint64_t>().swap(m_ranges);
    m_asBits = true;
}

bool BlockMap::anyMarked(std::uint64_t offset, std::uint64_t length) const
{
    if (length == 0 || m_cells == 0 || offset / 4 >= m_cells)
        return false;
    const std::uint64_t first = offset / 4;
    const std::uint64_t last = std::min((offset + length - 1) / 4, m_cells - 1);
    if (m_asBits)
        return forCells(first, last, [&](std::size_t w, std::uint64_t mask) { return (m_bits[w] & mask) != 0; });
    // The last stretch that begins at or before `last` decides.
    auto it = m_ranges.upper_bound(last);
    if (it == m_ranges.begin())
        return false;
    --it;
    return it->second > first;
}

void BlockMap::mark(std::uint64_t offset, std::uint64_t length)
{
    if (length == 0 || m_cells == 0 || offset / 4 >= m_cells)
        return;
    std::uint64_t first = offset / 4;
    std::uint64_t end = std::min((offset + length - 1) / 4, m_cells - 1) + 1;
    if (m_asBits) {
        forCells(first, end - 1, [&](std::size_t w, std::uint64_t mask) {
            m_bits[w] |= mask;
            return false;
        });
        return;
    }
    // Joins every stretch that overlaps or touches [first, end).
    auto it = m_ranges.upper_bound(first);
    if (it != m_ranges.begin() && std::prev(it)->second >= first)
        --it;
    while (it != m_ranges.end() && it->first <= end) {
        first = std::min(first, it->first);
        end = std::max(end, it->second);
        it = m_ranges.erase(it);
    }
    m_ranges.emplace_hint(it, first, end);
    if (m_ranges.size() > m_maxRanges)
        toBits();
}

std::uint64_t BlockMap::nextUnmarked(std::uint64_t offset) const
{
    std::uint64_t c = offset / 4;
    if (!m_asBits) {
        if (c >= m_cells)
            return m_cells * 4;
        auto it = m_ranges.upper_bound(c);
        if (it != m_ranges.begin() && std::prev(it)->second > c)
            c = std::prev(it)->second; // stretches never touch: the next cell is free
        return std::min(c, m_cells) * 4;
    }
    while (c < m_cells) {
        const std::uint64_t word = m_bits[std::size_t(c / 64)];
        if (word == ~std::uint64_t(0)) {
            c = (c / 64 + 1) * 64;
            continue;
        }
        if (!(word >> (c % 64) & 1))
            return c * 4;
        ++c;
    }
    return m_cells * 4;
}

DbxReader::DbxReader(ByteSource& source)
    : m_source(source)
{
}

bool DbxReader::readWord(std::uint64_t offset, std::uint32_t& value)
{
    unsigned char b[4];
    if (!m_source.read(offset, b, 4))
        return false;
    value = le32(b);
    return true;
}

bool DbxReader::open()
{
    m_isFolderFile = false;
    m_declaredCount = 0;
    m_root = 0;
    if (m_source.size() < kHeaderSize)
        return false;
    unsigned char signature[sizeof kSignature];
    if (!m_source.read(0, signature, sizeof signature) || std::memcmp(signature, kSignature, sizeof signature) != 0)
        return false;
    std::uint32_t count = 0;
    std::uint32_t root = 0;
    if (!readWord(kCountAt, count) || !readWord(kRootAt, root))
        return false;
    m_isFolderFile = true;
    m_declaredCount = std::min<std::uint64_t>(count, m_source.size() / kMessageFootprint);
    m_root = root;
    return true;
}

std::vector<std::uint32_t> DbxReader::readIndex(std::uint64_t& cutEntries)
{
    cutEntries = 0;
    std::vector<std::uint32_t> values;
    if (!m_isFolderFile)
        return values;
    if (m_root == 0) {
        cutEntries = m_declaredCount; // the header names messages but no tree
        return values;
    }

    // A frame per level, of a few bytes: a tree as deep as the file has room
    // for nodes is followed to its end. The entries are read again from the
    // node (the source keeps the bytes) as the walk comes back to it.
    struct Frame {
        std::uint32_t node = 0;
        std::uint8_t count = 0;
        int next = -1; // -1: the first child is still to be read
    };
    const std::uint64_t possible = m_source.size() / kMessageFootprint;
    const auto cut = [&](std::uint64_t lost) { cutEntries = std::min(possible, cutEntries + lost); };

    std::set<std::uint32_t> seenNodes; // no node is read twice, and none overlaps another
    std::vector<Frame> stack;
    std::array<unsigned char, kNodeSize> raw;
    // A node's own-offset word may have one bit flipped where its parent
    // word names the node the walk came from.
    const auto push = [&](std::uint32_t node, std::uint32_t claimedValues, std::uint32_t parent) {
        if (!m_source.contains(node, kNodeSize) || node < kHeaderSize) {
            cut(claimedValues);
            return;
        }
        const auto after = seenNodes.lower_bound(node);
        const bool overlaps = (after != seenNodes.end() && *after < std::uint64_t(node) + kNodeSize)
            || (after != seenNodes.begin() && std::uint64_t(*std::prev(after)) + kNodeSize > node);
        if (overlaps || !m_source.read(node, raw.data(), raw.size())
            || (le32(raw.data()) != node
                && (std::popcount(le32(raw.data()) ^ node) != 1 || le32(raw.data() + 12) != parent))
            || raw[0x11] > kNodeEntries) {
            cut(claimedValues);
            return;
        }
        seenNodes.insert(node);
        stack.push_back({ node, raw[0x11], -1 });
    };

    push(m_root, std::uint32_t(std::min<std::uint64_t>(m_declaredCount, UINT32_MAX)), 0);
    while (!stack.empty()) {
        const Frame top = stack.back();
        if (top.next >= int(top.count)) {
            stack.pop_back();
            continue;
        }
        if (!m_source.read(top.node, raw.data(), raw.size())) {
            stack.pop_back(); // read before: only a source that fails now
            continue;
        }
        ++stack.back().next;
        if (top.next < 0) {
            if (const std::uint32_t child = le32(raw.data() + 0x08); child != 0)
                push(child, le32(raw.data() + 0x14), top.node);
            continue;
        }
        const unsigned char* e = raw.data() + kNodeHeader + 12 * top.next;
        values.push_back(le32(e));
        if (const std::uint32_t child = le32(e + 4); child != 0)
            push(child, le32(e + 8), top.node);
    }
    return values;
}

// Whether a record of `bodyLength` bytes and `fields` fields fits at
// `offset`; where `mend`, values read with a bit flipped are taken back.
bool DbxReader::recordFits(
    std::uint32_t offset, bool mend, std::uint32_t& bodyLength, unsigned& fields, bool& countLost) const
{
    const auto fits = [&](std::uint32_t length, unsigned count) {
        return length <= kMaxInfoBody && 4u * count <= length
            && m_source.contains(std::uint64_t(offset) + kInfoHeader, length);
    };
    // A record the index names, at its place, whose length or field count
    // is more than the record can hold: the one value with a bit cleared
    // that fits, read as a bit flipped (of the length, two bits).
    if (mend && !fits(bodyLength, fields)) {
        bodyLength = oneBitLess(
            bodyLength, [&](std::uint32_t length) { return fits(length, fields); }, true);
        if (!fits(bodyLength, fields))
            fields = oneBitLess(fields, [&](std::uint32_t count) { return fits(bodyLength, count); });
    }
    // A field count still too large for the body: where the values begin
    // is not known, so only the fields that hold their value in the field
    // word itself are read, as far as their ids keep rising.
    countLost = mend && 4u * fields > bodyLength && fits(bodyLength, 0);
    if (countLost)
        fields = bodyLength / 4;
    return fits(bodyLength, fields);
}

bool DbxReader::leadsToText(std::uint32_t firstBlock)
{
    // A wrong own-offset word, in a record the index names: forgiven where
    // the record leads to a block of text that carries its own offset and
    // one more of its header words right, or its own offset one bit off
    // and both others right.
    unsigned char block[kBlockHeader];
    if (firstBlock < kHeaderSize || firstBlock % 4 != 0 || !m_source.contains(firstBlock, kBlockHeader + kBlockText)
        || !m_source.read(firstBlock, block, sizeof block))
        return false;
    const bool roomRight = le32(block + 4) == kBlockText;
    const bool usedRight = le32(block + 8) <= kBlockText;
    return (le32(block) == firstBlock && (roomRight || usedRight))
        || (oneBitOff(le32(block), firstBlock) && roomRight && usedRight);
}

namespace {

// The fields of a record's body of `bodyLength` bytes, `fields` words
// long, into `info`. Where `countLost`, the values are not known to begin
// anywhere: only the fields that hold their value in the word itself count.
void readFields(const QByteArray& body, std::uint32_t bodyLength, unsigned fields, bool countLost, DbxMessageInfo& info)
{
    const auto* words = reinterpret_cast<const unsigned char*>(body.constData());
    const unsigned char* data = words + 4 * fields;
    const std::uint32_t dataLength = countLost ? 0 : bodyLength - 4 * fields;

    const auto string = [&](std::uint32_t at) {
        if (at >= dataLength)
            return QByteArray();
        const auto* start = reinterpret_cast<const char*>(data + at);
        const void* nul = std::memchr(start, 0, dataLength - at);
        return QByteArray(start, nul ? static_cast<const char*>(nul) - start : qsizetype(dataLength - at));
    };
    const auto word = [&](std::uint32_t at) -> std::optional<std::uint32_t> {
        if (at > dataLength || dataLength - at < 4)
            return std::nullopt;
        return le32(data + at);
    };
    const auto fileTime = [&](std::uint32_t at) -> std::optional<qint64> {
        if (at > dataLength || dataLength - at < 8)
            return std::nullopt;
        const std::uint64_t ticks = std::uint64_t(le32(data + at)) | std::uint64_t(le32(data + at + 4)) << 32;
        if (ticks < kFileTimeEpoch)
            return std::nullopt;
        return qint64((ticks - kFileTimeEpoch) / 10000000ULL);
    };

    std::bitset<128> seen; // the fields are kept in order: a second of one is no field
    int lastId = -1;
    for (unsigned i = 0; i < fields; ++i) {
        const std::uint32_t w = le32(words + 4 * i);
        const unsigned id = w & 0x7f;
        const bool direct = (w & 0x80) != 0;
        const std::uint32_t value = w >> 8;
        if (countLost && int(id) <= lastId)
            break; // past the fields
        lastId = int(id);
        if (seen.test(id))
            continue;
        seen.set(id);
        switch (id) {
        case kFieldText:
            if (direct)
                info.firstBlock = value;
            else if (const auto v = word(value))
                info.firstBlock = *v;
            break;
        case kFieldFlags:
            if (direct)
                info.flags = value;
            else if (const auto v = word(value))
                info.flags = *v;
            break;
        case kFieldSent:
            if (!direct)
                info.sentTime = fileTime(value);
            break;
        case kFieldTextSize:
            if (direct)
                info.textSize = value;
            else
                info.textSize = word(value);
            break;
        case kFieldReceived:
            if (!direct)
                info.receivedTime = fileTime(value);
            break;
        case kFieldMessageId:
            if (!direct)
                info.messageId = string(value);
            break;
        case kFieldSubject:
            if (!direct)
                info.subject = string(value);
            break;
        case kFieldSenderName:
            if (!direct)
                info.senderName = string(value);
            break;
        case kFieldSenderAddress:
            if (!direct)
                info.senderAddress = string(value);
            break;
        default:
            break;
        }
    }
}

// A healthy record holds at least one field, and its data area holds the
// values of its fields and nothing else: a record whose fields keep no
// value there, yet which has a data area, lost fields to its count. Its
// count is taken as the largest with one bit set back under which the
// fields' ids rise, each value lies in the data area and the first one
// opens it (a smaller one leaves fields unread; a larger one would read
// the data as fields, which text, the most of it, never fits: three bytes
// of text as a value's place lie far past any record's end), and only
// where the fields it brings back lead to the text: what is to be read
// whole. `fields` itself where the record has none of this shape; 0 where
// no count fits.
unsigned healthyCount(const QByteArray& body, std::uint32_t bodyLength, unsigned fields)
{
    const auto* words = reinterpret_cast<const unsigned char*>(body.constData());
    // Whether `count` fields make a healthy record's shape.
    const auto shapely = [&](unsigned count) {
        const std::uint32_t dataLength = bodyLength - 4 * count;
        std::optional<std::uint32_t> firstValue;
        bool text = false;
        int lastId = -1;
        for (unsigned i = 0; i < count; ++i) {
            const std::uint32_t w = le32(words + 4 * i);
            if (int(w & 0x7f) <= lastId)
                return false;
            lastId = int(w & 0x7f);
            text = text || lastId == int(kFieldText);
            if (w & 0x80)
                continue;
            if ((w >> 8) >= dataLength)
                return false;
            firstValue = std::min(firstValue.value_or(UINT32_MAX), w >> 8);
        }
        return text && firstValue == 0u;
    };
    const auto anyValueInData = [&] {
        for (unsigned i = 0; i < fields; ++i)
            if (!(le32(words + 4 * i) & 0x80))
                return true;
        return false;
    };
    if (fields == 0 && bodyLength == 0)
        return 0;
    if (anyValueInData() || bodyLength - 4 * fields < 4)
        return fields;
    unsigned found = 0;
    for (unsigned bit = 0; bit < 8; ++bit)
        if (const unsigned c = fields | 1u << bit; c != fields && 4 * c <= bodyLength && shapely(c))
            found = std::max(found, c);
    return found;
}

} // namespace

bool DbxReader::readInfo(std::uint32_t offset, DbxMessageInfo& info, bool named)
{
    return readRecord(offset, info, named, false);
}

bool DbxReader::readForgiven(std::uint32_t offset, DbxMessageInfo& info)
{
    // Only where the usual reading failed: a record it takes is no doubtful one.
    std::uint32_t own = 0;
    DbxMessageInfo strict;
    if (!readWord(offset, own) || own == offset || readRecord(offset, strict, true, false))
        return false;
    return readRecord(offset, info, true, true) && info.firstBlock != 0;
}

bool DbxReader::readRecord(std::uint32_t offset, DbxMessageInfo& info, bool named, bool forgive)
{
    info = DbxMessageInfo();
    info.infoOffset = offset;
    unsigned char head[kInfoHeader];
    if (offset < kHeaderSize || !m_source.read(offset, head, sizeof head))
        return false;
    const bool selfRight = le32(head) == offset;
    if (!selfRight && !named)
        return false;
    std::uint32_t bodyLength = le32(head + 4);
    unsigned fields = head[0x0a];
    bool countLost = false;
    if (!recordFits(offset, named && (selfRight || forgive), bodyLength, fields, countLost))
        return false;
    QByteArray body(qsizetype(bodyLength), Qt::Uninitialized);
    if (!m_source.read(std::uint64_t(offset) + kInfoHeader, body.data(), bodyLength))
        return false;
    if (!countLost) {
        const unsigned said = fields;
        fields = healthyCount(body, bodyLength, fields);
        if (fields == 0 || (fields != said && !(named && (selfRight || forgive))))
            return false;
    }
    readFields(body, bodyLength, fields, countLost, info);
    if (selfRight || forgive)
        return true;
    return leadsToText(info.firstBlock);
}

// A block's header words as read, with the damage forgiven that its other
// words and its neighbours show; false where it is no block of the chain.
// `named`: the block before names it.
bool DbxReader::mendHeader(std::uint32_t at, bool named, const unsigned char* block, std::size_t have,
    std::uint32_t& room, std::uint32_t& used, std::uint32_t& next)
{
    room = le32(block + 4);
    used = le32(block + 8);
    next = le32(block + 12);
    // A block that is not full ends its chain, where its next word
    // names no place a block could be (its length read with one bit
    // flipped back, where it is more than a block holds).
    if (next != 0 && !blockFitsAt(next)) {
        if (const std::uint32_t back = used > kBlockText ? oneBitBack(used) : used; back < kBlockText) {
            next = 0;
            used = back;
        }
    }
    // A block not full whose next word names no block, its bytes after
    // its text zero as a last block's are: the last block (its length,
    // where more than a block holds, with one bit flipped back).
    if (const std::uint32_t back = used > kBlockText ? oneBitBack(used) : used; next != 0 && room == kBlockText
        && back < kBlockText && have == kBlockHeader + kBlockText && !blockLikelyAt(next)
        && std::all_of(block + kBlockHeader + back, block + have, [](unsigned char c) { return c == 0; })) {
        next = 0;
        used = back;
    }
    // One wrong word in a block's header (a flipped bit) is forgiven
    // where its other words and the block it leads to agree.
    const std::uint32_t own = le32(block);
    bool self = own == at;
    const auto nextAgrees = [&] { return next == 0 || blockLikelyAt(next); };
    // A last block that the block before it named, its length and one
    // more word wrong: the length with one bit flipped back.
    if (next == 0 && named && used > kBlockText && (!self || room != kBlockText) && (self || room == kBlockText)) {
        used = oneBitBack(used);
        if (used > kBlockText)
            return false;
        room = kBlockText;
        self = true;
    }
    if (!self) {
        // With its room or its length wrong as well, the block before
        // names its place and the one after must be sound: a block
        // inside a chain is full. Where its own offset and its room are
        // each only one bit off, the one after need only agree; where
        // only its own offset is, one bit off, it need not even that.
        const bool twoWrong = room != kBlockText || used > kBlockText;
        const bool bitsOff = oneBitOff(own, at) && (room == kBlockText || oneBitOff(room, kBlockText));
        const bool follows = twoWrong ? (bitsOff && used <= kBlockText ? nextAgrees() : next != 0 && soundBlockAt(next))
                                      : bitsOff || nextAgrees();
        if ((room != kBlockText && used > kBlockText) || !follows)
            return false;
        if (used > kBlockText)
            used = kBlockText;
        room = kBlockText;
    } else if (room != kBlockText && used <= kBlockText && nextAgrees()) {
        room = kBlockText;
    } else if (oneBitOff(room, kBlockText) && oneBitOff(used, kBlockText) && next != 0 && soundBlockAt(next)) {
        room = kBlockText; // its room and its length each one bit off, inside a chain: full
        used = kBlockText;
    } else if (room == kBlockText && used > room && next != 0 && blockLikelyAt(next)) {
        used = kBlockText; // a block inside a chain is full
    } else if (room == kBlockText && used > room && next == 0) {
        used = oneBitBack(used); // the last block: its length with one bit flipped back
        if (used > kBlockText) // where no one bit will do, two, as the block's bytes show
            used = twoBitsBack(block + kBlockHeader, have - kBlockHeader, used);
    }
    // A block's room is at least what it uses, and the block lies in the file.
    if (used > room || room > 0x10000 || !m_source.contains(at, std::uint64_t(kBlockHeader) + room))
        return false;
    return true;
}

DbxChain DbxReader::readChain(
    std::uint32_t first, BlockMap& map, const std::vector<std::uint32_t>* otherStarts, std::size_t maxBlocks)
{
    DbxChain chain;
    std::uint32_t at = first;
    // However long the chain claims to be, no more blocks than fit in the file.
    const std::uint64_t limit = std::min<std::uint64_t>(maxBlocks, m_source.size() / kBlockHeader + 1);
    std::vector<unsigned char> block(kBlockHeader + kBlockText);
    bool holed = false;
    while (at != 0) {
        if (chain.blocks.size() >= limit || at < kHeaderSize || at >= m_source.size())
            return chain;
        // The usual block whole in one read; its header says if there is more.
        const std::size_t first_read
            = std::size_t(std::min<std::uint64_t>(kBlockHeader + kBlockText, m_source.size() - at));
        if (first_read < kBlockHeader || !m_source.readDirect(at, block.data(), first_read))
            return chain;
        std::uint32_t room = 0;
        std::uint32_t used = 0;
        std::uint32_t next = 0;
        if (!mendHeader(at, at != first, block.data(), first_read, room, used, next))
            return chain;
        // In a healthy chain every block but the last is full: a block inside
        // it whose length word reads less lost text to that word. What the
        // chain holds is read on, but it is no whole text.
        holed = holed || (next != 0 && used < kBlockText);
        // What the block takes: its room, but no more of a room larger than
        // the usual than its text needs, so that a wrong room does not reach
        // into the next block.
        const std::uint64_t taken
            = kBlockHeader + std::max<std::uint64_t>(used, std::min<std::uint32_t>(room, kBlockText));
        if (map.anyMarked(at, taken))
            return chain; // a loop, or another message's block
        if (at != first && otherStarts && std::binary_search(otherStarts->begin(), otherStarts->end(), at))
            return chain; // runs into where another message begins
        if (next == 0)
            used = lastBlockLength(
                block.data() + kBlockHeader, std::min<std::size_t>(first_read - kBlockHeader, room), used);
        if (chain.textKept && chain.bytes + used <= DbxChain::kKeptText) {
            const std::size_t have = first_read - kBlockHeader;
            const std::size_t from = chain.text.size();
            chain.text.resize(from + used);
            if (used > 0) // an empty text has no buffer to copy into
                std::memcpy(chain.text.data() + from, block.data() + kBlockHeader, std::min<std::size_t>(have, used));
            if (used > have
                && !m_source.readDirect(
                    std::uint64_t(at) + kBlockHeader + have, chain.text.data() + from + have, used - have))
                return chain;
        } else if (chain.textKept) {
            chain.textKept = false;
            std::vector<char>().swap(chain.text);
        }
        map.mark(at, taken);
        chain.blocks.push_back({ at, used });
        chain.bytes += used;
        at = next;
    }
    chain.whole = !holed;
    return chain;
}

// A last block's length as the first reading takes it from its length word
// and its bytes (a word past a block's room read with one or two bits back,
// a line end cut off or zero fill read as text mended); 0 where it gives
// none a block can hold.
std::uint32_t DbxReader::lastLength(std::uint32_t at, std::uint32_t usedWord)
{
    std::array<unsigned char, kBlockText> text;
    if (!m_source.readDirect(std::uint64_t(at) + kBlockHeader, text.data(), text.size()))
        return 0;
    std::uint32_t used = usedWord > kBlockText ? oneBitBack(usedWord) : usedWord;
    if (used > kBlockText)
        used = twoBitsBack(text.data(), text.size(), usedWord);
    return used > kBlockText ? 0 : lastBlockLength(text.data(), text.size(), used);
}

DbxChain DbxReader::readLinked(
    std::uint32_t first, std::optional<std::uint32_t> size, BlockMap& map, LinkedContext& context)
{
    constexpr std::uint32_t kBlock = kBlockHeader + kBlockText;
    DbxChain chain;
    chain.textKept = false; // read again, block by block, when it is written
    const std::uint64_t most = m_source.size() / kBlock;
    const std::uint64_t count = size ? (std::uint64_t(*size) + kBlockText - 1) / kBlockText : most;
    if (first == 0 || (size && (*size == 0 || count > most)))
        return chain;
    // This message's own first reading: the blocks it took are no others'.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> mine;
    if (context.own)
        for (const DbxBlock& b : *context.own)
            mine.emplace_back(b.offset, b.used);
    std::sort(mine.begin(), mine.end());
    const auto takenByOther = [&](std::uint32_t at) {
        const auto it = std::lower_bound(mine.begin(), mine.end(), std::make_pair(at, std::uint32_t(0)));
        if (it == mine.end() || it->first != at)
            return map.anyMarked(at, kBlock);
        return it->second < kBlockText && map.anyMarked(at + kBlockHeader + it->second, kBlockText - it->second);
    };
    // A block that another block not yet taken names, but the one before it here.
    const auto namedByOther = [&](std::uint32_t at, std::uint32_t before) {
        const auto range = std::equal_range(context.named.begin(), context.named.end(), std::make_pair(at, 0u),
            [](const auto& a, const auto& b) { return a.first < b.first; });
        return std::any_of(range.first, range.second, [&](const auto& n) { return n.second != before; });
    };
    // Every block a second reading went through, taken or not: no two
    // messages share one, and no block is walked twice, however many
    // messages lead to it.
    std::optional<BlockMap> ownWalk;
    BlockMap& walked = context.walked ? *context.walked : ownWalk.emplace(m_source.size());
    std::vector<DbxBlock> blocks;
    unsigned char header[kBlockHeader];
    bool fillToCheck = false;
    std::uint32_t before = 0;
    for (std::uint32_t at = first;;) {
        if (blocks.size() >= count || !blockFitsAt(at) || walked.anyMarked(at, kBlock)
            || !m_source.read(at, header, sizeof header))
            return chain;
        // Never a freed block (its text lost its first bytes), another
        // message's first block or one another message took or names.
        if (freedWordsRight(header, at) >= 2 || takenByOther(at) || namedByOther(at, before)
            || (at != first && context.otherStarts
                && std::binary_search(context.otherStarts->begin(), context.otherStarts->end(), at)))
            return chain;
        const std::uint32_t usedWord = le32(header + 8);
        const std::uint32_t next = le32(header + 12);
        const bool last = size ? blocks.size() + 1 == count : next == 0;
        // Every block carries its own offset but the first, which the record
        // names: that one only where more blocks follow it.
        if (last != (next == 0) || (le32(header) != at && (at != first || last)))
            return chain;
        // A block inside a chain is full; a length word a block can hold
        // must say so, and a last block's the size the record gives.
        std::uint32_t length = kBlockText;
        if (last && size)
            length = *size - std::uint32_t(blocks.size()) * kBlockText;
        else if (last && !(length = lastLength(at, usedWord)))
            return chain;
        if (usedWord <= kBlockText && usedWord != length && !(last && !size))
            return chain;
        fillToCheck = last && size && usedWord != length;
        walked.mark(at, kBlock);
        blocks.push_back({ at, length });
        chain.bytes += length;
        if (last)
            break;
        before = at;
        at = next;
    }
    // A last block whose length word is not the size's: the rest of it is fill.
    if (fillToCheck) {
        const DbxBlock& tail = blocks.back();
        std::vector<unsigned char> fill(kBlockText - tail.used);
        if (!m_source.readDirect(std::uint64_t(tail.offset) + kBlockHeader + tail.used, fill.data(), fill.size())
            || std::any_of(fill.begin(), fill.end(), [](unsigned char c) { return c != 0; }))
            return chain;
    }
    for (const DbxBlock& b : blocks)
        map.mark(b.offset, kBlock);
    chain.blocks = std::move(blocks);
    chain.whole = true;
    return chain;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> DbxReader::findLinks(const BlockMap& used)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> named;
    for (const auto& [block, next] : unusedBlocks(used))
        if (next != 0)
            named.emplace_back(next, block);
    std::sort(named.begin(), named.end());
    return named;
}

bool DbxReader::blockFitsAt(std::uint32_t offset) const
{
    return offset >= kHeaderSize && offset % 4 == 0 && m_source.contains(offset, kBlockHeader + kBlockText);
}

bool DbxReader::blockLikelyAt(std::uint32_t offset)
{
    unsigned char header[kBlockHeader];
    if (!blockFitsAt(offset) || !m_source.read(offset, header, sizeof header))
        return false;
    return int(le32(header) == offset) + int(le32(header + 4) == kBlockText) + int(le32(header + 8) <= kBlockText) >= 2;
}

bool DbxReader::soundBlockAt(std::uint32_t offset)
{
    unsigned char header[kBlockHeader];
    return offset >= kHeaderSize && offset % 4 == 0 && m_source.contains(offset, kBlockHeader + kBlockText)
        && m_source.read(offset, header, sizeof header) && le32(header) == offset && le32(header + 4) == kBlockText
        && le32(header + 8) <= kBlockText;
}

bool DbxReader::readText(const DbxBlock& block, char* out)
{
    if (!block.freed)
        return m_source.readDirect(std::uint64_t(block.offset) + kBlockHeader, out, block.used);
    const std::uint32_t mark = std::min(block.used, kMissingBytes);
    std::memcpy(out, kMissingMark, mark);
    return block.used == mark
        || m_source.readDirect(
            std::uint64_t(block.offset) + kBlockHeader + kMissingBytes, out + mark, block.used - mark);
}

int DbxReader::freedWordsRight(const unsigned char* header, std::uint32_t offset) const
{
    return int(le32(header) == offset) + int(le32(header + 4) == kFreedRoom) + int(le32(header + 8) == kFreedSize);
}

std::vector<std::uint32_t> DbxReader::freedBlocks(const BlockMap& used)
{
    constexpr std::uint32_t kBlock = kBlockHeader + kBlockText;
    const auto fits = [&](std::uint32_t at) {
        return at >= kHeaderSize && at % 4 == 0 && m_source.contains(at, kBlock) && !used.anyMarked(at, kBlock);
    };
    std::vector<std::uint32_t> found;
    // The list names each of its blocks: there, one wrong header word is
    // forgiven. It ends at 0, at a block already on it, or at one that is
    // none; it is no longer than the file has room for distinct blocks.
    std::uint32_t at = 0;
    if (m_isFolderFile && !readWord(kFreedRootAt, at))
        at = 0;
    std::unordered_set<std::uint32_t> listed;
    const std::uint64_t most = m_source.size() / kBlock;
    unsigned char head[kBlockHeader + 4];
    while (at != 0 && listed.size() < most && fits(at) && listed.insert(at).second
        && m_source.read(at, head, sizeof head) && freedWordsRight(head, at) >= 2) {
        found.push_back(at);
        at = le32(head + kBlockHeader);
    }
    // A list cut by damage leaves blocks that only their headers tell: all
    // three words must be right.
    const std::uint64_t size = std::min<std::uint64_t>(m_source.size(), UINT32_MAX);
    constexpr std::size_t kWindow = 1024 * 1024;
    std::vector<unsigned char> window(kWindow + kBlockHeader);
    for (std::uint64_t start = kHeaderSize & ~3u; start + kBlockHeader <= size; start += kWindow) {
        if (used.nextUnmarked(start) >= start + kWindow)
            continue;
        const std::size_t length = std::size_t(std::min<std::uint64_t>(kWindow + kBlockHeader, size - start));
        if (!m_source.readDirect(start, window.data(), length))
            break;
        for (std::size_t i = 0; i + kBlockHeader <= length && i < kWindow; i += 4) {
            const auto offset = std::uint32_t(start + i);
            if (freedWordsRight(window.data() + i, offset) == 3 && fits(offset)) {
                if (!listed.count(offset))
                    found.push_back(offset);
                i += kBlock - 4; // blocks do not overlap
            }
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::uint32_t> blocks;
    for (const std::uint32_t b : found)
        if (blocks.empty() || std::uint64_t(blocks.back()) + kBlock <= b)
            blocks.push_back(b);
    return blocks;
}

DbxChain DbxReader::freedChain(std::size_t head, const std::vector<std::uint32_t>& blocks,
    const std::vector<std::size_t>& next, std::vector<bool>& taken, BlockMap& used)
{
    DbxChain chain;
    chain.textKept = false; // read block by block, each with its mark
    for (std::size_t i = head; i != kNoBlock && !taken[i]; i = next[i]) {
        taken[i] = true;
        std::uint32_t length = kBlockText; // a block inside a chain is full
        if (next[i] == kNoBlock || taken[next[i]]) {
            // The last block: what it used went with its header. Its text
            // ends at its last byte that is not 0.
            std::array<unsigned char, kBlockText - kMissingBytes> rest;
            std::size_t n = 0;
            if (m_source.readDirect(std::uint64_t(blocks[i]) + kBlockHeader + kMissingBytes, rest.data(), rest.size()))
                for (n = rest.size(); n > 0 && rest[n - 1] == 0;)
                    --n;
            length = kMissingBytes + std::uint32_t(n);
        }
        used.mark(blocks[i], kBlockHeader + kBlockText);
        chain.blocks.push_back({ blocks[i], length, true });
        chain.bytes += length;
    }
    return chain;
}

std::vector<DbxChain> DbxReader::findFreedTexts(BlockMap& used)
{
    const std::vector<std::uint32_t> blocks = freedBlocks(used);
    // Each block's successor among the freed ones, by the word the freeing left.
    std::vector<std::size_t> next(blocks.size(), kNoBlock);
    std::vector<bool> followed(blocks.size(), false);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::uint32_t to = 0;
        if (!readWord(std::uint64_t(blocks[i]) + 12, to) || to == 0 || to == blocks[i])
            continue;
        const auto it = std::lower_bound(blocks.begin(), blocks.end(), to);
        if (it != blocks.end() && *it == to) {
            next[i] = std::size_t(it - blocks.begin());
            followed[next[i]] = true;
        }
    }
    std::vector<DbxChain> texts;
    std::vector<bool> taken(blocks.size(), false);
    // First blocks first; then what is left of blocks that point in a circle.
    for (const bool heads : { true, false })
        for (std::size_t i = 0; i < blocks.size(); ++i)
            if (!taken[i] && (!heads || !followed[i]))
                texts.push_back(freedChain(i, blocks, next, taken, used));
    return texts;
}

bool DbxReader::looksLikeBlock(const unsigned char* header, std::uint32_t offset, const BlockMap& used) const
{
    if (le32(header) != offset || le32(header + 4) != kBlockText || le32(header + 8) > kBlockText)
        return false;
    const std::uint32_t next = le32(header + 12);
    if (next != 0 && (next % 4 != 0 || next < kHeaderSize || !m_source.contains(next, kBlockHeader + kBlockText)))
        return false;
    return m_source.contains(offset, kBlockHeader + kBlockText) && !used.anyMarked(offset, kBlockHeader + kBlockText);
}

// A record's first block that is no lost chain's head only because one
// of its own offset and its room has one bit flipped (a word a healthy
// block never holds), its other words right.
bool DbxReader::headOneBitOff(std::uint32_t offset, const BlockMap& used)
{
    unsigned char header[kBlockHeader];
    if (!blockFitsAt(offset) || used.anyMarked(offset, kBlockHeader + kBlockText)
        || !m_source.read(offset, header, sizeof header))
        return false;
    const std::uint32_t own = le32(header);
    const std::uint32_t room = le32(header + 4);
    const std::uint32_t next = le32(header + 12);
    const bool ownOff = oneBitOff(own, offset) && room == kBlockText;
    const bool roomOff = own == offset && oneBitOff(room, kBlockText);
    return (ownOff || roomOff) && le32(header + 8) <= kBlockText && (next == 0 || blockFitsAt(next));
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> DbxReader::unusedBlocks(const BlockMap& used)
{
    // Every unused block, in file order, with the block it points to.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
    const std::uint64_t size = std::min<std::uint64_t>(m_source.size(), UINT32_MAX);
    constexpr std::size_t kWindow = 1024 * 1024;
    std::vector<unsigned char> window(kWindow + kBlockHeader);
    for (std::uint64_t start = kHeaderSize & ~3u; start + kBlockHeader <= size; start += kWindow) {
        if (used.nextUnmarked(start) >= start + kWindow)
            continue; // a stretch wholly of the index's blocks
        const std::size_t length = std::size_t(std::min<std::uint64_t>(kWindow + kBlockHeader, size - start));
        if (!m_source.readDirect(start, window.data(), length))
            break;
        for (std::size_t i = 0; i + kBlockHeader <= length && i < kWindow; i += 4) {
            // The blocks of the index's messages are no lost blocks: skip them.
            const std::uint64_t free = used.nextUnmarked(start + i);
            if (free != start + i) {
                i = std::size_t(free - start) - 4;
                continue;
            }
            const auto offset = std::uint32_t(start + i);
            if (le32(window.data() + i) != offset || offset < kHeaderSize)
                continue;
            if (looksLikeBlock(window.data() + i, offset, used))
                blocks.emplace_back(offset, le32(window.data() + i + 12));
        }
    }
    return blocks;
}

std::vector<std::uint32_t> DbxReader::findLostChains(const BlockMap& used)
{
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks = unusedBlocks(used);
    std::vector<std::uint32_t> targets;
    targets.reserve(blocks.size());
    for (const auto& b : blocks)
        if (b.second != 0)
            targets.push_back(b.second);
    std::sort(targets.begin(), targets.end());
    std::vector<std::uint32_t> heads;
    for (const auto& b : blocks)
        if (!std::binary_search(targets.begin(), targets.end(), b.first))
            heads.push_back(b.first);
    return heads;
}

std::vector<DbxMessageInfo> DbxReader::findLostRecords(
    const BlockMap& used, const std::vector<std::uint32_t>& indexed, const std::vector<std::uint32_t>& heads)
{
    std::vector<DbxMessageInfo> found;
    if (heads.empty())
        return found;
    const std::uint64_t size = std::min<std::uint64_t>(m_source.size(), UINT32_MAX);
    constexpr std::size_t kWindow = 1024 * 1024;
    std::vector<unsigned char> window(kWindow);
    std::uint64_t skipTo = 0; // the end of the last record found: records do not overlap
    for (std::uint64_t start = kHeaderSize & ~3u; start + kInfoHeader <= size; start += kWindow) {
        if (used.nextUnmarked(start) >= start + kWindow)
            continue; // a stretch wholly of the index's blocks
        const std::size_t length = std::size_t(std::min<std::uint64_t>(kWindow, size - start));
        if (!m_source.readDirect(start, window.data(), length))
            break;
        for (std::size_t i = 0; i + 4 <= length; i += 4) {
            const auto offset = std::uint32_t(start + i);
            if (le32(window.data() + i) != offset || offset < kHeaderSize || offset < skipTo
                || used.anyMarked(offset, 4) || std::binary_search(indexed.begin(), indexed.end(), offset))
                continue;
            DbxMessageInfo info;
            if (!readInfo(offset, info) || info.firstBlock == 0
                || !(std::binary_search(heads.begin(), heads.end(), info.firstBlock)
                    || headOneBitOff(info.firstBlock, used)))
                continue;
            std::uint32_t body = 0;
            readWord(std::uint64_t(offset) + 4, body);
            skipTo = std::uint64_t(offset) + kInfoHeader + body;
            found.push_back(std::move(info));
        }
    }
    return found;
}

bool StartsWithFolderSignature(const QByteArray& firstBytes)
{
    return firstBytes.size() >= qsizetype(sizeof kSignature)
        && std::memcmp(firstBytes.constData(), kSignature, sizeof kSignature) == 0;
}

std::optional<std::uint64_t> DeclaredMessageCount(const QString& path)
{
    // Never a pipe or a device: opening one may wait, and it holds no count.
    QFile file;
    if (!Platform::OpenRegularFileForReading(file, path))
        return std::nullopt;
    // The header, read into memory; the source tells the file's real size,
    // which bounds the count, but reads nothing beyond the header.
    class HeaderSource final : public ByteSource {
    public:
        HeaderSource(QByteArray head, std::uint64_t fileSize)
            : m_head(std::move(head))
            , m_size(fileSize)
        {
        }
        std::uint64_t size() const override { return m_size; }
        bool read(std::uint64_t offset, void* out, std::size_t length) override
        {
            if (offset > std::uint64_t(m_head.size()) || length > std::uint64_t(m_head.size()) - offset)
                return false;
            std::memcpy(out, m_head.constData() + offset, length);
            return true;
        }

    private:
        QByteArray m_head;
        std::uint64_t m_size;
    };
    const auto size = std::uint64_t(std::max<qint64>(0, file.size()));
    HeaderSource source(file.read(DbxReader::kHeaderSize), size);
    file.close();
    DbxReader reader(source);
    if (!reader.open())
        return std::nullopt;
    return reader.declaredCount();
}

} // namespace MailFile
