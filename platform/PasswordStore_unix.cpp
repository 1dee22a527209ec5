#include "platform/PasswordStore.h"

#include "platform/FlushToDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

QString storeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString storePath(const QString& name)
{
    const QString folder = storeFolder();
    if (folder.isEmpty() || name.isEmpty())
        return {};
    return folder + u'/' + name;
}

// A descriptor that is closed however the function ends.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

QString PasswordStoreLocation(const QString& name)
{
    return storePath(name);
}

bool PasswordStoreExists(const QString& name)
{
    const QString path = storePath(name);
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

std::optional<QByteArray> ReadPasswordStoreValue(const QString& name)
{
    const QString path = storePath(name);
    if (path.isEmpty())
        return std::nullopt;
    // Never through a link: a store replaced by one is no store to read.
    Descriptor file { ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) };
    struct stat info { };
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    QByteArray value(MaxPasswordStoreValue + 1, '\0');
    qsizetype got = 0;
    while (got < value.size()) {
        const ssize_t n = ::read(file.fd, value.data() + got, size_t(value.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += n;
    }
    value.truncate(got);
    return value;
}

bool WritePasswordStoreValue(const QString& name, const QByteArray& value)
{
    const QString path = storePath(name);
    if (path.isEmpty() || !MakeFolders(storeFolder()))
        return false;
    // Every name below is resolved inside this one folder.
    Descriptor folder { ::open(QFile::encodeName(storeFolder()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (folder.fd < 0)
        return false;
    const QByteArray finalName = QFile::encodeName(name);

    // A new file of its own in the store's folder, owner only from its first
    // moment, renamed over the store's name when complete: the rename
    // replaces whatever has that name (a link included, never the link's
    // target), and a failed or interrupted write leaves the old store as it
    // was.
    QByteArray tempName;
    Descriptor file;
    for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
        tempName = '.' + finalName + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".new";
        file.fd = ::openat(
            folder.fd, tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (file.fd < 0 && errno != EEXIST)
            return false;
    }
    if (file.fd < 0)
        return false;
    const bool written = ::fchmod(file.fd, S_IRUSR | S_IWUSR) == 0 && writeAll(file.fd, value) && ::fsync(file.fd) == 0;
    const int closed = ::close(file.fd);
    file.fd = -1;
    if (!written || closed != 0 || ::renameat(folder.fd, tempName.constData(), folder.fd, finalName.constData()) != 0) {
        ::unlinkat(folder.fd, tempName.constData(), 0);
        return false;
    }
    ::fsync(folder.fd);
    return true;
}

} // namespace Platform
