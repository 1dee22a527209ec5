// Names that make a careless program pick the wrong file: folder files whose
// names differ only in letter case, archives whose extension is in another
// case than the program writes it, names whose bytes are no valid text.
// Through the real window: a folder node and an archive must always mean
// their own file.
#include "base/AppInfo.h"
#include "core/archive/ZipMaster.h"
#include "core/settings/Paths.h"
#include "gui/common/filedialogs.h"
#include "gui/main/forms.h"
#include "gui/main/main.h"
#include "platform/FileNames.h"
#include "support/DbxWriter.h"
#include "support/EngineSession.h"
#include "support/GuiTestMain.h"
#include "support/ModalAnswerer.h"
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"
#include "support/TestWindows.h"
#include "support/ToolRunner.h"
#include "support/TreeClicks.h"
#include "support/mailfile_support.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

namespace {

const QString kTitle = AppInfo::ApplicationTitle;

// A file under a name given as the bytes the file system keeps.
void writeRaw(const QString& dir, const QByteArray& name, const QByteArray& content)
{
    const QByteArray path = Platform::EncodeFileName(dir) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    ::close(fd);
}

QByteArray readRaw(const QString& dir, const QByteArray& name)
{
    const QByteArray path = Platform::EncodeFileName(dir) + '/' + name;
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return QByteArray("(missing)");
    QByteArray out;
    char buf[4096];
    ssize_t got;
    while ((got = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, got);
    ::close(fd);
    return out;
}

// `bytes` for printf's %b: every byte as \\0ooo.
QByteArray hexEscaped(const QByteArray& bytes)
{
    QByteArray out;
    for (const char c : bytes)
        out += "\\0" + QByteArray::number(uchar(c), 8).rightJustified(3, '0');
    return out;
}

// Every name in a folder, as bytes, in the order of the bytes.
QByteArrayList rawListing(const QString& dir)
{
    QByteArrayList names;
    QProcess ls;
    ls.start(QStringLiteral("sh"),
        { QStringLiteral("-c"), QStringLiteral("cd \"$(printf '%b' \"$0\")\" && ls -1A"),
            QString::fromLatin1(hexEscaped(Platform::EncodeFileName(dir))) });
    ls.waitForFinished();
    const QByteArray out = ls.readAllStandardOutput();
    for (const QByteArray& line : out.split('\n'))
        if (!line.isEmpty())
            names << line;
    std::sort(names.begin(), names.end());
    return names;
}

QString grouped(qint64 n)
{
    QLocale l;
    l.setNumberOptions(QLocale::DefaultNumberOptions);
    return l.toString(qlonglong(n));
}

QString overwriteQuestion(const QString& archiveName)
{
    return QStringLiteral("The ") + archiveName
        + QStringLiteral(" archive already exists.  Are you sure you want to overwrite this file?  Press OK to "
                         "replace archive, or Cancel.");
}

QString existsText(const QString& folder)
{
    return QStringLiteral("The ") + folder
        + QStringLiteral(" Outlook Express folder already exists. Check to be certain you are not overwriting "
                         "messages you want to keep. If you do not see this folder, create it in Outlook Express "
                         "using the menu File|New|Folder. Press OK to replace folder, or Cancel.");
}

// A folder file of `count` messages, numbered from `first`.
QList<DbxWriter::Message> numbered(int first, int count)
{
    QList<DbxWriter::Message> out;
    for (int i = 0; i < count; ++i)
        out << DbxWriter::MakeMessage(first + i);
    return out;
}

// "name=content" pairs of a table row, as bytes.
std::map<QByteArray, QByteArray> pairs(const QByteArrayList& list)
{
    std::map<QByteArray, QByteArray> out;
    for (const QByteArray& item : list) {
        const qsizetype eq = item.indexOf('=');
        out[item.left(eq)] = item.mid(eq + 1);
    }
    return out;
}

} // namespace

class TestHostileNames : public QObject, public TestWindows {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    QString m_store;
    QString m_archives;

