#include "platform/PasswordStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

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

} // namespace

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
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray value = file.read(MaxPasswordStoreValue + 1);
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return value;
}

bool WritePasswordStoreValue(const QString& name, const QByteArray& value)
{
    const QString path = storePath(name);
    if (path.isEmpty() || !QDir().mkpath(storeFolder()))
        return false;
    // A new file beside the old one, renamed over it only when complete: a
    // failed or interrupted write leaves the old store as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Owner only, set on the new file before anything is written to it, and
    // whatever mode an older file had.
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        file.cancelWriting();
        return false;
    }
    if (file.write(value) != value.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace Platform
