#include "core/mailfile/MboxWriter.h"

#include "platform/StartWriteback.h"

#include <QDateTime>
#include <QFileDevice>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace MailFile {
namespace {

constexpr qsizetype kBufferSize = 1024 * 1024;
constexpr std::uint64_t kWritebackStep = 16 * 1024 * 1024;
constexpr char kFrom[] = "From ";
constexpr std::size_t kFromLength = 5;
#ifdef Q_OS_WIN
constexpr char kLineEnd[] = "\r\n";
#else
constexpr char kLineEnd[] = "\n";
#endif
constexpr std::size_t kLineEndLength = sizeof kLineEnd - 1;

} // namespace

const char* MboxWriter::LineEnd()
{
    return kLineEnd;
}

QByteArray MboxWriter::FromLine(const QByteArray& senderAddress, std::optional<qint64> secondsSinceEpoch)
{
    QByteArray sender;
    for (const char c : senderAddress) {
        const auto u = static_cast<unsigned char>(c);
        sender += (u <= 0x20 || u >= 0x7f) ? '_' : c;
    }
    if (sender.isEmpty())
        sender = "MAILER-DAEMON";

    static const char* const days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const char* const months[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    // Days since 1970 to a civil date (proleptic Gregorian), without the C
    // library's time zone.
    const qint64 seconds = secondsSinceEpoch.value_or(0);
    qint64 days_ = seconds / 86400;
    qint64 rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days_;
    }
    const int weekday = int(((days_ % 7) + 11) % 7); // 1970-01-01 was a Thursday
    qint64 z = days_ + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    qint64 year = yoe + era * 400;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    if (month <= 2)
        ++year;
    char date[64];
    std::snprintf(date, sizeof date, "%s %s %2d %02d:%02d:%02d %lld", days[weekday], months[month - 1], day,
        int(rest / 3600), int(rest / 60 % 60), int(rest % 60), static_cast<long long>(year));
    return QByteArray("From ") + sender + ' ' + date + kLineEnd;
}

std::optional<qint64> MboxWriter::HeaderDate(const char* text, std::size_t length)
{
    // The header lines, unfolded, up to the empty line that ends them.
    QByteArray value;
    bool inDate = false;
    for (std::size_t at = 0; at < length;) {
        const void* nl = std::memchr(text + at, '\n', length - at);
        const std::size_t end = nl ? std::size_t(static_cast<const char*>(nl) - text) : length;
        QByteArray line(text + at, qsizetype(end - at));
        at = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        if (line.front() == ' ' || line.front() == '\t') {
            if (inDate)
                value += ' ' + line.trimmed();
            continue;
        }
        if (inDate)
            break;
        if (line.size() >= 5 && qstrnicmp(line.constData(), "Date:", 5) == 0) {
            inDate = true;
            value = line.mid(5).trimmed();
        }
    }
    // A comment after the zone, as in "+0100 (CET)", is no part of the date.
    if (const qsizetype comment = value.indexOf('('); comment > 0)
        value = value.left(comment).trimmed();
    const QDateTime date = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
    if (value.isEmpty() || !date.isValid())
        return std::nullopt;
    return date.toSecsSinceEpoch();
}

MboxWriter::MboxWriter(QIODevice& file)
    : m_file(file)
{
    m_buffer.reserve(kBufferSize);
}

MboxWriter::~MboxWriter() = default;

void MboxWriter::out(const char* data, std::size_t length)
{
    if (length == 0)
        return;
    if (m_buffer.size() + qsizetype(length) > kBufferSize)
        flush();
    if (qsizetype(length) >= kBufferSize) {
        put(data, qint64(length));
        m_written += length;
        return;
    }
    m_buffer.append(data, qsizetype(length));
}

void MboxWriter::put(const char* data, qint64 length)
{
    // A disk that fills up takes part of a write without a word; only the
    // next write of the rest fails with the system's reason.
    while (!m_failed && length > 0) {
        const qint64 n = m_file.write(data, length);
        if (n <= 0) {
            m_failed = true;
            m_error = m_file.errorString();
            if (const auto* file = qobject_cast<const QFileDevice*>(&m_file);
                m_error.isEmpty() || (file && file->error() == QFileDevice::NoError))
                m_error = QStringLiteral("The device takes no more data");
            return;
        }
        data += n;
        length -= n;
    }
}

