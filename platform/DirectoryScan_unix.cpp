#include "platform/DirectoryScan.h"

#include "platform/FileNames.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

struct DirectoryScan::Impl {
    DIR* dir = nullptr;
    // The raw name of the entry last returned; it stays valid until the next
    // readdir() on this listing, which is all openLastEntryOf() needs.
    const char* lastName = nullptr;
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
    if (d->dir)
        ::closedir(d->dir);
    d->dir = nullptr;
    d->lastName = nullptr;
}

static DIR* adopt(int fd)
{
    if (fd < 0)
        return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno; // the caller reports why the listing failed
        ::close(fd);
        errno = error;
    }
    return dir;
}

bool DirectoryScan::open(const QString& path)
{
    close();
    const QByteArray native = EncodeFileName(path);
    d->dir = adopt(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return d->dir != nullptr;
}

bool DirectoryScan::openLastEntryOf(const DirectoryScan& parent)
{
    close();
    if (!parent.d->dir || !parent.d->lastName)
        return false;
    // Relative to the parent's open descriptor: the system resolves one name
    // instead of the whole path, as deep as the tree may be.
    d->dir = adopt(::openat(::dirfd(parent.d->dir), parent.d->lastName, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return d->dir != nullptr;
}

bool DirectoryScan::next(DirectoryEntry& entry)
{
    if (!d->dir)
        return false;
    const dirent* de = ::readdir(d->dir);
    if (!de) {
        d->lastName = nullptr;
        return false;
    }
    d->lastName = de->d_name;
    entry.name = DiskName::FromListing(de->d_name);
    entry.attr = 0;
    entry.isLink = false;

    unsigned char type = de->d_type;
    struct stat st;
    if (type == DT_UNKNOWN) {
        // Some file systems leave the type out of the listing.
        if (::fstatat(::dirfd(d->dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) {
        entry.attr |= faDirectory;
    } else if (type == DT_LNK) {
        entry.isLink = true;
        // A link counts as what it points to; a broken one as a file.
        if (::fstatat(::dirfd(d->dir), de->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode))
            entry.attr |= faDirectory;
    }
    const char* n = de->d_name;
    const bool dotOrDotDot = n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
    if (n[0] == '.' && !dotOrDotDot)
        entry.attr |= faHidden;
    return true;
}

bool DirectoryScan::identity(DirectoryIdentity& id) const
{
    struct stat st;
    if (!d->dir || ::fstat(::dirfd(d->dir), &st) != 0)
        return false;
    id.volume = quint64(st.st_dev);
    id.index = quint64(st.st_ino);
    return true;
}

bool FileNamesIgnoreCase()
{
    return false;
}

} // namespace Platform
