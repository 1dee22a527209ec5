#include "app/settings.h"

#include "app/AppInfo.h"
#include "app/Errors.h"

#include <QSettings>

namespace {

QSettings openStore()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, AppInfo::OrganisationName,
                     AppInfo::ApplicationName);
}

bool storeUsable(const QSettings& store)
{
    return store.status() != QSettings::AccessError;
}

} // namespace

QString ReadSetting(const QString& name, const QString& defaultValue)
{
    QSettings store = openStore();
    if (!storeUsable(store))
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
    if (!storeUsable(store))
        return;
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
