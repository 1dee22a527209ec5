// Changing the password from the menu "&Options" / "&Password".
#include "support/PasswordAnswers.h"
#include "support/ProgramRuns.h"

#include "core/settings/SettingsStore.h"
#include "support/GuiTestMain.h"
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"
#include "support/TestWindows.h"

#include <QAction>
#include <QDir>

using namespace PasswordAnswers;

namespace {

const QString kWarning = QStringLiteral(
    "WARNING | WARNING: If you change your password, any archives saved with your old password will not restore "
    "with the new password.  You will have to change the password back to restore them, so write it down "
    "somewhere!");

} // namespace

class TestChangePassword : public QObject, public TestWindows {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    ProgramRuns m_run { *this };
    QString m_searchPath;

    // A run on a machine whose store holds "old", entered at the prompt.
    bool startWithOldPassword()
    {
        StartupFixture::prepareKnownMachine(m_searchPath, QStringLiteral("old"));
        ModalAnswerer answers;
        answers.answer(enterPassword(QStringLiteral("old")));
        m_run.start();
        return answers.waitAllAnswered() && answers.unexpected().isEmpty()
            && frmMain->Password().CurrentPassword() == u"old";
    }

    // A new run whose start-up windows get `answers`; what came up, the
    // unasked windows marked.
    QStringList nextStart(ModalAnswerer& answers)
    {
        m_run.end();
        m_run.start();
        answers.waitAllAnswered();
        QStringList seen = trace(answers.seen());
        for (const QString& s : trace(answers.unexpected()))
            seen << QStringLiteral("unexpected: ") + s;
        return seen;
    }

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

    void changeAfterTheWarning_data()
    {
        QTest::addColumn<QString>("newPassword");
        QTest::newRow("a new password") << "n3w Password";
        QTest::newRow("both blank removes it") << "";
    }

    void changeAfterTheWarning()
    {
        QFETCH(QString, newPassword);
        QVERIFY(startWithOldPassword());
        {
            ModalAnswerer answers;
            answers.press(QMessageBox::Ok);
            answers.answer(setPassword(newPassword, newPassword));
            frmMain->Password1->trigger();
            QVERIFY(answers.waitAllAnswered());
            QCOMPARE(trace(answers.seen()), (QStringList { kWarning, kSetWindow }));
            QVERIFY(plainOkBoxes(answers.seen()));
            QVERIFY(answers.unexpected().isEmpty());
            QCOMPARE(frmMain->Password().CurrentPassword(), newPassword); // at once, for this run's saves
        }
        ModalAnswerer answers;
        if (newPassword.isEmpty()) {
            QCOMPARE(nextStart(answers), QStringList()); // no prompt at all
        } else {
            // The old password no longer opens the program; the new one does.
            answers.answer(enterPassword(QStringLiteral("old")));
            answers.press(QMessageBox::Ok);
            answers.answer(enterPassword(newPassword));
            QCOMPARE(nextStart(answers), (QStringList { kEnterWindow, kIncorrect, kEnterWindow }));
        }
        QVERIFY(!m_run.closedNow());
        QCOMPARE(frmMain->Password().CurrentPassword(), newPassword);
    }

    // Closed by its close box, the window changes nothing: the store is
    // written again with the same value, and the old password still opens
    // the program.
    void changeCancelledByTheCloseBox_data()
    {
        QTest::addColumn<bool>("typedFirst");
        QTest::newRow("nothing typed") << false;
        QTest::newRow("typed a mismatch, then the close box") << true;
    }

    void changeCancelledByTheCloseBox()
    {
        QFETCH(bool, typedFirst);
        QVERIFY(startWithOldPassword());
        const QByteArray storeBefore = StoreBuilder::readAll(ProgramRuns::storeFile());
        const quint64 inodeBefore = ProgramRuns::inodeOf(ProgramRuns::storeFile());
        {
            ModalAnswerer answers;
            answers.press(QMessageBox::Ok);
            if (typedFirst) {
                answers.answer(setPassword(QStringLiteral("other"), QStringLiteral("othre")));
                answers.press(QMessageBox::Ok);
            }
            answers.answer(closeWindow());
            frmMain->Password1->trigger();
            QVERIFY(answers.waitAllAnswered());
            QVERIFY(answers.unexpected().isEmpty());
        }
        QCOMPARE(frmMain->Password().CurrentPassword(), QStringLiteral("old"));
        QCOMPARE(StoreBuilder::readAll(ProgramRuns::storeFile()), storeBefore);
        QVERIFY(ProgramRuns::inodeOf(ProgramRuns::storeFile()) != inodeBefore); // written again, as a new file
        ModalAnswerer answers;
        answers.answer(enterPassword(QStringLiteral("old")));
        QCOMPARE(nextStart(answers), QStringList { kEnterWindow });
        QCOMPARE(frmMain->Password().CurrentPassword(), QStringLiteral("old"));
    }

    // The window's edits keep what was typed for the rest of the run.
    void editsKeepTheirTextForTheRun()
    {
        QVERIFY(startWithOldPassword());
        QString shownFirst, shownSecond;
        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        answers.answer(setPassword(QStringLiteral("kept"), QStringLiteral("kept")));
        answers.press(QMessageBox::Ok);
        answers.answer(closeWindow([&](QWidget*) {
            shownFirst = frmPassword->Edit1->text();
            shownSecond = frmPassword->Edit2->text();
        }));
        frmMain->Password1->trigger();
        frmMain->Password1->trigger();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(trace(answers.seen()), (QStringList { kWarning, kSetWindow, kWarning, kSetWindow }));
        QCOMPARE(shownFirst, QStringLiteral("kept"));
        QCOMPARE(shownSecond, QStringLiteral("kept"));
        QCOMPARE(frmMain->Password().CurrentPassword(), QStringLiteral("kept"));
    }
};

NK_TEST_MAIN(TestChangePassword)
#include "tst_changepassword.moc"
