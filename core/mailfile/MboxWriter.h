#pragma once
// Writes messages to a file in the mbox form that mail programs import
// ("mboxrd"): each message begins with a line "From <sender> <date>", every
// line of the message that starts with "From " after any number of ">" gets
// one more ">" (so the quoting can be undone exactly), and each message ends
// with a line break and an empty line.
//
// The file holds the system's own line ends, as mail programs there expect
// (RFC 4155): on Linux a message's CRLF is written as LF, on Windows a lone
// LF as CRLF; no other byte of the message changes.

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <optional>

namespace MailFile {

class MboxWriter {
public:
    // The "From " line of a message: the sender's address (bytes a mail
    // program cannot take in that place are replaced), and the date in the
    // form "Wed Dec 22 10:05:00 2026", UTC.
    // The line end the file holds.
    static const char* LineEnd();

    static QByteArray FromLine(const QByteArray& senderAddress, std::optional<qint64> secondsSinceEpoch);
    // The date of a message's "Date:" header (RFC 5322), read from the
    // start of its text; none when the header part has none that reads.
    static std::optional<qint64> HeaderDate(const char* text, std::size_t length);

    explicit MboxWriter(QIODevice& file);
    ~MboxWriter();

    void beginMessage(const QByteArray& fromLine);
    void write(const char* data, std::size_t length);
    void endMessage();
    // Writes out what is buffered; false on a write error (see
    // errorString()).
    bool flush();
    bool failed() const { return m_failed; }
    // Why the first failed write failed: the system's words for it.
    const QString& errorString() const { return m_error; }
    std::uint64_t messages() const { return m_messages; }

private:
    void writeLines(const char* data, std::size_t length);
    void out(const char* data, std::size_t length);
    void put(const char* data, qint64 length);
    void emitPrefix();

    QIODevice& m_file;
    QByteArray m_buffer;
    // The start of the current line read so far, while it may still turn
    // out to be ">*From ": its ">" and how much of "From " follows them.
    std::uint64_t m_quotes = 0;
    std::size_t m_matched = 0;
    bool m_pendingCr = false; // the last write ended in CR: its LF may follow
    QByteArray m_native; // a write with the system's line ends
    bool m_lineStart = true;
    bool m_endsWithBreak = true;
    bool m_failed = false;
    QString m_error;
    std::uint64_t m_messages = 0;
    std::uint64_t m_written = 0; // bytes handed to the device
    std::uint64_t m_writtenBack = 0; // of those, asked to go to disk
};

} // namespace MailFile
