#include "platform/DirectoryScan.h"

#include <windows.h>

namespace Platform {

struct DirectoryScan::Impl {
    HANDLE find = INVALID_HANDLE_VALUE;
    QString path; // the directory, with a trailing backslash
    WIN32_FIND_DATAW data {};
    bool firstPending = false; // FindFirstFileExW already holds the first entry
    QString lastName;
};

DirectoryScan::DirectoryScan()
    : d(std::make_unique<Impl>())
{
}

DirectoryScan::~DirectoryScan()
{
    close();
}

void DirectoryScan::close()
{
    if (d->find != INVALID_HANDLE_VALUE)
        ::FindClose(d->find);
    d->find = INVALID_HANDLE_VALUE;
    d->firstPending = false;
    d->lastName.clear();
}

bool DirectoryScan::open(const QString& path)
{
    close();
    QString dir = path;
    dir.replace(u'/', u'\\');
    if (!dir.endsWith(u'\\'))
        dir += u'\\';
    const std::wstring pattern = (dir + u'*').toStdWString();
    d->find = ::FindFirstFileExW(
        pattern.c_str(), FindExInfoBasic, &d->data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (d->find == INVALID_HANDLE_VALUE)
        return false;
    d->path = dir;
    d->firstPending = true;
    return true;
}

bool DirectoryScan::openLastEntryOf(const DirectoryScan& parent)
{
    if (parent.d->find == INVALID_HANDLE_VALUE || parent.d->lastName.isEmpty()) {
        close();
        return false;
    }
    return open(parent.d->path + parent.d->lastName);
}

bool DirectoryScan::next(DirectoryEntry& entry)
{
    if (d->find == INVALID_HANDLE_VALUE)
        return false;
    if (d->firstPending) {
        d->firstPending = false;
    } else if (!::FindNextFileW(d->find, &d->data)) {
        d->lastName.clear();
        return false;
    }
    entry.name = DiskName::FromListing(d->data.cFileName);
    d->lastName = entry.name.held();
    const DWORD a = d->data.dwFileAttributes;
    entry.attr = int(a
        & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY
            | FILE_ATTRIBUTE_ARCHIVE));
    entry.isLink = (a & FILE_ATTRIBUTE_REPARSE_POINT)
        && (d->data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || d->data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    return true;
}

bool DirectoryScan::identity(DirectoryIdentity& id) const
{
    if (d->find == INVALID_HANDLE_VALUE)
        return false;
    const std::wstring path = d->path.toStdWString();
    HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info {};
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    if (!ok)
        return false;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool FileNamesIgnoreCase()
{
    return true;
}

} // namespace Platform
