// The settings store: defaults, types, NUL, failed writes.
#include "base/Errors.h"
#include "core/settings/Paths.h"
#include "core/settings/SettingsStore.h"
#include "support/CoreTestMain.h"
#include "support/OrdinaryUser.h"
#include "support/StoreBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <unistd.h>

#include <memory>

namespace {

// The value read, or the failure's reason, marked, for a comparison that
// shows which it was.
QString readOr(Setting key, const QString& whenMissing)
{
    const Result<QString> read = ReadSetting(key, whenMissing);
    return read ? *read : QStringLiteral("failed: ") + read.reason();
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;

private Q_SLOTS:
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // Each setting's stored name and the default it has when nothing is
    // stored; the window's bounds take the window's own measure instead.
    // Folders of the user are named here and made by the test, in the
    // user's home that the test sets up.
    void storedNamesAndDefaults_data()
    {
        QTest::addColumn<Setting>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("defaultValue");
        QTest::newRow("search path") << Setting::SearchPath << "SearchPath" << DefaultSearchPath;
        QTest::newRow("mail program") << Setting::OutlookExpressPath << "OutlookExpressPath"
                                      << DefaultOutlookExpressPath;
        QTest::newRow("save dialog") << Setting::SaveDialogPath << "SaveDialogPath"
                                     << "<archives>";
        QTest::newRow("open dialog") << Setting::OpenDialogPath << "OpenDialogPath"
                                     << "<archives>";
        QTest::newRow("export dialog") << Setting::ExportDialogPath << "ExportDialogPath"
                                       << "<documents>";
        QTest::newRow("top") << Setting::MainFormTop << "MainFormTop" << QString();
        QTest::newRow("left") << Setting::MainFormLeft << "MainFormLeft" << QString();
        QTest::newRow("height") << Setting::MainFormHeight << "MainFormHeight" << QString();
        QTest::newRow("width") << Setting::MainFormWidth << "MainFormWidth" << QString();
        QTest::newRow("skin") << Setting::Skin << "Skin"
                              << "<skin>";
    }

    void storedNamesAndDefaults()
    {
        QFETCH(Setting, key);
        QFETCH(QString, name);
        QFETCH(QString, defaultValue);
        if (defaultValue == u"<archives>")
            defaultValue = Paths::ArchiveFolder() + Paths::Separator();
        else if (defaultValue == u"<documents>")
            defaultValue
                = QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
        else if (defaultValue == u"<skin>")
            defaultValue = Paths::DataFolder() + QStringLiteral("skin1.bmp");
        QCOMPARE(SettingName(key), name);
        QCOMPARE(SettingDefault(key), defaultValue);
        const Result<QString> missing = ReadSetting(key);
        QVERIFY(missing.ok());
        QCOMPARE(*missing, defaultValue);
        QVERIFY(WriteSetting(key, QStringLiteral("stored")).ok());
        QCOMPARE(
            QSettings(m_env->settingsFile(), QSettings::IniFormat).value(name).toString(), QStringLiteral("stored"));
        QCOMPARE(readOr(key, QStringLiteral("unset")), QStringLiteral("stored"));
    }

    void missingAndEmptyGiveTheDefault()
    {
        QCOMPARE(readOr(Setting::SearchPath, DefaultSearchPath), DefaultSearchPath);
        QVERIFY(WriteSetting(Setting::SearchPath, QString()).ok());
        QCOMPARE(readOr(Setting::SearchPath, QStringLiteral("dflt")), QStringLiteral("dflt"));
    }

    void writtenValueIsReadBackWithoutCaching()
    {
        QVERIFY(WriteSetting(Setting::Skin, QStringLiteral("/tmp/one.bmp")).ok());
        QCOMPARE(readOr(Setting::Skin, {}), QStringLiteral("/tmp/one.bmp"));
        // Another writer (a second run of the program) changes the file.
        {
            QSettings other(m_env->settingsFile(), QSettings::IniFormat);
            other.setValue(QStringLiteral("Skin"), QStringLiteral("/tmp/two.bmp"));
        }
        QCOMPARE(readOr(Setting::Skin, {}), QStringLiteral("/tmp/two.bmp"));
    }

    void textEndsAtTheFirstNul()
    {
        QVERIFY(WriteSetting(Setting::Skin, QStringLiteral("abc") + QChar(u'\0') + QStringLiteral("def")).ok());
        QCOMPARE(readOr(Setting::Skin, {}), QStringLiteral("abc"));
    }

    // Values of types the program never writes, as another program or a
    // person may leave them: a number (on Windows a DWORD) and a list.
    void nonStringValueFailsWithInvalidDataType_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("number") << QByteArray("@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)");
        QTest::newRow("list") << QByteArray();
    }

