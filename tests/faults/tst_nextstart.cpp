// The next start after a killed restore, through the real main window: the
// folder file that the killed run had set aside is back before the tree is
// built (or kept under a visible name when another file took its name), so
// the tree shows the folder and the mail program finds its file; the user is
// told what was done.
#include "FaultHarness.h"

#include "core/journal/Journal.h"
#include "core/settings/SettingsStore.h"
#include "gui/common/raise.h"
#include "gui/main/forms.h"
#include "gui/main/main.h"
#include "support/GuiTestMain.h"
#include "support/ModalAnswerer.h"
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"
#include "support/TestWindows.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

class TestNextStart : public QObject, public TestWindows {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;

    // The folders the tree shows, of every store, sorted.
    QStringList folderNames() const
    {
        QStringList names;
        if (!QTest::qWaitFor([this] { return frmMain->TreeView1->topLevelItemCount() > 0; }, 5000))
            return names; // no tree: the comparison that follows fails
        for (int r = 0; r < frmMain->TreeView1->topLevelItemCount(); ++r)
            for (int i = 0; i < frmMain->TreeView1->topLevelItem(r)->childCount(); ++i)
                names << frmMain->TreeView1->topLevelItem(r)->child(i)->text(0);
        names.sort();
        return names;
    }

    // Gives `path` the time the start is to report for it.
    static bool dated(const QString& path, const QDateTime& when)
    {
        QFile file(path);
        return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QDir(QCoreApplication::applicationDirPath()).mkdir(QStringLiteral("Archives"));
        QImage skin(8, 8, QImage::Format_RGB32);
        skin.fill(Qt::white);
        QVERIFY(skin.save(QCoreApplication::applicationDirPath() + QStringLiteral("/skin1.bmp")));
    }
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup()
    {
        DestroyAllForms();
        m_env.reset();
    }

