#pragma once
// Reads the message folder files of Outlook Express 5 and 6 (".DBX").
//
// The layout, as the file keeps it:
//  - a header of 0x24bc bytes: a signature, the number of messages (at
//    0xc4) and the file offset of the index tree's root node (at 0xe4);
//  - the index tree: nodes of 0x27c bytes, each a header of 0x18 bytes (its
//    own offset, a child node holding the values before its first entry, its
//    parent, its number of entries) and up to 0x33 entries of three 32-bit
//    words (a value, the child node holding the values after it, and the
//    number of values in that child); read in order, the values are the
//    file offsets of the messages' info records, in the folder's order;
//  - one info record per message: its own offset, the length of its body,
//    the number of its fields, then one 32-bit word per field (a 7-bit field
//    number; the top bit set means the 24-bit rest is the value itself,
//    otherwise it is the value's offset in the data area that follows the
//    words), among them the subject, the sender, the dates and the offset
//    of the message's first text block;
//  - the message text, in blocks of 0x210 bytes chained by offset: a header
//    of four words (its own offset, the room in the block, the bytes used,
//    the next block or 0) and the text;
//  - the blocks of deleted messages, freed until the folder is compacted:
//    their header then reads own offset, 0x1fc (the room behind a header of
//    five words), 0x210 (the block's size), the next block of the message as
//    it was, and the next freed block, over the first 4 bytes of text. The
//    list of freed blocks begins at the offset the file header holds at 0x48.
//
// Nothing in the file is trusted. Every offset and length is checked against
// the file before it is used, every object must carry its own offset, a tree
// that loops is cut (one of any depth is followed: no node is read twice), a chain that runs into a block already
// read (a loop, or another message's block) is cut, and what the reader holds
// in memory is bounded by the file's real size, never by what a field claims.

#include "core/mailfile/ByteSource.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace MailFile {

struct DbxMessageInfo {
    std::uint32_t infoOffset = 0;
    std::uint32_t firstBlock = 0; // 0: none
    std::uint32_t flags = 0;
    QByteArray subject;
    QByteArray messageId;
    QByteArray senderName;
    QByteArray senderAddress;
    std::optional<qint64> sentTime; // seconds since 1970-01-01 UTC
    std::optional<qint64> receivedTime;
    std::optional<std::uint32_t> textSize; // as the record gives it: unchecked
};

struct DbxBlock {
    std::uint32_t offset = 0;
    std::uint32_t used = 0; // bytes of text in the block
    // Freed by a deletion: its first 4 bytes of text are gone and read as
    // kMissingMark, the rest is as it was.
    bool freed = false;
};

struct DbxChain {
    std::vector<DbxBlock> blocks;
    std::uint64_t bytes = 0;
    bool whole = false; // ended where the file says the text ends
    // The text itself, while it is no longer than kKeptText; a longer text
    // is read again, block by block, when it is written.
    std::vector<char> text;
    bool textKept = true;
    static constexpr std::uint64_t kKeptText = 4 * 1024 * 1024;
};

// Which bytes of the file belong to message blocks already read, in cells of
// 4 bytes. Held as the covered stretches, joined where they meet: the blocks
// of a folder file lie mostly side by side, so a few stretches describe a
// file of any size. Only a file cut into more than `maxRanges` separate
// stretches is held as one bit per cell instead (what ever takes less room).
class BlockMap {
public:
    static constexpr std::size_t kMaxRanges = 1 << 16;
    explicit BlockMap(std::uint64_t fileSize, std::size_t maxRanges = kMaxRanges);
    bool anyMarked(std::uint64_t offset, std::uint64_t length) const;
    void mark(std::uint64_t offset, std::uint64_t length);
    // The first offset at or after `offset` whose 4 bytes are not marked
    // (a multiple of 4); the file's end rounded up when there is none.
    std::uint64_t nextUnmarked(std::uint64_t offset) const;
    // True once the stretches became too many and the bits took over.
    bool heldAsBits() const { return m_asBits; }

private:
    void toBits();

