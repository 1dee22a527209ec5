// Settings and password stores damaged by hand or by the system: garbled,
// of the wrong type, unreadable, a folder in the file's place. Each gives the
// documented outcome, or a clear message, and never a crash or a lost value.
#include "FaultHarness.h"

#include "base/Errors.h"
#include "core/journal/Journal.h"
#include "core/password/crypt.h"
#include "core/settings/SettingsStore.h"
#include "gui/common/raise.h"
#include "gui/main/forms.h"
#include "gui/main/main.h"
#include "support/GuiTestMain.h"
#include "support/ModalAnswerer.h"
#include "support/OrdinaryUser.h"
#include "support/PasswordAnswers.h"
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"
#include "support/TestWindows.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

QString storeFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u'/'
        + MakeStoreKeyName(GetMachineSerial());
}

QByteArray noise(int size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray out(size, '\0');
    for (char& c : out)
        c = char(rng.bounded(256));
    return out;
}

// Runs `f`; the message of the EError it raised, or "" when none.
template <typename F> QString raisedBy(F f)
{
    try {
        f();
    } catch (const EError& e) {
        return e.message();
    }
    return QString();
}

} // namespace

class TestStoreFaults : public QObject, public TestWindows {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    // The password as one run of the program holds it; newRun() starts the
    // next run, which knows nothing yet.
    std::unique_ptr<ProgramPassword> m_password;
    ProgramPassword& held() { return *m_password; }
    void newRun() { m_password = std::make_unique<ProgramPassword>(); }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        newRun();
        QDir(QCoreApplication::applicationDirPath()).mkdir(QStringLiteral("Archives"));
    }

    void cleanup()
    {
        DestroyAllForms();
        m_password.reset();
        m_env.reset();
    }

    // ---- settings ----

    // A settings file edited into something that is not one: what can be
    // read reads, the rest gives the caller's default; the next write keeps
    // every value that could be read.
    void garbledSettingsFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("searchPath"); // what ReadSetting gives; "" for the default
        QTest::newRow("binary noise") << noise(2000, 5) << "";
        QTest::newRow("noise between good lines")
            << QByteArray("[General]\nSearchPath=/good/\n") + noise(64, 6) + "\nSkin=/s.bmp\n"
            << "/good/";
        QTest::newRow("unclosed section") << QByteArray("[General\nSearchPath=/good/\n") << "/good/";
        QTest::newRow("name without a value") << QByteArray("[General]\nSearchPath\nSkin=/s.bmp\n") << "";
        QTest::newRow("value without a name") << QByteArray("[General]\n=value\nSearchPath=/good/\n") << "/good/";
        QTest::newRow("NUL bytes") << QByteArray("[General]\nSearchPath=/go\0od/\n", 30) << "/go";
        QTest::newRow("a line of a megabyte")
            << QByteArray("[General]\nSkin=") + QByteArray(1 << 20, 'x') + "\nSearchPath=/good/\n"
            << "/good/";
    }

    void garbledSettingsFile()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, searchPath);
        QVERIFY(QDir().mkpath(QFileInfo(m_env->settingsFile()).path()));
        QVERIFY(FaultHarness::writeFile(m_env->settingsFile(), text));
        const QString expected = searchPath.isEmpty() ? DefaultSearchPath : searchPath;

        // The file was damaged while the program ran; the first access after
        // that is a write (FormClose writing the window's place). The write
        // itself succeeds (the file is rewritten without what could not be
        // read), so it must not be reported as refused: that error box ends
        // the calling handler, and FormClose would lose the rest of the
        // window's place.
        const QString raised = raisedBy([] { WriteSettingOrRaise(Setting::MainFormTop, QStringLiteral("7")); });
        QCOMPARE(raised, QString());
        QString read;
        QCOMPARE(raisedBy([&] { read = ReadSettingOrRaise(Setting::SearchPath, DefaultSearchPath); }), QString());
        QCOMPARE(read, expected);
        QCOMPARE(ReadSettingOrRaise(Setting::MainFormTop, QStringLiteral("119")), QStringLiteral("7"));
        QCOMPARE(ReadSettingOrRaise(Setting::SearchPath, DefaultSearchPath), expected);
    }

    // Values a person put in the file by hand, of types the program never
    // writes: the documented error, and a write mends it.
    void settingOfTheWrongType_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("raises");
        QTest::newRow("integer variant") << QByteArray("@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)") << true;
        QTest::newRow("list") << QByteArray("1, 2") << true;
        QTest::newRow("byte array") << QByteArray("@ByteArray(119)") << true;
        QTest::newRow("rectangle") << QByteArray("@Rect(1 2 3 4)") << true;
        QTest::newRow("quoted text") << QByteArray("\"119\"") << false;
        QTest::newRow("invalid variant reads as missing") << QByteArray("@Invalid()") << false;
    }

    void settingOfTheWrongType()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, raises);
        m_env->writeSettingsText(QStringLiteral("[General]\nMainFormTop=%1\n").arg(QString::fromLatin1(value)));
        const QString raised = raisedBy([] { ReadSettingOrRaise(Setting::MainFormTop, QStringLiteral("119")); });
        QCOMPARE(raised, raises ? QStringLiteral("Invalid data type for 'MainFormTop'") : QString());
        if (raises)
            QCOMPARE(ErrorBoxText(raised), QStringLiteral("Invalid data type for 'MainFormTop'"));
        WriteSettingOrRaise(Setting::MainFormTop, QStringLiteral("40"));
        QCOMPARE(ReadSettingOrRaise(Setting::MainFormTop, QStringLiteral("119")), QStringLiteral("40"));
    }

    // Texts the program itself writes must come back as they went in, also
    // those the file format gives a meaning of its own.
    void valueComesBackAsWritten_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("comma") << "C:\\Mail, old\\";
        QTest::newRow("comma and blank") << "/home/ann/mail, archive/";
        QTest::newRow("quotes") << "/x/\"quoted\"/";
        QTest::newRow("semicolon and hash") << "/a;b#c/";
        QTest::newRow("equals sign") << "/a=b/";
        QTest::newRow("leading and trailing blanks") << "  /spaced/  ";
        QTest::newRow("variant-like text") << "@Variant(abc)";
        QTest::newRow("invalid-like text") << "@Invalid()";
        QTest::newRow("default search path") << "C:\\WINDOWS\\APPLICATION DATA\\";
        QTest::newRow("letters of other scripts") << "/home/anné/Почта/邮件/";
        QTest::newRow("tab and newline") << "/a\tb/\nc";
        QTest::newRow("64 KiB") << QString(65536, u'p');
    }

    void valueComesBackAsWritten()
    {
        QFETCH(QString, value);
        WriteSettingOrRaise(Setting::SearchPath, value);
        QCOMPARE(ReadSettingOrRaise(Setting::SearchPath, QStringLiteral("default")), value);
    }

    void settingsFileIsAFolder()
    {
        QVERIFY(QDir().mkpath(m_env->settingsFile()));
        StoreBuilder::writeFile(m_env->settingsFile(), QStringLiteral("inside.txt"), "kept");
        QString read;
        QCOMPARE(
            raisedBy([&] { read = ReadSettingOrRaise(Setting::Skin, QStringLiteral("/default.bmp")); }), QString());
        QCOMPARE(read, QStringLiteral("/default.bmp"));
        // A key that cannot be opened: the write is lost silently; the folder stays.
        QCOMPARE(raisedBy([] { WriteSettingOrRaise(Setting::Skin, QStringLiteral("/x.bmp")); }), QString());
        QVERIFY(QFileInfo(m_env->settingsFile()).isDir());
        QCOMPARE(StoreBuilder::readAll(m_env->settingsFile() + QStringLiteral("/inside.txt")), QByteArray("kept"));
    }

    // A settings file the user may not read: defaults, and a write must not
    // replace it by a file holding only the one new value.
    void unreadableSettingsFile()
    {
        WriteSettingOrRaise(Setting::SearchPath, QStringLiteral("/kept/"));
        WriteSettingOrRaise(Setting::Skin, QStringLiteral("/kept.bmp"));
        const QByteArray before = StoreBuilder::readAll(m_env->settingsFile());
        QVERIFY(QFile::setPermissions(m_env->settingsFile(), QFile::WriteOwner));
        {
            // As another run would find it: Qt keeps what it read of a file
            // until the file's time changes.
            QFile f(m_env->settingsFile());
            QVERIFY(f.open(QIODevice::Append));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        QString read;
        QString raised;
        {
            AsOrdinaryUser asUser({ m_env->root() });
            QVERIFY(asUser.active());
            read = ReadSettingOrRaise(Setting::SearchPath, DefaultSearchPath);
            raised = raisedBy([] { WriteSettingOrRaise(Setting::MainFormTop, QStringLiteral("5")); });
        }
        QVERIFY(QFile::setPermissions(m_env->settingsFile(), QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(read, DefaultSearchPath);
        // A key this user cannot open: the write is lost silently.
        QCOMPARE(raised, QString());
        QCOMPARE(StoreBuilder::readAll(m_env->settingsFile()), before);
    }

    void settingsFolderReadOnly()
    {
        WriteSettingOrRaise(Setting::Skin, QStringLiteral("/kept.bmp"));
        const QString folder = QFileInfo(m_env->settingsFile()).path();
        QVERIFY(QFile::setPermissions(m_env->settingsFile(), QFile::ReadOwner));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        QString raised;
        QString read;
        {
            AsOrdinaryUser asUser({ m_env->root() });
            QVERIFY(asUser.active());
            raised = raisedBy([] { WriteSettingOrRaise(Setting::Skin, QStringLiteral("/new.bmp")); });
            read = ReadSettingOrRaise(Setting::Skin, QStringLiteral("/default.bmp"));
        }
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(m_env->settingsFile(), QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(raised, QStringLiteral("Failed to set data for 'Skin'"));
        // The old value, never the one that was refused.
        QCOMPARE(read, QStringLiteral("/kept.bmp"));
        QCOMPARE(ReadSettingOrRaise(Setting::Skin, QString()), QStringLiteral("/kept.bmp"));
    }

    // ---- password store ----

    // The store's name taken by a link: setting a password replaces the
    // link by a store of its own and leaves the link's target as it was;
    // nothing is read through the link.
    void storeReplacedByALink_data()
    {
        QTest::addColumn<QString>("target"); // "file": a file of the user's; "none": a name not there
        QTest::newRow("link to another file") << "file";
        QTest::newRow("link to nowhere") << "none";
    }

    void storeReplacedByALink()
    {
        QFETCH(QString, target);
        // A store holding a password, which then gives way to the link.
        RaiseOnFailure(held().EncodePassword(QStringLiteral("first")));
        QVERIFY(!held().OpenPasswordStore(MakeStoreKeyName(GetMachineSerial())));
        held().WritePasswordStore(MakeStoreKeyName(GetMachineSerial()));
        const QString victim = m_env->scratch() + QStringLiteral("/victim");
        if (target == u"file") {
            StoreBuilder::writeFile(m_env->scratch(), QStringLiteral("victim"), "the user's own file");
            QVERIFY(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        }
        QVERIFY(QFile::remove(storeFile()));
        QVERIFY(QFile::link(victim, storeFile()));

        newRun();
        QVERIFY(held().OpenPasswordStore(MakeStoreKeyName(GetMachineSerial())));
        QVERIFY(!held().PasswordIsSet()); // nothing read through the link
        RaiseOnFailure(held().EncodePassword(QStringLiteral("second")));
        held().WritePasswordStore(MakeStoreKeyName(GetMachineSerial()));

        if (target == u"file") {
            QCOMPARE(StoreBuilder::readAll(victim), QByteArray("the user's own file"));
            QCOMPARE(QFile::permissions(victim),
                QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadOther);
        } else {
            QVERIFY(!QFileInfo::exists(victim));
        }
        const QFileInfo store(storeFile());
        QVERIFY(!store.isSymLink());
        QVERIFY(store.isFile());
        QCOMPARE(store.permissions() & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);
        newRun();
        QVERIFY(held().OpenPasswordStore(MakeStoreKeyName(GetMachineSerial())));
        QVERIFY(ValueOrRaise(held().DerivePassword(QStringLiteral("second"))));
        // No temporary file is left beside the store.
        QCOMPARE(QDir(store.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { store.fileName() });
    }

    // A store whose value is not a verifier holds no password (the store
    // module's documented rule), and opening it changes nothing on disk.
    void passwordStoreNotUnderstood_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("20 bytes of noise") << noise(20, 1);
        QTest::newRow("over-long value") << noise(5000, 2);
        QTest::newRow("verifier prefix and noise") << QByteArray("$argon2id$v=19$m=65536,t=2,p=1$") + noise(40, 3);
        QTest::newRow("NUL inside") << QByteArray("$argon2id$\0rest", 15);
    }

    void passwordStoreNotUnderstood()
    {
        QFETCH(QByteArray, value);
        QVERIFY(QDir().mkpath(QFileInfo(storeFile()).path()));
        QVERIFY(FaultHarness::writeFile(storeFile(), value));
        QString raised;
        bool existed = false;
        raised = raisedBy([&] { existed = held().OpenPasswordStore(MakeStoreKeyName(GetMachineSerial())); });
        QCOMPARE(raised, QString());
        QVERIFY(existed);
        QVERIFY(!held().PasswordIsSet());
        QVERIFY(ValueOrRaise(held().DerivePassword(QString())));
        QCOMPARE(StoreBuilder::readAll(storeFile()), value);
    }

    // A real verifier that an editor changed a little (a line end added, the
    // end cut off) no longer verifies: no password, not a crash.
    void passwordStoreEdited_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::newRow("line end appended") << "newline";
        QTest::newRow("cut in half") << "cut";
        QTest::newRow("one letter changed") << "letter";
    }

    void passwordStoreEdited()
    {
        QFETCH(QString, edit);
        StartupFixture::prepareKnownMachine(m_env->scratch(), QStringLiteral("secret"));
        QByteArray value = StoreBuilder::readAll(storeFile());
        QVERIFY(value.startsWith('$'));
        if (edit == u"newline")
            value.append('\n');
        else if (edit == u"cut")
            value.truncate(value.size() / 2);
        else
            value[value.size() - 3] = value.at(value.size() - 3) == 'A' ? 'B' : 'A';
        QVERIFY(FaultHarness::writeFile(storeFile(), value));
        QCOMPARE(raisedBy([&] { held().OpenPasswordStore(MakeStoreKeyName(GetMachineSerial())); }), QString());
        QVERIFY(!ValueOrRaise(held().DerivePassword(QStringLiteral("wrong"))));
        if (edit == u"letter") {
            // The hash itself changed: the store still reads as a verifier,
            // which no password matches.
            QVERIFY(held().PasswordIsSet());
            QVERIFY(!ValueOrRaise(held().DerivePassword(QStringLiteral("secret"))));
        }
    }

    // Opens a store set up by `setUp` as the start-up check does; the
    // verifier in memory must stay as it was (the documented rule for a
    // store that cannot be read), and the store must stay as it is.
    void passwordStoreUnreadable_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("no read permission") << "permission";
        QTest::newRow("a folder in its place") << "folder";
    }

    void passwordStoreUnreadable()
    {
        QFETCH(QString, fault);
        StartupFixture::prepareKnownMachine(m_env->scratch(), QStringLiteral("secret"));
        const QString store = storeFile();
        const QByteArray stored = StoreBuilder::readAll(store);
        if (fault == u"folder") {
            QVERIFY(QFile::remove(store));
            QVERIFY(QDir().mkdir(store));
            StoreBuilder::writeFile(store, QStringLiteral("inside"), "kept");
        } else {
            QVERIFY(QFile::setPermissions(store, QFile::WriteOwner));
        }

        bool existed = false;
        bool setAfterOpen = true;
        bool writtenOver = false;
        {
            AsOrdinaryUser asUser({ m_env->root() });
            QVERIFY(asUser.active());
            QCOMPARE(
                raisedBy([&] { existed = held().OpenPasswordStore(MakeStoreKeyName(GetMachineSerial())); }), QString());
            setAfterOpen = held().PasswordIsSet();
            // A new password written to such a store is lost silently.
            RaiseOnFailure(held().EncodePassword(QStringLiteral("other")));
            QCOMPARE(raisedBy([&] { held().WritePasswordStore(MakeStoreKeyName(GetMachineSerial())); }), QString());
            writtenOver = fault == u"folder" ? !QFileInfo(store).isDir() : false;
        }
        QFile::setPermissions(store, QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(existed);
        QVERIFY(!setAfterOpen);
        QVERIFY(!writtenOver);
        if (fault == u"folder")
            QCOMPARE(StoreBuilder::readAll(store + QStringLiteral("/inside")), QByteArray("kept"));
        if (fault == u"permission") {
            // Replaced whole by the write (its folder is writable), or kept:
            // never half, so one of the two passwords opens it.
            newRun();
            held().OpenPasswordStore(MakeStoreKeyName(GetMachineSerial()));
            QVERIFY(ValueOrRaise(held().DerivePassword(QStringLiteral("other")))
                || ValueOrRaise(held().DerivePassword(QStringLiteral("secret"))));
            QVERIFY(StoreBuilder::readAll(store) == stored || !held().PasswordIsSet()
                || ValueOrRaise(held().DerivePassword(QStringLiteral("other"))));
        }
    }

    // The user's data folder is a file: the password store cannot be made
    // (every start is a first start, silently) and no journal can be
    // started (so a save or restore touches no file; see the save and
    // restore steps' tests).
    void dataFolderIsAFile()
    {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(QDir().mkpath(QFileInfo(data).path()));
        QVERIFY(FaultHarness::writeFile(data, "not a folder"));
        bool existed = true;
        QCOMPARE(
            raisedBy([&] { existed = held().OpenPasswordStore(MakeStoreKeyName(GetMachineSerial())); }), QString());
        QVERIFY(!existed);
        QVERIFY(!held().PasswordIsSet());

        const QString folderFile = StoreBuilder::writeFile(m_env->scratch(), QStringLiteral("Inbox.DBX"), "mail");
        {
            // A journal that cannot be written is not started: nothing can be
            // noted in it.
            const auto started = OperationJournal::start(OperationJournal::Operation::Restore, folderFile);
            QVERIFY(!started);
        }
        const RepairReport report = RepairAfterInterruptedRun();
        QCOMPARE(report.journalsRead, 0);
        QCOMPARE(StoreBuilder::readAll(data), QByteArray("not a folder"));
    }

    // Through the real start: a damaged store is named, and the password is
    // set anew (here: none, as the user chooses), with nothing else in the way.
    void startWithDamagedPasswordStore_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("noise") << "noise";
        QTest::newRow("a folder in its place") << "folder";
    }

    void startWithDamagedPasswordStore()
    {
        QFETCH(QString, fault);
        StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), { QStringLiteral("Inbox.dbx") });
        QImage skin(8, 8, QImage::Format_RGB32);
        skin.fill(Qt::white);
        QVERIFY(skin.save(QCoreApplication::applicationDirPath() + QStringLiteral("/skin1.bmp")));
        StartupFixture::prepareKnownMachine(
            QDir::toNativeSeparators(m_env->scratch() + u'/'), QStringLiteral("secret"));
        QVERIFY(QFile::remove(storeFile()));
        if (fault == u"folder")
            QVERIFY(QDir().mkdir(storeFile()));
        else
            QVERIFY(FaultHarness::writeFile(storeFile(), noise(20, 9)));

        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        answers.answer(PasswordAnswers::setPassword({}, {}));
        CreateAllForms();
        frmMain->show();
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.seen().at(0).text.startsWith(QStringLiteral("The password store ")));
        QCOMPARE(answers.seen().at(1).objectName, QStringLiteral("frmPassword"));
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        QTest::qWait(100);
        QVERIFY(frmMain->isVisible());
        for (const SeenModal& m : answers.unexpected())
            qWarning().noquote() << "unexpected:" << m.caption << m.text;
        QCOMPARE(answers.unexpected().size(), 0);
        QCOMPARE(frmMain->Password().CurrentPassword(), QString());
    }
};

NK_TEST_MAIN(TestStoreFaults)
#include "tst_storefaults.moc"