    // A real restore or save (the program's own steps, in a child process)
    // is killed at the first point that leaves the file it replaces under
    // its set-aside name; then an ordinary day: nothing more, another
    // program making a new file under the name at once (the mail program
    // does so for a missing folder file), or the folder's disk not mounted
    // at the first start and back at the second. Every start tells what it
    // did, once the password is known, and the old bytes are never lost or
    // hidden.
    void startRepairsWhatAKilledRunLeft_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("mishap");
        for (const char* operation : { "restore", "save" }) {
            QTest::addRow("%s, nothing else happens", operation) << operation << "none";
            QTest::addRow("%s, another file takes the name", operation) << operation << "name taken";
            QTest::addRow("%s, the folder is away at the first start", operation) << operation << "folder away";
        }
    }

    void startRepairsWhatAKilledRunLeft()
    {
        QFETCH(QString, operation);
        QFETCH(QString, mishap);
        const bool restore = operation == u"restore";
        const QString store
            = StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), { QStringLiteral("Inbox.dbx") });
        const QString folderFile = store + QStringLiteral("/Inbox.dbx");
        const QString archives = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("Archives"));
        const QString archive = archives + QStringLiteral("/Inbox.SCX");
        const QString tmp = StoreBuilder::makeDir(m_env->root(), QStringLiteral("tmp"));
        // The archive: for a restore the one to restore from, for a save the
        // one being replaced.
        const QString src = StoreBuilder::makeDir(m_env->root(), QStringLiteral("src"));
        const QString other
            = StoreBuilder::writeFile(src, QStringLiteral("Inbox.dbx"), StoreBuilder::folderBytes(30000, 5));
        QVERIFY(FaultHarness::runTool(QStringLiteral("zip"),
            { QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("-P"), QStringLiteral("pw"), archive,
                other }));
        const QString target = restore ? folderFile : archive;
        const QString folder = restore ? store : archives;
        const QByteArray old = StoreBuilder::readAll(target);
        const QStringList args = restore
            ? QStringList { QStringLiteral("restore"), archive, folderFile, QStringLiteral("pw") }
            : QStringList { QStringLiteral("save"), folderFile, archive, QStringLiteral("pw") };

        const FaultHarness::ChildResult full = FaultHarness::runChild(args,
            FaultHarness::childEnvironment(
                { { QStringLiteral("TMPDIR"), tmp }, { QStringLiteral("NK_FAULT_COUNT"), QStringLiteral("1") } }));
        QVERIFY2(full.exitCode == int(FaultPoints::Done), qPrintable(full.errorText));
        bool hidden = false;
        for (const QString& point : FaultHarness::killPoints(full.counts)) {
            QFile::remove(target);
            QVERIFY(FaultHarness::writeFile(target, old));
            const FaultHarness::ChildResult run = FaultHarness::runChild(args,
                FaultHarness::childEnvironment(
                    { { QStringLiteral("TMPDIR"), tmp }, { QStringLiteral("NK_FAULT_KILL"), point } }));
            QVERIFY(run.killed);
            if (!QFileInfo::exists(target)) {
                hidden = true;
                break;
            }
            RepairAfterInterruptedRun(); // this point left nothing to see; clean up for the next
        }
        QVERIFY(hidden);
        QCOMPARE(FaultHarness::temporaryNamesIn(folder).size(), 1);

        const QByteArray othersFile = "a new, empty file under the name";
        if (mishap == u"name taken")
            QVERIFY(FaultHarness::writeFile(target, othersFile));
        const QString away = folder + QStringLiteral(" (disk not mounted)");
        if (mishap == u"folder away") {
            QVERIFY(QDir().rename(folder, away));
            // A store on the fixed disk is there all along.
            StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Fixed"), { QStringLiteral("Sent Items.dbx") });
        }
        const QStringList foldersAtFirst = restore && mishap == u"folder away"
            ? QStringList { QStringLiteral("Sent Items") }
            : mishap == u"folder away" ? QStringList { QStringLiteral("Inbox"), QStringLiteral("Sent Items") }
                                       : QStringList { QStringLiteral("Inbox") };

        const QString heading
            = QStringLiteral("A save or restore was cut short when the program last ran. At this start:\n");
        StartupFixture::prepareKnownMachine(QDir::toNativeSeparators(m_env->scratch() + u'/'));
        {
            ModalAnswerer answers;
            answers.press(QMessageBox::Ok);
            CreateAllForms();
            frmMain->show();
            QVERIFY(QTest::qWaitForWindowExposed(frmMain));
            QVERIFY(answers.waitAllAnswered());
            QCOMPARE(answers.unexpected().size(), 0);
            QCOMPARE(answers.seen().size(), 1);
            const SeenModal& told = answers.seen().at(0);
            QCOMPARE(told.caption, QStringLiteral("Outlook Express Nestkeeper"));
            QCOMPARE(told.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(told.icon, QMessageBox::NoIcon);

            if (mishap == u"none") {
                QCOMPARE(
                    told.text, heading + QStringLiteral("%1 has its name back.").arg(QDir::toNativeSeparators(target)));
                QCOMPARE(StoreBuilder::readAll(target), old);
                QCOMPARE(folderNames(), QStringList { QStringLiteral("Inbox") });
            } else if (mishap == u"name taken") {
                const QString kept = folder
                    + (restore ? QStringLiteral("/Inbox (kept %1).dbx") : QStringLiteral("/Inbox (kept %1).SCX"))
                          .arg(QDate::currentDate().toString(Qt::ISODate));
                QCOMPARE(told.text,
                    heading
                        + QStringLiteral("Another file now has the name %1; the old copy was kept as %2.")
                              .arg(QDir::toNativeSeparators(target), QDir::toNativeSeparators(kept)));
                QCOMPARE(StoreBuilder::readAll(target), othersFile);
                QCOMPARE(StoreBuilder::readAll(kept), old);
                // A folder file kept so shows in the tree beside the new one.
                QCOMPARE(folderNames(),
                    restore ? (QStringList { QStringLiteral("Inbox"), QFileInfo(kept).completeBaseName() })
                            : QStringList { QStringLiteral("Inbox") });
            } else {
                QCOMPARE(told.text,
                    heading
                        + QStringLiteral(
                            "Still waiting, to be tried again at the next start: %1: its folder %2 cannot be reached.")
                              .arg(QDir::toNativeSeparators(target), QDir::toNativeSeparators(folder)));
                QCOMPARE(QDir(Journal::Folder()).entryList({ QStringLiteral("*.journal") }, QDir::Files).size(), 1);
                QCOMPARE(folderNames(), foldersAtFirst);
                DestroyAllForms();
            }
        }
        if (mishap == u"folder away") {
            // The disk is back at the next start.
            QVERIFY(QDir().rename(away, folder));
            ModalAnswerer answers;
            answers.press(QMessageBox::Ok);
            CreateAllForms();
            frmMain->show();
            QVERIFY(QTest::qWaitForWindowExposed(frmMain));
            QVERIFY(answers.waitAllAnswered());
            QCOMPARE(answers.unexpected().size(), 0);
            QCOMPARE(answers.seen().size(), 1);
            QCOMPARE(answers.seen().at(0).text,
                heading + QStringLiteral("%1 has its name back.").arg(QDir::toNativeSeparators(target)));
            QCOMPARE(folderNames(), (QStringList { QStringLiteral("Inbox"), QStringLiteral("Sent Items") }));
            QCOMPARE(StoreBuilder::readAll(target), old);
        }
        QVERIFY(FaultHarness::temporaryNamesIn(folder).isEmpty());
        QVERIFY(QDir(tmp).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QCOMPARE(QDir(Journal::Folder()).entryList({ QStringLiteral("*.journal") }, QDir::Files), QStringList());
    }

    // A hidden file of ours that no journal names (a power cut kept the
    // journal's removal and lost the rename): the start names it with its
    // size and date, and gives it a visible name when the user says so.
    void startNamesAHiddenCopyNothingNames_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("put back") << QMessageBox::Yes;
        QTest::newRow("left as it is") << QMessageBox::No;
    }

    void startNamesAHiddenCopyNothingNames()
    {
        QFETCH(QMessageBox::StandardButton, answer);
        const QString store
            = StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), { QStringLiteral("Inbox.dbx") });
        const QByteArray old = StoreBuilder::folderBytes(30000, 9);
        const QString hidden
            = StoreBuilder::writeFile(store, QStringLiteral(".nestkeeper-aside-qwertyui.partial"), old);
        QVERIFY(dated(hidden, QDateTime(QDate(2026, 12, 24), QTime(9, 30))));
        StartupFixture::prepareKnownMachine(QDir::toNativeSeparators(m_env->scratch() + u'/'));
        ModalAnswerer answers;
        answers.press(answer);
        CreateAllForms();
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(answers.unexpected().size(), 0);
        QCOMPARE(answers.seen().size(), 1);
        const SeenModal& asked = answers.seen().at(0);
        QCOMPARE(asked.caption, QStringLiteral("Outlook Express Nestkeeper"));
        QCOMPARE(asked.buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
        QCOMPARE(asked.text,
            QStringLiteral("Files that the program hid while it worked were found, and nothing names them:\n"
                           "%1 (30000 bytes, 2026-12-24 09:30)\n"
                           "Give them visible names beside them? Nothing is removed.")
                .arg(QDir::toNativeSeparators(hidden)));
        const QString found
            = QStringLiteral("nestkeeper-aside-qwertyui (found %1)").arg(QDate::currentDate().toString(Qt::ISODate));
        if (answer == QMessageBox::Yes) {
            QCOMPARE(StoreBuilder::readAll(store + u'/' + found + QStringLiteral(".dbx")), old);
            QVERIFY(!QFileInfo::exists(hidden));
            QTRY_COMPARE(folderNames(), (QStringList { QStringLiteral("Inbox"), found }));
        } else {
            QCOMPARE(StoreBuilder::readAll(hidden), old);
            QCOMPARE(folderNames(), QStringList { QStringLiteral("Inbox") });
        }
    }

    // A hidden archive beside the archives the user saved elsewhere (the
    // folder the save dialog was last used in) is found too, and takes the
    // archive's extension when it is put back.
    void startNamesAHiddenArchiveBesideTheLastSave()
    {
        StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), { QStringLiteral("Inbox.dbx") });
        const QString elsewhere = m_env->root() + QStringLiteral("/Elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        const QByteArray bytes(4096, 'z');
        const QString hidden
            = StoreBuilder::writeFile(elsewhere, QStringLiteral(".nestkeeper-archive-asdfghjk.partial"), bytes);
        QVERIFY(dated(hidden, QDateTime(QDate(2026, 12, 25), QTime(18, 5))));
        StartupFixture::prepareKnownMachine(QDir::toNativeSeparators(m_env->scratch() + u'/'));
        WriteSettingOrRaise(Setting::SaveDialogPath, QDir::toNativeSeparators(elsewhere + u'/'));
        ModalAnswerer answers;
        answers.press(QMessageBox::Yes);
        CreateAllForms();
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(answers.unexpected().size(), 0);
        QCOMPARE(answers.seen().size(), 1);
        QCOMPARE(answers.seen().at(0).text,
            QStringLiteral("Files that the program hid while it worked were found, and nothing names them:\n"
                           "%1 (4096 bytes, 2026-12-25 18:05)\n"
                           "Give them visible names beside them? Nothing is removed.")
                .arg(QDir::toNativeSeparators(hidden)));
        const QString found = QStringLiteral("/nestkeeper-archive-asdfghjk (found %1).SCX")
                                  .arg(QDate::currentDate().toString(Qt::ISODate));
        QCOMPARE(StoreBuilder::readAll(elsewhere + found), bytes);
        QVERIFY(!QFileInfo::exists(hidden));
    }

    // Nothing to repair: nothing is said.
    void startWithNothingToRepairSaysNothing()
    {
        StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), { QStringLiteral("Inbox.dbx") });
        StartupFixture::prepareKnownMachine(QDir::toNativeSeparators(m_env->scratch() + u'/'));
        ModalAnswerer answers;
        CreateAllForms();
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        QTRY_VERIFY(frmMain->TreeView1->topLevelItemCount() == 1);
        QTest::qWait(200);
        QCOMPARE(answers.seen().size(), 0);
        QCOMPARE(answers.unexpected().size(), 0);
    }
};

NK_TEST_MAIN(TestNextStart)
#include "tst_nextstart.moc"
