// nestkpr-cli as a user or a timer runs it: a separate process over the same
// settings, password store and journal as the window, against stores built
// on disk.
#include "core/journal/TargetLock.h"
#include "core/journal/TempNames.h"
#include "core/settings/SettingsStore.h"
#include "support/CoreTestMain.h"
#include "support/DbxWriter.h"
#include "support/MapForgery.h"
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"
#include "support/TestEnvironment.h"
#include "support/ZlibCrc.h"
#include "support/tst_restore_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <memory>

namespace {

const QByteArray kPassword = "Hazel nut 7";

struct CliRun {
    int code = -1;
    QString out;
    QString err;
};

// A guard against a run that never ends (a pipe waited on), not a measure.
constexpr int kGuardMs = 120000;

CliRun runCli(const QStringList& args, const QByteArray& input = kPassword + '\n')
{
    QProcess process;
    process.start(QStringLiteral(NK_CLI_PATH), args);
    if (!process.waitForStarted(kGuardMs))
        return {};
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(kGuardMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    CliRun run;
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Every file below `root` with its size and contents' CRC, to tell that
// nothing was written.
QStringList snapshot(const QString& root)
{
    QStringList files;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        files << info.filePath() + u' ' + QString::number(info.size()) + u' '
                + QString::number(
                    qHash(info.isFile() && !info.isSymLink() ? StoreBuilder::readAll(info.filePath()) : QByteArray()));
    }
    files.sort();
    return files;
}

// Our hidden names: temporary and set-aside files.
QStringList hiddenFiles(const QString& root)
{
    QStringList found;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().startsWith(QStringLiteral(".nestkeeper")))
            found << it.filePath();
    }
    return found;
}

QByteArray realFolder(int messages, int seed)
{
    QList<DbxWriter::Message> list;
    for (int i = 0; i < messages; ++i)
        list << DbxWriter::MakeMessage(seed * 100 + i, 300);
    return DbxWriter::Build(list);
}

