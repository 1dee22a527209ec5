#include "FuzzDbx.h"

#include "core/jobs/FolderExport.h"
#include "core/mailfile/ByteSource.h"
#include "core/mailfile/DbxReader.h"
#include "core/mailfile/MboxWriter.h"

#include <QIODevice>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "folder-file reader broke a promise: %s\n", what);
    std::abort();
}

// Takes what the writer writes, keeps only what the checks need: the bytes,
// and the number of lines that begin with "From ".
class Sink final : public QIODevice {
public:
    Sink() { open(QIODevice::WriteOnly); }
    std::uint64_t bytes = 0;
    std::uint64_t fromLines = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        for (qint64 i = 0; i < length; ++i) {
            const char c = data[i];
            // "From " at a line start, across writes.
            if (m_matched < 5 && m_lineStart && c == "From "[m_matched]) {
                if (++m_matched == 5)
                    ++fromLines;
            } else {
                m_lineStart = false;
            }
            if (c == '\n') {
                m_lineStart = true;
                m_matched = 0;
            }
        }
        if (bytes == 0 && length > 0 && data[0] != 'F')
            broken("the mailbox does not begin with a From line");
        bytes += std::uint64_t(length);
        return length;
    }

private:
    bool m_lineStart = true;
    int m_matched = 0;
};

} // namespace

namespace FuzzDbx {

int RunOne(const std::uint8_t* data, std::size_t size)
{
    MailFile::MemorySource source(data, size);
    MailFile::DbxReader reader(source);
    Sink main;
    Sink lost;
    MailFile::MboxWriter mainOut(main);
    MailFile::MboxWriter lostOut(lost);
    const Result<MailFile::ExportCounts> exported = MailFile::ExportMessages(reader, mainOut, &lostOut);
    if (!exported)
        broken("an export without a progress callback was cancelled");
    const MailFile::ExportCounts counts = *exported;
    if (!mainOut.flush() || !lostOut.flush())
        broken("writing to the sink failed");
    if (counts.bytes > size)
        broken("more message text than the file holds");
    if (main.fromLines != counts.written || mainOut.messages() != counts.written)
        broken("the mailbox holds another number of messages than was counted");
    if (lost.fromLines != counts.recovered || lostOut.messages() != counts.recovered)
        broken("the recovered mailbox holds another number of messages than was counted");
    if (counts.unindexed > counts.written || counts.partial + counts.deleted != counts.recovered)
        broken("the kinds of messages do not add up");
    if (counts.written + counts.recovered > size / 16 + 1)
        broken("more messages than the file has room for");
    return 0;
}

} // namespace FuzzDbx
