#include "platform/FileNames.h"

#include <QFileInfo>

namespace Platform {

// Windows names are UTF-16 through and through: nothing to escape.

QString DecodeFileName(const char* bytes)
{
    return QString::fromUtf8(bytes);
}

QByteArray EncodeFileName(const QString& name)
{
    return name.toUtf8();
}

bool HoldsUndecodedBytes(const QString&)
{
    return false;
}

QString DisplayFileName(const QString& name)
{
    return name;
}

bool PathExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

ReachablePath::ReachablePath(const QString& path)
    : m_path(path)
{
}

ReachablePath::~ReachablePath() = default;

} // namespace Platform
