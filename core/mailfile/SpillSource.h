#pragma once
// The folder file read out of an archive, kept where the export can read it
// without holding it in memory and without leaving it anywhere: in a file
// that has no name (Platform::UnnamedFile: gone when closed or when the
// process ends, however it ends), encrypted with AES-256 in counter mode
// under a key made for this one export and held only in this process's
// memory. The bytes on disk are of no use to anyone once the key is gone;
// the key's schedule is wiped when the source is destroyed.
//
// One thread appends (the engine's, as it reads the archive) while another
// reads (the export): a read waits until its bytes are there, and fails once
// the writer finished short of them. So the export can start before the
// archive is read to its end.

#include "base/Status.h"
#include "core/mailfile/ByteSource.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform {
class UnnamedFile;
}

namespace MailFile {

class SpillSource final : public PagedSource {
public:
    // A source of `size` bytes, still to be appended, kept in `folder` (the
    // system's temporary folder when empty); fails, with the reason, when no
    // file can be made there.
    static Result<std::unique_ptr<SpillSource>> Create(std::uint64_t size, const QString& folder = QString());
    ~SpillSource() override;
    SpillSource(const SpillSource&) = delete;
    SpillSource& operator=(const SpillSource&) = delete;

    std::uint64_t size() const override { return m_size; }

    // The next bytes of the source. Fails, with the reason, beyond size(),
    // when the disk refuses, or once abandoned.
    Status append(const void* data, std::size_t length);
    // The writer is done; whole when every byte was appended and checked.
    void finish(bool whole);
    // The reader is done before the writer: further appends fail at once.
    void abandon();
    // Waits for finish(); true when the source is whole.
    bool waitWhole();

    // The file as it lies on disk.
    Platform::UnnamedFile& file() { return *m_file; }

protected:
    bool fetch(std::uint64_t offset, void* out, std::size_t length) override;

private:
    struct Cipher;
    SpillSource(std::uint64_t size, std::unique_ptr<Platform::UnnamedFile> file);

    const std::uint64_t m_size;
    std::unique_ptr<Platform::UnnamedFile> m_file;
    std::unique_ptr<Cipher> m_writeCipher; // the writer's thread only
    std::unique_ptr<Cipher> m_readCipher; // the reader's thread only
    std::vector<unsigned char> m_writeBuffer;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_filled = 0;
    enum class State { Filling, Whole, Short } m_state = State::Filling;
    bool m_abandoned = false;
};

} // namespace MailFile
