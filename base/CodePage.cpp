#include "base/CodePage.h"

namespace CodePage {
namespace {

// Code points of bytes 0x80..0x9F; 0 marks the five bytes the code page leaves unassigned.
constexpr char16_t kHighControls[32] = {
    0x20AC,
    0,
    0x201A,
    0x0192,
    0x201E,
    0x2026,
    0x2020,
    0x2021,
    0x02C6,
    0x2030,
    0x0160,
    0x2039,
    0x0152,
    0,
    0x017D,
    0,
    0,
    0x2018,
    0x2019,
    0x201C,
    0x201D,
    0x2022,
    0x2013,
    0x2014,
    0x02DC,
    0x2122,
    0x0161,
    0x203A,
    0x0153,
    0,
    0x017E,
    0x0178,
};

std::optional<char> encodeOne(char16_t c)
{
    if (c == 0)
        return std::nullopt;
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    for (int i = 0; i < 32; ++i) {
        if (kHighControls[i] != 0 && kHighControls[i] == c)
            return char(0x80 + i);
    }
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> Encode(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const auto b = encodeOne(ch.unicode());
        if (!b)
            return std::nullopt;
        out.append(*b);
    }
    return out;
}

QString Decode(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char raw : bytes) {
        const auto b = static_cast<unsigned char>(raw);
        if (b >= 0x80 && b < 0xA0 && kHighControls[b - 0x80] != 0)
            out.append(QChar(kHighControls[b - 0x80]));
        else
            out.append(QChar(char16_t(b)));
    }
    return out;
}

bool Representable(const QString& text)
{
    return Encode(text).has_value();
}

} // namespace CodePage