    // The store is <scratch>/<storeDir>/Outlook Express, `storeDir` as bytes.
    void start(const QByteArrayList& files, const QByteArray& storeDir = "Mail")
    {
        const QByteArray dir = QFile::encodeName(m_env->scratch()) + '/' + storeDir;
        QVERIFY(::mkdir(dir.constData(), 0755) == 0);
        QVERIFY(::mkdir((dir + "/Outlook Express").constData(), 0755) == 0);
        // Its path as the program holds it: as the store walk decodes it.
        m_store = m_env->scratch() + u'/' + Platform::DecodeFileName(storeDir.constData())
            + QStringLiteral("/Outlook Express");
        for (const auto& [name, content] : pairs(files))
            writeRaw(m_store, name, content);
        m_archives = StoreBuilder::makeDir(m_env->root(), QStringLiteral("Archives"));
        StartupFixture::prepareKnownMachine(QDir::toNativeSeparators(m_env->scratch() + u'/'));
        CreateAllForms();
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
    }

    QTreeWidgetItem* folderNode(const QString& shown) const
    {
        QTreeWidgetItem* root = frmMain->TreeView1->topLevelItem(0);
        for (int i = 0; root && i < root->childCount(); ++i)
            if (root->child(i)->text(0) == shown)
                return root->child(i);
        return nullptr;
    }

    // An archive holding one folder file of `content`, made by the engine.
    void makeArchive(const QByteArray& fileName, const QByteArray& content)
    {
        const QString src = StoreBuilder::makeDir(m_env->root(), QStringLiteral("src"));
        StoreBuilder::writeFile(src, QStringLiteral("Inbox.DBX"), content);
        const QString made = m_env->root() + QStringLiteral("/made.SCX");
        QFile::remove(made);
        EngineSession engine;
        engine.open(made);
        QCOMPARE(engine.add(QStringList { src + QStringLiteral("/Inbox.DBX") }), 1);
        writeRaw(m_archives, fileName, StoreBuilder::readAll(made));
    }

private Q_SLOTS:
    void initTestCase() { QDir(QCoreApplication::applicationDirPath()).mkdir(QStringLiteral("Archives")); }
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup()
    {
        FileDialogs::setAnswerer({});
        DestroyAllForms();
        m_env.reset();
    }

    // The save of a folder node archives that node's own file, and finds an
    // archive of the chosen name whatever the case of its extension.
    void saveTakesItsOwnFile_data()
    {
        QTest::addColumn<QByteArrayList>("files"); // in the store, "name=content"
        QTest::addColumn<QString>("node"); // the folder node's text
        QTest::addColumn<QByteArrayList>("archives"); // already in the archive folder
        QTest::addColumn<QString>("chosen"); // what the save dialog gives
        QTest::addColumn<QByteArray>("saved"); // the archive's entry afterwards
        QTest::addColumn<QByteArrayList>("listing"); // the archive folder afterwards
        const QByteArrayList twins { "Work.dbx=the lower one", "WORK.dbx=THE UPPER ONE" };
        QTest::newRow("twin in capitals") << twins << "WORK" << QByteArrayList {} << "WORK.SCX"
                                          << QByteArray("THE UPPER ONE") << QByteArrayList { "WORK.SCX" };
        QTest::newRow("twin in small letters") << twins << "Work" << QByteArrayList {} << "Work.SCX"
                                               << QByteArray("the lower one") << QByteArrayList { "Work.SCX" };
        QTest::newRow("twins with the extension in other cases")
            << QByteArrayList { "Work.DBX=the lower one", "WORK.dbx=THE UPPER ONE" } << "WORK" << QByteArrayList {}
            << "WORK.SCX" << QByteArray("THE UPPER ONE") << QByteArrayList { "WORK.SCX" };
        QTest::newRow("an archive of that name in small letters")
            << QByteArrayList { "Inbox.dbx=new mail" } << "Inbox" << QByteArrayList { "lower.scx=old" } << "lower.SCX"
            << QByteArray("new mail") << QByteArrayList { "lower.scx" };
        // Names that are no valid text: each node still saves its own file.
        const QByteArrayList cafes { "caf\xe9.dbx=in Latin-1", "caf\xc3\xa9.dbx=in UTF-8" };
        QTest::newRow("name in Latin-1 beside its UTF-8 twin")
            << cafes << QString::fromUtf8("caf\xef\xbf\xbd") << QByteArrayList {}
            << QString::fromUtf8("caf\xef\xbf\xbd.SCX") << QByteArray("in Latin-1")
            << QByteArrayList { "caf\xef\xbf\xbd.SCX" };
        QTest::newRow("the UTF-8 twin") << cafes << QString::fromUtf8("caf\xc3\xa9") << QByteArrayList {}
                                        << QString::fromUtf8("caf\xc3\xa9.SCX") << QByteArray("in UTF-8")
                                        << QByteArrayList { "caf\xc3\xa9.SCX" };
        QTest::newRow("a byte that begins a character, then none")
            << QByteArrayList { "a\xc3.dbx=cut short", "a.dbx=plain" } << QString::fromUtf8("a\xef\xbf\xbd")
            << QByteArrayList {} << QStringLiteral("cut.SCX") << QByteArray("cut short")
            << QByteArrayList { "cut.SCX" };
        QTest::newRow("characters the program keeps for such bytes")
            << QByteArrayList { "\xee\xbe\x80x.dbx=private use", "\x80x.dbx=raw byte" }
            << QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx") << QByteArrayList {}
            << QStringLiteral("pua.SCX") << QByteArray("private use") << QByteArrayList { "pua.SCX" };
        QTest::newRow("an archive of that name, extension in mixed case")
            << QByteArrayList { "Inbox.dbx=new mail" } << "Inbox" << QByteArrayList { "May.Scx=old" } << "May.SCX"
            << QByteArray("new mail") << QByteArrayList { "May.Scx" };
    }

