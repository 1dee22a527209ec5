#pragma once
// The program's 8-bit code page is Windows-1252 on every system, so that an
// archive saved on Windows with an accented password opens here too.

#include <QByteArray>
#include <QString>
#include <optional>

namespace CodePage {

// The Windows-1252 bytes of `text`, or nothing when a character has no place
// in the code page (or is NUL).
std::optional<QByteArray> Encode(QStringView text);
QString Decode(const QByteArray& bytes);
bool Representable(const QString& text);

} // namespace CodePage
