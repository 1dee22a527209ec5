// The message window, opened from a folder node's pop-up menu: the list from
// the folder's index, the filter and the search of the texts, the reading
// pane (which fetches nothing), saving an attachment, exporting a selection,
// a folder inside an archive, and a damaged folder file.
#include "support/TestWindows.h"
#include "support/mailfile_support.h"

#include "core/settings/SettingsStore.h"
#include "gui/common/filedialogs.h"
#include "gui/common/raise.h"
#include "gui/main/forms.h"
#include "gui/main/main.h"
#include "gui/viewer/messages.h"
#include "support/DbxWriter.h"
#include "support/Desktop.h"
#include "support/EngineSession.h"
#include "support/GuiTestMain.h"
#include "support/MapForgery.h"
#include "support/ModalAnswerer.h"
#include "support/OrdinaryUser.h"
#include "support/PasswordAnswers.h"
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"
#include "support/TreeClicks.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTextEdit>
#include <QThread>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace MailFileTest;

namespace {

QByteArray attachmentBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 1024; ++i)
        bytes += char((i * 7) & 0xff);
    return bytes;
}

DbxWriter::Message message(const QByteArray& subject, const QByteArray& senderName, const QByteArray& text, int n)
{
    DbxWriter::Message m;
    m.subject = subject;
    m.senderName = senderName;
    m.senderAddress = "sender" + QByteArray::number(n) + "@example.org";
    m.messageId = "<" + QByteArray::number(n) + ".view@example.org>";
    m.sent = 1000000000 + n * 86400;
    m.received = m.sent + 60;
    m.text = text;
    m.withTextSize = n % 2 == 0; // both ways a size is found
    return m;
}

// The HTML message refers to a picture and a style sheet on this machine and
// a picture on a web server; the pane must fetch none of them.
QByteArray htmlText(const QString& picture, const QString& sheet, quint16 port)
{
    return "From: News <news@example.org>\r\nTo: you@example.org\r\nSubject: Newsletter\r\n"
           "Date: Mon, 10 Sep 2001 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=utf-8\r\n\r\n"
           "<html><head><link rel=\"stylesheet\" href=\"file://"
        + sheet.toUtf8() + "\"></head><body><p>Hello <b>bold words</b></p><img src=\"file://" + picture.toUtf8()
        + "\"><img src=\"http://127.0.0.1:" + QByteArray::number(port)
        + "/pixel.png\"><script>document.write('ran')</script></body></html>\r\n";
}

QList<DbxWriter::Message> inbox(const QString& picture, const QString& sheet, quint16 port)
{
    QList<DbxWriter::Message> out;
    out << message("=?ISO-8859-1?Q?Caf=E9_au_lait?=", "=?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?=",
        "From: =?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?= <sender1@example.org>\r\nTo: you@example.org\r\n"
        "Subject: =?ISO-8859-1?Q?Caf=E9_au_lait?=\r\nDate: Sun, 9 Sep 2001 01:46:40 +0000\r\n"
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\nViele Gr=FC=DFe aus K=F6ln.\r\n",
        1);
    out << message("Newsletter", "News", htmlText(picture, sheet, port), 2);
    const QByteArray attached = attachmentBytes().toBase64();
    QByteArray encoded;
    for (qsizetype i = 0; i < attached.size(); i += 76)
        encoded += attached.mid(i, 76) + "\r\n";
    out << message("Report with a file", "Anna Berg",
        "From: Anna Berg <sender3@example.org>\r\nTo: you@example.org\r\nSubject: Report with a file\r\n"
        "Date: Tue, 11 Sep 2001 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"sep\"\r\n\r\n--sep\r\n"
        "Content-Type: text/plain; charset=us-ascii\r\n\r\nSee the attached file, zebra.\r\n--sep\r\n"
        "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
        "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + encoded + "--sep--\r\n",
        3);
    out << message("R\xe9sum\xe9 for review", "Carl Dahl",
        "From: Carl Dahl <sender4@example.org>\r\nSubject: R\xe9sum\xe9 for review\r\n\r\nPlain text.\r\n", 4);
    for (int n = 5; n <= 7; ++n)
        out << DbxWriter::MakeMessage(n, 300);
    return out;
}

// How this process holds `path` open: the access mode of each descriptor
// that names it (O_RDONLY, O_WRONLY, O_RDWR).
QList<int> openModes(const QString& path)
{
    QList<int> modes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(fds.filePath(fd)) != path)
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("flags:"))
                modes << int(line.mid(6).trimmed().toInt(nullptr, 8) & O_ACCMODE);
    }
    return modes;
}

QStringList listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList column(QAbstractItemModel* model, int col)
{
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->index(r, col).data().toString();
    return out;
}

