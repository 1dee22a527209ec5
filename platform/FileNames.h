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
//
// A path the program holds (a store folder, a folder file) is such a text,
// escapes and all; the platform functions take it as it is.

#include "base/Status.h"

#include "base/Status.h"

#include <QByteArray>
#include <QMetaType>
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

// A file's name as it is on disk, apart from the name the user is shown.
// A directory listing makes one from what the system gives it; a name the
// user typed is made explicitly (Typed), and stands for its text's bytes.
// Two compare equal only when they name the same bytes.
//
// held() joins a folder path into a path that keeps the name's bytes (see
// above); display() is for the user's eyes and never names a file.
class DiskName {
public:
    DiskName() = default;

    // The name as the system's listing gives it: its bytes on POSIX systems.
    static DiskName FromListing(const char* bytes);
    // The name as the system's listing gives it, on Windows: UTF-16.
    static DiskName FromListing(const wchar_t* name);
    // A name the user typed: the file it names is named by the text itself.
    static DiskName Typed(const QString& text);

    // The name as the program holds it, to join onto a folder path.
    const QString& held() const { return m_held; }
    // The name for the user: each byte that is no text as U+FFFD.
    QString display() const;
    // The bytes (POSIX) the system knows the name by.
    QByteArray bytes() const;
    // The same name without its last `n` characters, which must be text (an
    // extension the caller has matched).
    DiskName chopped(qsizetype n) const;

    bool isEmpty() const { return m_held.isEmpty(); }
    bool holdsUndecodedBytes() const;
    // The name of the listing itself ("." or "..").
    bool isDotOrDotDot() const { return m_held == u"." || m_held == u".."; }

    friend bool operator==(const DiskName&, const DiskName&) = default;

private:
    explicit DiskName(QString held)
        : m_held(std::move(held))
    {
    }
    QString m_held;
};

} // namespace Platform

Q_DECLARE_METATYPE(Platform::DiskName)
