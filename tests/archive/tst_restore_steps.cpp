// The restore steps without a window: the folder file is set aside, never
// deleted, until its replacement is in place and checked, and it is back
// under its name, byte for byte, after every failure.
#include "app/Errors.h"
#include "app/Paths.h"
#include "archive/Journal.h"
#include "archive/RestoreSteps.h"
#include "archive/TempNames.h"
#include "archive/ZipMaster.h"
#include "support/GuiTestMain.h"
#include "support/StoreBuilder.h"
#include "tst_restore_support.h"

#include <sys/stat.h>

#include <memory>
#include <stdexcept>

using namespace RestoreFixture;
using RestoreSteps::FolderRestore;
using RestoreSteps::Outcome;

namespace {
// Owner, group and other: the mode bits, without Qt's bits for the caller.
constexpr int kModeBits = 0x7077;
} // namespace

class TestRestoreSteps : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    QByteArray m_savedTmpDir;
    QString m_tmp; // the system's temporary folder, for this test
    QString m_store;
    QString m_src;
    QByteArray m_old; // the folder file before the restore
    QByteArray m_new; // what the archive holds
    std::unique_ptr<TZipMaster> m_engine;

    QString archiveOf(const QString& tool, const QByteArray& content, const QByteArray& password,
        const QString& entryName = QStringLiteral("Inbox.DBX"))
    {
        const QString file = StoreBuilder::writeFile(m_src, entryName, content);
        const QString archive = m_env->scratch() + QStringLiteral("/Inbox.SCX");
        QFile::remove(archive);
        const QStringList options = tool == u"7z AES" ? QStringList { QStringLiteral("-mem=AES256") } : QStringList();
        const bool made = tool == u"zip" ? makeWithZip(archive, { file }, password)
                                         : makeWith7z(archive, { file }, QString::fromLatin1(password), options);
        return made ? archive : QString();
    }

    // The store holds the old folder file, under its name, and nothing else.
    void verifyOldFileUntouched(const QString& name = QStringLiteral("Inbox.DBX"))
    {
        QCOMPARE(listing(m_store), QStringList { name });
        QVERIFY(StoreBuilder::readAll(m_store + u'/' + name) == m_old);
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_savedTmpDir = qgetenv("TMPDIR");
        m_tmp = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("tmp"));
        qputenv("TMPDIR", QFile::encodeName(m_tmp));
        m_store
            = StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), { QStringLiteral("Inbox.DBX") }, 20000);
        m_src = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("src"));
        m_old = StoreBuilder::readAll(m_store + QStringLiteral("/Inbox.DBX"));
        m_new = StoreBuilder::folderBytes(150000, 9);
        m_engine = std::make_unique<TZipMaster>();
    }

    void cleanup()
    {
        m_engine.reset();
        qputenv("TMPDIR", m_savedTmpDir);
        m_env.reset();
    }

    void restores_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("onDisk"); // the folder file's name on disk, "" when there is none
        QTest::newRow("zip, replacing") << "zip"
                                        << "Inbox.DBX";
        QTest::newRow("7z, replacing") << "7z"
                                       << "Inbox.DBX";
        QTest::newRow("7z AES-256, replacing") << "7z AES"
                                               << "Inbox.DBX";
        QTest::newRow("zip, other letter case on disk") << "zip"
                                                        << "inbox.dbx";
        QTest::newRow("zip, new folder file") << "zip"
                                              << "";
    }

    void restores()
    {
        QFETCH(QString, tool);
        QFETCH(QString, onDisk);
        QFile::remove(m_store + QStringLiteral("/Inbox.DBX"));
        if (!onDisk.isEmpty())
            StoreBuilder::writeFile(m_store, onDisk, m_old);
        if (!onDisk.isEmpty())
            QFile::setPermissions(m_store + u'/' + onDisk, QFile::ReadOwner | QFile::WriteOwner);
        const QString archive = archiveOf(tool, m_new, "Secret7");
        QVERIFY(!archive.isEmpty());

        // Look at the extraction folder while the engine writes into it.
        QString extractDir;
        QFile::Permissions extractPermissions;
        connect(m_engine.get(), &TZipMaster::OnProgress, this, [&](int type, const QString&, qint64) {
            if (type == 0) {
                extractDir = m_engine->ExtrBaseDir;
                extractPermissions = QFileInfo(extractDir).permissions();
            }
        });

        FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Inbox")));
        QCOMPARE(restore.FolderFileExists(), !onDisk.isEmpty());
        if (restore.FolderFileExists()) {
            QVERIFY(restore.SetAside());
            // Out of its path, but not gone.
            QVERIFY(!QFileInfo::exists(m_store + u'/' + onDisk));
            QVERIFY(StoreBuilder::readAll(restore.AsidePath()) == m_old);
        }
        restore.OpenArchive(archive);
        const Outcome outcome = restore.Run(QStringLiteral("Secret7"));
        QCOMPARE(outcome.kind, Outcome::Restored);

        const QString name = onDisk.isEmpty() ? QStringLiteral("Inbox.DBX") : onDisk;
        QCOMPARE(listing(m_store), QStringList { name });
        QVERIFY(StoreBuilder::readAll(m_store + u'/' + name) == m_new);
        if (!onDisk.isEmpty()) // the old file's permissions go with the new one
            QCOMPARE(QFile::permissions(m_store + u'/' + name) & kModeBits,
                QFile::Permissions(QFile::ReadOwner | QFile::WriteOwner));

        // A private folder inside the temporary folder, gone afterwards.
        QVERIFY(!extractDir.isEmpty());
        QCOMPARE(QDir::cleanPath(Paths::ExtractFileDir(extractDir)), QDir::cleanPath(m_tmp));
        QCOMPARE(
            extractPermissions & kModeBits, QFile::Permissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(listing(m_tmp), QStringList());
    }

    // Every way the restore can fail after the folder file was set aside
    // leaves it back under its name with every byte as it was.
    void failuresPutTheFolderFileBack_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("expected"); // "wrong password", "not restored", "error box", "thrown"
        QTest::newRow("wrong password") << "wrong password"
                                        << "wrong password";
        QTest::newRow("no password") << "no password"
                                     << "wrong password";
        QTest::newRow("truncated archive") << "truncated"
                                           << "error box";
        QTest::newRow("missing archive") << "missing"
                                         << "error box";
        QTest::newRow("empty archive file") << "empty file"
                                            << "error box";
        QTest::newRow("archive without entries") << "no entries"
                                                 << "error box";
        QTest::newRow("damaged data") << "damaged"
                                      << "not restored";
        QTest::newRow("first entry a link") << "link"
                                            << "not restored";
        QTest::newRow("first entry without a name") << "nameless"
                                                    << "not restored";
        QTest::newRow("too little temporary space") << "space"
                                                    << "not restored";
        QTest::newRow("error during extraction") << "throw"
                                                 << "thrown";
    }

    void failuresPutTheFolderFileBack()
    {
        QFETCH(QString, failure);
        QFETCH(QString, expected);
        QString archive = archiveOf(QStringLiteral("zip"), m_new, "Secret7");
        QVERIFY(!archive.isEmpty());
        QString password = QStringLiteral("Secret7");
        if (failure == u"wrong password")
            password = QStringLiteral("secret7");
        else if (failure == u"no password")
            password.clear();
        else if (failure == u"truncated") {
            QByteArray bytes = StoreBuilder::readAll(archive);
            bytes.chop(bytes.size() / 2);
            StoreBuilder::writeFile(m_env->scratch(), QStringLiteral("Inbox.SCX"), bytes);
        } else if (failure == u"missing")
            QFile::remove(archive);
        else if (failure == u"empty file")
            StoreBuilder::writeFile(m_env->scratch(), QStringLiteral("Inbox.SCX"), QByteArray());
        else if (failure == u"no entries")
            QVERIFY(HandZip().write(archive));
        else if (failure == u"damaged") {
            QVERIFY(makeWithZip(archive, { m_src + QStringLiteral("/Inbox.DBX") }, QByteArray(), QStringLiteral("-0")));
            QByteArray bytes = StoreBuilder::readAll(archive);
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
            StoreBuilder::writeFile(m_env->scratch(), QStringLiteral("Inbox.SCX"), bytes);
        } else if (failure == u"link" || failure == u"nameless" || failure == u"space") {
            HandZip zip;
            if (failure == u"link")
                zip.add("Inbox.DBX", "/etc/passwd", 0120777);
            else if (failure == u"nameless")
                zip.add("Mail/..", m_new);
            else
                zip.addClaimingSize("Inbox.DBX", m_new, quint64(1) << 56);
            zip.add("Other.DBX", m_new); // later entries never stand in for the first
            QVERIFY(zip.write(archive));
            password.clear();
        } else if (failure == u"throw") {
            connect(m_engine.get(), &TZipMaster::OnProgress, this, [](int type, const QString&, qint64) {
                if (type == 1)
                    throw std::runtime_error("out of memory");
            });
        }

        FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Inbox")));
        QVERIFY(restore.SetAside());
        QCOMPARE(listing(m_store).size(), 1);
        QVERIFY(TempNames::IsOurs(listing(m_store).constFirst()));

        if (expected == u"error box") {
            bool raised = false;
            try {
                restore.OpenArchive(archive);
            } catch (const EError& e) {
                raised = true;
                QVERIFY2(e.message().contains(QDir::toNativeSeparators(archive)), qPrintable(e.message()));
            }
            QVERIFY(raised);
        } else {
            restore.OpenArchive(archive);
            if (expected == u"thrown") {
                QVERIFY_THROWS_EXCEPTION(std::runtime_error, restore.Run(password));
            } else {
                const Outcome outcome = restore.Run(password);
                QCOMPARE(outcome.kind, expected == u"wrong password" ? Outcome::WrongPassword : Outcome::NotRestored);
                if (expected == u"not restored")
                    QVERIFY(!outcome.reason.isEmpty());
                if (failure == u"space")
                    QVERIFY2(outcome.reason.contains(QDir::toNativeSeparators(m_tmp)), qPrintable(outcome.reason));
            }
        }
        QVERIFY(!restore.IsSetAside());
        verifyOldFileUntouched();
        QCOMPARE(listing(m_tmp), QStringList());
    }

    // A restore abandoned at any point (the object dropped without Run)
    // gives the folder file its name back.
    void abandonedRestorePutsBack()
    {
        {
            FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Inbox")));
            QVERIFY(restore.SetAside());
            QVERIFY(!QFileInfo::exists(m_store + QStringLiteral("/Inbox.DBX")));
        }
        verifyOldFileUntouched();
    }

    // Another process holds the folder file open: it is locked, and stays
    // where it is, until that process lets it go.
    void folderFileHeldOpen()
    {
        HoldOpen holder(m_store + QStringLiteral("/Inbox.DBX"));
        QVERIFY(holder.waitReady());
        FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Inbox")));
        QVERIFY(!restore.SetAside());
        QVERIFY(!restore.SetAside());
        verifyOldFileUntouched();
        holder.release();
        QVERIFY(restore.SetAside());
    }

    // Our own open handle does not count as a lock.
    void openedByThisProcessOnly()
    {
        QFile mine(m_store + QStringLiteral("/Inbox.DBX"));
        QVERIFY(mine.open(QIODevice::ReadOnly));
        FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Inbox")));
        QVERIFY(restore.SetAside());
    }

    // All entries are extracted; only the first one becomes the folder file,
    // under the folder's name.
    void onlyTheFirstEntryIsCopied()
    {
        const QByteArray second = StoreBuilder::folderBytes(5000, 77);
        const QString archive = m_env->scratch() + QStringLiteral("/Two.SCX");
        QVERIFY(makeWithZip(archive,
            { StoreBuilder::writeFile(m_src, QStringLiteral("Inbox.DBX"), m_new),
                StoreBuilder::writeFile(m_src, QStringLiteral("Deleted Items.DBX"), second) },
            "pw"));
        FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Old Inbox")));
        QVERIFY(!restore.FolderFileExists());
        restore.OpenArchive(archive);
        QCOMPARE(restore.Run(QStringLiteral("pw")).kind, Outcome::Restored);
        QCOMPARE(listing(m_store), (QStringList { QStringLiteral("Inbox.DBX"), QStringLiteral("Old Inbox.DBX") }));
        QVERIFY(StoreBuilder::readAll(m_store + QStringLiteral("/Old Inbox.DBX")) == m_new);
        QVERIFY(StoreBuilder::readAll(m_store + QStringLiteral("/Inbox.DBX")) == m_old);
    }

    // A copy of the same name in the temporary folder, from an earlier run or
    // planted by someone else, is neither used nor touched.
    void strayCopyInTheTemporaryFolder()
    {
        StoreBuilder::writeFile(m_tmp, QStringLiteral("Inbox.DBX"), "stale copy");
        const QString archive = archiveOf(QStringLiteral("zip"), m_new, "pw");
        FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Inbox")));
        QVERIFY(restore.SetAside());
        restore.OpenArchive(archive);
        QCOMPARE(restore.Run(QStringLiteral("pw")).kind, Outcome::Restored);
        QVERIFY(StoreBuilder::readAll(m_store + QStringLiteral("/Inbox.DBX")) == m_new);
        QCOMPARE(StoreBuilder::readAll(m_tmp + QStringLiteral("/Inbox.DBX")), QByteArray("stale copy"));
        QCOMPARE(listing(m_tmp), QStringList { QStringLiteral("Inbox.DBX") });
    }

    // An archive that is no regular file: refused, without being opened (a
    // pipe would never answer, a device never end), before the folder file
    // is touched; and after it, with the folder file back.
    void archiveNotARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("setAsideFirst");
        for (const bool first : { false, true }) {
            const char* when = first ? "after the set-aside" : "before the set-aside";
            QTest::addRow("pipe, %s", when) << "pipe"
                                            << "The archive %1 is not a regular file" << first;
            QTest::addRow("device, %s", when) << "device"
                                              << "The archive %1 is not a regular file" << first;
            QTest::addRow("folder, %s", when) << "folder"
                                              << "The archive %1 is a folder, not a file" << first;
            QTest::addRow("missing, %s", when) << "missing"
                                               << "The archive %1 does not exist" << first;
        }
    }

    void archiveNotARegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(bool, setAsideFirst);
        const QString archive = m_env->scratch() + QStringLiteral("/Inbox.SCX");
        if (kind == u"pipe")
            QCOMPARE(::mkfifo(QFile::encodeName(archive).constData(), 0600), 0);
        else if (kind == u"device")
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), archive));
        else if (kind == u"folder")
            QVERIFY(QDir().mkdir(archive));
        FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Inbox")));
        QString raised;
        try {
            if (setAsideFirst) {
                QVERIFY(restore.SetAside());
                restore.OpenArchive(archive);
            } else {
                FolderRestore::CheckArchive(archive);
            }
        } catch (const EError& e) {
            raised = e.message();
        }
        QCOMPARE(raised, text.arg(QDir::toNativeSeparators(archive)));
        QVERIFY(!restore.IsSetAside());
        verifyOldFileUntouched();
        QCOMPARE(listing(m_tmp), QStringList());
    }

    // No journal can be written: nothing is set aside, extracted or written.
    void journalCannotBeWritten_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("over an existing folder file") << true;
        QTest::newRow("into a new folder file") << false;
    }

    void journalCannotBeWritten()
    {
        QFETCH(bool, existing);
        const QString archive = archiveOf(QStringLiteral("zip"), m_new, "pw");
        QDir(Journal::Folder()).removeRecursively();
        QVERIFY(QDir().mkpath(QFileInfo(Journal::Folder()).path()));
        StoreBuilder::writeFile(QFileInfo(Journal::Folder()).path(), QStringLiteral("journal"), "not a folder");
        const QString problem = QStringLiteral("The folder for the program's journal, %1, cannot be made. Nothing was "
                                               "changed.")
                                    .arg(QDir::toNativeSeparators(Journal::Folder()));
        FolderRestore restore(*m_engine,
            Paths::FolderFilePath(m_store, existing ? QStringLiteral("Inbox") : QStringLiteral("Old Inbox")));
        QCOMPARE(restore.JournalProblem(), problem);
        if (existing) {
            QString refusal;
            QVERIFY(!restore.SetAside(&refusal));
            QCOMPARE(refusal, problem);
        }
        restore.OpenArchive(archive);
        const Outcome outcome = restore.Run(QStringLiteral("pw"));
        QCOMPARE(outcome.kind, Outcome::NotRestored);
        QCOMPARE(outcome.reason, problem);
        verifyOldFileUntouched();
        QCOMPARE(listing(m_tmp), QStringList());
        QFile::remove(Journal::Folder());
    }

    void folderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("usable");
        QTest::newRow("plain") << "Old Inbox" << true;
        QTest::newRow("blank inside and around") << " Old  Inbox " << true;
        QTest::newRow("accented") << QStringLiteral("Entw\u00FCrfe") << true;
        QTest::newRow("dots inside") << "May.2001" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blanks only") << "   " << false;
        QTest::newRow("tab only") << "\t" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "Mail/Inbox" << false;
        QTest::newRow("backslash") << "Mail\\Inbox" << false;
        QTest::newRow("climbing") << "../Inbox" << false;
        QTest::newRow("colon") << "C:Inbox" << false;
        QTest::newRow("question mark") << "Inbox?" << false;
        QTest::newRow("star") << "In*" << false;
        QTest::newRow("quote") << "\"Inbox\"" << false;
        QTest::newRow("angle") << "<Inbox>" << false;
        QTest::newRow("bar") << "In|box" << false;
        QTest::newRow("control character") << "In\x01"
                                              "box"
                                           << false;
    }

    void folderNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, usable);
        const QString problem = RestoreSteps::FolderNameProblem(name);
        QCOMPARE(problem.isEmpty(), usable);
        if (!usable)
            QVERIFY2(problem.endsWith(QStringLiteral(" The folder was not restored.")), qPrintable(problem));
    }
};

NK_TEST_MAIN(TestRestoreSteps)
#include "tst_restore_steps.moc"
