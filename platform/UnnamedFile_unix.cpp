#include "platform/UnnamedFile.h"

#include "platform/SystemError.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

std::unique_ptr<UnnamedFile> UnnamedFile::Create(const QString& folder, QString* reason)
{
    const QByteArray dir = QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder);
    int fd = -1;
#ifdef O_TMPFILE
    do
        fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    while (fd < 0 && errno == EINTR);
    // Refused by a system or file system without it: a name, dropped at once.
    if (fd < 0 && errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL && errno != ENOENT) {
        if (reason)
            *reason = SystemErrorText(errno);
        return nullptr;
    }
#endif
    if (fd < 0) {
        QByteArray name = dir + "/.nestkeeper-spill-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            if (reason)
                *reason = SystemErrorText(errno);
            return nullptr;
        }
        const int err = ::unlink(name.constData()) == 0 ? 0 : errno;
        if (err != 0 || ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
            if (reason)
                *reason = SystemErrorText(err != 0 ? err : errno);
            if (err != 0)
                ::unlink(name.constData());
            ::close(fd);
            return nullptr;
        }
    }
    return std::unique_ptr<UnnamedFile>(new UnnamedFile(fd));
}

UnnamedFile::~UnnamedFile()
{
    ::close(int(m_handle));
}

bool UnnamedFile::writeAt(std::uint64_t offset, const void* data, std::size_t length, QString* reason)
{
    const auto* src = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::pwrite(int(m_handle), src, length, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (reason)
                *reason = SystemErrorText(n < 0 ? errno : ENOSPC);
            return false;
        }
        src += n;
        offset += std::uint64_t(n);
        length -= std::size_t(n);
    }
    return true;
}

bool UnnamedFile::readAt(std::uint64_t offset, void* out, std::size_t length)
{
    auto* dst = static_cast<char*>(out);
    while (length > 0) {
        const ssize_t n = ::pread(int(m_handle), dst, length, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        dst += n;
        offset += std::uint64_t(n);
        length -= std::size_t(n);
    }
    return true;
}

} // namespace Platform
