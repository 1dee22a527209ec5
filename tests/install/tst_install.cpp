// The program as "cmake --install" lays it out: the program, its data
// folder, the menu entry, the themed icons and the software centres'
// description, both descriptions valid; then the installed copy run as an
// ordinary user from a read-only prefix.
#include "support/GuiTestMain.h"
#include "support/OrdinaryUser.h"
#include "support/StoreBuilder.h"
#include "support/ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Base name shared by the menu entry, the metainfo file and the icon files; it is also the value
// the menu entry's Icon key must hold.
const QString kId = QStringLiteral("com.brindlecot.Nestkeeper");

// Standard output comes first and the error stream after it, because a tool may explain its
// failure on either one.
QString failure(const ToolRun& run)
{
    return QString::fromUtf8(run.out + run.err);
}

} // namespace

class TestInstall : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_prefix;
    QString m_home; // the home the run from the read-only prefix leaves
    // Set once the installation has succeeded, so that cleanup does not run chmod on a prefix that
    // was never filled.
    bool m_installed = false;

    // Valid only after initTestCase() has set the prefix. For example, "bin" becomes
    // <root>/prefix/bin.
    QString at(const QString& relative) const { return m_prefix + u'/' + relative; }

    // The environment of the ordinary user whose home is `home`.
    QStringList userEnvironment(const QString& home) const
    {
        // The settings, data and runtime folders all lie below the given home, so a run reads and
        // leaves its files there. The offscreen platform lets a program with windows run without a
        // display; the script in runsFromReadOnlyPrefix() overrides it for the one run that needs
        // a real one.
        QStringList env { QStringLiteral("HOME=") + home,
            QStringLiteral("XDG_CONFIG_HOME=") + home + QStringLiteral("/.config"),
            QStringLiteral("XDG_DATA_HOME=") + home + QStringLiteral("/.local/share"),
            QStringLiteral("XDG_RUNTIME_DIR=") + home + QStringLiteral("/run"),
            QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin"), QStringLiteral("LC_ALL=C.UTF-8"),
            QStringLiteral("QT_QPA_PLATFORM=offscreen") };
        // Sanitizer settings of the calling environment are handed on, so that an instrumented
        // program behaves the same under the other user. A variable that is set but empty is
        // passed on as "NAME=", and one that is not set is left out.
        for (const char* name : { "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS" }) {
            if (qEnvironmentVariableIsSet(name))
                env << QString::fromLatin1(name) + u'=' + qEnvironmentVariable(name);
        }
        return env;
    }

    // A new home for the ordinary user, with its runtime folder.
    QString makeHome(const QString& name) const
    {
        const QString home = m_root.path() + u'/' + name;
        // Creating the run folder creates the home above it too. The XDG rules want the runtime
        // folder owned by its user and closed to others, hence mode 0700 and a separate change of
        // owner for it below.
        QDir().mkpath(home + QStringLiteral("/run"));
        ::chmod(QFile::encodeName(home + QStringLiteral("/run")).constData(), 0700);
        OrdinaryUser::giveTo(home);
        OrdinaryUser::giveTo(home + QStringLiteral("/run"));
        return home;
    }

    // The command built for the user is one list whose first entry is the program to start and
    // whose rest are its arguments, so it is split here for RunTool(). The default limit of 180000
    // ms is three minutes.
    ToolRun runAsUser(const QString& home, const QString& program, const QStringList& args, int timeoutMs = 180000)
    {
        const QStringList line = OrdinaryUser::command(program, args, userEnvironment(home));
        return RunTool(line.first(), line.mid(1), home, timeoutMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Must come before the path is used: a temporary folder that could not be made has an
        // empty path, and the prefix would then become "/prefix" at the root of the file system.
        QVERIFY(m_root.isValid());
        // The ordinary user must reach the prefix and the homes inside.
        QVERIFY(::chmod(QFile::encodeName(m_root.path()).constData(), 0755) == 0);
        m_prefix = m_root.path() + QStringLiteral("/prefix");
        // The --prefix option replaces the prefix chosen when the build was configured, so the
        // installation stays inside the temporary folder.
        const ToolRun install = RunTool(QStringLiteral(NK_CMAKE_COMMAND),
            { QStringLiteral("--install"), QStringLiteral(NK_BINARY_DIR), QStringLiteral("--prefix"), m_prefix });
        QVERIFY2(install.ok(), qPrintable(failure(install)));
        // Reached only on success, since a failed QVERIFY2 returns from the function at once.
        m_installed = true;
    }

    // Deleting a file needs write permission on the folder that holds it. The permission taken
    // away in runsFromReadOnlyPrefix() is therefore given back here, before m_root is destroyed
    // and removes the tree.
    void cleanupTestCase()
    {
        if (m_installed)
            RunTool(QStringLiteral("chmod"), { QStringLiteral("-R"), QStringLiteral("u+w"), m_prefix });
    }

    // Everything in its place, and nothing but the two programs in bin/.
    void installedFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("iconSize"); // 0: not an icon
        QTest::newRow("program") << "bin/nestkpr" << 0;
        QTest::newRow("terminal program") << "bin/nestkpr-cli" << 0;
        QTest::newRow("its manual") << "share/man/man1/nestkpr-cli.1" << 0;
        QTest::newRow("timer example") << "share/doc/Nestkeeper/examples/nestkpr-backup.timer" << 0;
        QTest::newRow("service example") << "share/doc/Nestkeeper/examples/nestkpr-backup.service" << 0;
        QTest::newRow("help file") << "share/nestkeeper/nestkpr.chm" << 0;
        QTest::newRow("style picture") << "share/nestkeeper/skin1.bmp" << 0;
        QTest::newRow("menu entry") << "share/applications/" + kId + ".desktop" << 0;
        QTest::newRow("metainfo") << "share/metainfo/" + kId + ".metainfo.xml" << 0;
        QTest::newRow("archive file type") << "share/mime/packages/" + kId + ".xml" << 0;
        for (const int size : { 16, 24, 32, 48, 64, 128, 256 })
            QTest::newRow(qPrintable(QStringLiteral("icon %1").arg(size)))
                << QStringLiteral("share/icons/hicolor/%1x%1/apps/").arg(size) + kId + ".png" << size;
    }

    void installedFiles()
    {
        QFETCH(QString, path);
        QFETCH(int, iconSize);
        QVERIFY2(QFileInfo(at(path)).isFile(), qPrintable(path));
        if (path.startsWith(u"bin/"))
            QVERIFY(QFileInfo(at(path)).isExecutable());
        if (iconSize)
            QCOMPARE(QImage(at(path)).size(), QSize(iconSize, iconSize));
    }

    void binHoldsOnlyThePrograms()
    {
        QCOMPARE(QDir(at(QStringLiteral("bin"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList({ QStringLiteral("nestkpr"), QStringLiteral("nestkpr-cli") }));
    }

    // The manual page reads without a warning.
    void manualPageReads()
    {
        const ToolRun man = RunTool(QStringLiteral("groff"),
            { QStringLiteral("-man"), QStringLiteral("-Tutf8"), QStringLiteral("-ww"), QStringLiteral("-z"),
                at(QStringLiteral("share/man/man1/nestkpr-cli.1")) });
        if (!man.started)
            QSKIP("groff is not installed");
        QVERIFY2(man.ok() && man.err.isEmpty(), qPrintable(failure(man)));
    }

    // The desktop's own checkers accept both descriptions, and they name the
    // installed program and icon.
    void descriptionsValidate()
    {
        const QString desktop = at(QStringLiteral("share/applications/") + kId + QStringLiteral(".desktop"));
        const ToolRun entry = RunTool(QStringLiteral("desktop-file-validate"), { desktop });
        QVERIFY2(entry.ok() && entry.out.isEmpty() && entry.err.isEmpty(), qPrintable(failure(entry)));
        const ToolRun meta = RunTool(QStringLiteral("appstreamcli"),
            { QStringLiteral("validate"), QStringLiteral("--no-net"),
                at(QStringLiteral("share/metainfo/") + kId + QStringLiteral(".metainfo.xml")) });
        QVERIFY2(meta.ok(), qPrintable(failure(meta)));
        // It tells of the export and shows the program as the screenshot
        // script takes it.
        QFile metainfo(at(QStringLiteral("share/metainfo/") + kId + QStringLiteral(".metainfo.xml")));
        QVERIFY(metainfo.open(QIODevice::ReadOnly));
        const QString metaText = QString::fromUtf8(metainfo.readAll()).simplified();
        QVERIFY(metaText.contains(QStringLiteral("into an mbox mailbox file")));
        QVERIFY(metaText.contains(QStringLiteral("<screenshot type=\"default\">")));
        QVERIFY(metaText.contains(QStringLiteral("/screenshot.png</image>")));

        QSettings values(desktop, QSettings::IniFormat);
        values.beginGroup(QStringLiteral("Desktop Entry"));
        // The program, handed the one archive the file manager opens.
        const QStringList exec = values.value(QStringLiteral("Exec")).toString().split(u' ');
        QCOMPARE(exec, (QStringList { QStringLiteral("nestkpr"), QStringLiteral("%f") }));
        QVERIFY(QFileInfo(at(QStringLiteral("bin/") + exec.first())).isExecutable());
        QCOMPARE(values.value(QStringLiteral("Icon")).toString(), kId);
        QCOMPARE(values.value(QStringLiteral("Name")).toString(), QStringLiteral("Outlook Express Nestkeeper"));
    }

    // The entry names the archives' file type and the windows' class; the
    // file type, once the desktop's database knows it, is what an archive
    // is, in any letter case of its name, though its content is a ZIP
    // archive's.
    void archiveFileType_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("upper case") << "Inbox.SCX";
        QTest::newRow("lower case") << "inbox.scx";
        QTest::newRow("mixed case") << "Inbox.Scx";
    }

    void archiveFileType()
    {
        QFETCH(QString, name);
        QFile entry(at(QStringLiteral("share/applications/") + kId + QStringLiteral(".desktop")));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(entry.readAll()).split(u'\n');
        QVERIFY(lines.contains(QStringLiteral("MimeType=application/x-nestkeeper-stowcase;")));
        QVERIFY(lines.contains(QStringLiteral("StartupWMClass=") + kId));

        // As a package's installation does.
        const ToolRun update = RunTool(QStringLiteral("update-mime-database"), { at(QStringLiteral("share/mime")) });
        QVERIFY2(update.ok(), qPrintable(failure(update)));
        QVERIFY(QFileInfo(at(QStringLiteral("share/mime/mime.cache"))).isFile());

        const QString archive = m_root.path() + QStringLiteral("/types/") + name;
        QDir().mkpath(QFileInfo(archive).path());
        const QString content = StoreBuilder::writeFile(
            m_root.path() + QStringLiteral("/types"), QStringLiteral("Inbox.DBX"), StoreBuilder::folderBytes(4096));
        QFile::remove(archive);
        QVERIFY(RunTool(QStringLiteral("zip"), { QStringLiteral("-j"), QStringLiteral("-q"), archive, content }).ok());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_DIRS"), at(QStringLiteral("share")) + QStringLiteral(":/usr/share"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_root.path() + QStringLiteral("/types/data"));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME")); // the query goes through GIO
        const ToolRun query = RunToolWith(
            env, QStringLiteral("xdg-mime"), { QStringLiteral("query"), QStringLiteral("filetype"), archive });
        QVERIFY2(query.ok(), qPrintable(failure(query)));
        QCOMPARE(QString::fromUtf8(query.out).trimmed(), QStringLiteral("application/x-nestkeeper-stowcase"));
    }

    // Another reader of compiled help opens the installed help file.
    void helpFileOpensIn7z()
    {
        // With -slt the listing gives each property a line of its own, such as "Path = index.htm".
        const ToolRun list = RunTool(QStringLiteral("7z"),
            { QStringLiteral("l"), QStringLiteral("-slt"), at(QStringLiteral("share/nestkeeper/nestkpr.chm")) });
        QVERIFY2(list.ok(), qPrintable(failure(list)));
        // The text before the name and the line break after it make the match cover the whole
        // path: "index.html" or a page inside a subfolder would not count as "index.htm".
        for (const char* page : { "index.htm", "searchpath.htm", "nestkpr.hhc", "nestkpr.hhk" })
            QVERIFY2(list.out.contains(QByteArray("Path = ") + page + '\n'), page);
    }

    // The help speaks of the pop-up menu's items as the menu shows them, and
    // answers where mail lies under Wine.
    void helpNamesWhatTheProgramShows_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        const QStringList stale { QStringLiteral("Save this folder to"), QStringLiteral("Restore this folder from") };
        QTest::newRow("index") << "index.htm"
                               << QStringList { QStringLiteral(
                                                    "Copy Outlook Express folder \"Inbox\" to an Archive ..."),
                                      QStringLiteral("Restore Outlook Express folder \"Inbox\" from an Archive ..."),
                                      QStringLiteral("Restore an Outlook Express folder from an\nArchive ..."),
                                      QStringLiteral("Export Outlook Express folder \"Inbox\" to a Mailbox File ..."),
                                      QStringLiteral("Export Outlook Express folder \"Inbox\" from an Archive ..."),
                                      QStringLiteral("Export an\nOutlook Express folder from an Archive ..."),
                                      QStringLiteral("href=\"exporting.htm\"") }
                               << stale;
        QTest::newRow("exporting")
            << "exporting.htm"
            << QStringList { QStringLiteral("Export Outlook Express folder \"Inbox\" to a Mailbox File ..."),
                   QStringLiteral("Export Outlook Express folder \"Inbox\" from an Archive ..."),
                   QStringLiteral("Export an\nOutlook Express folder from an Archive ..."),
                   QStringLiteral("Export to Mailbox File"), QStringLiteral("Mailbox File Exists"),
                   QStringLiteral("Export from Stowcase Archive"), QStringLiteral("Inbox (recovered).mbox"),
                   QStringLiteral("Thunderbird") }
            << stale;
        QTest::newRow("saving") << "saving.htm"
                                << QStringList { QStringLiteral(
                                                     "Copy Outlook Express folder \"Inbox\" to an Archive ..."),
                                       QStringLiteral("Documents/Nestkeeper/Archives") }
                                << stale;
        QTest::newRow("restoring") << "restoring.htm"
                                   << QStringList { QStringLiteral(
                                                        "Restore an Outlook Express folder from an\nArchive ..."),
                                          QStringLiteral("straight into the store's folder") }
                                   << stale + QStringList { QStringLiteral("temporary folder") };
        // The restore extracts into the store's folder: the room it needs is there.
        QTest::newRow("problems") << "problems.htm"
                                  << QStringList { QStringLiteral("the disk of the mail store has room"),
                                         QStringLiteral("has ... bytes free") }
                                  << stale + QStringList { QStringLiteral("temporary folder") };
        QTest::newRow("linux") << "linux.htm"
                               << QStringList { QStringLiteral("drive_c/windows/Application Data/Identities"),
                                      QStringLiteral("drive_c/users/<i>name</i>/Local Settings/Application Data/"),
                                      QStringLiteral("drive_c/users/<i>name</i>/AppData/Local/"),
                                      QStringLiteral("drive_c/windows/profiles/"),
                                      QStringLiteral("Documents and Settings/<i>name</i>"),
                                      QStringLiteral("drive_c/users/"), QStringLiteral("dosdevices"),
                                      QStringLiteral("Documents/Nestkeeper/Archives"),
                                      QStringLiteral(".config/Brindlecot/Nestkeeper.conf") }
                               // Wine keeps no "Documents and Settings" in a prefix.
                               << stale + QStringList { QStringLiteral("drive_c/Documents and Settings") };
    }

    void helpNamesWhatTheProgramShows()
    {
        QFETCH(QString, page);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        // The -so option writes the page to standard output, so nothing is unpacked to disk. Empty
        // output is stopped here, so that the failure shows what 7z said instead of the first
        // phrase not found.
        const ToolRun read = RunTool(QStringLiteral("7z"),
            { QStringLiteral("e"), QStringLiteral("-so"), at(QStringLiteral("share/nestkeeper/nestkpr.chm")), page });
        QVERIFY2(read.ok() && !read.out.isEmpty(), qPrintable(failure(read)));
        // Where a page breaks its lines does not matter, only the words.
        const QString text = QString::fromLatin1(read.out).simplified();
        // The phrase is simplified like the page: "from an\nArchive ..." is searched as "from an
        // Archive ...". The message of a failure is the phrase itself, and the first one ends the
        // row.
        for (const QString& p : present)
            QVERIFY2(text.contains(p.simplified()), qPrintable(p));
        // Since line breaks have become spaces, an unwanted phrase is found even where the page
        // splits it over two lines.
        for (const QString& a : absent)
            QVERIFY2(!text.contains(a.simplified()), qPrintable(a));
    }

    // From a read-only prefix, as an ordinary user: the windows start without
    // a message, the picture and the help come from the data folder, and an
    // archive goes into ~/Documents/Nestkeeper/Archives (a check program of
    // ours, run from the installed bin/ folder). Then, in the home that run
    // has left (a store, settings, no password), the installed program itself
    // on a display of its own: its main window and no other window (no error
    // box, no message).
    void runsFromReadOnlyPrefix()
    {
        const QString bin = at(QStringLiteral("bin"));
        const QString check = bin + QStringLiteral("/nk_installed_check");
        QFile::remove(check);
        QVERIFY(QFile::copy(QStringLiteral(NK_INSTALLED_CHECK), check));
        const ToolRun readOnly
            = RunTool(QStringLiteral("chmod"), { QStringLiteral("-R"), QStringLiteral("a-w"), m_prefix });
        QVERIFY2(readOnly.ok(), qPrintable(failure(readOnly)));

        const QString home = makeHome(QStringLiteral("home"));
        const ToolRun run = runAsUser(home, check, {});
        RunTool(QStringLiteral("chmod"), { QStringLiteral("u+w"), bin });
        QFile::remove(check);
        RunTool(QStringLiteral("chmod"), { QStringLiteral("a-w"), bin });
        QVERIFY2(run.ok(), qPrintable(failure(run)));
        const QString archive = home + QStringLiteral("/Documents/Nestkeeper/Archives/Inbox.SCX");
        QVERIFY(QFileInfo(archive).isFile());
        QVERIFY(QFile::remove(archive));

        // The start (the password check, the tree) runs before the main
        // window is mapped, and a message of the start shows before it, as a
        // dialog: the script waits for either, however long the start takes,
        // and then names every window on the screen, a dialog as such.
        const QString script = QStringLiteral(
            "QT_QPA_PLATFORM=xcb \"$1\" >\"$HOME/app.log\" 2>&1 &\n"
            "app=$!\n"
            "shown() {\n"
            "  for w in $(xdotool search --onlyvisible --name '.*' 2>/dev/null); do\n"
            "    kind=\n"
            "    xprop -id \"$w\" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG && kind=' "
            "(dialog)'\n"
            "    echo \"$(xdotool getwindowname \"$w\")$kind\"\n"
            "  done\n"
            "}\n"
            "until windows=$(shown); printf '%s\\n' \"$windows\" |\n"
            "    grep -q -x -e 'Outlook Express Nestkeeper' -e '.* (dialog)'; do\n"
            "  kill -0 \"$app\" 2>/dev/null || { echo 'the program ended:'; cat \"$HOME/app.log\"; exit 0; }\n"
            "  sleep 0.1\n"
            "done\n"
            "printf '%s\\n' \"$windows\"\n"
            "kill \"$app\" 2>/dev/null\n"
            "wait \"$app\" 2>/dev/null\n"
            "exit 0\n");
        QFile file(home + QStringLiteral("/show.sh"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
        file.close();
        const ToolRun shown = runAsUser(home, QStringLiteral("sh"),
            OnOwnDisplay(home, QStringLiteral("1024x768x24"), file.fileName(), { at(QStringLiteral("bin/nestkpr")) }));
        QVERIFY2(shown.ok(), qPrintable(failure(shown)));
        QCOMPARE(QString::fromUtf8(shown.out).trimmed(), QStringLiteral("Outlook Express Nestkeeper"));
        QVERIFY(QFileInfo(home + QStringLiteral("/Documents/Nestkeeper/Archives")).isDir());
        m_home = home;
    }

    // The installed program started as the file manager starts it on an
    // archive, on a desktop with a window manager, in the home the run above
    // has left (one store with Inbox, no password): it asks which folder
    // the archive goes into, offering Inbox, then whether to replace it,
    // then tells that it is restored; its windows carry the desktop id as
    // their class. The keys a user would press answer each window.
    void opensArchiveFromFileManager()
    {
        QVERIFY2(!m_home.isEmpty(), "the run from the read-only prefix left its home");
        const QString store = m_home + QStringLiteral("/mail/anna/Outlook Express");
        QVERIFY(QFileInfo(store).isDir());
        const QByteArray restored = StoreBuilder::folderBytes(200000, 42);
        const QString src = StoreBuilder::makeDir(m_root.path(), QStringLiteral("opened"));
        const QString content = StoreBuilder::writeFile(src, QStringLiteral("Inbox.DBX"), restored);
        const QString archive = m_home + QStringLiteral("/Downloads/Inbox.SCX");
        QDir().mkpath(QFileInfo(archive).path());
        QVERIFY(RunTool(QStringLiteral("zip"), { QStringLiteral("-j"), QStringLiteral("-q"), archive, content }).ok());
        OrdinaryUser::giveTo(QFileInfo(archive).path());
        OrdinaryUser::giveTo(archive);

        // Each window is waited for by its caption (a message box is a
        // dialog; the main window has the program's title too), answered
        // with Enter, and named.
        const QString script = QStringLiteral(
            "openbox >/dev/null 2>&1 &\n"
            "wm=$!\n"
            "QT_QPA_PLATFORM=xcb \"$1\" \"$2\" >\"$HOME/app.log\" 2>&1 &\n"
            "app=$!\n"
            "dialog() {\n"
            "  for w in $(xdotool search --onlyvisible --name \"^$1\\$\" 2>/dev/null); do\n"
            "    xprop -id \"$w\" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG && { echo "
            "\"$w\"; return; }\n"
            "  done\n"
            "}\n"
            "answer() {\n"
            "  until w=$(dialog \"$1\"); [ -n \"$w\" ]; do\n"
            "    kill -0 \"$app\" 2>/dev/null || { echo \"ended before $1:\"; cat \"$HOME/app.log\"; exit 0; }\n"
            "    sleep 0.1\n"
            "  done\n"
            "  echo \"$1\"\n"

            "  xdotool windowactivate --sync \"$w\" >/dev/null 2>&1\n"
            "  xdotool key --clearmodifiers Return\n"
            "  while xprop -id \"$w\" WM_STATE 2>/dev/null | grep -q Normal; do sleep 0.1; done\n"
            "}\n"
            "answer 'Restore Stowcase Archive'\n"
            "answer 'Outlook Folder Exists'\n"
            "answer 'Outlook Express Nestkeeper'\n"
            "main=$(xdotool search --onlyvisible --name '^Outlook Express Nestkeeper$' | head -n1)\n"
            "xprop -id \"$main\" WM_CLASS | sed 's/^WM_CLASS(STRING) = //'\n"
            "kill \"$app\" 2>/dev/null\n"
            "wait \"$app\" 2>/dev/null\n"
            "kill \"$wm\" 2>/dev/null\n"
            "exit 0\n");
        QFile file(m_home + QStringLiteral("/open.sh"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
        file.close();
        const ToolRun run = runAsUser(m_home, QStringLiteral("sh"),
            OnOwnDisplay(m_home, QStringLiteral("1024x768x24"), file.fileName(),
                { at(QStringLiteral("bin/nestkpr")), archive }));
        QVERIFY2(run.ok(), qPrintable(failure(run)));
        QCOMPARE(QString::fromUtf8(run.out).trimmed().split(u'\n'),
            (QStringList { QStringLiteral("Restore Stowcase Archive"), QStringLiteral("Outlook Folder Exists"),
                QStringLiteral("Outlook Express Nestkeeper"),
                QStringLiteral("\"com.brindlecot.Nestkeeper\", \"Nestkeeper\"") }));
        QCOMPARE(QDir(store).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("Inbox.dbx") });
        QVERIFY(StoreBuilder::readAll(store + QStringLiteral("/Inbox.dbx")) == restored);
        QVERIFY(QFileInfo(archive).isFile());
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
NK_TEST_MAIN(TestInstall)
#include "tst_install.moc"
