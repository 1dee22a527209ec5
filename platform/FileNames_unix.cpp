#include "platform/FileNames.h"

#include "platform/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace Platform {
namespace {

constexpr char16_t kEscapeBase = 0xEF00;
constexpr char16_t kFirstEscape = 0xEF80;
constexpr char16_t kLastEscape = 0xEFFF;

bool isEscape(char16_t c)
{
    return c >= kFirstEscape && c <= kLastEscape;
}

// The length of the valid UTF-8 sequence at `p` (of `left` bytes) and its
// code point; 0 when the bytes there are no valid sequence.
int sequence(const unsigned char* p, size_t left, char32_t& cp)
{
    const unsigned char b = p[0];
    int n;
    char32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (left < size_t(n))
        return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

QString DecodeFileName(const char* bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const size_t size = std::strlen(bytes);
    QString out;
    out.reserve(qsizetype(size));
    size_t i = 0;
    while (i < size) {
        char32_t cp = 0;
        const int n = sequence(p + i, size - i, cp);
        if (n == 0 || isEscape(char16_t(cp < 0x10000 ? cp : 0))) {
            // Not text, or a character that stands for a byte: each byte as itself.
            const int take = n == 0 ? 1 : n;
            for (int k = 0; k < take; ++k)
                out.append(QChar(char16_t(kEscapeBase + p[i + size_t(k)])));
            i += size_t(take);
            continue;
        }
        if (cp < 0x10000) {
            out.append(QChar(char16_t(cp)));
        } else {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        }
        i += size_t(n);
    }
    return out;
}

QByteArray EncodeFileName(const QString& name)
{
    if (!HoldsUndecodedBytes(name))
        return name.toUtf8();
    QByteArray out;
    QString run; // text between escapes, encoded as a whole
    const auto flush = [&] {
        out += run.toUtf8();
        run.clear();
    };
    for (const QChar c : name) {
        if (isEscape(c.unicode())) {
            flush();
            out += char(c.unicode() - kEscapeBase);
        } else {
            run += c;
        }
    }
    flush();
    return out;
}

bool HoldsUndecodedBytes(const QString& name)
{
    for (const QChar c : name)
        if (isEscape(c.unicode()))
            return true;
    return false;
}

QString DisplayFileName(const QString& name)
{
    if (!HoldsUndecodedBytes(name))
        return name;
    QString shown = name;
    for (QChar& c : shown)
        if (isEscape(c.unicode()))
            c = QChar::ReplacementCharacter;
    return shown;
}

bool PathExists(const QString& path)
{
    const Result<bool> exists = NameExists(path);
    return exists && *exists;
}

Result<bool> NameExists(const QString& path)
{
    struct stat st { };
    if (::lstat(EncodeFileName(path).constData(), &st) == 0)
        return true;
    // A name that is not there, a folder on its way that is not one, or a
    // name longer than any entry the system can hold.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG)
        return false;
    return Failure(SystemErrorText(errno));
}

ReachablePath::ReachablePath(const QString& path)
{
    if (!HoldsUndecodedBytes(path)) {
        m_path = path;
        return;
    }
#ifdef __linux__
    // A descriptor of the file itself (no data is read through it); opening
    // its /proc name opens the file again, whatever its name holds.
    m_fd = ::open(EncodeFileName(path).constData(), O_PATH | O_CLOEXEC);
    if (m_fd >= 0)
        m_path = QStringLiteral("/proc/self/fd/%1").arg(m_fd);
#endif
}

ReachablePath::~ReachablePath()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

DiskName DiskName::FromListing(const char* bytes)
{
    return DiskName(DecodeFileName(bytes));
}

DiskName DiskName::FromListing(const wchar_t* name)
{
    return DiskName(QString::fromWCharArray(name));
}

DiskName DiskName::Typed(const QString& text)
{
    // Decoded from its own UTF-8, so that a typed character that the held
    // form keeps for a byte stands for itself, as a listing would give it.
    return DiskName(DecodeFileName(text.toUtf8().constData()));
}

QString DiskName::display() const
{
    return DisplayFileName(m_held);
}

QByteArray DiskName::bytes() const
{
    return EncodeFileName(m_held);
}

DiskName DiskName::chopped(qsizetype n) const
{
    return DiskName(m_held.chopped(n));
}

bool DiskName::holdsUndecodedBytes() const
{
    return HoldsUndecodedBytes(m_held);
}

} // namespace Platform