    std::uint64_t m_cells = 0;
    std::size_t m_maxRanges;
    // First cell -> one past the last; disjoint and never touching.
    std::map<std::uint64_t, std::uint64_t> m_ranges;
    std::vector<std::uint64_t> m_bits;
    bool m_asBits = false;
};

class DbxReader {
public:
    static constexpr std::uint32_t kHeaderSize = 0x24bc;
    static constexpr std::uint32_t kNodeSize = 0x27c;
    static constexpr std::uint32_t kNodeHeader = 0x18;
    static constexpr std::uint32_t kNodeEntries = 0x33;
    static constexpr std::uint32_t kBlockHeader = 0x10;
    static constexpr std::uint32_t kBlockText = 0x200;
    static constexpr std::uint32_t kInfoHeader = 0x0c;
    static constexpr std::uint32_t kMaxInfoBody = 1024 * 1024;
    // Stands where the freeing of a block overwrote the first bytes of its text.
    static constexpr char kMissingMark[] = "----";
    static constexpr std::uint32_t kMissingBytes = 4;

    explicit DbxReader(ByteSource& source);

    // Reads the header. False when the file is too short for one or does
    // not carry the signature of a message folder file; the index is then
    // not used, but lost messages may still be found in the blocks.
    bool open();
    // The number of messages the header claims, no more than could fit in
    // the file.
    std::uint64_t declaredCount() const { return m_declaredCount; }

    // The info record offsets in the folder's order. `cutEntries` counts
    // the values known to be lost where the tree was cut.
    std::vector<std::uint32_t> readIndex(std::uint64_t& cutEntries);

    // False when no sound info record lies at `offset`. A sound record
    // without a text field is a message without text (firstBlock 0). Where
    // the index `named` the record, a wrong own-offset word is forgiven when
    // the rest of the record is sound and its first block of text is one.
    bool readInfo(std::uint32_t offset, DbxMessageInfo& info, bool named = false);
    // A record the index names that readInfo refuses for a wrong own offset,
    // read as readInfo reads one at its place (its length and field count
    // mended) and without asking its first block to look like one.
    // Doubtful: its text is to be taken only by readLinked, which the size it
    // gives must prove. False where readInfo takes the record, where its own
    // offset is right, or where it gives no first block.
    bool readForgiven(std::uint32_t offset, DbxMessageInfo& info);

    // Follows the chain from `first`, marking its blocks in `map`, and stops
    // at the end, at a block that is not one, at a block already marked, or
    // at the first block of another message (`otherStarts`, sorted).
    DbxChain readChain(std::uint32_t first, BlockMap& map, const std::vector<std::uint32_t>* otherStarts = nullptr,
        std::size_t maxBlocks = SIZE_MAX);

    // What a second reading of a message's text must keep clear of.
    struct LinkedContext {
        const std::vector<std::uint32_t>* otherStarts = nullptr; // sorted
        const std::vector<DbxBlock>* own = nullptr; // the message's own first reading
        // (a block, an unused block whose header names it as the next), sorted
        std::vector<std::pair<std::uint32_t, std::uint32_t>> named;
        // The blocks earlier second readings went through, marked by each.
        BlockMap* walked = nullptr;
    };
    // A message's text read again by its blocks' next-block words alone,
    // for a message whose chain did not come whole by its other header
    // words. A healthy chain is so: every block but the last is full, the
    // last holds the rest, every block carries its own offset, and nothing
    // else names or holds any of them. So a block inside the chain is read
    // as full, the last as its length word says (read back as readChain
    // reads it) or, with the record's `size`, as holding the rest of it; and
    // the text is taken only where the chain ends cleanly (with `size`, after
    // just as many blocks as it needs), each block lies in the file, every
    // block but the first carries its own offset (the first, which the
    // record names, may not, where more follow it), every length word a
    // block can hold agrees, a last block's wrong length word leaves zero
    // fill behind the size, and no block is a freed one, another message's
    // first (`otherStarts`), marked in `map` (but what `own` took), named
    // by a block off the chain (`named`) or walked by an earlier second
    // reading (`walked`). Marks its blocks in `map` where taken; not whole,
    // and nothing marked in `map`, otherwise.
    DbxChain readLinked(std::uint32_t first, std::optional<std::uint32_t> size, BlockMap& map, LinkedContext& context);
    // Which block each unused block that looks like one names as its next:
    // (named, naming), sorted, as readLinked's `named`.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> findLinks(const BlockMap& used);

