// Exporting a folder to a mailbox file through the main window: the pop-up
// menu's export items, the dialogs, the replace question, the report, and
// the export from a saved archive that writes the folder file nowhere.
#include "support/TestWindows.h"
#include "support/mailfile_support.h"

#include "core/archive/ZipMaster.h"
#include "core/jobs/FolderExport.h"
#include "core/password/crypt.h"
#include "core/settings/Paths.h"
#include "core/settings/SettingsStore.h"
#include "gui/common/filedialogs.h"
#include "gui/common/raise.h"
#include "gui/main/forms.h"
#include "gui/main/main.h"
#include "support/DbxWriter.h"
#include "support/EngineSession.h"
#include "support/GuiTestMain.h"
#include "support/ModalAnswerer.h"
#include "support/PasswordAnswers.h"
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"
#include "support/TreeClicks.h"
#include "support/tst_restore_support.h"

#include <QAction>
#include <QDirIterator>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <memory>

using namespace MailFileTest;

namespace {

QList<DbxWriter::Message> numbered(int count)
{
    QList<DbxWriter::Message> out;
    for (int i = 0; i < count; ++i)
        out << DbxWriter::MakeMessage(i + 1, 400 + 50 * i);
    return out;
}

QList<QByteArray> texts(const QList<DbxWriter::Message>& messages)
{
    QList<QByteArray> out;
    for (const auto& m : messages)
        out << Native(WithFinalBreak(m.text));
    return out;
}

// Every file below `folder` whose name ends in ".dbx", whatever its case.
QStringList folderFilesBelow(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QStringLiteral(".dbx"), Qt::CaseInsensitive))
            out << path;
    }
    out.sort();
    return out;
}

QStringList listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

class TestExportWindow : public QObject, public TestWindows {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    QString m_store;
    QString m_target; // where the user puts mailbox files
    QList<FileDialogRequest> m_dialogs;
    QList<DbxWriter::Message> m_inbox;
    QByteArray m_oldTemp;