const QStringList kSubjects = { QStringLiteral("Café au lait"), QStringLiteral("Newsletter"),
    QStringLiteral("Report with a file"), QStringLiteral("Résumé for review"), QStringLiteral("Message 5"),
    QStringLiteral("Message 6"), QStringLiteral("Message 7") };

// A web server that only counts who knocks: a listening socket on this
// machine, never accepted from but looked at.
class Listener {
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_fd, 8) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~Listener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    quint16 port() const { return m_port; }
    // True when anyone has connected.
    bool knocked()
    {
        const int client = ::accept(m_fd, nullptr, nullptr);
        if (client < 0)
            return false;
        ::close(client);
        return true;
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// Holds back every read but the window's own: what reads the file on
// another thread waits at its first read until the gate opens.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::atomic<bool> waiting { false }; // a read from another thread waits, or waited
    std::atomic<bool> sourceGone { false };

    void letThrough()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    void pass()
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            return;
        std::unique_lock<std::mutex> lock(mutex);
        waiting = true;
        changed.wait(lock, [this] { return open; });
    }
};

class GatedSource final : public MailFile::ByteSource {
public:
    GatedSource(QByteArray bytes, std::shared_ptr<Gate> gate)
        : m_bytes(std::move(bytes))
        , m_memory(m_bytes.constData(), std::uint64_t(m_bytes.size()))
        , m_gate(std::move(gate))
    {
    }
    ~GatedSource() override { m_gate->sourceGone = true; }
    std::uint64_t size() const override { return m_memory.size(); }
    bool read(std::uint64_t offset, void* out, std::size_t length) override
    {
        m_gate->pass();
        return m_memory.read(offset, out, length);
    }

private:
    QByteArray m_bytes;
    MailFile::MemorySource m_memory;
    std::shared_ptr<Gate> m_gate;
};

// A folder of many messages, a deleted text among their blocks, and one
// record (the second) whose size field says more than its text holds.
QByteArray largeFolder(int messages, std::uint64_t* secondSize)
{
    QList<DbxWriter::Message> all;
    for (int n = 1; n <= messages; ++n)
        all << DbxWriter::MakeMessage(n, 600);
    all[1].withTextSize = true;
    all[1].textSizeSaid = all[1].text.size() + 4000;
    *secondSize = std::uint64_t(all[1].text.size());
    return DbxWriter::Build(all, { QByteArray("From: gone@example.org\r\nSubject: Gone\r\n\r\nDeleted.\r\n") });
}

} // namespace

class TestMessages : public QObject, public TestWindows {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    QString m_store;
    QString m_target;
    QString m_tmp;
    QString m_picture;
    QString m_sheet;
    std::unique_ptr<Listener> m_server;
    QList<FileDialogRequest> m_dialogs;
    QList<DbxWriter::Message> m_inbox;
    QByteArray m_oldTemp;