QString makeFifo(const QString& path)
{
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        qFatal("mkfifo %s", qPrintable(path));
    return path;
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    QString m_search; // the search folder, holding two stores
    QString m_storeA; // <search>/Ann/Outlook Express
    QString m_storeB; // <search>/Bob/Outlook Express
    QString m_out; // where archives and mailboxes go

    QString in(const QString& relative) const { return m_out + u'/' + relative; }

    // The contents of the folder file restored from `archive`.
    QByteArray restored(const QString& archive)
    {
        const QString target = in(QStringLiteral("check/Restored.DBX"));
        QDir().mkpath(in(QStringLiteral("check")));
        QFile::remove(target);
        const CliRun run = runCli({ QStringLiteral("restore"), archive, target, QStringLiteral("--password-stdin"),
            QStringLiteral("--quiet") });
        if (run.code != 0)
            return "not restored: " + run.err.toUtf8();
        return StoreBuilder::readAll(target);
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_search = m_env->scratch() + QStringLiteral("/mail");
        m_storeA = StoreBuilder::makeDir(m_search, QStringLiteral("Ann/Outlook Express"));
        m_storeB = StoreBuilder::makeDir(m_search, QStringLiteral("Bob/Outlook Express"));
        StoreBuilder::writeFile(m_storeA, QStringLiteral("Inbox.dbx"), realFolder(3, 1));
        StoreBuilder::writeFile(m_storeA, QStringLiteral("Sent Items.dbx"), realFolder(2, 2));
        StoreBuilder::writeFile(m_storeB, QStringLiteral("Inbox.dbx"), realFolder(5, 3));
        m_out = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("out"));
        StartupFixture::prepareKnownMachine(m_search + u'/', QString::fromLatin1(kPassword));
    }
    void cleanup() { m_env.reset(); }

    void helpOfEachCommand_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("program") << QStringList { QStringLiteral("--help") }
                                 << QStringLiteral("Usage: nestkpr-cli COMMAND [OPTIONS]");
        for (const char* command : { "list", "save", "restore", "export", "verify" }) {
            const QString name = QString::fromLatin1(command);
            QTest::newRow(command) << QStringList { name, QStringLiteral("--help") }
                                   << QStringLiteral("Usage: nestkpr-cli ") + name;
        }
    }
    void helpOfEachCommand()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, firstLine);
        const CliRun run = runCli(args, QByteArray());
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out.section(u'\n', 0, 0).left(firstLine.size()), firstLine);
        QVERIFY(run.out.contains(QStringLiteral("3 incorrect password, 4 busy or locked")));
        QCOMPARE(run.err, QString());
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("err");
        QTest::newRow("nothing") << QStringList {} << QStringLiteral("No command was given.");
        QTest::newRow("unknown command") << QStringList { QStringLiteral("backup") }
                                         << QStringLiteral("backup is no command of nestkpr-cli.");
        QTest::newRow("password on the line") << QStringList { QStringLiteral("list"), QStringLiteral("--password"),
            QStringLiteral("x") } << QStringLiteral("--password is no option of list.");
        QTest::newRow("save without archive") << QStringList { QStringLiteral("save"), QStringLiteral("a.dbx") }
                                              << QStringLiteral("save takes a folder file and an archive.");
        QTest::newRow("save --all without --to") << QStringList { QStringLiteral("save"), QStringLiteral("--all") }
                                                 << QStringLiteral("save --all needs --to DIR.");
        QTest::newRow("two password sources") << QStringList { QStringLiteral("list"),
            QStringLiteral("--password-stdin"), QStringLiteral("--password-file"),
            QStringLiteral("f") } << QStringLiteral("Give either --password-stdin or --password-file, not both.");
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, err);
        const QStringList before = snapshot(m_env->root());
        const CliRun run = runCli(args);
        QCOMPARE(run.code, 2);
        QCOMPARE(run.err, QStringLiteral("nestkpr-cli: ") + err + QStringLiteral(" See nestkpr-cli --help.\n"));
        QCOMPARE(run.out, QString());
        QCOMPARE(snapshot(m_env->root()), before);
    }

    void listsEveryFolder()
    {
        const CliRun run = runCli(
            { QStringLiteral("list"), QStringLiteral("--search"), m_search, QStringLiteral("--password-stdin") });
        QCOMPARE(run.code, 0);
        const auto line = [](const QString& store, const char* folder, const QString& file, int messages) {
            return store + u'\t' + QString::fromLatin1(folder) + u'\t' + QString::number(QFileInfo(file).size()) + u'\t'
                + QString::number(messages) + u'\n';
        };
        QCOMPARE(run.out,
            line(m_storeA, "Inbox", m_storeA + QStringLiteral("/Inbox.dbx"), 3)
                + line(m_storeA, "Sent Items", m_storeA + QStringLiteral("/Sent Items.dbx"), 2)
                + line(m_storeB, "Inbox", m_storeB + QStringLiteral("/Inbox.dbx"), 5));

        // Without --search: the window's stored search path.
        const CliRun stored
            = runCli({ QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("--password-stdin") });
        QCOMPARE(stored.code, 0);
        const QJsonArray list = QJsonDocument::fromJson(stored.out.toUtf8()).array();
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.at(2).toObject().value(QStringLiteral("store")).toString(), m_storeB);
        QCOMPARE(list.at(2).toObject().value(QStringLiteral("folder")).toString(), QStringLiteral("Inbox"));
        QCOMPARE(list.at(2).toObject().value(QStringLiteral("messages")).toInt(), 5);
    }

    // A hidden file of ours that no journal names is told, and left alone.
    void tellsHiddenFilesNothingNames()
    {
        const QString hidden = TempNames::Make(m_storeA, TempNames::Purpose::Restored);
        StoreBuilder::writeFile(m_storeA, QFileInfo(hidden).fileName(), QByteArray(1234, 'x'));
        const QString stamp = QFileInfo(hidden).lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm"));
        const CliRun run = runCli(
            { QStringLiteral("list"), QStringLiteral("--search"), m_search, QStringLiteral("--password-stdin") });
        QCOMPARE(run.code, 0);
        QCOMPARE(run.err,
            QStringLiteral("nestkpr-cli: Files that the program hid while it worked were found, and nothing names "
                           "them:\n%1 (1234 bytes, %2)\nStart nestkpr to give them visible names beside them; nothing "
                           "is removed.\n")
                .arg(hidden, stamp));
        QVERIFY(QFileInfo::exists(hidden));
    }

    // A folder file whose name holds a byte that is no text: listed by its
    // shown name, with its own size, and saved under its own name.
    void folderWhoseNameIsNoText()
    {
        const QString store = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("odd/Outlook Express"));
        const QByteArray bytes = realFolder(2, 4);
        const QByteArray name = QFile::encodeName(store) + "/Caf\xe9.dbx";
        FILE* file = std::fopen(name.constData(), "wb");
        QVERIFY(file);
        QCOMPARE(std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file), size_t(bytes.size()));
        std::fclose(file);
        const QString search = m_env->scratch() + QStringLiteral("/odd");
        const CliRun run = runCli(
            { QStringLiteral("list"), QStringLiteral("--search"), search, QStringLiteral("--password-stdin") });
        QCOMPARE(run.code, 0);
        QCOMPARE(
            run.out, store + QStringLiteral("\tCaf\uFFFD\t") + QString::number(bytes.size()) + QStringLiteral("\t2\n"));
        const CliRun saved = runCli({ QStringLiteral("save"), QStringLiteral("--all"), QStringLiteral("--search"),
            search, QStringLiteral("--to"), m_out, QStringLiteral("--password-stdin"), QStringLiteral("--quiet") });
        QCOMPARE(saved.code, 0);
        const QByteArray archive = QFile::encodeName(m_out) + "/Outlook Express/Caf\xe9.SCX";
        QVERIFY(::access(archive.constData(), F_OK) == 0);
    }

    void savesReplacesOnlyWithYesAndVerifies()
    {
        const QString folder = m_storeA + QStringLiteral("/Inbox.dbx");
        const QString archive = in(QStringLiteral("Inbox.SCX"));
        const QStringList save { QStringLiteral("save"), folder, in(QStringLiteral("Inbox.zip")),
            QStringLiteral("--password-stdin") };
        const CliRun first = runCli(save);
        QCOMPARE(first.code, 0);
        const QRegularExpression report(
            QStringLiteral("^Inbox encrypted and saved\\. ([0-9,]+) bytes compressed -?[0-9]+% to ([0-9,]+)\\n$"));
        const QRegularExpressionMatch saved = report.match(first.out);
        QVERIFY2(saved.hasMatch(), qPrintable(first.out + first.err));
        QCOMPARE(saved.captured(1).remove(u',').toLongLong(), QFileInfo(folder).size());
        QCOMPARE(saved.captured(2).remove(u',').toLongLong(), QFileInfo(archive).size());

        // Again, without --yes: refused, the archive as it was.
        const QByteArray before = StoreBuilder::readAll(archive);
        StoreBuilder::writeFile(m_storeA, QStringLiteral("Inbox.dbx"), realFolder(4, 9));
        const CliRun refused = runCli(save);
        QCOMPARE(refused.code, 1);
        QCOMPARE(refused.err,
            QStringLiteral("nestkpr-cli: The Inbox archive already exists. It was left as it is. Give --yes to replace "
                           "it.\n"));
        QCOMPARE(StoreBuilder::readAll(archive), before);

        const CliRun replaced = runCli(save + QStringList { QStringLiteral("--yes") });
        QCOMPARE(replaced.code, 0);
        QCOMPARE(restored(archive), StoreBuilder::readAll(folder));
        QCOMPARE(hiddenFiles(m_out), QStringList());

        const CliRun verified = runCli({ QStringLiteral("verify"), archive, QStringLiteral("--password-stdin") });
        QCOMPARE(verified.code, 0);
        const QString whole
            = QStringLiteral("Inbox: Inbox.dbx read whole, %1 bytes, CRC %2, encrypted; a folder file of Outlook "
                             "Express.\n")
                  .arg(QFileInfo(folder).size())
                  .arg(ZlibCrc(StoreBuilder::readAll(folder)), 8, 16, QLatin1Char('0'));
        QCOMPARE(verified.out, whole);

        // A block map whose keys do not check out changes only the speed:
        // the entry is read again as one stream, and checks out whole.
        QVERIFY(TurnSealedKeyWrong(archive, kPassword));
        const CliRun again = runCli({ QStringLiteral("verify"), archive, QStringLiteral("--password-stdin") });
        QCOMPARE(again.code, 0);
        QCOMPARE(again.out, whole);
    }

    // The stored default in a Wine prefix: the stores of every layout are
    // listed and saved, and one identity found in two layouts gets two
    // sub-folders.
    void defaultSearchInAPrefixOfTwoLayouts()
    {
        const QString driveC = m_env->home() + QStringLiteral("/.wine/drive_c");
        QVERIFY(QDir().mkpath(driveC + QStringLiteral("/windows/system32")));
        QVERIFY(QDir().mkpath(m_env->home() + QStringLiteral("/.wine/dosdevices")));
        QVERIFY(QFile::link(QStringLiteral("../drive_c"), m_env->home() + QStringLiteral("/.wine/dosdevices/c:")));
        StoreBuilder::writeFile(
            m_env->home() + QStringLiteral("/.wine"), QStringLiteral("system.reg"), "WINE REGISTRY Version 2\n");
        const QString identity = QStringLiteral("/Identities/{1}/Microsoft/Outlook Express");
        const QString old = StoreBuilder::makeDir(driveC, QStringLiteral("windows/Application Data") + identity);
        const QString newer = StoreBuilder::makeDir(driveC, QStringLiteral("users/ann/AppData/Local") + identity);
        StoreBuilder::writeFile(old, QStringLiteral("Inbox.dbx"), realFolder(2, 5));
        StoreBuilder::writeFile(newer, QStringLiteral("Inbox.dbx"), realFolder(4, 6));
        StartupFixture::prepareKnownMachine(DefaultSearchPath, QString::fromLatin1(kPassword));

        const CliRun listed = runCli({ QStringLiteral("list"), QStringLiteral("--password-stdin") });
        QCOMPARE(listed.code, 0);
        const QStringList lines = listed.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).startsWith(newer + QStringLiteral("\tInbox\t")), qPrintable(listed.out));
        QVERIFY2(lines.at(1).startsWith(old + QStringLiteral("\tInbox\t")), qPrintable(listed.out));

        const CliRun saved = runCli({ QStringLiteral("save"), QStringLiteral("--all"), QStringLiteral("--to"), m_out,
            QStringLiteral("--password-stdin"), QStringLiteral("--quiet") });
        QCOMPARE(saved.code, 0);
        QCOMPARE(restored(in(QStringLiteral("windows/Application Data") + identity + QStringLiteral("/Inbox.SCX"))),
            StoreBuilder::readAll(old + QStringLiteral("/Inbox.dbx")));
        QCOMPARE(restored(in(QStringLiteral("users/ann/AppData/Local") + identity + QStringLiteral("/Inbox.SCX"))),
            StoreBuilder::readAll(newer + QStringLiteral("/Inbox.dbx")));
    }

    void saveAllKeepsStoresApart()
    {
        const CliRun run = runCli({ QStringLiteral("save"), QStringLiteral("--all"), QStringLiteral("--search"),
            m_search, QStringLiteral("--to"), m_out, QStringLiteral("--password-stdin"), QStringLiteral("--quiet") });
        QCOMPARE(run.code, 0);
        QCOMPARE(run.err, QString());
        const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(
            lines.at(0).startsWith(m_storeA + QStringLiteral(": Inbox encrypted and saved. ")), qPrintable(run.out));
        QVERIFY(lines.at(1).startsWith(m_storeA + QStringLiteral(": Sent Items encrypted and saved. ")));
        QVERIFY(lines.at(2).startsWith(m_storeB + QStringLiteral(": Inbox encrypted and saved. ")));
        // Two folders named Inbox, each in its store's own sub-folder.
        QCOMPARE(restored(in(QStringLiteral("Ann/Outlook Express/Inbox.SCX"))),
            StoreBuilder::readAll(m_storeA + QStringLiteral("/Inbox.dbx")));
        QCOMPARE(restored(in(QStringLiteral("Bob/Outlook Express/Inbox.SCX"))),
            StoreBuilder::readAll(m_storeB + QStringLiteral("/Inbox.dbx")));
        QCOMPARE(restored(in(QStringLiteral("Ann/Outlook Express/Sent Items.SCX"))),
            StoreBuilder::readAll(m_storeA + QStringLiteral("/Sent Items.dbx")));

        // Once more without --yes: every archive left as it was, each said.
        const QStringList before = snapshot(m_out);
        const CliRun again = runCli({ QStringLiteral("save"), QStringLiteral("--all"), QStringLiteral("--search"),
            m_search, QStringLiteral("--to"), m_out, QStringLiteral("--password-stdin"), QStringLiteral("--quiet") });
        QCOMPARE(again.code, 1);
        QCOMPARE(again.out, QString());
        QCOMPARE(again.err,
            QStringLiteral("nestkpr-cli: %1: The Inbox archive already exists. It was left as it is.\n"
                           "nestkpr-cli: %1: The Sent Items archive already exists. It was left as it is.\n"
                           "nestkpr-cli: %2: The Inbox archive already exists. It was left as it is.\n")
                .arg(m_storeA, m_storeB));
        QCOMPARE(snapshot(m_out), before);
    }

    void restoreTouchesNothingWithoutYes()
    {
        const QString folder = m_storeA + QStringLiteral("/Inbox.dbx");
        const QString archive = in(QStringLiteral("Inbox.SCX"));
        QCOMPARE(runCli({ QStringLiteral("save"), folder, archive, QStringLiteral("--password-stdin") }).code, 0);
        const QByteArray saved = StoreBuilder::readAll(folder);
        StoreBuilder::writeFile(m_storeA, QStringLiteral("Inbox.dbx"), realFolder(1, 7));
        const QStringList before = snapshot(m_env->scratch());

        const QStringList restore { QStringLiteral("restore"), archive, folder, QStringLiteral("--password-stdin") };
        const CliRun refused = runCli(restore);
        QCOMPARE(refused.code, 1);
        QCOMPARE(refused.err,
            QStringLiteral("nestkpr-cli: The Inbox Outlook Express folder already exists. Nothing was changed; give "
                           "--yes to replace it.\n"));
        QCOMPARE(snapshot(m_env->scratch()), before);

        const CliRun done = runCli(restore + QStringList { QStringLiteral("--yes") });
        QCOMPARE(done.code, 0);
        QCOMPARE(done.out, QStringLiteral("Inbox restored.\n"));
        QCOMPARE(StoreBuilder::readAll(folder), saved);
        QCOMPARE(hiddenFiles(m_storeA), QStringList());
    }

    // The mail program holds the folder file open: exit code 4, the folder
    // file as it was.
    void restoreWhileTheMailProgramHoldsTheFolder()
    {
        const QString folder = m_storeA + QStringLiteral("/Inbox.dbx");
        const QString archive = in(QStringLiteral("Inbox.SCX"));
        QCOMPARE(runCli({ QStringLiteral("save"), folder, archive, QStringLiteral("--password-stdin") }).code, 0);
        StoreBuilder::writeFile(m_storeA, QStringLiteral("Inbox.dbx"), realFolder(1, 8));
        const QStringList before = snapshot(m_env->scratch());
        RestoreFixture::HoldOpen holder(folder);
        QVERIFY(holder.waitReady());
        const CliRun run = runCli({ QStringLiteral("restore"), archive, folder, QStringLiteral("--yes"),
            QStringLiteral("--password-stdin") });
        QCOMPARE(run.code, 4);
        QCOMPARE(run.err, QStringLiteral("nestkpr-cli: The Inbox folder is locked. The folder was not restored.\n"));
        QCOMPARE(snapshot(m_env->scratch()), before);
        holder.release();
        QCOMPARE(runCli({ QStringLiteral("restore"), archive, folder, QStringLiteral("--yes"),
                            QStringLiteral("--password-stdin") })
                     .code,
            0);
    }

    void exportsFolderAndArchive()
    {
        const QString folder = m_storeB + QStringLiteral("/Inbox.dbx");
        const QString archive = in(QStringLiteral("Inbox.SCX"));
        QCOMPARE(runCli({ QStringLiteral("save"), folder, archive, QStringLiteral("--password-stdin") }).code, 0);
        const QString fromFolder = in(QStringLiteral("folder.mbox"));
        const QString fromArchive = in(QStringLiteral("archive.mbox"));
        const CliRun a = runCli({ QStringLiteral("export"), folder, fromFolder, QStringLiteral("--password-stdin") });
        QCOMPARE(a.code, 0);
        QCOMPARE(a.out, QStringLiteral("Inbox exported. 5 messages written to ") + fromFolder + u'\n');
        const CliRun b = runCli({ QStringLiteral("export"), archive, fromArchive, QStringLiteral("--password-stdin") });
        QCOMPARE(b.code, 0);
        QCOMPARE(b.out, QStringLiteral("Inbox exported. 5 messages written to ") + fromArchive + u'\n');
        QCOMPARE(StoreBuilder::readAll(fromArchive), StoreBuilder::readAll(fromFolder));

        const CliRun again
            = runCli({ QStringLiteral("export"), folder, fromFolder, QStringLiteral("--password-stdin") });
        QCOMPARE(again.code, 1);
        QCOMPARE(again.err,
            QStringLiteral("nestkpr-cli: The folder mailbox file already exists. Nothing was changed; give --yes to "
                           "replace it.\n"));
    }

    void wrongPasswordWritesNothing_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("list") << QStringList { QStringLiteral("list") };
        QTest::newRow("save") << QStringList { QStringLiteral("save"), QStringLiteral("@A/Inbox.dbx"),
            QStringLiteral("@O/Inbox.SCX") };
        QTest::newRow("save --all") << QStringList { QStringLiteral("save"), QStringLiteral("--all"),
            QStringLiteral("--to"), QStringLiteral("@O") };
        QTest::newRow("restore") << QStringList { QStringLiteral("restore"), QStringLiteral("@O/Old.SCX"),
            QStringLiteral("@A/New.dbx"), QStringLiteral("--yes") };
        QTest::newRow("export") << QStringList { QStringLiteral("export"), QStringLiteral("@A/Inbox.dbx"),
            QStringLiteral("@O/Inbox.mbox") };
        QTest::newRow("verify") << QStringList { QStringLiteral("verify"), QStringLiteral("@O/Old.SCX") };
    }
    void wrongPasswordWritesNothing()
    {
        QFETCH(QStringList, args);
        QCOMPARE(runCli({ QStringLiteral("save"), m_storeA + QStringLiteral("/Inbox.dbx"),
                            in(QStringLiteral("Old.SCX")), QStringLiteral("--password-stdin") })
                     .code,
            0);
        for (QString& arg : args)
            arg.replace(QStringLiteral("@A"), m_storeA).replace(QStringLiteral("@O"), m_out);
        const QStringList before = snapshot(m_env->root());
        const CliRun run = runCli(args + QStringList { QStringLiteral("--password-stdin") }, "hazel nut 7\n");
        QCOMPARE(run.code, 3);
        QCOMPARE(run.err, QStringLiteral("nestkpr-cli: Incorrect password.\n"));
        QCOMPARE(run.out, QString());
        QCOMPARE(snapshot(m_env->root()), before);
    }

    // On a terminal: asked for, read without echo, accepted.
    void passwordOnTheTerminal()
    {
        int master = -1;
        const QByteArray program = NK_CLI_PATH;
        const QByteArray search = QFile::encodeName(m_search);
        const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
        QVERIFY(child >= 0);
        if (child == 0) {
            ::execl(program.constData(), program.constData(), "list", "--search", search.constData(), nullptr);
            ::_exit(127);
        }
        // Everything the terminal shows, until the program has ended.
        QByteArray shown;
        const auto readSome = [&] {
            char buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0)
                shown.append(buffer, got);
            return got > 0;
        };
        while (!shown.contains("Password: ") && readSome()) { }
        QVERIFY2(shown.endsWith("Password: "), shown.constData());
        QCOMPARE(::write(master, kPassword.constData(), size_t(kPassword.size())), ssize_t(kPassword.size()));
        QCOMPARE(::write(master, "\n", 1), ssize_t(1));
        while (readSome()) { }
        ::close(master);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY2(!shown.contains(kPassword), shown.constData());
        QVERIFY(shown.contains(QFile::encodeName(m_storeB) + "\tInbox\t"));
    }

    void passwordFileOnlyTheOwners()
    {
        const QString file = m_env->scratch() + QStringLiteral("/password");
        StoreBuilder::writeFile(m_env->scratch(), QStringLiteral("password"), kPassword + '\n');
        ::chmod(QFile::encodeName(file).constData(), 0644);
        const QStringList list { QStringLiteral("list"), QStringLiteral("--password-file"), file };
        const CliRun open = runCli(list, QByteArray());
        QCOMPARE(open.code, 1);
        QCOMPARE(open.err,
            QStringLiteral("nestkpr-cli: ") + file
                + QStringLiteral(" may be read or written by others; only its owner may (chmod 600).\n"));
        ::chmod(QFile::encodeName(file).constData(), 0600);
        const CliRun owned = runCli(list, QByteArray());
        QCOMPARE(owned.code, 0);
        QCOMPARE(owned.out.count(u'\n'), 3);
    }

    void pipeGivenAsPath_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("err");
        QTest::newRow("save from a pipe") << QStringList { QStringLiteral("save"), QStringLiteral("@P.dbx"),
            QStringLiteral("@O/a.SCX") } << QStringLiteral("a was not saved. @P.dbx is not a file.");
        QTest::newRow("export from a pipe") << QStringList { QStringLiteral("export"), QStringLiteral("@P.dbx"),
            QStringLiteral("@O/a.mbox") } << QStringLiteral("pipe was not exported. @P.dbx is not a file.");
        QTest::newRow("export into a pipe")
            << QStringList { QStringLiteral("export"), QStringLiteral("@A/Inbox.dbx"), QStringLiteral("@P.mbox") }
            << QStringLiteral("Inbox was not exported. @P.mbox is a pipe or a device, not a mailbox file.");
        QTest::newRow("restore from a pipe") << QStringList { QStringLiteral("restore"), QStringLiteral("@P.SCX"),
            QStringLiteral("@A/New.dbx") } << QStringLiteral("The archive @P.SCX is not a regular file.");
        QTest::newRow("restore over a pipe") << QStringList {
            QStringLiteral("restore"), QStringLiteral("@O/Old.SCX"), QStringLiteral("@P.dbx"), QStringLiteral("--yes")
        } << QStringLiteral("pipe was not restored. @P.dbx is a pipe or a device, not a folder file.");
        QTest::newRow("verify a pipe") << QStringList { QStringLiteral("verify"), QStringLiteral("@P.SCX") }
                                       << QStringLiteral("The archive @P.SCX is not a regular file.");
        QTest::newRow("password from a pipe")
            << QStringList { QStringLiteral("list"), QStringLiteral("--password-file"), QStringLiteral("@P.mbox") }
            << QStringLiteral("@P.mbox is not a file.");
    }
    void pipeGivenAsPath()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, err);
        QCOMPARE(runCli({ QStringLiteral("save"), m_storeA + QStringLiteral("/Inbox.dbx"),
                            in(QStringLiteral("Old.SCX")), QStringLiteral("--password-stdin") })
                     .code,
            0);
        const QString pipe = m_env->scratch() + QStringLiteral("/pipe");
        for (const char* ext : { ".dbx", ".SCX", ".mbox" })
            makeFifo(pipe + QString::fromLatin1(ext));
        for (QString* text : { &err })
            text->replace(QStringLiteral("@P"), pipe);
        for (QString& arg : args)
            arg.replace(QStringLiteral("@A"), m_storeA)
                .replace(QStringLiteral("@O"), m_out)
                .replace(QStringLiteral("@P"), pipe);
        if (!args.contains(QStringLiteral("--password-file")))
            args << QStringLiteral("--password-stdin");
        const QStringList before = snapshot(m_env->scratch());
        const CliRun run = runCli(args);
        QCOMPARE(run.code, 1);
        QCOMPARE(run.err.trimmed(), QStringLiteral("nestkpr-cli: ") + err);
        QCOMPARE(snapshot(m_env->scratch()), before);
    }

    // Another copy of the program (here: this test) holds a file the command
    // would read or replace: told at once, exit code 4, nothing touched.
    void busyWhileAnotherCopyHoldsAFile_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("named"); // as the command named it
        QTest::newRow("save, folder file")
            << QStringList { QStringLiteral("save"), QStringLiteral("@A/Inbox.dbx"), QStringLiteral("@O/New.SCX") }
            << QStringLiteral("@A/Inbox.dbx") << QStringLiteral("Inbox.dbx");
        QTest::newRow("save, archive") << QStringList { QStringLiteral("save"), QStringLiteral("@A/Inbox.dbx"),
            QStringLiteral("@O/Old.SCX"), QStringLiteral("--yes") }
                                       << QStringLiteral("@O/Old.SCX") << QStringLiteral("Old.SCX");
        QTest::newRow("save --all") << QStringList { QStringLiteral("save"), QStringLiteral("--all"),
            QStringLiteral("--to"), QStringLiteral("@O") }
                                    << QStringLiteral("@O/Bob/Outlook Express/Inbox.SCX")
                                    << QStringLiteral("Inbox.SCX");
        QTest::newRow("restore, folder file in other letter case")
            << QStringList { QStringLiteral("restore"), QStringLiteral("@O/Old.SCX"), QStringLiteral("@A/Inbox.dbx"),
                   QStringLiteral("--yes") }
            << QStringLiteral("@A/INBOX.DBX") << QStringLiteral("Inbox.dbx");
        QTest::newRow("export, mailbox") << QStringList { QStringLiteral("export"), QStringLiteral("@O/Old.SCX"),
            QStringLiteral("@O/Old.mbox") }
                                         << QStringLiteral("@O/Old.mbox") << QStringLiteral("Old.mbox");
        QTest::newRow("verify") << QStringList { QStringLiteral("verify"), QStringLiteral("@O/Old.SCX") }
                                << QStringLiteral("@O/Old.SCX") << QStringLiteral("Old.SCX");
    }
    void busyWhileAnotherCopyHoldsAFile()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, held);
        QFETCH(QString, named);
        QCOMPARE(runCli({ QStringLiteral("save"), m_storeA + QStringLiteral("/Inbox.dbx"),
                            in(QStringLiteral("Old.SCX")), QStringLiteral("--password-stdin") })
                     .code,
            0);
        for (QString* text : { &held })
            text->replace(QStringLiteral("@A"), m_storeA).replace(QStringLiteral("@O"), m_out);
        for (QString& arg : args)
            arg.replace(QStringLiteral("@A"), m_storeA).replace(QStringLiteral("@O"), m_out);
        QDir().mkpath(QFileInfo(held).path());
        Result<TargetLock> lock = TargetLock::Take(held);
        QVERIFY2(lock, qPrintable(lock.reason()));
        const QStringList before = snapshot(m_env->scratch());
        const CliRun run = runCli(args + QStringList { QStringLiteral("--password-stdin") });
        QCOMPARE(run.code, 4);
        QCOMPARE(run.err,
            QStringLiteral("nestkpr-cli: ") + named
                + QStringLiteral(" is being saved, restored or exported by another copy of the program. Nothing was "
                                 "changed.\n"));
        QCOMPARE(snapshot(m_env->scratch()), before);
        // Once it is let go, the same command goes through.
        lock->Release();
        QCOMPARE(runCli(args + QStringList { QStringLiteral("--password-stdin") }).code, 0);
    }

    // Killed while saving the third of five folders, old archives being
    // replaced: each archive is the old one or the new one whole, and the
    // next start leaves no hidden file.
    void killedInTheMiddleOfSaveAll()
    {
        const QString store = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("big/Outlook Express"));
        const QString search = m_env->scratch() + QStringLiteral("/big");
        const QString to = in(QStringLiteral("all"));
        const QStringList names { QStringLiteral("F1"), QStringLiteral("F2"), QStringLiteral("F3"),
            QStringLiteral("F4"), QStringLiteral("F5") };
        for (int i = 0; i < names.size(); ++i)
            StoreBuilder::writeFile(store, names.at(i) + QStringLiteral(".dbx"), StoreBuilder::folderBytes(3 << 20, i));
        const QStringList saveAll { QStringLiteral("save"), QStringLiteral("--all"), QStringLiteral("--search"), search,
            QStringLiteral("--to"), to, QStringLiteral("--yes"), QStringLiteral("--password-stdin") };
        QCOMPARE(runCli(saveAll).code, 0);
        const QString archives = to + QStringLiteral("/Outlook Express/");
        QMap<QString, QByteArray> old;
        for (const QString& name : names) {
            old[name] = StoreBuilder::readAll(archives + name + QStringLiteral(".SCX"));
            StoreBuilder::writeFile(
                store, name + QStringLiteral(".dbx"), StoreBuilder::folderBytes(3 << 20, 50 + names.indexOf(name)));
        }

        QProcess process;
        process.setReadChannel(QProcess::StandardError);
        process.start(QStringLiteral(NK_CLI_PATH), saveAll);
        QVERIFY(process.waitForStarted(kGuardMs));
        process.write(kPassword + '\n');
        process.closeWriteChannel();
        const QByteArray marker = "Saving " + QFile::encodeName(store) + "/F3.dbx";
        QByteArray seen;
        while (!seen.contains(marker) && process.state() == QProcess::Running) {
            process.waitForReadyRead(kGuardMs);
            seen += process.readAllStandardError();
        }
        QVERIFY2(seen.contains(marker), seen.constData());
        process.kill();
        QVERIFY(process.waitForFinished(kGuardMs));

        // The next start repairs what the kill left.
        const CliRun next = runCli({ QStringLiteral("list"), QStringLiteral("--password-stdin") });
        QCOMPARE(next.code, 0);
        QCOMPARE(hiddenFiles(to), QStringList());
        QCOMPARE(hiddenFiles(store), QStringList());
        int replaced = 0;
        for (const QString& name : names) {
            const QString archive = archives + name + QStringLiteral(".SCX");
            const QByteArray now = StoreBuilder::readAll(archive);
            QVERIFY2(!now.isEmpty(), qPrintable(archive));
            if (now == old.value(name))
                continue;
            ++replaced;
            QCOMPARE(restored(archive), StoreBuilder::readAll(store + u'/' + name + QStringLiteral(".dbx")));
        }
        // The first two were complete before the third began.
        QVERIFY(replaced >= 2);
        QVERIFY(StoreBuilder::readAll(archives + QStringLiteral("F5.SCX")) == old.value(QStringLiteral("F5")));
    }

    // The example timer and service are valid units; root runs the check too.
    void exampleUnitsVerify()
    {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
        if (tool.isEmpty())
            QSKIP("systemd-analyze is not installed");
        const QString units = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("units"));
        // The service names the program by its name, found on the PATH of the
        // user's manager; here the built one stands in for it.
        QByteArray service = StoreBuilder::readAll(QStringLiteral(NK_CLI_EXAMPLES "/nestkpr-backup.service"));
        QVERIFY(service.contains("ExecStart=nestkpr-cli "));
        service.replace("ExecStart=nestkpr-cli ", "ExecStart=" NK_CLI_PATH " ");
        StoreBuilder::writeFile(units, QStringLiteral("nestkpr-backup.service"), service);
        StoreBuilder::writeFile(units, QStringLiteral("nestkpr-backup.timer"),
            StoreBuilder::readAll(QStringLiteral(NK_CLI_EXAMPLES "/nestkpr-backup.timer")));
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(tool,
            { QStringLiteral("verify"), QStringLiteral("--man=no"), units + QStringLiteral("/nestkpr-backup.timer"),
                units + QStringLiteral("/nestkpr-backup.service") });
        QVERIFY(process.waitForFinished(kGuardMs));
        const QString said = QString::fromUtf8(process.readAll());
        QVERIFY2(process.exitCode() == 0, qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("nestkpr-backup")), qPrintable(said));
    }
};

NK_CORE_TEST_MAIN(TestCli)
#include "tst_cli.moc"
