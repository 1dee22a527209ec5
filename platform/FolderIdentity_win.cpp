#include "platform/FolderIdentity.h"

#include <QDir>

#include <windows.h>

namespace Platform {

namespace {

QString identity(const QString& path, bool folderOnly)
{
    // Not followed: a link is known as itself, as lstat() knows it.
    const HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()),
        FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return QString();
    BY_HANDLE_FILE_INFORMATION info {};
    const bool known = GetFileInformationByHandle(handle, &info) != 0
        && (!folderOnly || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    CloseHandle(handle);
    if (!known)
        return QString();
    const quint64 index = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return QStringLiteral("%1:%2").arg(quint64(info.dwVolumeSerialNumber)).arg(index);
}

} // namespace

QString FolderIdentity(const QString& path)
{
    return identity(path, true);
}

QString FileIdentity(const QString& path)
{
    return identity(path, false);
}

} // namespace Platform
