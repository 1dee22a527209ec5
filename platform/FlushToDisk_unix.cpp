#include "platform/FlushToDisk.h"

#include "platform/FileNames.h"
#include "platform/SystemError.h"

#include <QFile>
#include <QFileDevice>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

bool FlushFile(QFileDevice& file, QString* reason)
{
    if (!file.flush()) {
        if (reason)
            *reason = file.errorString();
        return false;
    }
    if (::fsync(file.handle()) != 0) {
        if (reason)
            *reason = SystemErrorText(errno);
        return false;
    }
    return true;
}

bool FlushFolder(const QString& folder)
{
    const int fd = ::open(EncodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace Platform