bool MboxWriter::flush()
{
    if (!m_buffer.isEmpty()) {
        put(m_buffer.constData(), m_buffer.size());
        m_written += std::uint64_t(m_buffer.size());
        m_buffer.clear();
    }
    // A file's pages go to disk as the export goes on, not all at its end.
    if (m_written - m_writtenBack >= kWritebackStep) {
        if (auto* file = qobject_cast<QFileDevice*>(&m_file))
            Platform::StartWriteback(*file, m_writtenBack, m_written - m_writtenBack);
        m_writtenBack = m_written;
    }
    return !m_failed;
}

void MboxWriter::beginMessage(const QByteArray& fromLine)
{
    out(fromLine.constData(), std::size_t(fromLine.size()));
    m_lineStart = true;
    m_quotes = 0;
    m_matched = 0;
    m_pendingCr = false;
    m_endsWithBreak = true;
}

void MboxWriter::emitPrefix()
{
    static const char quotes[64] = { '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>',
        '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>',
        '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>', '>',
        '>', '>', '>', '>' };
    for (std::uint64_t left = m_quotes; left > 0;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(left, sizeof quotes));
        out(quotes, n);
        left -= n;
    }
    out(kFrom, m_matched);
    m_quotes = 0;
    m_matched = 0;
}

void MboxWriter::write(const char* data, std::size_t length)
{
    // A CR is held back until the next byte shows whether it ends a line.
    m_native.clear();
    m_native.reserve(qsizetype(length + length / 16 + 2));
    std::size_t i = 0;
    if (m_pendingCr && length > 0) {
        m_pendingCr = false;
        if (data[0] == '\n') {
            m_native += kLineEnd;
            i = 1;
        } else {
            m_native += '\r';
        }
    }
    while (i < length) {
        // The bytes up to the next CR or LF, in one piece.
        std::size_t run = i;
        while (run < length && data[run] != '\r' && data[run] != '\n')
            ++run;
        m_native.append(data + i, qsizetype(run - i));
        i = run;
        if (i == length)
            break;
        const char c = data[i++];
        if (c == '\r') {
            if (i == length) {
                m_pendingCr = true;
                break;
            }
            if (data[i] == '\n') {
                m_native += kLineEnd;
                ++i;
                continue;
            }
        } else if (c == '\n') {
            m_native += kLineEnd; // a lone LF
            continue;
        }
        m_native += c;
    }
    writeLines(m_native.constData(), std::size_t(m_native.size()));
}

void MboxWriter::writeLines(const char* data, std::size_t length)
{
    std::size_t i = 0;
    while (i < length) {
        if (m_lineStart) {
            // Read the line's start until it is known whether it is ">*From "
            // (it may be split over several writes).
            bool quote = false;
            bool decided = false;
            while (i < length && !decided) {
                const char c = data[i];
                if (m_matched == 0 && c == '>') {
                    ++m_quotes;
                    ++i;
                } else if (c == kFrom[m_matched]) {
                    ++i;
                    if (++m_matched == kFromLength)
                        quote = decided = true;
                } else {
                    decided = true; // `c` is the line's own and is written below
                }
            }
            if (!decided) {
                m_endsWithBreak = false;
                return;
            }
            if (quote)
                out(">", 1);
            emitPrefix();
            m_lineStart = false;
            m_endsWithBreak = false;
            continue;
        }
        // Up to the next line that could need quoting (one that starts with
        // '>' or 'F'), in one piece.
        std::size_t end = i;
        bool lineEnded = false;
        for (;;) {
            const void* nl = std::memchr(data + end, '\n', length - end);
            if (!nl) {
                end = length;
                lineEnded = false;
                break;
            }
            end = std::size_t(static_cast<const char*>(nl) - data) + 1;
            lineEnded = true;
            if (end == length || data[end] == '>' || data[end] == 'F')
                break;
        }
        out(data + i, end - i);
        m_endsWithBreak = lineEnded;
        m_lineStart = lineEnded;
        i = end;
    }
}

void MboxWriter::endMessage()
{
    if (m_pendingCr) {
        m_pendingCr = false;
        writeLines("\r", 1); // the text ended in a CR of its own
    }
    if (m_lineStart && (m_quotes > 0 || m_matched > 0)) {
        emitPrefix(); // the text ended inside a line start that was not "From "
        m_endsWithBreak = false;
    }
    if (!m_endsWithBreak)
        out(kLineEnd, kLineEndLength);
    out(kLineEnd, kLineEndLength);
    m_lineStart = true;
    m_endsWithBreak = true;
    ++m_messages;
}

} // namespace MailFile
