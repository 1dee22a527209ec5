// The settings store: defaults, types, NUL, failed writes.
#include "app/Errors.h"
#include "app/settings.h"
#include "support/GuiTestMain.h"

#include <QFile>
#include <QFileInfo>
#include <unistd.h>
#include <QSettings>
#include <QStringList>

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
            other.setValue(QStringLiteral("MainFormTop"), QStringList{QStringLiteral("1"), QStringLiteral("2")});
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

    void refusedWriteRaisesFailedToSetData()
    {
        WriteSetting(QStringLiteral("Skin"), QStringLiteral("x"));
        QFile::setPermissions(m_env->settingsFile(), QFile::ReadOwner);
        const QString folder = QFileInfo(m_env->settingsFile()).path();
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        bool raised = false;
        try {
            WriteSetting(QStringLiteral("Skin"), QStringLiteral("y"));
        } catch (const EError& e) {
            raised = true;
            QCOMPARE(e.message(), QStringLiteral("Failed to set data for 'Skin'"));
        }
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (geteuid() == 0)
            QSKIP("root may write anywhere");
        QVERIFY(raised);
    }

    void errorBoxFullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Cannot create /x" << "Cannot create /x.";
        QTest::newRow("full stop") << "Done." << "Done.";
        QTest::newRow("bang") << "Stop!" << "Stop!";
        QTest::newRow("paren") << "(x)" << "(x)";
        QTest::newRow("quote") << "for 'x'" << "for 'x'";
        QTest::newRow("digit") << "Code: 5" << "Code: 5.";
        QTest::newRow("empty") << "" << "";
    }

    void errorBoxFullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ErrorBoxText(message), shown);
    }
};

NK_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