    // Copies the text of one block of a chain read above.
    bool readText(const DbxBlock& block, char* out);

    // The texts of deleted messages whose blocks were freed and not yet used
    // again, in the file order of their first blocks, with their blocks marked
    // in `used`. Freed blocks are taken from the file header's list (where
    // one wrong header word is forgiven) and from a scan of the file; they
    // are joined into messages by the next-block word the freeing left. No
    // such text is whole: each of its blocks lost its first bytes of text.
    std::vector<DbxChain> findFreedTexts(BlockMap& used);

    // Heads of chains of text blocks that no message of the index uses:
    // blocks that no other unused block points to, in file order.
    std::vector<std::uint32_t> findLostChains(const BlockMap& used);

    // Sound info records that the index does not name (`indexed`, sorted)
    // and whose text begins at one of `heads` (sorted), in file order: the
    // messages of a folder whose index lost them.
    std::vector<DbxMessageInfo> findLostRecords(
        const BlockMap& used, const std::vector<std::uint32_t>& indexed, const std::vector<std::uint32_t>& heads);

    std::uint64_t fileSize() const { return m_source.size(); }
    // When the folder file was last changed, where that is known.
    std::optional<qint64> fileTime() const { return m_source.modified(); }
    // What the reader reads, for another reader of the same bytes.
    ByteSource& source() const { return m_source; }

private:
    bool readWord(std::uint64_t offset, std::uint32_t& value);
    // A block of the usual size whose header words all agree.
    bool soundBlockAt(std::uint32_t offset);
    // A block not yet taken, with its own offset or its room one bit off.
    bool headOneBitOff(std::uint32_t offset, const BlockMap& used);
    // Room for a block of the usual size at `offset`.
    bool blockFitsAt(std::uint32_t offset) const;
    // Such a block, with at most one of its first three header words wrong.
    bool blockLikelyAt(std::uint32_t offset);
    std::uint32_t lastLength(std::uint32_t at, std::uint32_t usedWord);
    // Every block not in `used` that looks like one, in file order, with the
    // block it names as its next.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> unusedBlocks(const BlockMap& used);
    bool looksLikeBlock(const unsigned char* header, std::uint32_t offset, const BlockMap& used) const;
    bool readRecord(std::uint32_t offset, DbxMessageInfo& info, bool named, bool forgive);
    bool recordFits(
        std::uint32_t offset, bool mend, std::uint32_t& bodyLength, unsigned& fields, bool& countLost) const;
    // A wrong own-offset word, in a record the index names, is forgiven
    // where the record leads to a block of text at `firstBlock`.
    bool leadsToText(std::uint32_t firstBlock);
    bool mendHeader(std::uint32_t at, bool named, const unsigned char* block, std::size_t have, std::uint32_t& room,
        std::uint32_t& used, std::uint32_t& next);
    // How many of a freed block's three fixed header words are right.
    int freedWordsRight(const unsigned char* header, std::uint32_t offset) const;
    // The freed blocks not in `used`, in file order, none overlapping another.
    std::vector<std::uint32_t> freedBlocks(const BlockMap& used);
    DbxChain freedChain(std::size_t head, const std::vector<std::uint32_t>& blocks,
        const std::vector<std::size_t>& next, std::vector<bool>& taken, BlockMap& used);

    ByteSource& m_source;
    bool m_isFolderFile = false;
    std::uint64_t m_declaredCount = 0;
    std::uint32_t m_root = 0;
};

// The number of messages a folder file's header gives (no more than could
// fit in the file); none when the file cannot be read or is not a message
// folder file. Reads the header alone and closes the file again. `path` is
// held as the program holds paths: a name's bytes that are no text reach it.
std::optional<std::uint64_t> DeclaredMessageCount(const QString& path);

// Whether `firstBytes`, the start of a file, begin with the signature of a
// message folder file.
bool StartsWithFolderSignature(const QByteArray& firstBytes);

} // namespace MailFile
