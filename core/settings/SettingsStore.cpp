#include "core/settings/SettingsStore.h"

#include "base/AppInfo.h"
#include "base/Errors.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

QSettings openStore()
{
    return QSettings(
        QSettings::NativeFormat, QSettings::UserScope, AppInfo::OrganisationName, AppInfo::ApplicationName);
}

// Whether the store's key can be opened, being created when missing. Where
// the settings live in a file, the key is that file: it opens when it is a
// file this user may read, or when it is missing and its folder exists or can
// be made. A folder that cannot be made (a file stands in its place, no right
// to write its parent) is a key that cannot be created.
bool keyOpens(const QSettings& store)
{
#ifndef Q_OS_WIN
    // The store's status is not asked: it also reports a write that an
    // earlier call was refused, while what was read stays good.
    const QFileInfo file(store.fileName());
    if (file.exists() || file.isSymLink()) {
        // Opened, not asked about: the answer is the one for this process's
        // own rights.
        QFile probe(file.filePath());
        return file.isFile() && probe.open(QIODevice::ReadOnly);
    }
    return QDir().mkpath(file.path());
#else
    return store.status() != QSettings::AccessError;
#endif
}

} // namespace

QString ReadSetting(const QString& name, const QString& defaultValue)
{
    QSettings store = openStore();
    if (!keyOpens(store))
        return defaultValue;
    const QVariant value = store.value(name);
    if (!value.isValid())
        return defaultValue;
    if (value.typeId() != QMetaType::QString)
        throw EError(QStringLiteral("Invalid data type for '%1'").arg(name));
    QString text = value.toString();
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0)
        text.truncate(nul);
    return text.isEmpty() ? defaultValue : text;
}

void WriteSetting(const QString& name, const QString& value)
{
    QSettings store = openStore();
    if (!keyOpens(store))
        return; // lost silently, as the program works on with defaults
    // Qt keeps pending values in a cache shared by every QSettings of the
    // process; a value the file refused must not live on there and be read
    // back as if it had been stored.
    const QVariant previous = store.value(name);
    store.setValue(name, value);
    store.sync();
    // A format error is the read's verdict on a damaged file, which the write
    // has just replaced; only a refused write is a failure.
    if (store.status() == QSettings::AccessError) {
        if (previous.isValid())
            store.setValue(name, previous);
        else
            store.remove(name);
        throw EError(QStringLiteral("Failed to set data for '%1'").arg(name));
    }
}
