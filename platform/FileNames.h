#pragma once
// File names as the program holds them, and as the system keeps them.
//
// Linux keeps a file name as bytes, which need not be valid UTF-8 (a file
// copied from an old disk may be named "caf\xe9.dbx" in Latin-1). Qt decodes
// such bytes into U+FFFD, and that text no longer names the file. So every
// name that comes from a directory listing is decoded here instead: valid
// UTF-8 as usual, and each byte that is not part of valid UTF-8 as a
// character of its own, U+EF00 plus the byte (U+EF80 to U+EFFF, in the
// private use area). The same characters that stand for themselves in a name
// are escaped the same way, byte by byte, so that every byte string has
// exactly one text and every such text its bytes: EncodeFileName gives back
// the very bytes that DecodeFileName took.
//
// Such a text names its file only through the functions that encode it here
// (the platform functions of this program); Qt's own file classes would
// encode it as UTF-8 and miss the file. ReachablePath gives a path that Qt
// can use for a file whose name holds such bytes. DisplayFileName shows the
// replacement character where a byte could not be read as text.
//
// Windows keeps names as UTF-16 and needs none of this: there the functions
// give back what they are given.

#include "base/Status.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace Platform {

QString DecodeFileName(const char* bytes);
QByteArray EncodeFileName(const QString& name);

// True when `name` holds a byte that is no text (an escaped character).
bool HoldsUndecodedBytes(const QString& name);

// `name` for the user's eyes: each escaped byte as U+FFFD.
QString DisplayFileName(const QString& name);

// True when `path` names an entry (a link that leads nowhere counts); false
// also when that cannot be told (NameExists tells the two apart).
bool PathExists(const QString& path);

// Whether `path` names an entry, its last link not followed (a link that
// leads nowhere counts): true or false, or a failure with the system's words
// when that cannot be told (a folder on the way that may not be searched, a
// disk that does not answer). A set-aside file is judged by this, so that a
// name that cannot be looked at is never taken for a free one.
Result<bool> NameExists(const QString& path);

// A path Qt's own file classes reach `path` by: `path` itself when it holds
// only text; for one that holds escaped bytes, a name of the system's that
// stands for the file while this object lives (/proc/self/fd/N on Linux).
// Empty when there is no such file.
class ReachablePath {
public:
    explicit ReachablePath(const QString& path);
    ~ReachablePath();
    ReachablePath(const ReachablePath&) = delete;
    ReachablePath& operator=(const ReachablePath&) = delete;
    const QString& path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace Platform
