#include "platform/UnnamedFile.h"

#include "platform/ReadAt.h"
#include "platform/SystemError.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

Result<std::unique_ptr<UnnamedFile>> UnnamedFile::Create(const QString& folder)
{
#ifdef O_TMPFILE
    const QByteArray dir = QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder);
    int fd = -1;
    do
        fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        return std::unique_ptr<UnnamedFile>(new UnnamedFile(fd));
    // Refused by a system or file system without it: a name, dropped at once.
    if (errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL && errno != ENOENT)
        return Failure(SystemErrorText(errno));
#endif
    return CreateNamedThenDropped(folder);
}

Result<std::unique_ptr<UnnamedFile>> UnnamedFile::CreateNamedThenDropped(const QString& folder)
{
    const QByteArray dir = QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder);
    QByteArray name = dir + "/.nestkeeper-spill-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC); // made 0600
    if (fd < 0)
        return Failure(SystemErrorText(errno));
    if (::unlink(name.constData()) != 0 || ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        Status failed = Failure(SystemErrorText(errno));
        ::unlink(name.constData());
        ::close(fd);
        return failed;
    }
    return std::unique_ptr<UnnamedFile>(new UnnamedFile(fd));
}

UnnamedFile::~UnnamedFile()
{
    ::close(int(m_handle));
}

Status UnnamedFile::writeAt(std::uint64_t offset, const void* data, std::size_t length)
{
    const auto* src = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::pwrite(int(m_handle), src, length, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Failure(SystemErrorText(n < 0 ? errno : ENOSPC));
        src += n;
        offset += std::uint64_t(n);
        length -= std::size_t(n);
    }
    return {};
}

bool UnnamedFile::readAt(std::uint64_t offset, void* out, std::size_t length)
{
    return ReadAtHandle(m_handle, offset, out, length);
}

} // namespace Platform
