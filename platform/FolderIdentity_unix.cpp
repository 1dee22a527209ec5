#include "platform/FolderIdentity.h"

#include "platform/FileNames.h"

#include <sys/stat.h>

namespace Platform {

QString FolderIdentity(const QString& path)
{
    struct stat st { };
    if (::stat(EncodeFileName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QString();
    return QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
}

QString FileIdentity(const QString& path)
{
    struct stat st { };
    if (::lstat(EncodeFileName(path).constData(), &st) != 0)
        return QString();
    return QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
}

} // namespace Platform