    void saveTakesItsOwnFile()
    {
        QFETCH(QByteArrayList, files);
        QFETCH(QString, node);
        QFETCH(QByteArrayList, archives);
        QFETCH(QString, chosen);
        QFETCH(QByteArray, saved);
        QFETCH(QByteArrayList, listing);
        start(files);
        for (const auto& [name, content] : pairs(archives))
            writeRaw(m_archives, name, content);
        QTreeWidgetItem* item = folderNode(node);
        QVERIFY(item);
        const QString archiveName = Paths::NameWithoutExtension(chosen);

        ModalAnswerer answers;
        if (!archives.isEmpty())
            answers.press(QMessageBox::Ok);
        answers.press(QMessageBox::Ok);
        FileDialogs::setAnswerer(
            [&](const FileDialogRequest&) { return QDir::toNativeSeparators(m_archives + u'/' + chosen); });
        QVERIFY(TreeClicks::openMenuOn(frmMain, item));
        QVERIFY(TreeClicks::chooseItem(frmMain, frmMain->Savethisfolderto1));
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.unexpected().isEmpty());

        QCOMPARE(rawListing(m_archives), listing);
        const QString archive = m_archives + u'/' + QString::fromUtf8(listing.at(0));
        const ToolRun unzip = RunTool(QStringLiteral("unzip"), { QStringLiteral("-p"), archive });
        QVERIFY2(unzip.ok(), unzip.err.constData());
        QCOMPARE(unzip.out, saved);

        const QList<SeenModal>& seen = answers.seen();
        QCOMPARE(seen.size(), archives.isEmpty() ? 1 : 2);
        if (!archives.isEmpty()) {
            QCOMPARE(seen.at(0).text, overwriteQuestion(archiveName));
            QCOMPARE(seen.at(0).caption, QStringLiteral("Archive Exists"));
            QCOMPARE(seen.at(0).buttons, QMessageBox::Ok | QMessageBox::Cancel);
        }
        const qint64 archiveBytes = QFileInfo(archive).size();
        const qint64 percent = qint64(std::round((1.0 - double(archiveBytes) / double(saved.size())) * 100.0));
        QCOMPARE(seen.last().text,
            archiveName + QStringLiteral(" saved. ") + grouped(saved.size()) + QStringLiteral(" bytes compressed ")
                + grouped(percent) + QStringLiteral("% to ") + grouped(archiveBytes));
        QCOMPARE(seen.last().caption, kTitle);
        QCOMPARE(seen.last().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // The folder files are as they were.
        for (const auto& [name, content] : pairs(files))
            QCOMPARE(readRaw(m_store, name), content);
    }

