#include "support/TestEnvironment.h"

#include "base/AppInfo.h"
#include "core/journal/Journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

TestEnvironment::TestEnvironment()
{
    QDir(m_dir.path()).mkpath(QStringLiteral("config"));
    QDir(m_dir.path()).mkpath(QStringLiteral("data"));
    QDir(m_dir.path()).mkpath(QStringLiteral("scratch"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/data")));
    // A home of its own: the documents folder (archives) and the Wine
    // prefix (~/.wine) are the test's, never the user's running the tests.
    QDir(m_dir.path()).mkpath(QStringLiteral("home"));
    qputenv("HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/home")));
    qunsetenv("WINEPREFIX");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path() + QStringLiteral("/config"));
}

TestEnvironment::~TestEnvironment()
{
    // A save or restore may still be removing the file it replaced, and its
    // journal lives in this environment's data folder.
    Journal::WaitForCommits();
}

QString TestEnvironment::root() const
{
    return m_dir.path();
}

QString TestEnvironment::scratch() const
{
    return m_dir.path() + QStringLiteral("/scratch");
}

QString TestEnvironment::home() const
{
    return m_dir.path() + QStringLiteral("/home");
}

QString TestEnvironment::settingsFile() const
{
    return m_dir.path() + QStringLiteral("/config/") + AppInfo::OrganisationName + u'/' + AppInfo::ApplicationName
        + QStringLiteral(".conf");
}

QString TestEnvironment::dataFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void TestEnvironment::writeSettingsText(const QString& text) const
{
    QDir().mkpath(QFileInfo(settingsFile()).path());
    QFile f(settingsFile());
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text.toUtf8());
}

void InitTestApplication()
{
    QCoreApplication::setOrganizationName(AppInfo::OrganisationName);
    QCoreApplication::setApplicationName(AppInfo::ApplicationName);
}
