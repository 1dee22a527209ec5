// The next start after a killed restore, through the real main window: the
// folder file that the killed run had set aside is back before the tree is
// built (or kept under a visible name when another file took its name), so
// the tree shows the folder and the mail program finds its file; the user is
// told what was done.
#include "FaultHarness.h"

#include "app/forms.h"
#include "app/main.h"
#include "archive/Journal.h"
#include "support/GuiTestMain.h"
#include "support/ModalAnswerer.h"
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

class TestNextStart : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;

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

    // The run is killed at the first point that leaves the folder file
    // under its set-aside name; then an ordinary day: nothing more, the mail
    // program making a new folder file at once, or the store's disk not
    // mounted at the first start and back at the second. Every start tells
    // what it did, once the password is known, and the old mail is never
    // lost or hidden.
    void startRepairsWhatAKilledRestoreLeft_data()
    {
        QTest::addColumn<QString>("mishap");
        QTest::newRow("nothing else happens") << "none";
        QTest::newRow("the mail program makes a new folder file") << "new folder file";
        QTest::newRow("the store is away at the first start") << "store away";
    }

    void startRepairsWhatAKilledRestoreLeft()
    {
        QFETCH(QString, mishap);
        const QString store = StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), {QStringLiteral("Inbox.dbx")});
        const QString folderFile = store + QStringLiteral("/Inbox.dbx");
        const QByteArray old = StoreBuilder::readAll(folderFile);
        const QString newFile = StoreBuilder::writeFile(m_env->root(), QStringLiteral("new.bin"), "restored");
        const QString tmp = StoreBuilder::makeDir(m_env->root(), QStringLiteral("tmp"));

        const QProcessEnvironment counting = FaultHarness::childEnvironment(
            {{QStringLiteral("TMPDIR"), tmp}, {QStringLiteral("NK_FAULT_COUNT"), QStringLiteral("1")}});
        const QByteArray before = StoreBuilder::readAll(folderFile);
        const FaultHarness::ChildResult full =
            FaultHarness::runChild({QStringLiteral("script-restore"), folderFile, newFile}, counting);
        QCOMPARE(full.exitCode, int(FaultPoints::Done));
        bool hidden = false;
        for (const QString& point : FaultHarness::killPoints(full.counts)) {
            QVERIFY(FaultHarness::writeFile(folderFile, before));
            const FaultHarness::ChildResult run = FaultHarness::runChild(
                {QStringLiteral("script-restore"), folderFile, newFile},
                FaultHarness::childEnvironment({{QStringLiteral("TMPDIR"), tmp}, {QStringLiteral("NK_FAULT_KILL"), point}}));
            QVERIFY(run.killed);
            if (!QFileInfo::exists(folderFile)) {
                hidden = true;
                break;
            }
            RepairAfterInterruptedRun(); // this point left nothing to see; clean up for the next
        }
        QVERIFY(hidden);
        QCOMPARE(FaultHarness::temporaryNamesIn(store).size(), 1);

        const QByteArray othersFile = "a new, empty folder file";
        if (mishap == u"new folder file")
            QVERIFY(FaultHarness::writeFile(folderFile, othersFile));
        const QString away = store + QStringLiteral(" (disk not mounted)");
        if (mishap == u"store away") {
            QVERIFY(QDir().rename(store, away));
            // The store on the fixed disk is there all along.
            StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Fixed"), { QStringLiteral("Sent Items.dbx") });
        }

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
                QCOMPARE(told.text,
                    heading + QStringLiteral("%1 has its name back.").arg(QDir::toNativeSeparators(folderFile)));
                QTRY_VERIFY(frmMain->TreeView1->topLevelItemCount() == 1);
                QCOMPARE(frmMain->TreeView1->topLevelItem(0)->childCount(), 1);
                QCOMPARE(StoreBuilder::readAll(folderFile), old);
            } else if (mishap == u"new folder file") {
                const QString kept
                    = store + QStringLiteral("/Inbox (kept %1).dbx").arg(QDate::currentDate().toString(Qt::ISODate));
                QCOMPARE(told.text,
                    heading
                        + QStringLiteral("Another file now has the name %1; the old copy was kept as %2.")
                              .arg(QDir::toNativeSeparators(folderFile), QDir::toNativeSeparators(kept)));
                QCOMPARE(StoreBuilder::readAll(folderFile), othersFile);
                QCOMPARE(StoreBuilder::readAll(kept), old);
                // The tree shows both: the new folder and the kept one.
                QTRY_VERIFY(frmMain->TreeView1->topLevelItemCount() == 1);
                QTreeWidgetItem* root = frmMain->TreeView1->topLevelItem(0);
                QStringList folders;
                for (int i = 0; i < root->childCount(); ++i)
                    folders << root->child(i)->text(0);
                QCOMPARE(folders, (QStringList { QStringLiteral("Inbox"), QFileInfo(kept).completeBaseName() }));
            } else {
                QCOMPARE(told.text,
                    heading
                        + QStringLiteral(
                            "Still waiting, to be tried again at the next start: %1: its folder %2 cannot be reached.")
                              .arg(QDir::toNativeSeparators(folderFile), QDir::toNativeSeparators(store)));
                QCOMPARE(QDir(Journal::Folder()).entryList({ QStringLiteral("*.journal") }, QDir::Files).size(), 1);
                DestroyAllForms();
            }
        }
        if (mishap == u"store away") {
            // The disk is back at the next start.
            QVERIFY(QDir().rename(away, store));
            ModalAnswerer answers;
            answers.press(QMessageBox::Ok);
            CreateAllForms();
            frmMain->show();
            QVERIFY(QTest::qWaitForWindowExposed(frmMain));
            QVERIFY(answers.waitAllAnswered());
            QCOMPARE(answers.unexpected().size(), 0);
            QCOMPARE(answers.seen().size(), 1);
            QCOMPARE(answers.seen().at(0).text,
                heading + QStringLiteral("%1 has its name back.").arg(QDir::toNativeSeparators(folderFile)));
            QTRY_VERIFY(frmMain->TreeView1->topLevelItemCount() == 2);
            QStringList folders;
            for (int r = 0; r < 2; ++r)
                for (int i = 0; i < frmMain->TreeView1->topLevelItem(r)->childCount(); ++i)
                    folders << frmMain->TreeView1->topLevelItem(r)->child(i)->text(0);
            folders.sort();
            QCOMPARE(folders, (QStringList { QStringLiteral("Inbox"), QStringLiteral("Sent Items") }));
            QCOMPARE(StoreBuilder::readAll(folderFile), old);
        }
        QVERIFY(FaultHarness::temporaryNamesIn(store).isEmpty());
        QVERIFY(QDir(tmp).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QCOMPARE(QDir(Journal::Folder()).entryList({ QStringLiteral("*.journal") }, QDir::Files), QStringList());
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