    void start(const QByteArray& folderFile = QByteArray(), const QString& password = QString())
    {
        m_store = StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), {});
        StoreBuilder::writeFile(
            m_store, QStringLiteral("Inbox.dbx"), folderFile.isNull() ? DbxWriter::Build(m_inbox) : folderFile);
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

    void answerDialogs(const QStringList& chosen)
    {
        auto queue = std::make_shared<QStringList>(chosen);
        FileDialogs::setAnswerer([this, queue](const FileDialogRequest& request) {
            m_dialogs.append(request);
            return queue->isEmpty() ? QString() : QDir::toNativeSeparators(queue->takeFirst());
        });
    }

    // Opens the window on the Inbox through the pop-up menu.
    TfrmMessages* openInbox()
    {
        QTreeWidgetItem* node = folderNode(QStringLiteral("Inbox"));
        if (!node || !TreeClicks::openMenuOn(frmMain, node) || !frmMain->Viewmessages1->isEnabled()
            || !TreeClicks::chooseItem(frmMain, frmMain->Viewmessages1))
            return nullptr;
        TfrmMessages* window = frmMain->MessagesWindow();
        return QTest::qWaitForWindowExposed(window) && QTest::qWaitFor([window] { return window->Scanned(); })
            ? window
            : nullptr;
    }

    // Types `text` key by key, letters beyond ASCII too.
    static void typeInto(QWidget* widget, const QString& text)
    {
        for (const QChar c : text) {
            if (c.unicode() < 0x80)
                QTest::keyClick(widget, char(c.unicode()));
            else
                QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }

    QAbstractItemModel* rows(TfrmMessages* window) { return window->ListView1->model(); }

    void clickRow(TfrmMessages* window, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTableView* view = window->ListView1;
        const QRect cell = view->visualRect(view->model()->index(row, 2));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, cell.center());
    }

    int rowOf(TfrmMessages* window, const QString& subject) { return int(column(rows(window), 2).indexOf(subject)); }

    void clickHeader(TfrmMessages* window, int section)
    {
        QHeaderView* header = window->ListView1->horizontalHeader();
        const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_target = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("Saved"));
        const QString outside = StoreBuilder::makeDir(m_env->root(), QStringLiteral("outside"));
        m_picture = StoreBuilder::writeFile(outside, QStringLiteral("canary.png"), QByteArray("not a picture"));
        m_sheet = StoreBuilder::writeFile(outside, QStringLiteral("canary.css"), QByteArray("p { color: red }"));
        m_server = std::make_unique<Listener>();
        QVERIFY(m_server->port() != 0);
        m_dialogs.clear();
        m_inbox = inbox(m_picture, m_sheet, m_server->port());
        m_oldTemp = qgetenv("TMPDIR");
        m_tmp = StoreBuilder::makeDir(m_env->root(), QStringLiteral("tmp"));
        qputenv("TMPDIR", m_tmp.toLocal8Bit());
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
        m_server.reset();
        m_env.reset();
    }

    // The item comes below the save, restore and export items; a store node
    // names no folder file.
    void menuItem()
    {
        start();
        const QList<QAction*> items = frmMain->menu->actions();
        QCOMPARE(items.indexOf(frmMain->Viewmessages1), 4);
        QCOMPARE(frmMain->Viewmessages1->text(), QStringLiteral("&View messages of this folder ..."));
        QVERIFY(TreeClicks::openMenuOn(frmMain, frmMain->TreeView1->topLevelItem(0)));
        QVERIFY(!frmMain->Viewmessages1->isEnabled());
        QVERIFY(!frmMain->Savethisfolderto1->isEnabled());
        frmMain->menu->close();
        QVERIFY(TreeClicks::openMenuOn(frmMain, folderNode(QStringLiteral("Inbox"))));
        QVERIFY(frmMain->Viewmessages1->isEnabled());
        QCOMPARE(
            frmMain->Viewmessages1->text(), QStringLiteral("&View messages of Outlook Express folder \"Inbox\" ..."));
        frmMain->menu->close();
    }

    // The folder's order first, every header decoded, the four columns; a
    // click on a column's header sorts by it, a second click the other way.
    void listAndSort()
    {
        start();
        const QStringList before = listing(m_store);
        TfrmMessages* window = openInbox();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Messages in Inbox"));
        QAbstractItemModel* model = rows(window);
        QCOMPARE(model->columnCount(), 4);
        QStringList headers;
        for (int c = 0; c < 4; ++c)
            headers << model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList { "Date", "From", "Subject", "Size" }));
        QCOMPARE(model->rowCount(), 7);
        QCOMPARE(column(model, 2), kSubjects);
        QCOMPARE(column(model, 1).mid(0, 4), (QStringList { "Jürgen Müller", "News", "Anna Berg", "Carl Dahl" }));
        QCOMPARE(model->index(0, 3).data().toString(), QString::number(m_inbox.at(0).text.size()));
        QCOMPARE(model->index(1, 3).data().toString(), QLocale().toString(m_inbox.at(1).text.size()));
        QCOMPARE(window->Label3->text(), QStringLiteral("7 messages"));

        clickHeader(window, 2);
        QStringList sorted = kSubjects;
        std::sort(
            sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
        QCOMPARE(column(model, 2), sorted);
        clickHeader(window, 2);
        std::reverse(sorted.begin(), sorted.end());
        QCOMPARE(column(model, 2), sorted);
        clickHeader(window, 0); // by date, oldest first
        QCOMPARE(column(model, 2), kSubjects.mid(4) + kSubjects.mid(0, 4));
        // Nothing was written beside the folder file.
        QCOMPARE(listing(m_store), before);
    }

    void filter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("part of a subject") << QStringLiteral("caf") << QStringList { kSubjects.at(0) };
        QTest::newRow("a decoded sender") << QStringLiteral("müller") << QStringList { kSubjects.at(0) };
        QTest::newRow("a sender, any case") << QStringLiteral("SENDER 6") << QStringList { kSubjects.at(5) };
        QTest::newRow("sender or subject") << QStringLiteral("e")
                                           << QStringList { kSubjects.at(0), kSubjects.at(1), kSubjects.at(2),
                                                  kSubjects.at(3), kSubjects.at(4), kSubjects.at(5), kSubjects.at(6) };
        QTest::newRow("a word of a text only") << QStringLiteral("zebra") << QStringList {};
    }

    // Typing filters by sender and subject at once.
    void filter()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        start();
        TfrmMessages* window = openInbox();
        QVERIFY(window);
        typeInto(window->Edit1, typed);
        QCOMPARE(column(rows(window), 2), shown);
        QCOMPARE(window->Label3->text(),
            shown.size() == 7 ? QStringLiteral("7 messages") : QStringLiteral("%1 of 7 messages").arg(shown.size()));
        window->Edit1->clear();
        QCOMPARE(rows(window)->rowCount(), 7);
    }

    void textSearch_data()
    {
        QTest::addColumn<bool>("byCheckBox");
        QTest::newRow("Enter") << false;
        QTest::newRow("the check box") << true;
    }

    // Enter, or the check box, searches the texts too.
    void textSearch()
    {
        QFETCH(bool, byCheckBox);
        start();
        TfrmMessages* window = openInbox();
        QVERIFY(window);
        QTest::keyClicks(window->Edit1, QStringLiteral("ZEBRA"));
        QCOMPARE(rows(window)->rowCount(), 0);
        if (byCheckBox)
            QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
        else
            QTest::keyClick(window->Edit1, Qt::Key_Return);
        QVERIFY(window->SearchRunning());
        QVERIFY(window->ProgressBar1->isVisible());
        QVERIFY(QTest::qWaitFor([window] { return !window->SearchRunning(); }));
        QVERIFY(!window->ProgressBar1->isVisible());
        QCOMPARE(column(rows(window), 2), QStringList { kSubjects.at(2) });
        QCOMPARE(window->Label3->text(), QStringLiteral("1 of 7 messages"));
    }

    // Esc stops a search of the texts; the next Esc closes the window and
    // lets the folder file go.
    void escape()
    {
        QList<DbxWriter::Message> many;
        for (int n = 1; n <= 12; ++n)
            many << DbxWriter::MakeMessage(n, 1024 * 1024);
        start(DbxWriter::Build(many));
        TfrmMessages* window = openInbox();
        QVERIFY(window);
        QCOMPARE(OpenFilesBelow(m_store), QStringList { m_store + QStringLiteral("/Inbox.dbx") });
        QCOMPARE(openModes(m_store + QStringLiteral("/Inbox.dbx")), QList<int> { O_RDONLY });
        QTest::keyClicks(window->Edit1, QStringLiteral("nowhere"));
        QTest::keyClick(window->Edit1, Qt::Key_Return);
        QVERIFY(window->SearchRunning());
        QTest::keyClick(window->Edit1, Qt::Key_Escape);
        QVERIFY(!window->SearchRunning());
        QVERIFY(window->isVisible());
        QCOMPARE(window->Label3->text(), QStringLiteral("0 of 12 messages. The search of the texts was stopped"));
        QTest::keyClick(window->Edit1, Qt::Key_Escape);
        QVERIFY(!window->isVisible());
        QCOMPARE(OpenFilesBelow(m_store), QStringList());
    }

    // The plain message as it is, its headers decoded.
    void plainPane()
    {
        start();
        TfrmMessages* window = openInbox();
        QVERIFY(window);
        clickRow(window, 0);
        QCOMPARE(window->Label2->text(),
            QStringLiteral("From: Jürgen Müller <sender1@example.org>\nTo: you@example.org\n"
                           "Date: Sun, 9 Sep 2001 01:46:40 +0000\nSubject: Café au lait"));
        QCOMPARE(window->Memo1->toPlainText(), QStringLiteral("Viele Grüße aus Köln.\n"));
        QCOMPARE(window->ListBox1->count(), 0);
        QVERIFY(!window->SaveAttachment1->isEnabled());
        QVERIFY(window->ExportSelected1->isEnabled());
    }

    // HTML is shown, but nothing it refers to is fetched: not a file of this
    // machine, not a page of a web server; its script does not run.
    void htmlPane()
    {
        start();
        TfrmMessages* window = openInbox();
        QVERIFY(window);
        const int watch = inotify_init1(IN_NONBLOCK);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(m_picture).constData(), IN_OPEN | IN_ACCESS) >= 0);
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(m_sheet).constData(), IN_OPEN | IN_ACCESS) >= 0);

        clickRow(window, 1);
        window->Memo1->viewport()->repaint();
        (void)window->grab(); // laid out and painted, pictures and all
        QCoreApplication::processEvents();
        QVERIFY(window->Memo1->toPlainText().contains(QStringLiteral("Hello bold words")));
        QVERIFY(!window->Memo1->toPlainText().contains(QStringLiteral("ran")));
        char events[4096];
        QCOMPARE(::read(watch, events, sizeof events), ssize_t(-1));
        QVERIFY(!m_server->knocked());
    }

    // An attachment is saved only on the button, through the dialog, byte
    // for byte.
    void saveAttachment()
    {
        start();
        TfrmMessages* window = openInbox();
        QVERIFY(window);
        clickRow(window, 2);
        QCOMPARE(window->Memo1->toPlainText(), QStringLiteral("See the attached file, zebra."));
        QCOMPARE(window->ListBox1->count(), 1);
        QCOMPARE(window->ListBox1->item(0)->text(), QStringLiteral("data.bin (1,024 bytes)"));
        QVERIFY(window->SaveAttachment1->isEnabled());
        const QString path = m_target + QStringLiteral("/data.bin");
        answerDialogs({ path });
        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        QTest::mouseClick(window->SaveAttachment1, Qt::LeftButton);
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.unexpected().isEmpty());
        QCOMPARE(m_dialogs.size(), 1);
        QCOMPARE(m_dialogs.at(0).kind, FileDialogRequest::Save);
        QCOMPARE(m_dialogs.at(0).title, QStringLiteral("Save Attachment"));
        QCOMPARE(m_dialogs.at(0).fileName, QStringLiteral("data.bin"));
        verifyBox(answers.seen().at(0), QStringLiteral("data.bin saved to ") + QDir::toNativeSeparators(path));
        QCOMPARE(StoreBuilder::readAll(path), attachmentBytes());
        QCOMPARE(listing(m_target), QStringList { QStringLiteral("data.bin") });
    }

    // The selected messages go to a mailbox file as the export writes them.
    void exportSelection()
    {
        start();
        TfrmMessages* window = openInbox();
        QVERIFY(window);
        clickRow(window, 0);
        clickRow(window, 2, Qt::ControlModifier);
        const QString mbox = m_target + QStringLiteral("/Picked.mbox");
        answerDialogs({ mbox });
        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        QTest::mouseClick(window->ExportSelected1, Qt::LeftButton);
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.unexpected().isEmpty());
        QCOMPARE(m_dialogs.size(), 1);
        QCOMPARE(m_dialogs.at(0).title, QStringLiteral("Export to Mailbox File"));
        QCOMPARE(m_dialogs.at(0).fileName, QStringLiteral("Inbox"));
        verifyBox(answers.seen().at(0),
            QStringLiteral("Inbox exported. 2 messages written to ") + QDir::toNativeSeparators(mbox));
        QList<QByteArray> messages;
        QVERIFY(SplitMbox(StoreBuilder::readAll(mbox), messages));
        QCOMPARE(messages,
            (QList<QByteArray> {
                Native(WithFinalBreak(m_inbox.at(0).text)), Native(WithFinalBreak(m_inbox.at(2).text)) }));
        QCOMPARE(PythonMboxCount(mbox), 2);
        QCOMPARE(listing(m_target), QStringList { QStringLiteral("Picked.mbox") });
        QCOMPARE(ReadSettingOrRaise(Setting::ExportDialogPath, QString()), QDir::toNativeSeparators(m_target + u'/'));
    }

    void archive_data()
    {
        QTest::addColumn<QString>("savedWith");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("opens");
        QTest::newRow("the right password") << QStringLiteral("secret") << QStringLiteral("secret") << true;
        QTest::newRow("a wrong password") << QStringLiteral("other") << QStringLiteral("secret") << false;
        QTest::newRow("no password") << QString() << QString() << true;
    }

    // The folder inside an archive, under the password of the run; nothing
    // decrypted lands on the disk under a name.
    void archive()
    {
        QFETCH(QString, savedWith);
        QFETCH(QString, current);
        QFETCH(bool, opens);
        start(QByteArray(), current);
        // Another folder than the one on view, archived from a folder of its own.
        const QString kept = StoreBuilder::makeDir(m_env->root(), QStringLiteral("kept"));
        QList<DbxWriter::Message> old;
        for (int n = 1; n <= 3; ++n)
            old << DbxWriter::MakeMessage(n, 500);
        const QString oldFile = StoreBuilder::writeFile(kept, QStringLiteral("Old Mail.dbx"), DbxWriter::Build(old));
        const QString path = m_target + QStringLiteral("/Old Mail.SCX");
        {
            EngineSession engine;
            engine.open(path);
            QCOMPARE(engine.add(QStringList { oldFile }, savedWith), 1);
        }
        const QStringList savedBefore = listing(m_target);
        TfrmMessages* window = openInbox();
        QVERIFY(window);
        answerDialogs({ path });
        ModalAnswerer answers;
        if (!opens)
            answers.press(QMessageBox::Ok);
        QTest::mouseClick(window->OpenArchive1, Qt::LeftButton);
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.unexpected().isEmpty());
        QCOMPARE(m_dialogs.size(), 1);
        QCOMPARE(m_dialogs.at(0).kind, FileDialogRequest::Open);
        QCOMPARE(m_dialogs.at(0).title, QStringLiteral("View Stowcase Archive"));
        QCOMPARE(m_dialogs.at(0).filter, QStringLiteral("Stowcase files|*.SCX"));
        if (opens) {
            QCOMPARE(answers.seen().size(), 0);
            QVERIFY(QTest::qWaitFor([window] { return window->Scanned(); }));
            QCOMPARE(window->windowTitle(), QStringLiteral("Messages in Old Mail"));
            QCOMPARE(column(rows(window), 2),
                (QStringList {
                    QStringLiteral("Message 1"), QStringLiteral("Message 2"), QStringLiteral("Message 3") }));
            clickRow(window, 1);
            QVERIFY(window->Memo1->toPlainText().startsWith(QStringLiteral("Line of message 2 ")));
            // Held in a file without a name only.
            QCOMPARE(listing(m_tmp), QStringList());
            for (const QString& open : OpenFilesBelow(m_tmp))
                QVERIFY2(open.endsWith(QStringLiteral(" (deleted)")), qPrintable(open));
        } else {
            verifyBox(answers.seen().at(0),
                QStringLiteral("Old Mail cannot be viewed. If this archive was saved with a different password than "
                               "you are currently using, you must go to the menu Options and change back to that "
                               "password to view this archive."));
            // The folder on view stays.
            QCOMPARE(window->windowTitle(), QStringLiteral("Messages in Inbox"));
            QCOMPARE(column(rows(window), 2), kSubjects);
        }
        QCOMPARE(listing(m_tmp), QStringList());
        QCOMPARE(listing(m_target), savedBefore);
    }

    // Our archive read side by side through its block map; where the map's
    // seal opens and a key in it is wrong, the folder is read again as one
    // stream and shows whole.
    void archiveWhoseMapLies_data()
    {
        QTest::addColumn<bool>("lies");
        QTest::newRow("the map as saved") << false;
        QTest::newRow("a key of the map wrong, sealed again") << true;
    }
    void archiveWhoseMapLies()
    {
        QFETCH(bool, lies);
        start(QByteArray(), QStringLiteral("secret"));
        const QString kept = StoreBuilder::makeDir(m_env->root(), QStringLiteral("kept"));
        QList<DbxWriter::Message> old;
        for (int n = 1; n <= 1200; ++n)
            old << DbxWriter::MakeMessage(n, 1500 + (n * 37) % 1500);
        const QString oldFile = StoreBuilder::writeFile(kept, QStringLiteral("Old Mail.dbx"), DbxWriter::Build(old));
        const QString path = m_target + QStringLiteral("/Old Mail.SCX");
        {
            EngineSession engine;
            engine.open(path);
            QCOMPARE(engine.add(QStringList { oldFile }, QStringLiteral("secret")), 1);
        }
        if (lies)
            QVERIFY(TurnSealedKeyWrong(path, "secret"));
        TfrmMessages* window = openInbox();
        QVERIFY(window);
        answerDialogs({ path });
        ModalAnswerer answers;
        QTest::mouseClick(window->OpenArchive1, Qt::LeftButton);
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.unexpected().isEmpty());
        QCOMPARE(answers.seen().size(), 0);
        QVERIFY(QTest::qWaitFor([window] { return window->Scanned(); }));
        QCOMPARE(window->windowTitle(), QStringLiteral("Messages in Old Mail"));
        const QStringList subjects = column(rows(window), 2);
        QCOMPARE(subjects.size(), 1200);
        QCOMPARE(subjects.first(), QStringLiteral("Message 1"));
        QCOMPARE(subjects.last(), QStringLiteral("Message 1200"));
        clickRow(window, 1199);
        QVERIFY(window->Memo1->toPlainText().startsWith(QStringLiteral("Line of message 1200 ")));
        QCOMPARE(listing(m_tmp), QStringList());
    }

    void damaged_data()
    {
        QTest::addColumn<int>("damage"); // 0 none, 1 the index's root, 2 the header's signature
        QTest::addColumn<QStringList>("subjects");
        QTest::addColumn<QString>("status");
        const QStringList all = { QStringLiteral("Message 1"), QStringLiteral("Message 2"), QStringLiteral("Message 3"),
            QStringLiteral("1 deleted message recovered") };
        QTest::newRow("a deleted text only") << 0 << all << QStringLiteral("4 messages");
        QTest::newRow("the index lost") << 1 << all
                                        << QStringLiteral(
                                               "4 messages. The folder file is damaged: what could be read is shown");
        QTest::newRow("no header") << 2 << all
                                   << QStringLiteral(
                                          "4 messages. The folder file is damaged: what could be read is shown");
    }

    // A damaged folder file shows what can be read, and one row for the
    // texts that no record names.
    void damaged()
    {
        QFETCH(int, damage);
        QFETCH(QStringList, subjects);
        QFETCH(QString, status);
        QList<DbxWriter::Message> three;
        for (int n = 1; n <= 3; ++n)
            three << DbxWriter::MakeMessage(n, 700);
        DbxWriter::Layout layout;
        const QByteArray deletedText = "From: gone@example.org\r\nSubject: Gone\r\n\r\nDeleted long ago.\r\n";
        QByteArray file = DbxWriter::Build(three, { deletedText }, &layout);
        if (damage == 1)
            DbxWriter::PutWord(file, 0xe4, 0x7fffff00);
        if (damage == 2)
            file[0] = 'X';
        start(file);
        TfrmMessages* window = openInbox();
        QVERIFY(window);
        QCOMPARE(column(rows(window), 2), subjects);
        QCOMPARE(window->Label3->text(), status);
        clickRow(window, 3);
        QCOMPARE(window->Label2->text(), QStringLiteral("1 deleted message recovered"));
        QCOMPARE(window->Memo1->toPlainText(),
            QString::fromLatin1(deletedText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }

    // The list from the index is there at once; while the whole file is
    // read for what the index lost, the window answers: the filter takes
    // what is typed. The rows found join the list when the reading ends, and
    // a size the blocks contradict is put right.
    void answersWhileScanning()
    {
        start();
        TfrmMessages* window = openInbox();
        QVERIFY(window);
        std::uint64_t secondSize = 0;
        const QByteArray file = largeFolder(3000, &secondSize);
        auto gate = std::make_shared<Gate>();
        auto released = qScopeGuard([gate] { gate->letThrough(); });
        window->ShowFolder(std::make_unique<GatedSource>(file, gate), QStringLiteral("Large"));
        QVERIFY(QTest::qWaitFor([gate] { return gate->waiting.load(); }));
        QVERIFY(!window->Scanned());
        QCOMPARE(window->windowTitle(), QStringLiteral("Messages in Large"));
        QCOMPARE(rows(window)->rowCount(), 3000);
        QCOMPARE(window->Label3->text(),
            QStringLiteral("3,000 messages. Looking through the whole file for lost and deleted messages ..."));
        QCOMPARE(rows(window)->index(1, 3).data().toString(), QLocale().toString(qulonglong(secondSize + 4000)));

        typeInto(window->Edit1, QStringLiteral("Message 12"));
        QCOMPARE(window->Edit1->text(), QStringLiteral("Message 12"));
        QCOMPARE(window->Label3->text(),
            QStringLiteral("111 of 3,000 messages. Looking through the whole file for lost and deleted messages ..."));
        QVERIFY(!window->Scanned());

        gate->letThrough();
        QVERIFY(QTest::qWaitFor([window] { return window->Scanned(); }));
        QCOMPARE(window->Label3->text(), QStringLiteral("111 of 3,001 messages"));
        window->Edit1->clear();
        QCOMPARE(rows(window)->rowCount(), 3001);
        QCOMPARE(rows(window)->index(3000, 2).data().toString(), QStringLiteral("1 deleted message recovered"));
        QCOMPARE(rows(window)->index(1, 3).data().toString(), QLocale().toString(qulonglong(secondSize)));
        QCOMPARE(window->Label3->text(), QStringLiteral("3,001 messages"));
    }

    void stopMidScan_data()
    {
        QTest::addColumn<int>("how"); // 0 Close, 1 Esc, 2 another folder shown
        QTest::newRow("the Close button") << 0;
        QTest::newRow("Esc") << 1;
        QTest::newRow("another folder shown") << 2;
    }

    // Closing the window, or showing another folder, while the file is still
    // being read stops the reading: nothing hangs, the file is let go, and
    // what the stopped reading found never reaches the window.
    void stopMidScan()
    {
        QFETCH(int, how);
        start();
        TfrmMessages* window = openInbox();
        QVERIFY(window);
        std::uint64_t secondSize = 0;
        auto gate = std::make_shared<Gate>();
        auto released = qScopeGuard([gate] { gate->letThrough(); });
        window->ShowFolder(
            std::make_unique<GatedSource>(largeFolder(3000, &secondSize), gate), QStringLiteral("Large"));
        QVERIFY(QTest::qWaitFor([gate] { return gate->waiting.load(); }));
        QVERIFY(window->Scanning());
        // The reading held at the gate goes on once told to stop, and ends.
        connect(window, &TfrmMessages::ScanStopping, window, [gate] { gate->letThrough(); });
        if (how == 0) {
            QTest::mouseClick(window->Close1, Qt::LeftButton);
        } else if (how == 1) {
            QTest::keyClick(window->ListView1, Qt::Key_Escape);
        } else {
            auto inbox = std::make_unique<MailFile::FileSource>(m_store + QStringLiteral("/Inbox.dbx"));
            QVERIFY(inbox->open());
            window->ShowFolder(std::move(inbox), QStringLiteral("Inbox"));
        }
        QVERIFY(gate->sourceGone);
        QVERIFY(how == 2 || !window->Scanning()); // another folder has a reading of its own
        QCoreApplication::processEvents(); // what the stopped reading sent, if anything
        if (how == 2) {
            QVERIFY(window->isVisible());
            QVERIFY(QTest::qWaitFor([window] { return window->Scanned(); }));
            QCOMPARE(window->windowTitle(), QStringLiteral("Messages in Inbox"));
            QCOMPARE(column(rows(window), 2), kSubjects);
            QCOMPARE(window->Label3->text(), QStringLiteral("7 messages"));
            return;
        }
        QVERIFY(!window->isVisible());
        QVERIFY(!window->HasFolder());
        QCOMPARE(rows(window)->rowCount(), 0);
        // Opened again, the window shows the folder whole.
        TfrmMessages* again = openInbox();
        QVERIFY(again);
        QCOMPARE(column(rows(again), 2), kSubjects);
        QCOMPARE(again->Label3->text(), QStringLiteral("7 messages"));
    }

    // A folder file the user may not read: he is told so and why, and no
    // window opens. Only an ordinary user is refused: the test drops to one.
    void folderUnreadable()
    {
        AsOrdinaryUser asUser({ m_env->root() });
        QVERIFY(asUser.active());
        start();
        const QString inboxFile = m_store + QStringLiteral("/Inbox.dbx");
        QVERIFY(QFile::setPermissions(inboxFile, QFile::WriteOwner));
        const auto readable
            = qScopeGuard([inboxFile] { QFile::setPermissions(inboxFile, QFile::ReadOwner | QFile::WriteOwner); });
        QFile probe(inboxFile);
        QVERIFY(!probe.open(QIODevice::ReadOnly));
        QTreeWidgetItem* node = folderNode(QStringLiteral("Inbox"));
        QVERIFY(node);
        QVERIFY(TreeClicks::openMenuOn(frmMain, node));
        QVERIFY(frmMain->Viewmessages1->isEnabled());
        ModalAnswerer answers;
        answers.press(QMessageBox::Ok);
        QVERIFY(TreeClicks::chooseItem(frmMain, frmMain->Viewmessages1));
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(answers.unexpected().isEmpty());
        QCOMPARE(answers.seen().size(), 1);
        verifyBox(answers.seen().at(0),
            QStringLiteral("Inbox cannot be viewed. %1 cannot be read: Permission denied")
                .arg(QDir::toNativeSeparators(inboxFile)));
        QVERIFY(!frmMain->MessagesWindow()->isVisible());
        QVERIFY(!frmMain->MessagesWindow()->HasFolder());
        QCOMPARE(openModes(inboxFile), QList<int>());
    }

    // Every control is named; the list is a table with headers; Tab goes
    // through the controls as they stand on the screen.
    void keyboard()
    {
        start();
        TfrmMessages* window = openInbox();
        QVERIFY(window);
        const QList<QWidget*> controls = { window->Edit1, window->CheckBox1, window->ListView1, window->Memo1,
            window->ListBox1, window->SaveAttachment1, window->ExportSelected1, window->OpenArchive1, window->Close1 };
        const QStringList names = { "Search", "Search text too", "Messages", "Message text", "Attachments",
            "Save Attachment ...", "Export Selected ...", "Open Archive ...", "Close" };
        for (int i = 0; i < controls.size(); ++i)
            QCOMPARE(controls.at(i)->accessibleName(), names.at(i));
        QVERIFY(window->ListView1->horizontalHeader()->isVisible());
        QCOMPARE(window->Label1->buddy(), window->Edit1);
        if (!Desktop::IsDesktopRun())
            return; // focus and Tab need a window manager
        clickRow(window, 2); // every control enabled
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        window->Edit1->setFocus(Qt::TabFocusReason);
        QVERIFY(QTest::qWaitFor([window] { return QApplication::focusWidget() == window->Edit1; }));
        for (int i = 1; i < controls.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), controls.at(i));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([window] { return !window->isVisible(); }));
    }
};

NK_TEST_MAIN(TestMessages)
#include "tst_messages.moc"
