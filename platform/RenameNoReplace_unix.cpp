#include "platform/RenameNoReplace.h"

#include "platform/FileNames.h"
#include "platform/SystemError.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

Status fail(int code)
{
    return Failure(SystemErrorText(code));
}

} // namespace

Status RenameNoReplace(const QString& from, const QString& to)
{
    const QByteArray src = EncodeFileName(from);
    const QByteArray dst = EncodeFileName(to);

#ifdef __linux__
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return fail(errno);
        // The file system cannot do it in one step: fall through to link + unlink.
#endif

    // link() never replaces an existing name either.
    if (::link(src.constData(), dst.constData()) == 0) {
        if (::unlink(src.constData()) != 0) {
            const int code = errno;
            ::unlink(dst.constData()); // back to one name, the old one
            return fail(code);
        }
        return {};
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EXDEV)
        return fail(errno);

    // A file system without hard links: check, then rename. Only a file
    // created in the instant between the two would be replaced.
    struct stat existing { };
    if (::lstat(dst.constData(), &existing) == 0)
        return fail(EEXIST);
    if (::rename(src.constData(), dst.constData()) != 0)
        return fail(errno);
    return {};
}

Result<bool> RenameUnlessHeld(const QString& from, const QString& to)
{
    if (const Status renamed = RenameNoReplace(from, to); !renamed)
        return renamed;
    return true;
}

} // namespace Platform
