#include "core/settings/SettingsStore.h"

#include "base/AppInfo.h"
#include "core/settings/Paths.h"
#include "platform/FlushToDisk.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <array>

namespace {

struct SettingEntry {
    Setting key;
    const char16_t* name;
    // Made when asked for: some defaults are folders of this user or of this
    // installation. Null: the caller's (the window's own measure).
    QString (*defaultValue)();
};

QString archiveDialogFolder()
{
    return Paths::ArchiveFolder() + Paths::Separator();
}

// In the order of the enumeration.
const std::array<SettingEntry, 10> kSettings = { {
    { Setting::SearchPath, u"SearchPath", [] { return DefaultSearchPath; } },
    { Setting::OutlookExpressPath, u"OutlookExpressPath", [] { return DefaultOutlookExpressPath; } },
    { Setting::SaveDialogPath, u"SaveDialogPath", archiveDialogFolder },
    // The restore and the export from an archive open the same folder.
    { Setting::OpenDialogPath, u"OpenDialogPath", archiveDialogFolder },
    { Setting::ExportDialogPath, u"ExportDialogPath",
        [] { return QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)); } },
    // The window's bounds: the caller's, the measure the window has now.
    { Setting::MainFormTop, u"MainFormTop", nullptr },
    { Setting::MainFormLeft, u"MainFormLeft", nullptr },
    { Setting::MainFormHeight, u"MainFormHeight", nullptr },
    { Setting::MainFormWidth, u"MainFormWidth", nullptr },
    { Setting::Skin, u"Skin", [] { return Paths::DataFolder() + QStringLiteral("skin1.bmp"); } },
} };

const SettingEntry& entryOf(Setting key)
{
    const SettingEntry& entry = kSettings[static_cast<std::size_t>(key)];
    Q_ASSERT(entry.key == key);
    return entry;
}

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
    return Platform::MakeFolders(file.path());
#else
    return store.status() != QSettings::AccessError;
#endif
}

} // namespace

QString SettingName(Setting key)
{
    return QString::fromUtf16(entryOf(key).name);
}

QString SettingDefault(Setting key)
{
    const SettingEntry& entry = entryOf(key);
    return entry.defaultValue ? entry.defaultValue() : QString();
}

Result<QString> ReadSetting(Setting key)
{
    return ReadSetting(key, SettingDefault(key));
}

Result<QString> ReadSetting(Setting key, const QString& defaultValue)
{
    const QString name = SettingName(key);
    QSettings store = openStore();
    if (!keyOpens(store))
        return defaultValue;
    const QVariant value = store.value(name);
    if (!value.isValid())
        return defaultValue;
    if (value.typeId() != QMetaType::QString)
        return Failure(QStringLiteral("Invalid data type for '%1'").arg(name));
    QString text = value.toString();
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0)
        text.truncate(nul);
    return text.isEmpty() ? defaultValue : text;
}

Status WriteSetting(Setting key, const QString& value)
{
    const QString name = SettingName(key);
    QSettings store = openStore();
    if (!keyOpens(store))
        return Status(); // lost silently, as the program works on with defaults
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
        return Failure(QStringLiteral("Failed to set data for '%1'").arg(name));
    }
#ifndef Q_OS_WIN
    // The new file was flushed before it took the name; the name itself is
    // on disk once its folder is.
    Platform::FlushFolder(QFileInfo(store.fileName()).path());
#endif
    return Status();
}
