// The settings store: defaults, types, NUL, failed writes.
#include "base/Errors.h"
#include "core/settings/SettingsStore.h"
#include "support/CoreTestMain.h"
#include "support/OrdinaryUser.h"
#include "support/StoreBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <unistd.h>

#include <memory>

class TestSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;

private Q_SLOTS:
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void missingAndEmptyGiveTheDefault()
    {
        QCOMPARE(ReadSetting(QStringLiteral("SearchPath"), DefaultSearchPath), DefaultSearchPath);
        WriteSetting(QStringLiteral("SearchPath"), QString());
        QCOMPARE(ReadSetting(QStringLiteral("SearchPath"), QStringLiteral("dflt")), QStringLiteral("dflt"));
    }

    void writtenValueIsReadBackWithoutCaching()
    {
        WriteSetting(QStringLiteral("Skin"), QStringLiteral("/tmp/one.bmp"));
        QCOMPARE(ReadSetting(QStringLiteral("Skin"), {}), QStringLiteral("/tmp/one.bmp"));
        // Another writer (a second run of the program) changes the file.
        {
            QSettings other(m_env->settingsFile(), QSettings::IniFormat);
            other.setValue(QStringLiteral("Skin"), QStringLiteral("/tmp/two.bmp"));
        }
        QCOMPARE(ReadSetting(QStringLiteral("Skin"), {}), QStringLiteral("/tmp/two.bmp"));
    }

    void textEndsAtTheFirstNul()
    {
        WriteSetting(QStringLiteral("Skin"), QStringLiteral("abc") + QChar(u'\0') + QStringLiteral("def"));
        QCOMPARE(ReadSetting(QStringLiteral("Skin"), {}), QStringLiteral("abc"));
    }

    void nonStringValueRaisesInvalidDataType()
    {
        {
            QSettings other(m_env->settingsFile(), QSettings::IniFormat);
            other.setValue(QStringLiteral("MainFormTop"), QStringList { QStringLiteral("1"), QStringLiteral("2") });
        }
        try {
            ReadSetting(QStringLiteral("MainFormTop"), QStringLiteral("119"));
            QFAIL("no error raised");
        } catch (const EError& e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid data type for 'MainFormTop'"));
            QCOMPARE(ErrorBoxText(e.message()), QStringLiteral("Invalid data type for 'MainFormTop'"));
        }
        // Writing the value as a string mends it.
        WriteSetting(QStringLiteral("MainFormTop"), QStringLiteral("7"));
        QCOMPARE(ReadSetting(QStringLiteral("MainFormTop"), QStringLiteral("119")), QStringLiteral("7"));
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
            WriteSetting(QStringLiteral("Skin"), QStringLiteral("/kept.bmp"));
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
            try {
                WriteSetting(QStringLiteral("MainFormTop"), QStringLiteral("5"));
                read = ReadSetting(QStringLiteral("MainFormTop"), QStringLiteral("119"));
            } catch (const EError& e) {
                raised = e.message();
            }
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

    void refusedWriteRaisesFailedToSetData()
    {
        WriteSetting(QStringLiteral("Skin"), QStringLiteral("x"));
        QFile::setPermissions(m_env->settingsFile(), QFile::ReadOwner);
        const QString folder = QFileInfo(m_env->settingsFile()).path();
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        bool raised = false;
        {
            AsOrdinaryUser asUser({ m_env->root() });
            QVERIFY(asUser.active());
            try {
                WriteSetting(QStringLiteral("Skin"), QStringLiteral("y"));
            } catch (const EError& e) {
                raised = true;
                QCOMPARE(e.message(), QStringLiteral("Failed to set data for 'Skin'"));
            }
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
