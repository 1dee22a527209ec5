// Run by tst_install from the "bin" folder of an installed copy, as an
// ordinary user whose home holds one mail store: the program's windows start
// without a message, take the style picture and the help file from the
// installed data folder, and save an archive into the user's archive folder.
// The environment (HOME, XDG folders) is the caller's; nothing here makes its
// own.
#include "core/settings/Paths.h"
#include "gui/about/helpwindow.h"
#include "gui/common/filedialogs.h"
#include "gui/main/forms.h"
#include "gui/main/main.h"
#include "support/GuiTestMain.h"
#include "support/ModalAnswerer.h"
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"
#include "support/TestWindows.h"
#include "support/TreeClicks.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTreeWidget>

class InstalledCheck : public QObject, public TestWindows {
    Q_OBJECT

private:
    QString home() const { return QDir::homePath(); }
    QString dataFolder() const
    {
        return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/nestkeeper"));
    }
    QString archives() const { return home() + QStringLiteral("/Documents/Nestkeeper/Archives"); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!QFileInfo(QCoreApplication::applicationDirPath()).isWritable(), "the prefix is read-only");
        const QString search = home() + QStringLiteral("/mail");
        StoreBuilder::makeStore(search, QStringLiteral("anna"), { QStringLiteral("Inbox.dbx") });
        StartupFixture::prepareKnownMachine(QDir::toNativeSeparators(search + u'/'));
    }

    void startsWithoutMessage()
    {
        ModalAnswerer answers;
        CreateAllForms();
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        QTRY_COMPARE(frmMain->TreeView1->topLevelItemCount(), 1);
        QVERIFY(answers.seen().isEmpty());
        QVERIFY(answers.unexpected().isEmpty());
        QVERIFY(QFileInfo(archives()).isDir());
    }

    void pictureFromDataFolder()
    {
        QCOMPARE(Paths::DataFolder(), QDir::toNativeSeparators(dataFolder() + u'/'));
        QVERIFY(!frmMain->BackgroundBitmap->isNull());
        QCOMPARE(*frmMain->BackgroundBitmap, QImage(dataFolder() + QStringLiteral("/skin1.bmp")));
    }

    void helpFromDataFolder()
    {
        ModalAnswerer answers;
        frmMain->Help2->trigger();
        THelpWindow* help = nullptr;
        QTRY_VERIFY((help = frmMain->findChild<THelpWindow*>()) && help->isVisible());
        QCOMPARE(help->windowTitle(), QStringLiteral("Outlook Express Nestkeeper Help"));
        QVERIFY(answers.seen().isEmpty());
        help->close();
    }

    void savesIntoUserArchives()
    {
        QTreeWidgetItem* inbox = frmMain->TreeView1->topLevelItem(0)->child(0);
        QVERIFY(inbox);
        QString offered;
        FileDialogs::setAnswerer([&](const FileDialogRequest& request) {
            offered = request.initialDir;
            return request.initialDir + request.fileName + QStringLiteral(".SCX");
        });
        ModalAnswerer answers;
        answers.press(QMessageBox::Ok); // the report of sizes
        QVERIFY(TreeClicks::openMenuOn(frmMain, inbox));
        QVERIFY(TreeClicks::chooseItem(frmMain, frmMain->Savethisfolderto1));
        QVERIFY(answers.waitAllAnswered());
        FileDialogs::setAnswerer({});
        QCOMPARE(offered, QDir::toNativeSeparators(archives() + u'/'));
        QVERIFY(QFileInfo(archives() + QStringLiteral("/Inbox.SCX")).isFile());
        QVERIFY(answers.unexpected().isEmpty());
        QVERIFY2(answers.seen().at(0).text.startsWith(QStringLiteral("Inbox saved. ")),
            qPrintable(answers.seen().at(0).text));
    }

    void cleanupTestCase() { DestroyAllForms(); }
};

NK_TEST_MAIN(InstalledCheck)
#include "installed_check.moc"
