// The start-up password check, through the real windows: the first start on
// a machine, and later starts with and without a password.
#include "support/PasswordAnswers.h"
#include "support/ProgramRuns.h"

#include "core/settings/SettingsStore.h"
#include "gui/common/raise.h"
#include "support/GuiTestMain.h"
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"
#include "support/TestWindows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace PasswordAnswers;

class TestStartupCheck : public QObject, public TestWindows {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    ProgramRuns m_run { *this };
    QString m_searchPath;

    // A machine on which the program ran before, holding `password`, with a
    // search path where one store with one folder lies.
    void knownMachine(const QString& password) { StartupFixture::prepareKnownMachine(m_searchPath, password); }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        QDir(QCoreApplication::applicationDirPath()).mkdir(QStringLiteral("Archives"));
        StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), { QStringLiteral("Inbox.dbx") });
        m_searchPath = QDir::toNativeSeparators(m_env->scratch() + u'/');
    }

    void cleanup()
    {
        m_run.end();
        m_env.reset();
    }

    void firstStartWritesDefaultsBeforeTheWindow()
    {
        WriteSettingOrRaise(Setting::SearchPath, m_searchPath);
        WriteSettingOrRaise(Setting::OutlookExpressPath, QStringLiteral("/opt/mail/msimn"));
        QString searchPathSeen, programPathSeen;
        bool storeThere = false;
        ModalAnswerer answers;
        answers.answer(setPassword({}, {}, [&](QWidget*) {
            searchPathSeen = ReadSettingOrRaise(Setting::SearchPath, {});
            programPathSeen = ReadSettingOrRaise(Setting::OutlookExpressPath, {});
            storeThere = QFileInfo::exists(ProgramRuns::storeFile());
        }));
        m_run.start();
        QVERIFY(answers.waitAllAnswered());

        QCOMPARE(trace(answers.seen()), QStringList { kSetWindow });
        QCOMPARE(answers.seen().at(0).objectName, QStringLiteral("frmPassword"));
        QVERIFY2(nothingOfOursUnasked(answers.unexpected()), qPrintable(trace(answers.unexpected()).join(u'\n')));
        QCOMPARE(searchPathSeen, QStringLiteral("C:\\WINDOWS\\APPLICATION DATA\\"));
        QCOMPARE(programPathSeen, QStringLiteral("C:\\Program Files\\Outlook Express\\msimn.exe"));
        QVERIFY(storeThere);
        QVERIFY(!m_run.closedNow());
        QVERIFY(frmMain->StoreList); // the start went on
    }

    // Leaving the set-password window without a password: the next start
    // goes on without any window.
    void firstStartWithoutPassword_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("both blank") << "blank";
        QTest::newRow("close box") << "close";
        QTest::newRow("typed, then close box") << "typed then close";
    }

    void firstStartWithoutPassword()
    {
        QFETCH(QString, how);
        {
            ModalAnswerer answers;
            if (how == QLatin1String("blank")) {
                answers.answer(setPassword({}, {}));
            } else if (how == QLatin1String("close")) {
                answers.answer(closeWindow());
            } else {
                answers.answer(setPassword(QStringLiteral("abc"), QStringLiteral("abd")));
                answers.press(QMessageBox::Ok);
                answers.answer(closeWindow());
            }
            m_run.start();
            QVERIFY(answers.waitAllAnswered());
            QVERIFY(nothingOfOursUnasked(answers.unexpected()));
            QVERIFY(!m_run.closedNow());
            QCOMPARE(frmMain->Password().CurrentPassword(), QString());
            QVERIFY(!frmMain->Password().PasswordIsSet());
        }
        m_run.end();
        WriteSettingOrRaise(Setting::SearchPath, m_searchPath);
        ModalAnswerer answers;
        m_run.start();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        QVERIFY(answers.seen().isEmpty());
        QVERIFY(answers.unexpected().isEmpty());
        QVERIFY(frmMain->StoreList);
        QCOMPARE(frmMain->Password().CurrentPassword(), QString());
    }

    // A confirmation that differs is refused and changes nothing; the window
    // stays open until the two agree.
    void firstStartMismatch_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("different") << "apple"
                                   << "apples";
        QTest::newRow("letter case only") << "Secret"
                                          << "secret";
        QTest::newRow("confirmation blank") << "apple"
                                            << "";
        QTest::newRow("password blank") << ""
                                        << "apple";
    }

    void firstStartMismatch()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        bool setAfterMismatch = true;
        QString keptFirst, keptSecond;
        ModalAnswerer answers;
        answers.answer(setPassword(first, second));
        answers.press(QMessageBox::Ok);
        answers.answer(setPassword(QStringLiteral("Right1"), QStringLiteral("Right1"), [&](QWidget*) {
            setAfterMismatch = frmMain->Password().PasswordIsSet();
            keptFirst = frmPassword->Edit1->text();
            keptSecond = frmPassword->Edit2->text();
        }));
        m_run.start();
        QVERIFY(answers.waitAllAnswered());

        QCOMPARE(trace(answers.seen()), (QStringList { kSetWindow, kMismatch, kSetWindow }));
        QVERIFY(plainOkBoxes(answers.seen()));
        QVERIFY(nothingOfOursUnasked(answers.unexpected()));
        QVERIFY(!setAfterMismatch);
        QCOMPARE(keptFirst, first); // still open, the edits as typed
        QCOMPARE(keptSecond, second);
        QCOMPARE(frmMain->Password().CurrentPassword(), QStringLiteral("Right1"));
    }

    void characterOutsideTheCodePageRefused()
    {
        bool setAfterRefusal = true;
        ModalAnswerer answers;
        answers.answer(setPassword(QStringLiteral("pass\u2192word"), QStringLiteral("pass\u2192word")));
        answers.press(QMessageBox::Ok);
        answers.answer(setPassword(QStringLiteral("password"), QStringLiteral("password"),
            [&](QWidget*) { setAfterRefusal = frmMain->Password().PasswordIsSet(); }));
        m_run.start();
        QVERIFY(answers.waitAllAnswered());

        QCOMPARE(trace(answers.seen()),
            (QStringList { kSetWindow,
                QStringLiteral("Enter Password and Confirm | The password contains a character that "
                               "cannot be used in a password. Please use only letters, digits and "
                               "signs of the Western European character set (Windows-1252)."),
                kSetWindow }));
        QVERIFY(plainOkBoxes(answers.seen()));
        QVERIFY(!setAfterRefusal);
        QCOMPARE(frmMain->Password().CurrentPassword(), QStringLiteral("password"));
    }

    // A password set at the first start is the password of that run at once,
    // and at the next start only the stored text is accepted.
    void passwordSetThenAskedAtNextStart_data()
    {
        QTest::addColumn<QString>("typed"); // into the set-password window
        QTest::addColumn<QString>("current"); // CurrentPassword afterwards
        QTest::addColumn<QString>("refused"); // at the next start
        QTest::newRow("letter case matters") << "Hunter2"
                                             << "Hunter2"
                                             << "hunter2";
        QTest::newRow("25 characters: the edits take 20") << "abcdefghijklmnopqrstuvwxy"
                                                          << "abcdefghijklmnopqrst"
                                                          << "abcdefghijklmnopqrs";
        QTest::newRow("accented and euro sign")
            << QStringLiteral("Grüße€Ñoño") << QStringLiteral("Grüße€Ñoño") << QStringLiteral("Grusse€Nono");
        QTest::newRow("blanks inside") << "two  words"
                                       << "two  words"
                                       << "two words";
    }

    void passwordSetThenAskedAtNextStart()
    {
        QFETCH(QString, typed);
        QFETCH(QString, current);
        QFETCH(QString, refused);
        {
            ModalAnswerer answers;
            answers.answer(setPassword(typed, typed));
            m_run.start();
            QVERIFY(answers.waitAllAnswered());
            QVERIFY(nothingOfOursUnasked(answers.unexpected()));
            QCOMPARE(frmMain->Password().CurrentPassword(), current);
        }
        m_run.end();
        WriteSettingOrRaise(Setting::SearchPath, m_searchPath);

        ModalAnswerer answers;
        answers.answer(enterPassword(refused));
        answers.press(QMessageBox::Ok);
        answers.answer(enterPassword(current));
        m_run.start();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(trace(answers.seen()), (QStringList { kEnterWindow, kIncorrect, kEnterWindow }));
        QVERIFY(plainOkBoxes(answers.seen()));
        QVERIFY(answers.unexpected().isEmpty());
        QVERIFY(!m_run.closedNow());
        QVERIFY(frmMain->StoreList);
        QCOMPARE(frmMain->Password().CurrentPassword(), current);
    }

    // A password of 25 characters typed into both windows: what the edits
    // show and take is the password, and typing the same 25 keys at the next
    // start opens the program at once.
    void longPasswordTypedIsThePassword()
    {
        const QString typed = QStringLiteral("abcdefghijklmnopqrstuvwxy");
        {
            ModalAnswerer answers;
            answers.answer(setPassword(typed, typed));
            m_run.start();
            QVERIFY(answers.waitAllAnswered());
            QCOMPARE(trace(answers.seen()), QStringList { kSetWindow });
            QVERIFY(nothingOfOursUnasked(answers.unexpected()));
            QCOMPARE(frmMain->Password().CurrentPassword(), typed.left(20));
            QCOMPARE(frmPassword->Edit1->displayText(), QStringLiteral("*").repeated(20)); // the 21st refused
            QCOMPARE(frmPassword->Edit2->displayText(), QStringLiteral("*").repeated(20));
        }
        m_run.end();
        WriteSettingOrRaise(Setting::SearchPath, m_searchPath);

        ModalAnswerer answers;
        answers.answer(enterPassword(typed));
        m_run.start();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(trace(answers.seen()), QStringList { kEnterWindow });
        QVERIFY(answers.unexpected().isEmpty());
        QVERIFY(!m_run.closedNow());
        QVERIFY(frmMain->StoreList);
        QCOMPARE(frmPW->Edit1->displayText(), QStringLiteral("*").repeated(20));
        QCOMPARE(frmMain->Password().CurrentPassword(), typed.left(20));
    }

    // Exit, Esc, OK on an empty entry and the close box before any entry all
    // end the program: the geometry is written, the store is not, and none
    // of the later start-up steps runs.
    void givingUpAtThePromptEndsTheProgram_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Exit") << "exit";
        QTest::newRow("Esc") << "escape";
        QTest::newRow("OK on an empty entry") << "empty ok";
        QTest::newRow("close box before any entry") << "close";
        QTest::newRow("Exit after a wrong entry") << "wrong then exit";
    }

    void givingUpAtThePromptEndsTheProgram()
    {
        QFETCH(QString, how);
        knownMachine(QStringLiteral("pw"));
        const QByteArray storeBefore = StoreBuilder::readAll(ProgramRuns::storeFile());
        const quint64 storeInode = ProgramRuns::inodeOf(ProgramRuns::storeFile());
        QStringList expected { kEnterWindow };
        ModalAnswerer answers;
        if (how == QLatin1String("exit")) {
            answers.answer(clickButton("Button2"));
        } else if (how == QLatin1String("escape")) {
            answers.answer(pressEscape());
        } else if (how == QLatin1String("empty ok")) {
            answers.answer(enterPassword({}));
        } else if (how == QLatin1String("close")) {
            answers.answer(closeWindow());
        } else {
            answers.answer(enterPassword(QStringLiteral("wrong")));
            answers.press(QMessageBox::Ok);
            answers.answer(clickButton("Button2"));
            expected << kIncorrect << kEnterWindow;
        }
        m_run.start();
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(m_run.closed());

        QCOMPARE(trace(answers.seen()), expected);
        QVERIFY(answers.unexpected().isEmpty());
        QVERIFY(!frmMain->StoreList); // the rest of the start did not run
        QCOMPARE(frmMain->Password().CurrentPassword(), QString());
        const QRect outer = frmMain->frameGeometry();
        QCOMPARE(ReadSettingOrRaise(Setting::MainFormTop, {}), QString::number(outer.top()));
        QCOMPARE(ReadSettingOrRaise(Setting::MainFormLeft, {}), QString::number(outer.left()));
        QCOMPARE(ReadSettingOrRaise(Setting::MainFormHeight, {}), QString::number(outer.height()));
        QCOMPARE(ReadSettingOrRaise(Setting::MainFormWidth, {}), QString::number(outer.width()));
        QCOMPARE(StoreBuilder::readAll(ProgramRuns::storeFile()), storeBefore);
        QCOMPARE(ProgramRuns::inodeOf(ProgramRuns::storeFile()), storeInode); // not even rewritten
    }

    // The close box leaves the last entry as it was: after a wrong entry it
    // is refused again, and the edit still shows it.
    void closeBoxAfterWrongEntryAsksAgain()
    {
        knownMachine(QStringLiteral("pw"));
        QString shownAfterClose;
        ModalAnswerer answers;
        answers.answer(enterPassword(QStringLiteral("wrong")));
        answers.press(QMessageBox::Ok);
        answers.answer(closeWindow());
        answers.press(QMessageBox::Ok);
        answers.answer(enterPassword(QStringLiteral("pw"), [&](QWidget*) { shownAfterClose = frmPW->Edit1->text(); }));
        m_run.start();
        QVERIFY(answers.waitAllAnswered());

        QCOMPARE(
            trace(answers.seen()), (QStringList { kEnterWindow, kIncorrect, kEnterWindow, kIncorrect, kEnterWindow }));
        QVERIFY(plainOkBoxes(answers.seen()));
        QVERIFY(answers.unexpected().isEmpty());
        QCOMPARE(shownAfterClose, QStringLiteral("wrong"));
        QVERIFY(!m_run.closedNow());
        QCOMPARE(frmMain->Password().CurrentPassword(), QStringLiteral("pw"));
    }

    // A store that holds no password starts without any window.
    void noPasswordStoredNoPrompt_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("no password") << QByteArray(20, '\0');
    }

    void noPasswordStoredNoPrompt()
    {
        QFETCH(QByteArray, stored);
        knownMachine(QStringLiteral("pw"));
        QFile file(ProgramRuns::storeFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(stored);
        file.close();
        ModalAnswerer answers;
        m_run.start();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        QVERIFY(answers.seen().isEmpty());
        QVERIFY(answers.unexpected().isEmpty());
        QVERIFY(frmMain->StoreList);
        QCOMPARE(frmMain->Password().CurrentPassword(), QString());
    }

    // A store that exists but holds no verifier lost the password it held:
    // it is named in a plain message, and a new password is asked for as at
    // a first start, never a start without one.
    void damagedStoreAsksForANewPassword_data()
    {
        QTest::addColumn<QByteArray>("stored"); // "cut": the stored verifier cut short
        QTest::newRow("20 other bytes") << QByteArray::fromHex("8f3a00c1de77aa01fe9b22c0115a3e7d40ff0a1b");
        QTest::newRow("20 non-zero bytes") << QByteArray(20, 'Z');
        QTest::newRow("verifier cut short") << QByteArray("cut");
        QTest::newRow("garbled verifier") << QByteArray("$argon2id$v=19$m=65536,t=2,p=1$not-a-verifier");
        QTest::newRow("another scheme") << QByteArray("$2y$10$abcdefghijklmnopqrstuuvwxyzABCDEFGHIJKLMNOPQRSTUVW");
        QTest::newRow("empty") << QByteArray();
    }

    void damagedStoreAsksForANewPassword()
    {
        QFETCH(QByteArray, stored);
        knownMachine(QStringLiteral("pw"));
        if (stored == "cut")
            stored = StoreBuilder::readAll(ProgramRuns::storeFile()).left(40);
        QFile file(ProgramRuns::storeFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(stored);
        file.close();
        const QString searchPath = ReadSettingOrRaise(Setting::SearchPath, {});
        {
            ModalAnswerer answers;
            answers.press(QMessageBox::Ok);
            answers.answer(setPassword(QStringLiteral("fresh"), QStringLiteral("fresh")));
            m_run.start();
            QVERIFY(answers.waitAllAnswered());

            QCOMPARE(answers.seen().size(), 2);
            verifyBox(answers.seen().at(0),
                QStringLiteral("The password store %1 holds no password that can be read; it may be damaged. Please "
                               "set a new password, or leave it blank to use none. Archives saved before still need "
                               "the password they were saved with.")
                    .arg(QDir::toNativeSeparators(ProgramRuns::storeFile())));
            QCOMPARE(trace(answers.seen()).at(1), kSetWindow);
            QVERIFY(nothingOfOursUnasked(answers.unexpected()));
            QVERIFY(!m_run.closedNow());
            QVERIFY(frmMain->StoreList);
            QCOMPARE(frmMain->Password().CurrentPassword(), QStringLiteral("fresh"));
            QCOMPARE(ReadSettingOrRaise(Setting::SearchPath, {}), searchPath); // not a first start
            QVERIFY(StoreBuilder::readAll(ProgramRuns::storeFile()).startsWith("$argon2id$"));
        }
        // The new password is asked for at the next start.
        m_run.end();
        ModalAnswerer next;
        next.answer(enterPassword(QStringLiteral("fresh")));
        m_run.start();
        QVERIFY(next.waitAllAnswered());
        QCOMPARE(trace(next.seen()), QStringList { kEnterWindow });
        QCOMPARE(frmMain->Password().CurrentPassword(), QStringLiteral("fresh"));
    }

    // Where the store cannot be created, every start is a first start, and
    // the password set there serves that run only.
    void storeThatCannotBeCreated()
    {
        const QString dataFolder = m_env->dataFolder();
        QDir().mkpath(QFileInfo(dataFolder).path());
        QFile blocker(dataFolder); // a file where the data folder should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        for (int start = 1; start <= 2; ++start) {
            ModalAnswerer answers;
            answers.answer(setPassword(QStringLiteral("only now"), QStringLiteral("only now")));
            m_run.start();
            QVERIFY(answers.waitAllAnswered());
            QCOMPARE(trace(answers.seen()), QStringList { kSetWindow });
            QVERIFY(nothingOfOursUnasked(answers.unexpected()));
            QCOMPARE(frmMain->Password().CurrentPassword(), QStringLiteral("only now"));
            m_run.end();
        }
        QVERIFY(QFileInfo(dataFolder).isFile());
    }
};

NK_TEST_MAIN(TestStartupCheck)
#include "tst_startupcheck.moc"
