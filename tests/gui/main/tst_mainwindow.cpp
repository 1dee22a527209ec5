// The main window's start, layout, geometry and close.
#include "core/settings/Paths.h"
#include "core/settings/SettingsStore.h"
#include "gui/common/raise.h"
#include "gui/main/forms.h"
#include "gui/main/main.h"
#include "gui/options/options.h"
#include "support/Desktop.h"
#include "support/GuiTestMain.h"
#include "support/ModalAnswerer.h"
#include "support/OrdinaryUser.h"
#include "support/PasswordAnswers.h"
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"
#include "support/TestWindows.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTreeWidget>

#include <memory>

class TestMainWindow : public QObject, public TestWindows {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    QString m_store;

    void startWithStore()
    {
        m_store = StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), { QStringLiteral("Inbox.dbx") });
        StartupFixture::prepareKnownMachine(QDir::toNativeSeparators(m_env->scratch() + u'/'));
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        QDir(QCoreApplication::applicationDirPath()).mkdir(QStringLiteral("Archives"));
    }

    void cleanup()
    {
        DestroyAllForms();
        m_env.reset();
    }

    void designLayoutWithoutSettings()
    {
        startWithStore();
        CreateAllForms();
        QCOMPARE(frmMain->windowTitle(), QStringLiteral("Outlook Express Nestkeeper"));
        QCOMPARE(frmMain->frameGeometry().left(), 376);
        QCOMPARE(frmMain->frameGeometry().top(), 119);
        QCOMPARE(frmMain->frameGeometry().width(), 377);
        QCOMPARE(frmMain->frameGeometry().height(), 485);
        QCOMPARE(frmMain->Button1->text(), QStringLiteral("E&xit"));
        QCOMPARE(frmMain->Button2->text(), QStringLiteral("&Refresh"));
        QVERIFY(frmMain->ProgressBar1->isHidden());

        QStringList menus;
        for (QAction* a : frmMain->menuBar()->actions())
            menus << a->text();
        QCOMPARE(menus, (QStringList { QStringLiteral("&File"), QStringLiteral("&Options"), QStringLiteral("&Help") }));
        QCOMPARE(frmMain->menu->actions().at(0)->text(), QStringLiteral("&Save this folder to ..."));
        QCOMPARE(frmMain->menu->actions().at(1)->text(), QStringLiteral("&Restore this folder from ..."));
    }

    void geometryFromSettings_data()
    {
        QTest::addColumn<QString>("top");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QString>("width");
        QTest::addColumn<QRect>("expected");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("stored") << "10"
                                << "20"
                                << "300"
                                << "400" << QRect(20, 10, 400, 300) << QString();
        QTest::newRow("negative top read, window kept on the screen") << "-5000"
                                                                      << "20"
                                                                      << "300"
                                                                      << "400" << QRect(20, 0, 400, 300) << QString();
        QTest::newRow("left not a number")
            << "10"
            << "abc"
            << "300"
            << "400" << QRect(376, 10, 377, 485) << QStringLiteral("'abc' is not a valid integer value.");
        QTest::newRow("empty means design") << ""
                                            << ""
                                            << ""
                                            << "" << QRect(376, 119, 377, 485) << QString();
    }

    void geometryFromSettings()
    {
        QFETCH(QString, top);
        QFETCH(QString, left);
        QFETCH(QString, height);
        QFETCH(QString, width);
        QFETCH(QRect, expected);
        QFETCH(QString, errorText);
        startWithStore();
        WriteSettingOrRaise(Setting::MainFormTop, top);
        WriteSettingOrRaise(Setting::MainFormLeft, left);
        WriteSettingOrRaise(Setting::MainFormHeight, height);
        WriteSettingOrRaise(Setting::MainFormWidth, width);

        ModalAnswerer answers;
        if (!errorText.isEmpty())
            answers.press(QMessageBox::Ok);
        CreateAllForms();
        if (!errorText.isEmpty()) {
            QCOMPARE(answers.seen().size(), 1);
            QCOMPARE(answers.seen().at(0).text, errorText);
            QCOMPARE(answers.seen().at(0).caption, QStringLiteral("Outlook Express Nestkeeper"));
            QCOMPARE(answers.seen().at(0).icon, QMessageBox::Critical);
            QCOMPARE(answers.seen().at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        }
        QVERIFY(answers.unexpected().isEmpty());
        QCOMPARE(frmMain->frameGeometry(), expected);
    }

    void closeWritesGeometry_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("exit button") << "button";
        QTest::newRow("exit menu") << "menu";
        QTest::newRow("close box") << "close";
    }

    void closeWritesGeometry()
    {
        QFETCH(QString, how);
        startWithStore();
        CreateAllForms();
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        frmMain->move(50, 60);
        frmMain->resize(500, 400);
        QSignalSpy closed(frmMain, &TfrmMain::mainWindowClosed);
        if (how == QLatin1String("button"))
            QTest::mouseClick(frmMain->Button1, Qt::LeftButton);
        else if (how == QLatin1String("menu"))
            frmMain->Exit1->trigger();
        else
            frmMain->close();
        QTRY_COMPARE(closed.count(), 1);
        const QRect outer = frmMain->frameGeometry();
        QCOMPARE(ReadSettingOrRaise(Setting::MainFormTop, {}), QString::number(outer.top()));
        QCOMPARE(ReadSettingOrRaise(Setting::MainFormLeft, {}), QString::number(outer.left()));
        QCOMPARE(ReadSettingOrRaise(Setting::MainFormHeight, {}), QString::number(outer.height()));
        QCOMPARE(ReadSettingOrRaise(Setting::MainFormWidth, {}), QString::number(outer.width()));
    }

    // The stored outer bounds come back as the same outer bounds at the next
    // start, on a desktop where the window manager adds a frame as well.
    void outerBoundsComeBack_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("first start") << "";
        QTest::newRow("moved") << "move";
        QTest::newRow("resized") << "resize";
        QTest::newRow("maximised") << "maximise";
    }

    void outerBoundsComeBack()
    {
        QFETCH(QString, change);
        startWithStore();
        CreateAllForms();
        frmMain->show();
        QVERIFY(Desktop::WaitSettled(frmMain));
        if (Desktop::IsDesktopRun())
            QVERIFY(Desktop::Outer(frmMain) != frmMain->geometry()); // framed
        QCOMPARE(Desktop::Outer(frmMain), QRect(376, 119, 377, 485));

        if (change == QLatin1String("move")) {
            frmMain->move(210, 150);
        } else if (change == QLatin1String("resize")) {
            frmMain->resize(400, 391);
        } else if (change == QLatin1String("maximise")) {
            frmMain->showMaximized();
            QTRY_VERIFY(frmMain->isMaximized());
        }
        QVERIFY(Desktop::WaitSettled(frmMain));
        const QRect before = Desktop::Outer(frmMain);
        if (change == QLatin1String("move"))
            QCOMPARE(before.topLeft(), QPoint(210, 150));

        // Two more starts: the bounds neither grow nor wander.
        for (int start = 2; start <= 3; ++start) {
            frmMain->close();
            DestroyAllForms();
            const QRect stored(ReadSettingOrRaise(Setting::MainFormLeft, {}).toInt(),
                ReadSettingOrRaise(Setting::MainFormTop, {}).toInt(),
                ReadSettingOrRaise(Setting::MainFormWidth, {}).toInt(),
                ReadSettingOrRaise(Setting::MainFormHeight, {}).toInt());
            QCOMPARE(stored, before);

            CreateAllForms();
            frmMain->show();
            QVERIFY(Desktop::WaitSettled(frmMain));
            QVERIFY(!frmMain->isMaximized()); // a normal window, with the bounds it had while maximised
            QCOMPARE(Desktop::Outer(frmMain), before);
            QVERIFY2(frmMain->screen()->geometry().contains(Desktop::Outer(frmMain)),
                qPrintable(QStringLiteral("%1,%2 %3x%4")
                               .arg(before.left())
                               .arg(before.top())
                               .arg(before.width())
                               .arg(before.height())));
        }
    }

    // The password is asked for before the main window comes up. However long
    // the user takes to type it, the window then opens at its outer bounds.
    void outerBoundsAfterALongPasswordPrompt()
    {
        m_store = StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), { QStringLiteral("Inbox.dbx") });
        StartupFixture::prepareKnownMachine(QDir::toNativeSeparators(m_env->scratch() + u'/'), QStringLiteral("pw"));
        ModalAnswerer answers;
        // Longer than the window manager is given to frame a window.
        answers.answer(PasswordAnswers::enterPassword(QStringLiteral("pw"), [](QWidget*) { QTest::qWait(4000); }));
        CreateAllForms();
        frmMain->show();
        QVERIFY(answers.waitAllAnswered(20000));
        QVERIFY(Desktop::WaitSettled(frmMain));
        if (Desktop::IsDesktopRun())
            QVERIFY(Desktop::Outer(frmMain) != frmMain->geometry()); // framed
        QCOMPARE(Desktop::Outer(frmMain), QRect(376, 119, 377, 485));
    }

    void archivesFolderBlockedByFile()
    {
        startWithStore();
        // The user's archive folder: Archives in Nestkeeper in the documents folder.
        const QString archives = m_env->home() + QStringLiteral("/Documents/Nestkeeper/Archives");
        QVERIFY(QDir().mkpath(m_env->home() + QStringLiteral("/Documents/Nestkeeper")));
        QFile blocker(archives);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        CreateAllForms();
        frmMain->show();
        QVERIFY(answers.waitAllAnswered());
        QFile::remove(archives);
        QCOMPARE(
            answers.seen().at(0).text, QStringLiteral("Cannot create ") + QDir::toNativeSeparators(archives) + u'.');
        QCOMPARE(answers.seen().at(0).icon, QMessageBox::Critical);
        QCOMPARE(frmMain->TreeView1->topLevelItemCount(), 0);
    }

    // A settings store that cannot be used: the start goes on as far as it
    // can, every command works afterwards, and nothing but what the store
    // really refuses is shown.
    void startWithBrokenSettingsStore_data()
    {
        // The default search folder is known once the test's environment is.
        const QString noFolders = QStringLiteral("No Outlook Express folders found in path <default>");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("atStart"); // the boxes' texts, in order
        QTest::addColumn<QStringList>("atRefresh");
        QTest::addColumn<QStringList>("atOptions");
        QTest::addColumn<QStringList>("atOptionsOk");
        QTest::addColumn<QStringList>("atClose");
        QTest::addColumn<int>("folderNodes"); // after the refresh
        // The key cannot be created: writes are lost silently, reads give
        // the defaults, so the default search path is searched.
        QTest::newRow("a file where the settings folder belongs")
            << "folder is a file" << QStringList { noFolders } << QStringList { noFolders } << QStringList {}
            << QStringList { noFolders } << QStringList {} << 0;
        // The first start's writes are refused: the start ends in the error
        // box before the tree is built; the tree comes with "&Refresh".
        QTest::newRow("first start, settings refused")
            << "read-only" << QStringList { QStringLiteral("Failed to set data for 'SearchPath'") } << QStringList {}
            << QStringList {} << QStringList { QStringLiteral("Failed to set data for 'SearchPath'") }
            << QStringList { QStringLiteral("Failed to set data for 'MainFormTop'") } << 1;
    }

    void startWithBrokenSettingsStore()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, atStart);
        QFETCH(QStringList, atRefresh);
        QFETCH(QStringList, atOptions);
        QFETCH(QStringList, atOptionsOk);
        QFETCH(QStringList, atClose);
        QFETCH(int, folderNodes);
        const QString folder = QFileInfo(m_env->settingsFile()).path();
        if (fault == u"folder is a file") {
            startWithStore();
            QVERIFY(QDir(folder).removeRecursively());
            StoreBuilder::writeFile(QFileInfo(folder).path(), QFileInfo(folder).fileName(), "not a folder");
        } else {
            // A machine the program has not run on, whose settings are there
            // but may not be changed.
            m_store
                = StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), { QStringLiteral("Inbox.dbx") });
            WriteSettingOrRaise(Setting::SearchPath, QDir::toNativeSeparators(m_env->scratch() + u'/'));
            QVERIFY(QFile::setPermissions(m_env->settingsFile(), QFile::ReadOwner));
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        }
        const auto texts = [](const ModalAnswerer& answers) {
            QStringList seen;
            for (const SeenModal& box : answers.seen()) {
                seen << box.text;
                if (box.caption == u"Outlook Express Nestkeeper") {
                    if (box.caption != u"Outlook Express Nestkeeper" || box.icon != QMessageBox::Critical
                        || box.buttons != QMessageBox::StandardButtons(QMessageBox::Ok))
                        seen << QStringLiteral("(not the error box)");
                } else if (box.caption != u"No Outlook Express Folders Found") {
                    seen << QStringLiteral("(caption %1)").arg(box.caption);
                }
            }
            return seen;
        };
        const auto answered = [&](const QStringList& expected, auto action) {
            ModalAnswerer answers;
            for (qsizetype i = 0; i < expected.size(); ++i)
                answers.press(QMessageBox::Ok);
            action();
            QVERIFY(answers.waitAllAnswered());
            QTest::qWait(50);
            QStringList wanted = expected;
            wanted.replaceInStrings(QStringLiteral("<default>"), Paths::DefaultSearchFolder());
            for (const SeenModal& box : answers.unexpected())
                qWarning().noquote() << "unexpected:" << box.className << box.caption << box.text;
            QVERIFY(answers.unexpected().isEmpty());
            QCOMPARE(texts(answers), wanted);
        };

        AsOrdinaryUser asUser({ m_env->root() });
        QVERIFY(asUser.active());
        answered(atStart, [this] {
            CreateAllForms();
            frmMain->show();
        });
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        QVERIFY(frmMain->isVisible());
        answered(atRefresh, [this] { QTest::mouseClick(frmMain->Button2, Qt::LeftButton); });
        QCOMPARE(frmMain->TreeView1->topLevelItemCount(), 1);
        QCOMPARE(frmMain->TreeView1->topLevelItem(0)->childCount(), folderNodes);

        answered(atOptions, [this] { frmMain->OtherOptions1->trigger(); });
        QVERIFY(QTest::qWaitForWindowExposed(frmOptions));
        QPushButton* ok = frmOptions->findChild<QPushButton*>(QStringLiteral("Button1"));
        QVERIFY(ok);
        answered(atOptionsOk, [ok] { QTest::mouseClick(ok, Qt::LeftButton); });
        QCOMPARE(frmMain->TreeView1->topLevelItemCount(), 1);

        QSignalSpy closed(frmMain, &TfrmMain::mainWindowClosed);
        answered(atClose, [this] { QTest::mouseClick(frmMain->Button1, Qt::LeftButton); });
        QTRY_COMPARE(closed.count(), 1);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void archivesFolderCreated()
    {
        startWithStore();
        // Made with the folders above it: a new home has no documents folder.
        const QString archives = m_env->home() + QStringLiteral("/Documents/Nestkeeper/Archives");
        QVERIFY(!QFileInfo::exists(m_env->home() + QStringLiteral("/Documents")));
        CreateAllForms();
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        QVERIFY(QFileInfo(archives).isDir());
    }
};

NK_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