    void start(const QString& password = QString())
    {
        m_store
            = StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), { QStringLiteral("Sent Items.dbx") });
        StoreBuilder::writeFile(m_store, QStringLiteral("Inbox.dbx"), DbxWriter::Build(m_inbox));
        StartupFixture::prepareKnownMachine(QDir::toNativeSeparators(m_env->scratch() + u'/'), password);
        ModalAnswerer answers;
        if (!password.isEmpty())
            answers.answer(PasswordAnswers::enterPassword(password));
        CreateAllForms();
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.unexpected().isEmpty());
        QVERIFY(folderNode(QStringLiteral("Inbox")));
    }

    QTreeWidgetItem* folderNode(const QString& name) const
    {
        QTreeWidgetItem* root = frmMain->TreeView1->topLevelItem(0);
        for (int i = 0; root && i < root->childCount(); ++i)
            if (root->child(i)->text(0) == name)
                return root->child(i);
        return nullptr;
    }

    // The dialogs answer `chosen` in turn ("" is Cancel).
    void answerDialogs(const QStringList& chosen)
    {
        auto queue = std::make_shared<QStringList>(chosen);
        FileDialogs::setAnswerer([this, queue](const FileDialogRequest& request) {
            m_dialogs.append(request);
            return queue->isEmpty() ? QString() : QDir::toNativeSeparators(queue->takeFirst());
        });
    }

    void choose(QTreeWidgetItem* node, QAction* item)
    {
        QVERIFY(TreeClicks::openMenuOn(frmMain, node));
        QVERIFY(item->isEnabled());
        QVERIFY(TreeClicks::chooseItem(frmMain, item));
    }

    QString archiveOf(const QString& folderFile, const QString& password)
    {
        const QString path = m_env->scratch() + QStringLiteral("/Inbox.SCX");
        EngineSession engine;
        engine.open(path);
        return engine.add(QStringList { folderFile }, password) == 1 ? path : QString();
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_target = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("Exports"));
        m_dialogs.clear();
        m_inbox = numbered(12);
        // The system's temporary folder is the test's own, so that whatever
        // lands there is seen.
        m_oldTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", StoreBuilder::makeDir(m_env->root(), QStringLiteral("tmp")).toLocal8Bit());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void cleanup()
    {
        FileDialogs::setAnswerer({});
        DestroyAllForms();
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        QLocale::setDefault(QLocale::system());
        if (m_oldTemp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_oldTemp);
        m_env.reset();
    }

    // The two export items come below the save and the restore, in their
    // style; only a folder node exports its own folder file.
    void menuItems()
    {
        start();
        const QList<QAction*> items = frmMain->menu->actions();
        QCOMPARE(items.size(), 6);
        QCOMPARE(items.at(0), frmMain->Savethisfolderto1);
        QCOMPARE(items.at(1), frmMain->Restorethisfolderfrom);
        QCOMPARE(items.at(2), frmMain->Exportthisfolderto1);
        QCOMPARE(items.at(3), frmMain->Exportfromarchive1);
        QCOMPARE(items.at(4), frmMain->Viewmessages1);
        QCOMPARE(items.at(5), frmMain->Copyallfolders1);
        QCOMPARE(frmMain->Exportthisfolderto1->text(), QStringLiteral("&Export this folder to ..."));
        QCOMPARE(frmMain->Exportfromarchive1->text(), QStringLiteral("E&xport a folder from ..."));

        QTreeWidgetItem* root = frmMain->TreeView1->topLevelItem(0);
        QVERIFY(TreeClicks::openMenuOn(frmMain, root));
        QVERIFY(!frmMain->Exportthisfolderto1->isEnabled());
        QCOMPARE(frmMain->Exportthisfolderto1->text(), QStringLiteral("&Export this folder to ..."));
        QVERIFY(frmMain->Exportfromarchive1->isEnabled());
        QCOMPARE(frmMain->Exportfromarchive1->text(),
            QStringLiteral("E&xport an Outlook Express folder from an Archive ..."));
        frmMain->menu->close();

        QVERIFY(TreeClicks::openMenuOn(frmMain, folderNode(QStringLiteral("Inbox"))));
        QVERIFY(frmMain->Exportthisfolderto1->isEnabled());
        QCOMPARE(frmMain->Exportthisfolderto1->text(),
            QStringLiteral("&Export Outlook Express folder \"Inbox\" to a Mailbox File ..."));
        QCOMPARE(frmMain->Exportfromarchive1->text(),
            QStringLiteral("E&xport Outlook Express folder \"Inbox\" from an Archive ..."));
        // The save and restore items read as before.
        QCOMPARE(frmMain->Savethisfolderto1->text(),
            QStringLiteral("&Copy Outlook Express folder \"Inbox\" to an Archive ..."));
        QCOMPARE(frmMain->Restorethisfolderfrom->text(),
            QStringLiteral("&Restore Outlook Express folder \"Inbox\" from an Archive ..."));
        frmMain->menu->close();

        // A root node afterwards: the disabled item keeps the folder's caption.
        QVERIFY(TreeClicks::openMenuOn(frmMain, root));
        QVERIFY(!frmMain->Exportthisfolderto1->isEnabled());
        QCOMPARE(frmMain->Exportthisfolderto1->text(),
            QStringLiteral("&Export Outlook Express folder \"Inbox\" to a Mailbox File ..."));
        frmMain->menu->close();
    }

    // A folder node's tooltip adds the number of messages its header gives,
    // on a line of its own after the folder file's path.
    void tooltipCount()
    {
        start();
        QByteArray big = DbxWriter::Build(numbered(1));
        big.resize(700 * 1024, '\0');
        DbxWriter::PutWord(big, 0xc4, 1234);
        StoreBuilder::writeFile(m_store, QStringLiteral("Big.dbx"), big);
        StoreBuilder::writeFile(m_store, QStringLiteral("One.dbx"), DbxWriter::Build(numbered(1)));
        StoreBuilder::writeFile(m_store, QStringLiteral("Empty.dbx"), DbxWriter::Build({}));
        StoreBuilder::writeFile(m_store, QStringLiteral("Odd.dbx"), QByteArray(100, 'x'));
        frmMain->SearchForData();
        const struct {
            const char* name;
            const char* count;
        } rows[] = { { "Inbox", "12 messages" }, { "Big", "1,234 messages" }, { "One", "1 message" },
            { "Empty", "0 messages" }, { "Odd", nullptr } };
        for (const auto& row : rows) {
            QTreeWidgetItem* node = folderNode(QString::fromLatin1(row.name));
            QVERIFY2(node, row.name);
            const QString path = Paths::FolderFilePath(m_store, QString::fromLatin1(row.name));
            QCOMPARE(node->toolTip(0), row.count ? path + u'\n' + QString::fromLatin1(row.count) : path);
        }
    }

    void exportFolder_data()
    {
        QTest::addColumn<QByteArray>("existing"); // "" for none
        QTest::addColumn<int>("answer"); // to the replace question
        QTest::addColumn<bool>("written");

        QTest::newRow("a new file") << QByteArray() << int(QMessageBox::NoButton) << true;
        QTest::newRow("an existing file, replaced") << QByteArray("old mail\n") << int(QMessageBox::Ok) << true;
        QTest::newRow("an existing file, kept") << QByteArray("old mail\n") << int(QMessageBox::Cancel) << false;
    }

    void exportFolder()
    {
        QFETCH(QByteArray, existing);
        QFETCH(int, answer);
        QFETCH(bool, written);
        start();
        const QString mbox = m_target + QStringLiteral("/Inbox.mbox");
        if (!existing.isEmpty())
            StoreBuilder::writeFile(m_target, QStringLiteral("Inbox.mbox"), existing);
        const QByteArray folderFile = StoreBuilder::readAll(m_store + QStringLiteral("/Inbox.dbx"));

        ModalAnswerer answers;
        if (!existing.isEmpty())
            answers.press(QMessageBox::StandardButton(answer));
        if (written)
            answers.press(QMessageBox::Ok);
        answerDialogs({ mbox });
        choose(folderNode(QStringLiteral("Inbox")), frmMain->Exportthisfolderto1);
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.unexpected().isEmpty());

        QCOMPARE(m_dialogs.size(), 1);
        const FileDialogRequest& dialog = m_dialogs.at(0);
        QCOMPARE(dialog.kind, FileDialogRequest::Save);
        QCOMPARE(dialog.title, QStringLiteral("Export to Mailbox File"));
        QCOMPARE(dialog.filter, QStringLiteral("Mailbox files|*.mbox"));
        QCOMPARE(dialog.defaultExt, QStringLiteral("mbox"));
        QCOMPARE(dialog.fileName, QStringLiteral("Inbox"));

        int box = 0;
        if (!existing.isEmpty())
            verifyBox(answers.seen().at(box++),
                QStringLiteral("The Inbox mailbox file already exists.  Are you sure you want to overwrite this "
                               "file?  Press OK to replace mailbox file, or Cancel."),
                QStringLiteral("Mailbox File Exists"), QMessageBox::Ok | QMessageBox::Cancel);
        if (written) {
            verifyBox(answers.seen().at(box++),
                QStringLiteral("Inbox exported. 12 messages written to ") + QDir::toNativeSeparators(mbox));
            QList<QByteArray> messages;
            QVERIFY(SplitMbox(StoreBuilder::readAll(mbox), messages));
            QCOMPARE(messages, texts(m_inbox));
            QCOMPARE(PythonMboxCount(mbox), 12);
        } else {
            QCOMPARE(StoreBuilder::readAll(mbox), existing);
        }
        QCOMPARE(answers.seen().size(), box);
        // Nothing else in the folder, the folder file untouched, the display gone.
        QCOMPARE(listing(m_target), QStringList { QStringLiteral("Inbox.mbox") });
        QCOMPARE(StoreBuilder::readAll(m_store + QStringLiteral("/Inbox.dbx")), folderFile);
        QVERIFY(!frmMain->ProgressBar1->isVisible());
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(ReadSettingOrRaise(Setting::ExportDialogPath, QString()), QDir::toNativeSeparators(m_target + u'/'));
    }

    // A folder file is never replaced by a mailbox file: not the folder's
    // own, not another one, not one under a mailbox file's name.
    void neverOverAFolderFile_data()
    {
        QTest::addColumn<QString>("chosen"); // relative to the store, or absolute
        QTest::addColumn<bool>("inStore");
        QTest::newRow("the folder file itself") << QStringLiteral("Inbox.dbx") << true;
        QTest::newRow("another folder file") << QStringLiteral("Sent Items.DBX") << true;
        QTest::newRow("a new name ending in .dbx") << QStringLiteral("New.dbx") << false;
        QTest::newRow("a folder file under another name") << QStringLiteral("Copy.mbox") << false;
    }

    void neverOverAFolderFile()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, inStore);
        start();
        const QString path = (inStore ? m_store : m_target) + u'/' + chosen;
        if (chosen == QStringLiteral("Copy.mbox"))
            StoreBuilder::writeFile(m_target, chosen, DbxWriter::Build(numbered(2)));
        const QByteArray before = QFileInfo::exists(path) ? StoreBuilder::readAll(path) : QByteArray();
        const QByteArray inbox = StoreBuilder::readAll(m_store + QStringLiteral("/Inbox.dbx"));
        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        answerDialogs({ path });
        choose(folderNode(QStringLiteral("Inbox")), frmMain->Exportthisfolderto1);
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.unexpected().isEmpty());
        verifyBox(answers.seen().at(0),
            QStringLiteral("Inbox was not exported. ") + QDir::toNativeSeparators(path)
                + QStringLiteral(" is a folder file of Outlook Express, not a mailbox file."));
        QCOMPARE(StoreBuilder::readAll(m_store + QStringLiteral("/Inbox.dbx")), inbox);
        if (before.isEmpty())
            QVERIFY(!QFileInfo::exists(path));
        else
            QCOMPARE(StoreBuilder::readAll(path), before);
    }

    // A pipe chosen as the mailbox file, or a link to one: a plain message,
    // and nothing opens the pipe (an open for writing waits for a reader).
    // The watcher's open for reading succeeds at once; a writer that waits
    // on the pipe sees it and is let go when the watcher closes.
    void neverIntoAPipe_data()
    {
        QTest::addColumn<QString>("how"); // "pipe" or "link"
        QTest::newRow("named pipe") << QStringLiteral("pipe");
        QTest::newRow("link to a named pipe") << QStringLiteral("link");
    }

    void neverIntoAPipe()
    {
        QFETCH(QString, how);
        start();
        const QString fifo = m_target + QStringLiteral("/Pipe.mbox");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QString path = fifo;
        if (how == u"link") {
            path = m_target + QStringLiteral("/Link.mbox");
            QVERIFY(QFile::link(fifo, path));
        }
        std::atomic<bool> stop { false };
        std::atomic<bool> written { false };
        std::thread watcher([&] {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            while (!stop && fd >= 0) {
                char byte;
                if (::read(fd, &byte, 1) > 0)
                    written = true;
                ::usleep(1000);
            }
            if (fd >= 0)
                ::close(fd);
        });
        const auto joined = qScopeGuard([&] {
            stop = true;
            watcher.join();
        });
        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        answerDialogs({ path });
        choose(folderNode(QStringLiteral("Inbox")), frmMain->Exportthisfolderto1);
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.unexpected().isEmpty());
        QCOMPARE(answers.seen().size(), 1);
        verifyBox(answers.seen().at(0),
            QStringLiteral("Inbox was not exported. ") + QDir::toNativeSeparators(path)
                + QStringLiteral(" is a pipe or a device, not a mailbox file."));
        QVERIFY(!written);
    }

    // An export that fails or is refused leaves the dialog's folder as it
    // was: the next dialog does not open where nothing could be written.
    void folderNotStoredAfterAFailure_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::newRow("a folder nothing can be written to") << QStringLiteral("/proc/Inbox.mbox");
        QTest::newRow("a folder file under another name") << QStringLiteral("Copy.mbox");
    }

    void folderNotStoredAfterAFailure()
    {
        QFETCH(QString, chosen);
        start();
        const QString path = chosen.startsWith(u'/') ? chosen : m_target + u'/' + chosen;
        if (!chosen.startsWith(u'/'))
            StoreBuilder::writeFile(m_target, chosen, DbxWriter::Build(numbered(2)));
        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        answerDialogs({ path });
        choose(folderNode(QStringLiteral("Inbox")), frmMain->Exportthisfolderto1);
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.unexpected().isEmpty());
        QCOMPARE(answers.seen().size(), 1);
        QVERIFY2(answers.seen().at(0).text.startsWith(QStringLiteral("Inbox was not exported. ")),
            qPrintable(answers.seen().at(0).text));
        QCOMPARE(ReadSettingOrRaise(Setting::ExportDialogPath, QStringLiteral("unset")), QStringLiteral("unset"));
    }

    void cancelledDialog()
    {
        start();
        ModalAnswerer answers;
        answerDialogs({ QString() });
        choose(folderNode(QStringLiteral("Inbox")), frmMain->Exportthisfolderto1);
        QTRY_COMPARE(m_dialogs.size(), 1); // the file dialog was asked, and cancelled
        QVERIFY(answers.seen().isEmpty());
        QVERIFY(listing(m_target).isEmpty());
        QCOMPARE(ReadSettingOrRaise(Setting::ExportDialogPath, QStringLiteral("unset")), QStringLiteral("unset"));
    }

    // With no folder stored yet, the archive is looked for where the restore
    // looks for it: the per-user archive folder, not the program's own.
    void archiveDialogDefault()
    {
        start();
        QCOMPARE(ReadSettingOrRaise(Setting::OpenDialogPath, QStringLiteral("unset")), QStringLiteral("unset"));
        ModalAnswerer answers;
        answerDialogs({ QString() });
        choose(folderNode(QStringLiteral("Inbox")), frmMain->Exportfromarchive1);
        QTRY_COMPARE(m_dialogs.size(), 1);
        QVERIFY(answers.seen().isEmpty());
        QCOMPARE(m_dialogs.size(), 1);
        QCOMPARE(m_dialogs.at(0).kind, FileDialogRequest::Open);
        QCOMPARE(m_dialogs.at(0).title, QStringLiteral("Export from Stowcase Archive"));
        QCOMPARE(m_dialogs.at(0).initialDir,
            QDir::toNativeSeparators(m_env->home() + QStringLiteral("/Documents/Nestkeeper/Archives/")));
        QCOMPARE(ReadSettingOrRaise(Setting::OpenDialogPath, QStringLiteral("unset")), QStringLiteral("unset"));
    }

    // A damaged folder: the readable messages, the count of the others, and
    // the mail found outside the index in a second file.
    void damagedFolder()
    {
        DbxWriter::Layout layout;
        m_inbox = numbered(6);
        start();
        QByteArray file = DbxWriter::Build(m_inbox, { DbxWriter::MakeMessage(50).text }, &layout);
        // One info record no longer where the index says, and its length
        // gone too: a wrong own offset alone is forgiven.
        DbxWriter::PutWord(file, layout.infos[2], 0);
        DbxWriter::PutWord(file, layout.infos[2] + 4, 0xfffffff0u);
        StoreBuilder::writeFile(m_store, QStringLiteral("Inbox.dbx"), file);

        const QString mbox = m_target + QStringLiteral("/Inbox.mbox");
        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        answerDialogs({ mbox });
        choose(folderNode(QStringLiteral("Inbox")), frmMain->Exportthisfolderto1);
        QVERIFY(answers.waitAllAnswered());
        const QString recovered = m_target + QStringLiteral("/Inbox (recovered).mbox");
        verifyBox(answers.seen().at(0),
            QStringLiteral("Inbox exported. 5 messages written to ") + QDir::toNativeSeparators(mbox)
                + QStringLiteral(". 1 damaged message could not be read whole. 2 recovered messages written to ")
                + QDir::toNativeSeparators(recovered)
                + QStringLiteral(". Of these, 2 are deleted messages. The folder file is damaged"));
        QList<QByteArray> lost;
        QVERIFY(SplitMbox(StoreBuilder::readAll(recovered), lost));
        QCOMPARE(lost.size(), 2);
        QVERIFY(lost.contains(Native(WithFinalBreak(m_inbox[2].text))));
        QCOMPARE(
            listing(m_target), QStringList({ QStringLiteral("Inbox (recovered).mbox"), QStringLiteral("Inbox.mbox") }));
    }

    // The index gone, every record whole: all messages in the main file, in
    // file order, and the report says the folder file is damaged.
    void indexLost()
    {
        m_inbox = numbered(6);
        start();
        QByteArray file = DbxWriter::Build(m_inbox);
        DbxWriter::PutWord(file, 0xe4, 0);
        StoreBuilder::writeFile(m_store, QStringLiteral("Inbox.dbx"), file);

        const QString mbox = m_target + QStringLiteral("/Inbox.mbox");
        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        answerDialogs({ mbox });
        choose(folderNode(QStringLiteral("Inbox")), frmMain->Exportthisfolderto1);
        QVERIFY(answers.waitAllAnswered());
        verifyBox(answers.seen().at(0),
            QStringLiteral("Inbox exported. 6 messages written to ") + QDir::toNativeSeparators(mbox)
                + QStringLiteral(". 6 of them were missing from the folder's index. The folder file is damaged"));
        QList<QByteArray> written;
        QVERIFY(SplitMbox(StoreBuilder::readAll(mbox), written));
        QCOMPARE(written, texts(m_inbox));
        QCOMPARE(listing(m_target), QStringList({ QStringLiteral("Inbox.mbox") }));
    }

    void notAFolderFile()
    {
        start();
        StoreBuilder::writeFile(m_store, QStringLiteral("Sent Items.dbx"), QByteArray(20000, 'x'));
        const QString mbox = m_target + QStringLiteral("/Sent.mbox");
        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        answerDialogs({ mbox });
        choose(folderNode(QStringLiteral("Sent Items")), frmMain->Exportthisfolderto1);
        QVERIFY(answers.waitAllAnswered());
        verifyBox(answers.seen().at(0),
            QStringLiteral("Sent Items was not exported. It is not a folder file of Outlook Express."));
        QVERIFY(listing(m_target).isEmpty());
    }

    // An archive that is not there, or holds nothing: the engine's reason,
    // named after the archive, and no save dialog.
    void archiveUnreadable()
    {
        start();
        const QString missing = m_env->scratch() + QStringLiteral("/Gone.SCX");
        EngineSession engine;
        engine.open(missing);
        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        answerDialogs({ m_env->scratch() + QStringLiteral("/Gone.zip") }); // read as Gone.SCX
        choose(folderNode(QStringLiteral("Inbox")), frmMain->Exportfromarchive1);
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(m_dialogs.size(), 1);
        verifyBox(answers.seen().at(0), QStringLiteral("Gone was not exported. ") + engine.message());
        QVERIFY(listing(m_target).isEmpty());
        // The next archive dialog does not open where none could be read.
        QCOMPARE(ReadSettingOrRaise(Setting::OpenDialogPath, QStringLiteral("unset")), QStringLiteral("unset"));
    }

    // An archive that reads as a ZIP archive but holds no file: said so, not
    // a sentence that ends without its reason.
    void archiveHoldingNoFolder()
    {
        start();
        QFile empty(m_env->scratch() + QStringLiteral("/Empty.SCX"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        // The end record of a ZIP archive without entries.
        QCOMPARE(empty.write(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0')), qint64(22));
        empty.close();
        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        answerDialogs({ empty.fileName() });
        choose(folderNode(QStringLiteral("Inbox")), frmMain->Exportfromarchive1);
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(m_dialogs.size(), 1);
        verifyBox(answers.seen().at(0), QStringLiteral("Empty was not exported. The archive holds no folder."));
        QVERIFY(listing(m_target).isEmpty());
        QCOMPARE(ReadSettingOrRaise(Setting::OpenDialogPath, QStringLiteral("unset")), QStringLiteral("unset"));
    }

    void archiveOfAFileTooLargeForAFolder_data()
    {
        QTest::addColumn<quint64>("claimed");
        QTest::newRow("4 GiB") << quint64(0x100000000ULL);
        QTest::newRow("5 GiB") << quint64(5ULL << 30);
    }

    // A folder file's offsets are 32-bit: an archived file of 4 GiB or more
    // is none, and is refused before anything is read or written.
    void archiveOfAFileTooLargeForAFolder()
    {
        QFETCH(quint64, claimed);
        start();
        RestoreFixture::HandZip zip;
        zip.addClaimingSize("Inbox.DBX", DbxWriter::Build(m_inbox), claimed);
        const QString archive = m_env->scratch() + QStringLiteral("/Huge.SCX");
        QVERIFY(zip.write(archive));
        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        answerDialogs({ archive, m_target + QStringLiteral("/Inbox.mbox") });
        choose(folderNode(QStringLiteral("Inbox")), frmMain->Exportfromarchive1);
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.unexpected().isEmpty());
        QCOMPARE(m_dialogs.size(), 2);
        verifyBox(answers.seen().at(0),
            QStringLiteral("Inbox was not exported. The archived file is larger than a folder file can be."));
        QVERIFY(listing(m_target).isEmpty());
        QVERIFY(QDir(QDir::tempPath()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        QVERIFY(!frmMain->ProgressBar1->isVisible());
    }

    void fromArchive_data()
    {
        QTest::addColumn<QString>("savedWith");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("messages");
        QTest::addColumn<bool>("exported");
        QTest::newRow("encrypted") << QStringLiteral("Sesame-42") << QStringLiteral("Sesame-42") << 12 << true;
        QTest::newRow("no password") << QString() << QString() << 12 << true;
        QTest::newRow("another password") << QStringLiteral("Old-one-1") << QStringLiteral("Sesame-42") << 12 << false;
        // Several MiB: more than the export keeps in memory.
        QTest::newRow("encrypted, thousands of messages")
            << QStringLiteral("Sesame-42") << QStringLiteral("Sesame-42") << 3000 << true;
    }

    // The folder file is read out of the archive into a file without a name,
    // encrypted: no folder file appears anywhere, neither in the store nor in
    // the temporary folder, and nothing is left open or behind.
    void fromArchive()
    {
        QFETCH(QString, savedWith);
        QFETCH(QString, current);
        QFETCH(int, messages);
        QFETCH(bool, exported);
        m_inbox = numbered(messages);
        start(current);
        const QString archive = archiveOf(m_store + QStringLiteral("/Inbox.dbx"), savedWith);
        QVERIFY(!archive.isEmpty());
        // The same folder file exported from disk, for comparison.
        const QString disk = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("disk"));
        QVERIFY(QFile::copy(m_store + QStringLiteral("/Inbox.dbx"), disk + QStringLiteral("/Inbox.dbx")));
        {
            MailFile::FileSource source(disk + QStringLiteral("/Inbox.dbx"));
            QVERIFY(source.open());
            QVERIFY(MailFile::ExportFolder(source, disk + QStringLiteral("/Inbox.mbox")).ok());
        }
        QVERIFY(QFile::remove(m_store + QStringLiteral("/Inbox.dbx")));
        const QStringList folderFilesBefore = folderFilesBelow(m_env->root());
        QVERIFY(QDir::tempPath().startsWith(m_env->root()));

        const QString mbox = m_target + QStringLiteral("/Inbox.mbox");
        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        answerDialogs({ archive, mbox });
        choose(folderNode(QStringLiteral("Sent Items")), frmMain->Exportfromarchive1);
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.unexpected().isEmpty());
        QCOMPARE(m_dialogs.size(), 2);
        QCOMPARE(m_dialogs.at(0).kind, FileDialogRequest::Open);
        QCOMPARE(m_dialogs.at(0).title, QStringLiteral("Export from Stowcase Archive"));
        QCOMPARE(m_dialogs.at(0).filter, QStringLiteral("Stowcase files|*.SCX"));
        QCOMPARE(m_dialogs.at(1).fileName, QStringLiteral("Inbox")); // the archived folder's name

        if (exported) {
            verifyBox(answers.seen().at(0),
                QStringLiteral("Inbox exported. %1 messages written to ").arg(QLocale().toString(messages))
                    + QDir::toNativeSeparators(mbox));
            QList<QByteArray> written;
            QVERIFY(SplitMbox(StoreBuilder::readAll(mbox), written));
            QCOMPARE(written, texts(m_inbox));
            QVERIFY(StoreBuilder::readAll(mbox) == StoreBuilder::readAll(disk + QStringLiteral("/Inbox.mbox")));
        } else {
            verifyBox(answers.seen().at(0),
                QStringLiteral("Inbox was not exported. If this archive was saved with a different password than "
                               "you are currently using, you must go to the menu Options and change back to that "
                               "password to export this archive."));
            QVERIFY(listing(m_target).isEmpty());
        }
        QCOMPARE(folderFilesBelow(m_env->root()), folderFilesBefore);
        QVERIFY(QDir(QDir::tempPath()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        QCOMPARE(OpenFilesBelow(QDir::tempPath()), QStringList());
        QVERIFY(!frmMain->ProgressBar1->isVisible());
        QVERIFY(!QApplication::overrideCursor());
    }

    void cancelledByEsc_data()
    {
        QTest::addColumn<bool>("fromArchive");
        QTest::newRow("the folder file") << false;
        QTest::newRow("an archive") << true;
    }

    // Esc in the main window while thousands of messages are exported stops
    // the export: said so, and nothing is left at the chosen name or beside
    // it. The key is pressed as soon as the bar moves, from inside the run.
    void cancelledByEsc()
    {
        QFETCH(bool, fromArchive);
        m_inbox = numbered(2000);
        start(QStringLiteral("Sesame-42"));
        QString chosen;
        if (fromArchive) {
            chosen = archiveOf(m_store + QStringLiteral("/Inbox.dbx"), QStringLiteral("Sesame-42"));
            QVERIFY(!chosen.isEmpty());
        }
        bool pressed = false;
        const QMetaObject::Connection watching
            = connect(frmMain->ProgressBar1, &QProgressBar::valueChanged, frmMain, [&](int value) {
                  if (value < 1 || pressed)
                      return;
                  pressed = true;
                  QTimer::singleShot(0, frmMain, [this] { QTest::keyClick(frmMain->windowHandle(), Qt::Key_Escape); });
              });
        const auto disconnected = qScopeGuard([&] { disconnect(watching); });

        const QString mbox = m_target + QStringLiteral("/Inbox.mbox");
        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        if (fromArchive) {
            answerDialogs({ chosen, mbox });
            choose(folderNode(QStringLiteral("Inbox")), frmMain->Exportfromarchive1);
        } else {
            answerDialogs({ mbox });
            choose(folderNode(QStringLiteral("Inbox")), frmMain->Exportthisfolderto1);
        }
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.unexpected().isEmpty());
        QVERIFY(pressed);
        QCOMPARE(answers.seen().size(), 1);
        verifyBox(answers.seen().at(0), QStringLiteral("Inbox was not exported. The export was cancelled."));
        QVERIFY(listing(m_target).isEmpty());
        QVERIFY(QDir(QDir::tempPath()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        QCOMPARE(ReadSettingOrRaise(Setting::ExportDialogPath, QStringLiteral("unset")), QStringLiteral("unset"));
        QVERIFY(!frmMain->ProgressBar1->isVisible());
        QVERIFY(!QApplication::overrideCursor());
    }
};

NK_TEST_MAIN(TestExportWindow)
#include "tst_export_window.moc"
