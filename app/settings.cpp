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
    store.setValue(name, value);
    store.sync();
    if (store.status() != QSettings::NoError)
        throw EError(QStringLiteral("Failed to set data for '%1'").arg(name));
}