    // The export of a folder node reads that node's own file, and the node's
    // tooltip counts that file's messages, whatever bytes its name holds.
    void exportReadsItsOwnFile_data()
    {
        QTest::addColumn<QByteArrayList>("files"); // in the store, as bytes
        QTest::addColumn<QList<int>>("counts"); // messages in each of them
        QTest::addColumn<QString>("node"); // the folder node's text
        QTest::addColumn<int>("index"); // the node's own file among `files`
        const QByteArrayList cafes { "caf\xe9.dbx", "caf\xc3\xa9.dbx" };
        QTest::newRow("name in Latin-1") << QByteArrayList { "Caf\xe9.dbx" } << QList<int> { 3 }
                                         << QString::fromUtf8("Caf\xef\xbf\xbd") << 0;
        QTest::newRow("name in Latin-1 beside its UTF-8 twin")
            << cafes << QList<int> { 3, 5 } << QString::fromUtf8("caf\xef\xbf\xbd") << 0;
        QTest::newRow("the UTF-8 twin") << cafes << QList<int> { 3, 5 } << QString::fromUtf8("caf\xc3\xa9") << 1;
        QTest::newRow("characters the program keeps for such bytes")
            << QByteArrayList { "\xee\xbe\x80x.dbx", "\x80x.dbx" } << QList<int> { 2, 4 }
            << QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx") << 0;
    }

