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

DiskName DiskName::FromListing(const char* bytes)
{
    return DiskName(QString::fromUtf8(bytes));
}

DiskName DiskName::FromListing(const wchar_t* name)
{
    return DiskName(QString::fromWCharArray(name));
}

DiskName DiskName::Typed(const QString& text)
{
    return DiskName(text);
}

QString DiskName::display() const
{
    return m_held;
}

QByteArray DiskName::bytes() const
{
    return m_held.toUtf8();
}

DiskName DiskName::chopped(qsizetype n) const
{
    return DiskName(m_held.chopped(n));
}

bool DiskName::holdsUndecodedBytes() const
{
    return false;
}

Status OpenForReading(QFile& file, const QString& path)
{
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Failure(file.errorString());
    return {};
}

} // namespace Platform