    void nonStringValueFailsWithInvalidDataType()
    {
        QFETCH(QByteArray, value);
        if (value.isEmpty()) {
            QSettings other(m_env->settingsFile(), QSettings::IniFormat);
            other.setValue(QStringLiteral("MainFormTop"), QStringList { QStringLiteral("1"), QStringLiteral("2") });
        } else {
            m_env->writeSettingsText(QStringLiteral("[General]\nMainFormTop=%1\n").arg(QString::fromLatin1(value)));
        }
        const Result<QString> read = ReadSetting(Setting::MainFormTop, QStringLiteral("119"));
        QVERIFY(!read.ok());
        QCOMPARE(read.reason(), QStringLiteral("Invalid data type for 'MainFormTop'"));
        QCOMPARE(ErrorBoxText(read.reason()), QStringLiteral("Invalid data type for 'MainFormTop'"));
        // Writing the value as a string mends it.
        QVERIFY(WriteSetting(Setting::MainFormTop, QStringLiteral("7")).ok());
        QCOMPARE(readOr(Setting::MainFormTop, QStringLiteral("119")), QStringLiteral("7"));
    }

    // A key that cannot be opened or created: reads give their defaults,
    // writes are lost without a word, and whatever stands there stays.
    void keyThatCannotBeOpened_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("a file where the settings folder belongs") << "folder is a file";
        QTest::newRow("a file where the settings folder's parent belongs") << "parent is a file";
        QTest::newRow("a folder where the settings file belongs") << "file is a folder";
        QTest::newRow("a settings file this user may not read") << "unreadable";
        QTest::newRow("a folder in which the settings folder cannot be made") << "parent read-only";
    }

    void keyThatCannotBeOpened()
    {
        QFETCH(QString, fault);
        const QString file = m_env->settingsFile();
        const QString folder = QFileInfo(file).path();
        const QString parent = QFileInfo(folder).path();
        QString standing; // what stands in the way, left as it was
        if (fault == u"folder is a file") {
            StoreBuilder::writeFile(parent, QFileInfo(folder).fileName(), "not a folder");
            standing = folder;
        } else if (fault == u"parent is a file") {
            QVERIFY(QDir(parent).removeRecursively());
            StoreBuilder::writeFile(QFileInfo(parent).path(), QFileInfo(parent).fileName(), "not a folder");
            standing = parent;
        } else if (fault == u"file is a folder") {
            QVERIFY(QDir().mkpath(file));
        } else if (fault == u"unreadable") {
            QVERIFY(WriteSetting(Setting::Skin, QStringLiteral("/kept.bmp")).ok());
            QVERIFY(QFile::setPermissions(file, QFile::WriteOwner));
            standing = file;
        } else {
            QVERIFY(QFile::setPermissions(parent, QFile::ReadOwner | QFile::ExeOwner));
        }
        const QByteArray before = standing.isEmpty() ? QByteArray() : StoreBuilder::readAll(standing);
        QString read;
        QString raised;
        {
            AsOrdinaryUser asUser({ m_env->root() });
            QVERIFY(asUser.active());
            const Status written = WriteSetting(Setting::MainFormTop, QStringLiteral("5"));
            const Result<QString> stored = ReadSetting(Setting::MainFormTop, QStringLiteral("119"));
            raised = !written ? written.reason() : stored.reason();
            if (written && stored)
                read = *stored;
        }
        QFile::setPermissions(parent, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(raised, QString());
        QCOMPARE(read, QStringLiteral("119"));
        if (fault == u"file is a folder")
            QVERIFY(QFileInfo(file).isDir());
        else if (!standing.isEmpty())
            QCOMPARE(StoreBuilder::readAll(standing), before);
    }

    void refusedWriteFailsWithFailedToSetData()
    {
        QVERIFY(WriteSetting(Setting::Skin, QStringLiteral("x")).ok());
        QFile::setPermissions(m_env->settingsFile(), QFile::ReadOwner);
        const QString folder = QFileInfo(m_env->settingsFile()).path();
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        bool raised = false;
        {
            AsOrdinaryUser asUser({ m_env->root() });
            QVERIFY(asUser.active());
            const Status written = WriteSetting(Setting::Skin, QStringLiteral("y"));
            raised = !written;
            QCOMPARE(written.reason(), QStringLiteral("Failed to set data for 'Skin'"));
        }
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(raised);
    }

    void errorBoxFullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Cannot create /x"
                                << "Cannot create /x.";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("bang") << "Stop!"
                              << "Stop!";
        QTest::newRow("paren") << "(x)"
                               << "(x)";
        QTest::newRow("quote") << "for 'x'"
                               << "for 'x'";
        QTest::newRow("digit") << "Code: 5"
                               << "Code: 5.";
        QTest::newRow("empty") << ""
                               << "";
    }

    void errorBoxFullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ErrorBoxText(message), shown);
    }
};

NK_CORE_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