    void exportReadsItsOwnFile()
    {
        QFETCH(QByteArrayList, files);
        QFETCH(QList<int>, counts);
        QFETCH(QString, node);
        QFETCH(int, index);
        QByteArrayList contents;
        QList<QByteArray> expected;
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QList<DbxWriter::Message> messages = numbered(int(100 * i + 1), counts.at(i));
            contents << files.at(i) + '=' + DbxWriter::Build(messages);
            if (i == index)
                for (const DbxWriter::Message& m : messages)
                    expected << MailFileTest::Native(MailFileTest::WithFinalBreak(m.text));
        }
        start(contents);
        QTreeWidgetItem* item = folderNode(node);
        QVERIFY(item);
        const QString target = StoreBuilder::makeDir(m_env->root(), QStringLiteral("Mailboxes"));
        const QString mbox = target + QStringLiteral("/out.mbox");

        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        FileDialogs::setAnswerer([&](const FileDialogRequest&) { return QDir::toNativeSeparators(mbox); });
        QVERIFY(TreeClicks::openMenuOn(frmMain, item));
        QVERIFY(TreeClicks::chooseItem(frmMain, frmMain->Exportthisfolderto1));
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.unexpected().isEmpty());
        const QList<SeenModal>& seen = answers.seen();
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.at(0).text,
            node + QStringLiteral(" exported. ") + grouped(counts.at(index)) + QStringLiteral(" messages written to ")
                + QDir::toNativeSeparators(mbox));
        QCOMPARE(seen.at(0).caption, kTitle);
        QCOMPARE(seen.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QList<QByteArray> written;
        QVERIFY(MailFileTest::SplitMbox(StoreBuilder::readAll(mbox), written));
        QCOMPARE(written, expected);
        // The folder files are as they were.
        for (const auto& [name, content] : pairs(contents))
            QCOMPARE(readRaw(m_store, name), content);
    }

    void tooltipCountsItsOwnFile_data() { exportReadsItsOwnFile_data(); }

    void tooltipCountsItsOwnFile()
    {
        QFETCH(QByteArrayList, files);
        QFETCH(QList<int>, counts);
        QFETCH(QString, node);
        QFETCH(int, index);
        QByteArrayList contents;
        for (qsizetype i = 0; i < files.size(); ++i)
            contents << files.at(i) + '=' + DbxWriter::Build(numbered(1, counts.at(i)));
        start(contents);
        QTreeWidgetItem* item = folderNode(node);
        QVERIFY(item);
        const QString path
            = Platform::DisplayFileName(m_store + u'/' + Platform::DecodeFileName(files.at(index).constData()));
        QCOMPARE(item->toolTip(0), path + u'\n' + grouped(counts.at(index)) + QStringLiteral(" messages"));
    }

    // A pipe among the folder files, or a link to one: the window comes up
    // with the tree, and nothing ever opens the pipe (a reader's open waits
    // for a writer). The watcher's open for writing succeeds only while a
    // reader has the pipe open, and then lets that reader go.
    void pipeInAStoreIsNeverOpened_data()
    {
        QTest::addColumn<QByteArray>("how"); // "pipe" or "link"
        QTest::newRow("named pipe") << QByteArray("pipe");
        QTest::newRow("link to a named pipe") << QByteArray("link");
    }

    void pipeInAStoreIsNeverOpened()
    {
        QFETCH(QByteArray, how);
        const QByteArray dir = QFile::encodeName(m_env->scratch()) + "/Mail/Outlook Express";
        QVERIFY(QDir().mkpath(QFile::decodeName(dir)));
        m_store = QFile::decodeName(dir);
        writeRaw(m_store, "Inbox.dbx", DbxWriter::Build(numbered(1, 3)));
        const QByteArray fifo = how == "pipe" ? dir + "/Pipe.dbx" : QFile::encodeName(m_env->root()) + "/the.fifo";
        QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
        if (how == "link")
            QVERIFY(::symlink(fifo.constData(), (dir + "/Pipe.dbx").constData()) == 0);
        std::atomic<bool> stop { false };
        std::atomic<bool> opened { false };
        std::thread watcher([&] {
            while (!stop) {
                const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    opened = true;
                    ::close(fd);
                }
                ::usleep(1000);
            }
        });
        const auto joined = qScopeGuard([&] {
            stop = true;
            watcher.join();
        });
        m_archives = StoreBuilder::makeDir(m_env->root(), QStringLiteral("Archives"));
        StartupFixture::prepareKnownMachine(QDir::toNativeSeparators(m_env->scratch() + u'/'));
        CreateAllForms();
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        QTreeWidgetItem* pipe = folderNode(QStringLiteral("Pipe"));
        QVERIFY(pipe);
        QCOMPARE(pipe->toolTip(0), Platform::DisplayFileName(m_store + QStringLiteral("/Pipe.dbx")));
        QTreeWidgetItem* inbox = folderNode(QStringLiteral("Inbox"));
        QVERIFY(inbox);
        QVERIFY(inbox->toolTip(0).endsWith(QStringLiteral("\n3 messages")));
        QVERIFY(!opened);

        // Exported, it is refused with a reason, still unopened, and no
        // mailbox file is made.
        const QString target = StoreBuilder::makeDir(m_env->root(), QStringLiteral("Mailboxes"));
        const QString mbox = target + QStringLiteral("/out.mbox");
        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        FileDialogs::setAnswerer([&](const FileDialogRequest&) { return QDir::toNativeSeparators(mbox); });
        QVERIFY(TreeClicks::openMenuOn(frmMain, pipe));
        QVERIFY(TreeClicks::chooseItem(frmMain, frmMain->Exportthisfolderto1));
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.unexpected().isEmpty());
        QCOMPARE(answers.seen().size(), 1);
        QCOMPARE(answers.seen().at(0).text,
            QStringLiteral("Pipe was not exported. ") + QDir::toNativeSeparators(m_store + QStringLiteral("/Pipe.dbx"))
                + QStringLiteral(" cannot be read: It is not a file"));
        QCOMPARE(answers.seen().at(0).caption, kTitle);
        QVERIFY(!opened);
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // The restore onto a folder node replaces that node's own file, and reads
    // the archive the user picked whatever the case of its extension.
    void restoreReplacesItsOwnFile_data()
    {
        QTest::addColumn<QByteArrayList>("files"); // in the store, "name=content"
        QTest::addColumn<QString>("node");
        QTest::addColumn<QByteArray>("archive"); // its file name on disk
        QTest::addColumn<QString>("chosen"); // what the open dialog gives
        QTest::addColumn<QByteArrayList>("after"); // the store afterwards, "name=content"
        QTest::addColumn<QByteArray>("storeDir"); // the folder that holds the store, as bytes
        const QByteArrayList twins { "Work.dbx=the lower one", "WORK.dbx=THE UPPER ONE" };
        QTest::newRow("twin in capitals")
            << twins << "WORK" << QByteArray("Back.SCX") << "Back.SCX"
            << QByteArrayList { "Work.dbx=the lower one", "WORK.dbx=restored" } << QByteArray("Mail");
        QTest::newRow("twin in small letters")
            << twins << "Work" << QByteArray("Back.SCX") << "Back.SCX"
            << QByteArrayList { "Work.dbx=restored", "WORK.dbx=THE UPPER ONE" } << QByteArray("Mail");
        QTest::newRow("archive picked in small letters")
            << QByteArrayList { "Inbox.dbx=old" } << "Inbox" << QByteArray("lower.scx") << "lower.scx"
            << QByteArrayList { "Inbox.dbx=restored" } << QByteArray("Mail");
        QTest::newRow("name in Latin-1 beside its UTF-8 twin")
            << QByteArrayList { "caf\xe9.dbx=old", "caf\xc3\xa9.dbx=in UTF-8" } << QString::fromUtf8("caf\xef\xbf\xbd")
            << QByteArray("Back.SCX") << "Back.SCX"
            << QByteArrayList { "caf\xe9.dbx=restored", "caf\xc3\xa9.dbx=in UTF-8" } << QByteArray("Mail");
        // The store's own folder named in bytes that are no text.
        QTest::newRow("store in a folder named in Latin-1")
            << QByteArrayList { "Inbox.dbx=old", "caf\xe9.dbx=other" } << "Inbox" << QByteArray("Back.SCX")
            << "Back.SCX" << QByteArrayList { "Inbox.dbx=restored", "caf\xe9.dbx=other" } << QByteArray("M\xe9il");
        QTest::newRow("another extension picked, the archive in small letters")
            << QByteArrayList { "Inbox.dbx=old" } << "Inbox" << QByteArray("backup.scx") << "backup.zip"
            << QByteArrayList { "Inbox.dbx=restored" } << QByteArray("Mail");
    }

    void restoreReplacesItsOwnFile()
    {
        QFETCH(QByteArrayList, files);
        QFETCH(QString, node);
        QFETCH(QByteArray, archive);
        QFETCH(QString, chosen);
        QFETCH(QByteArrayList, after);
        QFETCH(QByteArray, storeDir);
        start(files, storeDir);
        // "restored" in the table stands for the archived folder file.
        const QByteArray restored = DbxWriter::Build(numbered(90, 1));
        makeArchive(archive, restored);
        QTreeWidgetItem* item = folderNode(node);
        QVERIFY(item);

        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        answers.press(QMessageBox::Ok);
        FileDialogs::setAnswerer(
            [&](const FileDialogRequest&) { return QDir::toNativeSeparators(m_archives + u'/' + chosen); });
        QVERIFY(TreeClicks::openMenuOn(frmMain, item));
        QVERIFY(TreeClicks::chooseItem(frmMain, frmMain->Restorethisfolderfrom));
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.unexpected().isEmpty());
        const QList<SeenModal>& seen = answers.seen();
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.at(0).text, existsText(node));
        QCOMPARE(seen.at(0).caption, QStringLiteral("Outlook Folder Exists"));
        QCOMPARE(seen.at(0).buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(seen.at(1).text, node + QStringLiteral(" restored."));
        QCOMPARE(seen.at(1).caption, kTitle);
        QCOMPARE(seen.at(1).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

        QByteArrayList expectedNames;
        for (const auto& [name, content] : pairs(after)) {
            QCOMPARE(readRaw(m_store, name), content == "restored" ? restored : content);
            expectedNames << name;
        }
        QByteArrayList names = rawListing(m_store);
        std::sort(names.begin(), names.end());
        std::sort(expectedNames.begin(), expectedNames.end());
        QCOMPARE(names, expectedNames);
    }
};

NK_TEST_MAIN(TestHostileNames)
#include "tst_hostile_names.moc"
