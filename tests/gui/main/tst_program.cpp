// The program as a user starts it: its own executable, run in a process of
// its own. What the toolkit would make of a command line, and what the
// process allows others to see of its memory.
#include "support/GuiTestMain.h"
#include "support/OrdinaryUser.h"
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"
#include "support/ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

class TestProgram : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;

    // A machine the program knows, without a password, with one store:
    // the main window is the first window the program shows.
    void knownMachine()
    {
        StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), { QStringLiteral("Inbox.dbx") });
        StartupFixture::prepareKnownMachine(QDir::toNativeSeparators(m_env->scratch() + u'/'));
    }

    static QString program() { return QStringLiteral(NK_PROGRAM_PATH); }

    // The program and the files beside it (help, default style picture),
    // copied into the test's own folder; the copy's path, or empty.
    QString copyOfProgramFolder() const
    {
        const QFileInfo original(program());
        const QString folder = m_env->root() + QStringLiteral("/bin");
        if (!QDir().mkpath(folder))
            return {};
        for (const QFileInfo& file : QDir(original.absolutePath()).entryInfoList(QDir::Files)) {
            const QString copy = folder + u'/' + file.fileName();
            if (!QFile::copy(file.absoluteFilePath(), copy))
                return {};
        }
        const QString copy = folder + u'/' + original.fileName();
        return QFileInfo(copy).isExecutable() ? copy : QString();
    }

private Q_SLOTS:
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    // The program has no command line: the toolkit's own options, given to
    // it, change nothing. The window is looked for on a real display.
    void toolkitOptionsIgnored_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("a window title") << QStringList { QStringLiteral("-qwindowtitle"), QStringLiteral("Hello") };
        QTest::newRow("another platform") << QStringList { QStringLiteral("-platform"), QStringLiteral("offscreen") };
        QTest::newRow("a title among other options")
            << QStringList { QStringLiteral("-reverse"), QStringLiteral("-qwindowtitle"), QStringLiteral("Hello") };
    }

    void toolkitOptionsIgnored()
    {
        QFETCH(QStringList, args);
        knownMachine();
        // Waits for the main window by its caption, then looks for one
        // captioned as the arguments would have it.
        const QString script = QStringLiteral(
            "program=\"$1\"; shift\n"
            "\"$program\" \"$@\" >/dev/null 2>&1 & p=$!\n"
            "while :; do\n"
            "  if xdotool search --name '^Outlook Express Nestkeeper$' >/dev/null 2>&1; then echo MAIN; break; fi\n"
            "  kill -0 $p 2>/dev/null || { echo ENDED; break; }\n"
            "  sleep 0.1\n"
            "done\n"
            "xdotool search --name '^Hello$' >/dev/null 2>&1 && echo HELLO\n"
            "kill $p 2>/dev/null; wait $p 2>/dev/null; exit 0\n");
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        run.setProcessEnvironment(env);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile file(folder.filePath(QStringLiteral("look.sh")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
        file.close();
        run.start(QStringLiteral("sh"),
            OnOwnDisplay(
                folder.path(), QStringLiteral("1280x1024x24"), file.fileName(), QStringList { program() } + args));
        QVERIFY(run.waitForFinished(120000));
        const QString said = QString::fromLocal8Bit(run.readAllStandardOutput());
        QCOMPARE(said.split(u'\n', Qt::SkipEmptyParts), QStringList { QStringLiteral("MAIN") });
    }

    // The running program writes no core file and lets no other process of
    // its user read its memory (the password is in it). Run as an ordinary
    // user: a process of root's may be read by root in any case.
    void memoryKeptFromOthers()
    {
        knownMachine();
        // The ordinary user may not be able to enter the checkout (CI keeps
        // it in a folder of root's): the program runs from a copy of its
        // folder among the user's own.
        const QString programCopy = copyOfProgramFolder();
        QVERIFY(!programCopy.isEmpty());
        QVERIFY(AsOrdinaryUser::GiveFolders({ m_env->root() }));
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        run.setProcessEnvironment(env);
        run.setChildProcessModifier([] {
            if (!AsOrdinaryUser::BecomeForGood())
                ::_exit(125);
        });
        run.start(programCopy, {});
        QVERIFY(run.waitForStarted());
        const QString proc = QStringLiteral("/proc/%1").arg(run.processId());
        // Past the start: the archive folder is made once the password check
        // is done, just before the tree is built.
        const QString archives = m_env->home() + QStringLiteral("/Documents/Nestkeeper/Archives");
        QVERIFY(!QFileInfo::exists(archives));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(archives).isDir() || run.state() != QProcess::Running, 120000);
        QCOMPARE(run.state(), QProcess::Running);

        QFile limits(proc + QStringLiteral("/limits"));
        QVERIFY(limits.open(QIODevice::ReadOnly));
        QString coreLine;
        for (const QByteArray& line : limits.readAll().split('\n'))
            if (line.startsWith("Max core file size"))
                coreLine = QString::fromLatin1(line).simplified();
        QCOMPARE(coreLine, QStringLiteral("Max core file size 0 0 bytes"));

        // The files of a process that may not be inspected belong to root,
        // whoever runs it.
        struct stat status { };
        QCOMPARE(::stat(QFile::encodeName(proc + QStringLiteral("/status")).constData(), &status), 0);
        const uid_t runsAs = ::geteuid() == 0 ? AsOrdinaryUser::Uid() : ::geteuid();
        QFile statusFile(proc + QStringLiteral("/status"));
        QVERIFY(statusFile.open(QIODevice::ReadOnly));
        QVERIFY(statusFile.readAll().contains(QStringLiteral("\nUid:\t%1\t").arg(runsAs).toLatin1()));
        QCOMPARE(status.st_uid, uid_t(0));

        run.kill();
        run.waitForFinished();
    }
};

NK_TEST_MAIN(TestProgram)
#include "tst_program.moc"
