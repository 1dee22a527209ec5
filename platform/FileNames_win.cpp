#include "platform/FileNames.h"

#include "platform/SystemError.h"

#include <QFileInfo>

#include <windows.h>

namespace Platform {

// Windows names are UTF-16 through and through: nothing to escape.

QString DecodeFileName(const char* bytes)
{
    return QString::fromUtf8(bytes);
}

QByteArray EncodeFileName(const QString& name)
{
    return name.toUtf8();
}

bool HoldsUndecodedBytes(const QString&)
{
    return false;
}

QString DisplayFileName(const QString& name)
{
    return name;
}

bool PathExists(const QString& path)
{
    const Result<bool> exists = NameExists(path);
    return exists && *exists;
}

Result<bool> NameExists(const QString& path)
{
    // The attributes of a link are its own: it is not followed.
    const std::wstring name = path.toStdWString();
    if (::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD code = ::GetLastError();
    // Not there, or a name no entry can have (too long, or with characters
    // no name may hold).
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_FILENAME_EXCED_RANGE
        || code == ERROR_INVALID_NAME)
        return false;
    return Failure(SystemErrorText(int(code)));
}

ReachablePath::ReachablePath(const QString& path)
    : m_path(path)
{
}

ReachablePath::~ReachablePath() = default;

DiskName DiskName::FromListing(const char* bytes)
{
    return DiskName(QString::fromUtf8(bytes));
}

DiskName DiskName::FromListing(const wchar_t* name)
{
    return DiskName(QString::fromWCharArray(name));
}

DiskName DiskName::Typed(const QString& text)
{
    return DiskName(text);
}

QString DiskName::display() const
{
    return m_held;
}

QByteArray DiskName::bytes() const
{
    return m_held.toUtf8();
}

DiskName DiskName::chopped(qsizetype n) const
{
    return DiskName(m_held.chopped(n));
}

bool DiskName::holdsUndecodedBytes() const
{
    return false;
}

} // namespace Platform
