#include "platform/FlushToDisk.h"

#include "platform/FileNames.h"
#include "platform/SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

Status FlushFile(QFileDevice& file)
{
    if (!file.flush())
        return Failure(file.errorString());
    if (::fsync(file.handle()) != 0)
        return Failure(SystemErrorText(errno));
    return {};
}

void StartWriteBack(QFileDevice& file, qint64 offset, qint64 length)
{
    if (!file.flush())
        return;
#ifdef __linux__
    ::sync_file_range(file.handle(), off64_t(offset), off64_t(length), SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(offset);
    Q_UNUSED(length);
#endif
}

DataFlusher::DataFlusher(QFileDevice& file)
    : m_fd(file.handle())
{
}

DataFlusher::~DataFlusher() = default;

Status DataFlusher::flush()
{
    // The data and what reading them back needs (the size), not the times.
    if (::fdatasync(m_fd) != 0)
        return Failure(SystemErrorText(errno));
    return {};
}

bool FlushFolder(const QString& folder)
{
    const int fd = ::open(EncodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A file system that cannot flush a folder says EINVAL: it has no such
    // step, as the platforms without one.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

bool MakeFolders(const QString& folder)
{
    // The parents of the folders about to be made, nearest the root first.
    QStringList parents;
    QString at = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    while (!at.isEmpty() && !QFileInfo(at).exists()) {
        const QString up = QFileInfo(at).path();
        if (up == at)
            break;
        parents.prepend(up);
        at = up;
    }
    if (!QDir().mkpath(folder))
        return false;
    for (const QString& parent : std::as_const(parents))
        FlushFolder(parent);
    return true;
}

} // namespace Platform
