// The options window through the real windows: where its folder list
// starts, moving in it, OK, "&Default", the close box, the volume chooser,
// and the loop back from the tree when the chosen folder holds nothing.
#include "core/settings/SettingsStore.h"
#include "gui/common/raise.h"
#include "gui/main/forms.h"
#include "gui/main/main.h"
#include "gui/options/options.h"
#include "support/Desktop.h"
#include "support/GuiTestMain.h"
#include "support/ModalAnswerer.h"
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"
#include "support/TestWindows.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStorageInfo>
#include <QTreeWidget>

#include <memory>

namespace {

const QString kTitle = QStringLiteral("Outlook Express Nestkeeper");
// The error box for a folder that cannot be shown names it.
QString noSuchFolder(const QString& folder)
{
    return folder + QStringLiteral(": No such file or directory.");
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

class TestOptions : public QObject, public TestWindows {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    QString m_startFolder;

    // The home folder, where the list starts when there is no Wine prefix,
    // so the test can walk it with clicks.
    QString browse() const { return m_env->home(); }
    QString browseName() const { return QFileInfo(browse()).fileName(); }
    QString search() const { return native(m_env->scratch() + QStringLiteral("/search/")); }
    TDirectoryListBox* list() const { return frmOptions->DirectoryListBox1; }

    QStringList listTexts() const
    {
        QStringList texts;
        for (int i = 0; i < list()->count(); ++i)
            texts << list()->item(i)->text();
        return texts;
    }

    // Starts with a tree of one store (no message), the process standing in
    // the home folder.
    void start()
    {
        StoreBuilder::makeStore(
            m_env->scratch() + QStringLiteral("/search"), QStringLiteral("m"), { QStringLiteral("Inbox.dbx") });
        StoreBuilder::makeStore(browse(), QStringLiteral("alpha"), { QStringLiteral("Alpha.dbx") });
        StoreBuilder::makeDir(browse(), QStringLiteral("Beta/inner"));
        StoreBuilder::makeDir(browse(), QStringLiteral("empty"));
        QVERIFY(QDir::setCurrent(browse()));
        StartupFixture::prepareKnownMachine(search());
        CreateAllForms();
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
    }

    // Opens the window from the main menu; `answers` must hold the answers
    // for what the showing brings up.
    void openOptions(ModalAnswerer& answers)
    {
        frmMain->OtherOptions1->trigger();
        QVERIFY(answers.waitAllAnswered());
        QTRY_VERIFY(frmOptions->isVisible());
    }

    void clickEntry(const QString& text)
    {
        const QList<QListWidgetItem*> found = list()->findItems(text, Qt::MatchExactly);
        QVERIFY2(found.size() == 1, qPrintable(text));
        const QPoint at = list()->visualItemRect(found.at(0)).center();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
    }

    void checkErrorBox(const SeenModal& box, const QString& text)
    {
        QCOMPARE(box.text, text);
        QCOMPARE(box.caption, kTitle);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_startFolder = QDir::currentPath();
        QDir(QCoreApplication::applicationDirPath()).mkdir(QStringLiteral("Archives"));
    }

    void cleanup()
    {
        DestroyAllForms();
        QDir::setCurrent(m_startFolder);
        m_env.reset();
    }

    // The first showing of a run goes for the default, not the stored
    // search path; with no Wine prefix that is the home folder.
    void firstShowing()
    {
        start();
        ModalAnswerer answers;
        openOptions(answers);
        QVERIFY(answers.unexpected().isEmpty());
        QVERIFY(answers.seen().isEmpty());

        QCOMPARE(frmOptions->windowTitle(), QStringLiteral("Options"));
        QVERIFY(Desktop::WaitSettled(frmOptions));
        QCOMPARE(Desktop::Outer(frmOptions), QRect(438, 173, 374, 404));
        QVERIFY(frmOptions->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(frmOptions->windowModality(), Qt::NonModal);
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(
            frmOptions->Label1->text(), QStringLiteral("Select default search path for Outlook Express mail folders:"));
        QCOMPARE(frmOptions->Button1->text(), QStringLiteral("&OK"));
        QCOMPARE(frmOptions->Button2->text(), QStringLiteral("&Default"));

        QCOMPARE(list()->Directory(), native(browse()));
        const QStringList texts = listTexts();
        QCOMPARE(texts.first(), native(QStringLiteral("/")));
        // Documents holds the archive folder made at start.
        QCOMPARE(texts.mid(texts.size() - 5),
            (QStringList { browseName(), QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("Documents"),
                QStringLiteral("empty") }));
        QCOMPARE(ReadSettingOrRaise(Setting::SearchPath, {}), search());
    }

    // One click opens a folder; a click on a folder above goes up, to the
    // root at last, which keeps its one separator.
    void clicksOpenAndGoUp()
    {
        start();
        ModalAnswerer answers;
        openOptions(answers);

        clickEntry(QStringLiteral("Beta"));
        QTRY_COMPARE(list()->Directory(), native(browse() + QStringLiteral("/Beta")));
        QCOMPARE(listTexts().last(), QStringLiteral("inner"));
        clickEntry(browseName());
        QTRY_COMPARE(list()->Directory(), native(browse()));
        clickEntry(native(QStringLiteral("/")));
        QTRY_COMPARE(list()->Directory(), native(QStringLiteral("/")));
        QVERIFY(answers.unexpected().isEmpty());
    }

    // OK stores the folder with one separator, hides the window and
    // rebuilds the tree from there; the next showing starts at that folder.
    void okStoresAndRebuilds_data()
    {
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("OK button") << false;
        QTest::newRow("Enter in the drive chooser") << true;
    }

    void okStoresAndRebuilds()
    {
        QFETCH(bool, byEnter);
        start();
        ModalAnswerer answers;
        openOptions(answers);
        clickEntry(QStringLiteral("alpha"));
        const QString alpha = native(browse() + QStringLiteral("/alpha"));
        QTRY_COMPARE(list()->Directory(), alpha);

        // (Enter in the folder list opens the entry instead, see keyboard().)
        if (byEnter)
            QTest::keyClick(frmOptions->DriveComboBox1, Qt::Key_Return);
        else
            QTest::mouseClick(frmOptions->Button1, Qt::LeftButton);

        QVERIFY(!frmOptions->isVisible());
        QCOMPARE(ReadSettingOrRaise(Setting::SearchPath, {}), alpha + QDir::separator());
        QCOMPARE(frmOptions->ChosenSearchPath, alpha + QDir::separator());
        QCOMPARE(frmMain->TreeView1->topLevelItemCount(), 1);
        QCOMPARE(frmMain->RecOf(frmMain->TreeView1->topLevelItem(0))->Path,
            alpha + QDir::separator() + QStringLiteral("Outlook Express"));
        QCOMPARE(frmMain->TreeView1->topLevelItem(0)->child(0)->text(0), QStringLiteral("Alpha"));

        frmMain->OtherOptions1->trigger();
        QTRY_VERIFY(frmOptions->isVisible());
        QCOMPARE(list()->Directory(), alpha);
        QVERIFY(answers.seen().isEmpty());
        QVERIFY(answers.unexpected().isEmpty());
    }

    // OK on a folder with nothing below it: the window hides, the tree tells
    // that nothing was found, and the window comes back at that folder.
    void okOnEmptyFolderComesBack()
    {
        start();
        ModalAnswerer answers;
        openOptions(answers);
        clickEntry(QStringLiteral("empty"));
        const QString empty = native(browse() + QStringLiteral("/empty"));
        QTRY_COMPARE(list()->Directory(), empty);

        bool hiddenDuringMessage = false;
        answers.answer([&](QWidget* box) {
            hiddenDuringMessage = !frmOptions->isVisible();
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(frmOptions->Button1, Qt::LeftButton);
        QVERIFY(answers.waitAllAnswered());
        QTRY_VERIFY(frmOptions->isVisible());

        QVERIFY(answers.unexpected().isEmpty());
        QCOMPARE(answers.seen().size(), 1);
        QCOMPARE(answers.seen().at(0).text,
            QStringLiteral("No Outlook Express folders found in path ") + empty + QDir::separator());
        QCOMPARE(answers.seen().at(0).caption, QStringLiteral("No Outlook Express Folders Found"));
        QCOMPARE(answers.seen().at(0).icon, QMessageBox::NoIcon);
        QVERIFY(hiddenDuringMessage);
        QCOMPARE(list()->Directory(), empty);
        QCOMPARE(ReadSettingOrRaise(Setting::SearchPath, {}), empty + QDir::separator());
        QCOMPARE(frmMain->TreeView1->topLevelItemCount(), 1);
        QCOMPARE(frmMain->TreeView1->topLevelItem(0)->childCount(), 0);
    }

    // "&Default", then the close box: the list goes to the default folder,
    // nothing is stored, the tree is not rebuilt, and the next showing starts
    // at the folder confirmed last.
    void defaultThenCloseBoxStoresNothing()
    {
        start();
        ModalAnswerer answers;
        openOptions(answers);
        clickEntry(QStringLiteral("alpha"));
        const QString alpha = native(browse() + QStringLiteral("/alpha"));
        QTRY_COMPARE(list()->Directory(), alpha);
        QTest::mouseClick(frmOptions->Button1, Qt::LeftButton);
        QVERIFY(!frmOptions->isVisible());

        frmMain->OtherOptions1->trigger();
        QTRY_VERIFY(frmOptions->isVisible());
        clickEntry(browseName());
        QTRY_COMPARE(list()->Directory(), native(browse()));
        clickEntry(QStringLiteral("Beta"));
        QTRY_COMPARE(list()->Directory(), native(browse() + QStringLiteral("/Beta")));

        QTest::mouseClick(frmOptions->Button2, Qt::LeftButton);
        QTRY_COMPARE(list()->Directory(), native(browse()));
        QVERIFY(answers.seen().isEmpty());

        QTreeWidgetItem* shownRoot = frmMain->TreeView1->topLevelItem(0);
        shownRoot->setData(0, Qt::UserRole + 77, QStringLiteral("still the same tree"));
        frmOptions->close();
        QVERIFY(!frmOptions->isVisible());
        QCOMPARE(ReadSettingOrRaise(Setting::SearchPath, {}), alpha + QDir::separator());
        QCOMPARE(frmMain->TreeView1->topLevelItem(0)->data(0, Qt::UserRole + 77).toString(),
            QStringLiteral("still the same tree"));

        frmMain->OtherOptions1->trigger();
        QTRY_VERIFY(frmOptions->isVisible());
        QCOMPARE(list()->Directory(), alpha);
        QVERIFY(answers.unexpected().isEmpty());
    }

    // The folder list from the keyboard: the arrows move the highlight,
    // Enter or Space opens the highlighted entry as a click does, and OK then
    // stores the folder opened. Esc leaves as the close box does.
    void keyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void keyboard()
    {
        QFETCH(int, key);
        start();
        ModalAnswerer answers;
        openOptions(answers);
        frmOptions->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmOptions));
        list()->setFocus();
        QTRY_VERIFY(list()->hasFocus());
        QCOMPARE(list()->currentItem()->text(), browseName());

        // Down to "alpha" (the first subfolder), and open it.
        QTest::keyClick(list(), Qt::Key_Down);
        QCOMPARE(list()->currentItem()->text(), QStringLiteral("alpha"));
        QCOMPARE(list()->Directory(), native(browse())); // a highlight does not open
        QTest::keyClick(list(), Qt::Key(key));
        const QString alpha = native(browse() + QStringLiteral("/alpha"));
        QTRY_COMPARE(list()->Directory(), alpha);
        QVERIFY(frmOptions->isVisible());
        QCOMPARE(ReadSettingOrRaise(Setting::SearchPath, {}), search()); // nothing stored yet

        // Up one level with the keyboard: the entry above is "browse".
        QTest::keyClick(list(), Qt::Key_Up);
        QCOMPARE(list()->currentItem()->text(), browseName());
        QTest::keyClick(list(), Qt::Key(key));
        QTRY_COMPARE(list()->Directory(), native(browse()));
        QTest::keyClick(list(), Qt::Key_Down);
        QTest::keyClick(list(), Qt::Key(key));
        QTRY_COMPARE(list()->Directory(), alpha);

        // OK (Alt+O) stores the folder opened and rebuilds the tree.
        QTest::keyClick(frmOptions, Qt::Key_O, Qt::AltModifier);
        QTRY_VERIFY(!frmOptions->isVisible());
        QCOMPARE(ReadSettingOrRaise(Setting::SearchPath, {}), alpha + QDir::separator());
        QVERIFY(answers.unexpected().isEmpty());
    }

    void escapeLeavesAsTheCloseBox()
    {
        start();
        ModalAnswerer answers;
        openOptions(answers);
        frmOptions->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmOptions));
        const QString startedAt = list()->Directory();
        clickEntry(QStringLiteral("alpha"));
        QTRY_COMPARE(list()->Directory(), native(browse() + QStringLiteral("/alpha")));
        QTreeWidgetItem* shownRoot = frmMain->TreeView1->topLevelItem(0);
        shownRoot->setData(0, Qt::UserRole + 77, QStringLiteral("still the same tree"));

        list()->setFocus();
        QTest::keyClick(list(), Qt::Key_Escape);
        QTRY_VERIFY(!frmOptions->isVisible());
        QCOMPARE(ReadSettingOrRaise(Setting::SearchPath, {}), search());
        QCOMPARE(frmMain->TreeView1->topLevelItem(0)->data(0, Qt::UserRole + 77).toString(),
            QStringLiteral("still the same tree"));
        // The next showing starts where this one did, not where it was left.
        frmMain->OtherOptions1->trigger();
        QTRY_VERIFY(frmOptions->isVisible());
        QCOMPARE(list()->Directory(), startedAt);
        QVERIFY(answers.unexpected().isEmpty());
    }

    // The folder confirmed last is gone by the next showing: the error box,
    // and the list stays where it stood.
    void confirmedFolderDeletedSince()
    {
        start();
        ModalAnswerer answers;
        openOptions(answers);
        clickEntry(QStringLiteral("alpha"));
        const QString alpha = native(browse() + QStringLiteral("/alpha"));
        QTRY_COMPARE(list()->Directory(), alpha);
        QTest::mouseClick(frmOptions->Button1, Qt::LeftButton);
        QVERIFY(!frmOptions->isVisible());

        QVERIFY(QDir(alpha).removeRecursively());
        answers.press(QMessageBox::Ok);
        openOptions(answers);
        QCOMPARE(answers.seen().size(), 1);
        checkErrorBox(answers.seen().at(0), noSuchFolder(alpha));
        QCOMPARE(list()->Directory(), alpha);
        QVERIFY(answers.unexpected().isEmpty());
    }

    // While an archive run is in progress OK is refused: the tree the run
    // works from is not rebuilt under it.
    void okRefusedWhileAnArchiveRuns()
    {
        start();
        ModalAnswerer answers;
        openOptions(answers);
        clickEntry(QStringLiteral("empty"));
        QTRY_COMPARE(list()->Directory(), native(browse() + QStringLiteral("/empty")));

        frmMain->setEngineRunning(true);
        QTest::mouseClick(frmOptions->Button1, Qt::LeftButton);
        frmMain->setEngineRunning(false);
        QVERIFY(frmOptions->isVisible());
        QCOMPARE(ReadSettingOrRaise(Setting::SearchPath, {}), search());
        QCOMPARE(frmMain->TreeView1->topLevelItem(0)->childCount(), 1);
        QVERIFY(answers.seen().isEmpty());
        QVERIFY(answers.unexpected().isEmpty());
    }

    // The volume chooser follows the list, and picking another volume moves
    // the list there; coming back returns to the folder left on it.
    void volumeChooser()
    {
        start();
        ModalAnswerer answers;
        openOptions(answers);
        QComboBox* volumes = frmOptions->DriveComboBox1;
        const QString ownVolume = native(QStorageInfo(browse()).rootPath());
        QCOMPARE(volumes->currentData().toString(), ownVolume);
        QVERIFY(volumes->findData(native(QStringLiteral("/"))) >= 0);

        int other = -1;
        for (int i = 0; i < volumes->count() && other < 0; ++i) {
            const QString root = volumes->itemData(i).toString();
            if (root != ownVolume && QDir(root).isReadable())
                other = i;
        }
        if (other < 0)
            QSKIP("only one readable volume is mounted here");
        const QString otherRoot = volumes->itemData(other).toString();

        volumes->showPopup();
        QAbstractItemView* popup = volumes->view();
        QTRY_VERIFY(popup->isVisible());
        QTest::mouseClick(
            popup->viewport(), Qt::LeftButton, {}, popup->visualRect(popup->model()->index(other, 0)).center());
        QTRY_COMPARE(list()->Directory(), otherRoot);

        const int own = volumes->findData(ownVolume);
        volumes->showPopup();
        QTRY_VERIFY(popup->isVisible());
        QTest::mouseClick(
            popup->viewport(), Qt::LeftButton, {}, popup->visualRect(popup->model()->index(own, 0)).center());
        QTRY_COMPARE(list()->Directory(), native(browse()));
        QVERIFY(answers.unexpected().isEmpty());
    }
};

NK_TEST_MAIN(TestOptions)
#include "tst_options.moc"
