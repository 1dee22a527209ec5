#include "platform/RegularFile.h"

#include "platform/FileNames.h"
#include "platform/SystemError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

Result<FileKind> ReadableFileKind(const QString& path)
{
    const QByteArray name = EncodeFileName(path);
    // O_NONBLOCK: opening a pipe returns at once; O_NOCTTY: a terminal does
    // not become ours.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        struct stat st { };
        if (::stat(name.constData(), &st) != 0)
            return FileKind::Missing;
        if (S_ISDIR(st.st_mode))
            return FileKind::Folder;
        if (!S_ISREG(st.st_mode))
            return FileKind::NotRegular;
        return Failure(SystemErrorText(code));
    }
    struct stat st { };
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!known)
        return FileKind::Missing;
    if (S_ISDIR(st.st_mode))
        return FileKind::Folder;
    return S_ISREG(st.st_mode) ? FileKind::Regular : FileKind::NotRegular;
}

Status OpenRegularFileForReading(QFile& file, const QString& path)
{
    const QByteArray name = EncodeFileName(path);
    const QString noFile = QStringLiteral("It is not a file");
    struct stat st { };
    if (::stat(name.constData(), &st) != 0)
        return Failure(SystemErrorText(errno));
    if (!S_ISREG(st.st_mode))
        return Failure(noFile);
    int fd;
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Failure(SystemErrorText(errno));
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return Failure(noFile);
    }
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        const QString reason = file.errorString();
        ::close(fd);
        return Failure(reason);
    }
    return {};
}

} // namespace Platform
