#pragma once
// The first entry of one of our own archives, read at any offset without
// extracting it anywhere: its block map says where each group of blocks
// begins and, for an encrypted entry, holds the cipher's keys there, so any
// group can be read from the archive, decrypted and inflated on its own.
// Worker threads read every group once, in order, a few groups ahead of
// the furthest the reader has come in that order, and first any group it
// asks for elsewhere (the index at the end, a record far away), into a few
// buffers of one group each: the number of groups held is the same
// whatever the entry's size, and nothing of the entry is written to disk
// at all.
//
// The map is a hint and is checked as the restore checks it: the first
// group's keys must be what the password and the entry's header give, each
// group must end on the next group's keys, end where the map says and make
// what it says. A read that meets a group that does not check out fails.
// The bytes a reader was given are only known to be the entry's once
// verifyWhole() said so: it reads every group no reader asked for and
// compares the CRC over the whole with the entry's.

#include "base/Status.h"
#include "core/archive/ZipMaster.h"
#include "core/mailfile/ByteSource.h"

#include <QString>

#include <memory>

class TGroupedEntrySource final : public MailFile::PagedSource {
public:
    // The first entry of the archive at `archivePath`, when it is deflated
    // with a map that can be used this way (sealed keys that open with
    // `password` and fit the entry's header, or a plain map of an entry
    // without encryption), read by `workers` threads (at least 1). Null
    // otherwise: the caller reads the entry as one stream, which then says
    // what is wrong with it, if anything.
    static std::unique_ptr<TGroupedEntrySource> Open(
        const QString& archivePath, PasswordView password, unsigned workers);
    ~TGroupedEntrySource() override;
    TGroupedEntrySource(const TGroupedEntrySource&) = delete;
    TGroupedEntrySource& operator=(const TGroupedEntrySource&) = delete;

    std::uint64_t size() const override;

    // Reads the groups no reader asked for; true when every group checked
    // out and the entry's CRC is the one over all of them. Call it from the
    // reading thread, once reading is done.
    bool verifyWhole();
    // A group did not check out, or the CRC did not: what was read is not
    // to be trusted and the entry is to be read as one stream.
    bool misled() const;

protected:
    bool fetch(std::uint64_t offset, void* out, std::size_t length) override;

private:
    struct State;
    explicit TGroupedEntrySource(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};
