// The restore steps without a window: the folder file is set aside, never
// deleted, until its replacement is in place and checked, and it is back
// under its name, byte for byte, after every failure.
#include "base/Errors.h"
#include "core/archive/ZipMaster.h"
#include "core/jobs/RestoreSteps.h"
#include "core/journal/Journal.h"
#include "core/journal/TempNames.h"
#include "core/settings/Paths.h"
#include "support/CoreTestMain.h"
#include "support/OrdinaryUser.h"
#include "support/StoreBuilder.h"
#include "support/tst_restore_support.h"

#include <QLocale>

#include <sys/stat.h>

#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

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

    // An archive of `content` as Inbox.DBX, made by `maker` with the tools
    // themselves, in the ways users make them: with a folder's entry before
    // the file (an archived folder), WinZip AES of both kinds, behind a stub.
    QString archiveByMaker(const QString& maker, const QByteArray& content)
    {
        const QString folder = StoreBuilder::makeDir(m_src, QStringLiteral("Mail"));
        StoreBuilder::writeFile(folder, QStringLiteral("Inbox.DBX"), content);
        const QString archive = m_env->scratch() + QStringLiteral("/Inbox.SCX");
        QFile::remove(archive);
        const QString plain = m_env->scratch() + QStringLiteral("/plain.zip");
        QFile::remove(plain);
        const QString file = folder + QStringLiteral("/Inbox.DBX");
        bool made = false;
        if (maker == u"zip -r -P, a folder")
            made = run(QStringLiteral("zip"),
                { QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-P"), QStringLiteral("Secret7"), archive,
                    QStringLiteral("Mail") },
                m_src);
        else if (maker == u"python zipfile, a folder")
            made = run(QStringLiteral("python3"),
                { QStringLiteral("-c"),
                    QStringLiteral("import sys, zipfile\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                   "    z.write('Mail')\n"
                                   "    z.write('Mail/Inbox.DBX')\n"),
                    archive },
                m_src);
        else if (maker.startsWith(u"python zipfile")) {
            // Stored, deflated, with data descriptors (written to a pipe, so
            // that the sizes follow the data), with ZIP64 fields, or with
            // 70,001 entries (a ZIP64 end record).
            const QString script
                = QStringLiteral("import sys, zipfile\n"
                                 "mode = sys.argv[1]\n"
                                 "out = sys.stdout.buffer if 'pipe' in mode else open(sys.argv[2], 'wb')\n"
                                 "method = zipfile.ZIP_STORED if 'stored' in mode else zipfile.ZIP_DEFLATED\n"
                                 "with zipfile.ZipFile(out, 'w', method) as z:\n"
                                 "    data = open('Mail/Inbox.DBX', 'rb').read()\n"
                                 "    with z.open('Inbox.DBX', 'w', force_zip64='zip64' in mode) as f:\n"
                                 "        f.write(data)\n"
                                 "    if 'many' in mode:\n"
                                 "        for i in range(70000):\n"
                                 "            z.writestr('more/%d.txt' % i, str(i))\n");
            QString mode = maker.contains(u"stored") ? QStringLiteral("stored") : QStringLiteral("deflated");
            if (maker.contains(u"descriptors"))
                mode += QStringLiteral(",pipe");
            if (maker.contains(u"ZIP64"))
                mode += QStringLiteral(",zip64");
            if (maker.contains(u"70,001"))
                mode += QStringLiteral(",many");
            const QString target = maker.contains(u"stub") ? plain : archive;
            made = run(QStringLiteral("sh"),
                { QStringLiteral("-c"), QStringLiteral("python3 -c \"$0\" \"$1\" \"$2\" > \"${3:-/dev/null}\""), script,
                    mode, target, mode.contains(u"pipe") ? target : QString() },
                m_src);
            if (made && maker.contains(u"stub")) {
                const QByteArray stub = QByteArray("MZ") + QByteArray(9000, 'S');
                made = StoreBuilder::writeFile(
                           m_env->scratch(), QStringLiteral("Inbox.SCX"), stub + StoreBuilder::readAll(plain))
                    == archive;
            }
        } else if (maker == u"bsdtar")
            made = run(QStringLiteral("bsdtar"),
                { QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-cf"), archive,
                    QStringLiteral("-C"), folder, QStringLiteral("Inbox.DBX") });
        else if (maker == u"bsdtar, a folder")
            made = run(QStringLiteral("bsdtar"),
                { QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-cf"), archive,
                    QStringLiteral("Mail") },
                m_src);
        else if (maker == u"7z AES-256 stored")
            made = makeWith7z(archive, { file }, QStringLiteral("Secret7"),
                { QStringLiteral("-mem=AES256"), QStringLiteral("-mx0") });
        else if (maker == u"7z AES-128")
            made = makeWith7z(archive, { file }, QStringLiteral("Secret7"), { QStringLiteral("-mem=AES128") });
        else if (maker == u"bsdtar AES-256")
            made = run(QStringLiteral("bsdtar"),
                { QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("--options"),
                    QStringLiteral("zip:encryption=aes256"), QStringLiteral("--passphrase"), QStringLiteral("Secret7"),
                    QStringLiteral("-cf"), archive, QStringLiteral("-C"), folder, QStringLiteral("Inbox.DBX") });
        else if (maker == u"7z BZip2")
            made = makeWith7z(archive, { file }, QString(), { QStringLiteral("-mm=BZip2") });
        else if (maker.startsWith(u"zip -P, behind a stub") || maker == u"7z, behind a stub") {
            // A stub of a self-extractor, put before the archive without
            // telling the archive (as `cat stub archive` does).
            made = maker.startsWith(u"7z") ? makeWith7z(plain, { file }, QStringLiteral("Secret7"))
                                           : makeWithZip(plain, { file }, "Secret7");
            const QByteArray stub = QByteArray("#!/bin/sh\nexit 0\n") + QByteArray(5000, 'S');
            made = made
                && StoreBuilder::writeFile(
                       m_env->scratch(), QStringLiteral("Inbox.SCX"), stub + StoreBuilder::readAll(plain))
                    == archive;
            if (maker.endsWith(u"(zip -A)")) // the offsets adjusted for the stub
                made = made && run(QStringLiteral("zip"), { QStringLiteral("-q"), QStringLiteral("-A"), archive });
        }
        return made ? archive : QString();
    }

    // Every journal on disk, one after the other.
    static QByteArray journalsText()
    {
        QByteArray text;
        const QDir folder(Journal::Folder());
        for (const QString& name : folder.entryList({ QStringLiteral("*.journal") }, QDir::Files))
            text += StoreBuilder::readAll(folder.filePath(name));
        return text;
    }

    // What SetAside() answered: "set aside", "locked", or why it refused.
    static QString setAsideAnswer(FolderRestore& restore)
    {
        const Result<bool> done = restore.SetAside();
        if (!done)
            return done.reason();
        return *done ? QStringLiteral("set aside") : QStringLiteral("locked");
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

        // Look at the store and the temporary folder while the engine writes:
        // the entry goes straight into the store, under a temporary name of
        // ours, and becomes the folder file by a rename, not a copy.
        QString extractDir;
        QString restoreAside; // the old folder file's set-aside path, once set aside
        QStringList tmpDuring { QStringLiteral("not seen") };
        QStringList storeDuring;
        QByteArray journalDuring; // what the restore's journal names while the engine writes
        ino_t writtenInode = 0;
        connect(m_engine.get(), &TZipMaster::OnProgress, this, [&](int type, const QString&, qint64) {
            if (type == 0) {
                tmpDuring = listing(m_tmp);
                storeDuring = listing(m_store);
                // Where the engine writes: the folder that holds a file of
                // ours besides the set-aside one.
                for (const QString& name : std::as_const(storeDuring))
                    if (name != QFileInfo(restoreAside).fileName() && TempNames::IsOurs(name))
                        extractDir = m_store;
                journalDuring = journalsText();
                for (const QString& name : std::as_const(storeDuring)) {
                    struct stat st;
                    const QString path = m_store + u'/' + name;
                    if (name != QFileInfo(restoreAside).fileName()
                        && ::stat(QFile::encodeName(path).constData(), &st) == 0)
                        writtenInode = st.st_ino;
                }
            }
        });

        FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Inbox")));
        QCOMPARE(restore.FolderFileExists(), !onDisk.isEmpty());
        if (restore.FolderFileExists()) {
            QCOMPARE(setAsideAnswer(restore), QStringLiteral("set aside"));
            restoreAside = restore.AsidePath();
            // Out of its path, but not gone.
            QVERIFY(!QFileInfo::exists(m_store + u'/' + onDisk));
            QVERIFY(StoreBuilder::readAll(restore.AsidePath()) == m_old);
        }
        QVERIFY(restore.OpenArchive(archive));
        const Outcome outcome = restore.Run(QStringLiteral("Secret7"));
        Journal::WaitForCommits(); // the replaced folder file goes behind the report
        QCOMPARE(outcome.kind, Outcome::Restored);

        const QString name = onDisk.isEmpty() ? QStringLiteral("Inbox.DBX") : onDisk;
        QCOMPARE(listing(m_store), QStringList { name });
        QVERIFY(StoreBuilder::readAll(m_store + u'/' + name) == m_new);
        if (!onDisk.isEmpty()) // the old file's permissions go with the new one
            QCOMPARE(QFile::permissions(m_store + u'/' + name) & kModeBits,
                QFile::Permissions(QFile::ReadOwner | QFile::WriteOwner));

        // Written into the store once, and nothing went through the
        // temporary folder.
        QCOMPARE(QDir::cleanPath(extractDir), QDir::cleanPath(m_store));
        QCOMPARE(tmpDuring, QStringList());
        QCOMPARE(storeDuring.size(), onDisk.isEmpty() ? 1 : 2); // the one being written, and the set-aside one
        for (const QString& name : std::as_const(storeDuring))
            QVERIFY2(TempNames::IsOurs(name), qPrintable(name));
        // The engine noted the file it writes in the restore's own journal
        // before it made it, and was handed no journal after the run.
        for (const QString& name : std::as_const(storeDuring))
            QVERIFY2(journalDuring.contains(QFile::encodeName(name)), qPrintable(name));
        QCOMPARE(m_engine->journal(), nullptr);
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(m_store + u'/' + name).constData(), &st) == 0);
        QVERIFY(writtenInode != 0);
        QCOMPARE(st.st_ino, writtenInode);
        QCOMPARE(listing(m_tmp), QStringList());
    }

    // A folder file of many MiB: the copy written into the store is read
    // back in parts at once, and still matches the archive byte for byte.
    void restoresALargeFolderFile()
    {
        const QByteArray large = StoreBuilder::folderBytes(40 * 1024 * 1024 + 12345, 5);
        const QString archive = archiveOf(QStringLiteral("zip"), large, "Secret7");
        QVERIFY(!archive.isEmpty());
        FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Inbox")));
        QCOMPARE(setAsideAnswer(restore), QStringLiteral("set aside"));
        QVERIFY(restore.OpenArchive(archive));
        const Outcome outcome = restore.Run(QStringLiteral("Secret7"));
        Journal::WaitForCommits(); // the replaced folder file goes behind the report
        QVERIFY2(outcome.kind == Outcome::Restored, qPrintable(outcome.reason));
        QCOMPARE(listing(m_store), QStringList { QStringLiteral("Inbox.DBX") });
        QVERIFY(StoreBuilder::readAll(m_store + QStringLiteral("/Inbox.DBX")) == large);
        QCOMPARE(listing(m_tmp), QStringList());
    }

    // Archives of every common maker restore byte for byte: a folder's entry
    // before the file is passed over, WinZip AES entries of both kinds
    // (stored or deflated) are read and checked, and a stub before the
    // archive is allowed for as the other tools allow for it.
    void restoresArchivesOfEveryMaker_data()
    {
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QStringList>("tool"); // a tool that must read it too, with its arguments
        const QStringList unzipTest { QStringLiteral("unzip"), QStringLiteral("-tqq"), QStringLiteral("-P"),
            QStringLiteral("Secret7") };
        const QStringList sevenTest { QStringLiteral("7z"), QStringLiteral("t"), QStringLiteral("-pSecret7") };
        QTest::newRow("zip -r -P, a folder") << "zip -r -P, a folder" << unzipTest;
        QTest::newRow("python zipfile, a folder") << "python zipfile, a folder" << unzipTest;
        QTest::newRow("bsdtar, a folder") << "bsdtar, a folder" << unzipTest;
        QTest::newRow("7z AES-256 stored") << "7z AES-256 stored" << sevenTest;
        QTest::newRow("7z AES-128") << "7z AES-128" << sevenTest;
        QTest::newRow("bsdtar AES-256") << "bsdtar AES-256" << sevenTest;
        QTest::newRow("7z BZip2") << "7z BZip2" << sevenTest;
        QTest::newRow("bsdtar") << "bsdtar" << unzipTest;
        for (const char* python : { "python zipfile stored", "python zipfile deflated",
                 "python zipfile, data descriptors", "python zipfile, ZIP64 fields", "python zipfile, 70,001 entries" })
            QTest::newRow(python) << QString::fromLatin1(python) << unzipTest;
        QTest::newRow("python zipfile, 70,001 entries behind a stub")
            << "python zipfile, 70,001 entries behind a stub" << sevenTest;
        // unzip says "extra bytes at beginning" and reads it, with a warning (exit code 1).
        QTest::newRow("zip -P, behind a stub") << "zip -P, behind a stub" << sevenTest;
        QTest::newRow("7z, behind a stub") << "7z, behind a stub" << sevenTest;
        QTest::newRow("zip -P, behind a stub (zip -A)") << "zip -P, behind a stub (zip -A)" << unzipTest;
    }

    void restoresArchivesOfEveryMaker()
    {
        QFETCH(QString, maker);
        QFETCH(QStringList, tool);
        const QString archive = archiveByMaker(maker, m_new);
        QVERIFY(!archive.isEmpty());
        QVERIFY(run(tool.constFirst(), tool.mid(1) << archive));

        int filesBegun = 0;
        connect(m_engine.get(), &TZipMaster::OnProgress, this,
            [&](int type, const QString&, qint64) { filesBegun += type == 0 ? 1 : 0; });
        FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Inbox")));
        QCOMPARE(setAsideAnswer(restore), QStringLiteral("set aside"));
        QVERIFY(restore.OpenArchive(archive));
        const Outcome outcome = restore.Run(QStringLiteral("Secret7"));
        Journal::WaitForCommits(); // the replaced folder file goes behind the report
        QVERIFY2(outcome.kind == Outcome::Restored, qPrintable(outcome.reason));
        QCOMPARE(listing(m_store), QStringList { QStringLiteral("Inbox.DBX") });
        QVERIFY(StoreBuilder::readAll(m_store + QStringLiteral("/Inbox.DBX")) == m_new);
        QCOMPARE(filesBegun, 1);
        QCOMPARE(listing(m_tmp), QStringList());
    }

    // An archive of folders' entries only holds nothing to restore: the
    // error box, as for an archive without entries.
    void onlyFoldersInTheArchive()
    {
        StoreBuilder::makeDir(m_src, QStringLiteral("Mail/Empty"));
        const QString archive = m_env->scratch() + QStringLiteral("/Folders.SCX");
        QVERIFY(run(QStringLiteral("zip"),
            { QStringLiteral("-q"), QStringLiteral("-r"), archive, QStringLiteral("Mail") }, m_src));
        FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Inbox")));
        QCOMPARE(setAsideAnswer(restore), QStringLiteral("set aside"));
        QString raised;
        if (const Status opened = restore.OpenArchive(archive); !opened)
            raised = opened.reason();
        QCOMPARE(raised,
            QStringLiteral("The archive %1 holds no file, only folders").arg(QDir::toNativeSeparators(archive)));
        QVERIFY(!restore.IsSetAside());
        verifyOldFileUntouched();
    }

    // What the directory declares decides whether the restore may extract,
    // before a byte is written: sums that would wrap, more than the
    // temporary folder holds, more than the entry's method can give.
    void declaredSizes_data()
    {
        QTest::addColumn<QList<quint64>>("sizes"); // uncompressed, compressed, method; per entry
        QTest::addColumn<quint64>("available");
        QTest::addColumn<QString>("problem"); // "" when the entries may be extracted
        const quint64 top = std::numeric_limits<quint64>::max();
        const QString wraps = QStringLiteral("The archive declares more bytes than any disk holds; it is damaged.");
        const QString tooBig = QStringLiteral("The folder /t has %1 bytes free; the archive needs %2 bytes.");
        QTest::newRow("fits") << QList<quint64> { 1000, 400, 8 } << quint64(5000) << QString();
        QTest::newRow("fits exactly") << QList<quint64> { 5000, 400, 8 } << quint64(5000) << QString();
        QTest::newRow("stored, as declared") << QList<quint64> { 400, 400, 0 } << quint64(5000) << QString();
        QTest::newRow("stored, encrypted") << QList<quint64> { 400, 412, 0 } << quint64(5000) << QString();
        QTest::newRow("deflated at the most") << QList<quint64> { 1032 * 400, 400, 8 } << top << QString();
        QTest::newRow("bzip2, no bound by method") << QList<quint64> { quint64(1) << 40, 400, 12 } << top << QString();
        QTest::newRow("empty") << QList<quint64> { 0, 0, 0 } << quint64(0) << QString();
        QTest::newRow("more than is free") << QList<quint64> { 5001, 400, 8 } << quint64(5000)
                                           << tooBig.arg(QLocale().toString(5000), QLocale().toString(5001));
        QTest::newRow("two entries of 2^63, wrapping to 0")
            << QList<quint64> { quint64(1) << 63, 400, 8, quint64(1) << 63, 400, 8 } << top << wraps;
        QTest::newRow("two entries wrapping to a little") << QList<quint64> { top, 400, 8, 10, 400, 8 } << top << wraps;
        QTest::newRow("stored, more than its bytes")
            << QList<quint64> { 401, 400, 0 } << top
            << QStringLiteral("The archive declares 401 bytes for Inbox.DBX, more than its 400 bytes in the archive "
                              "can give; it is damaged.");
        QTest::newRow("deflated, beyond 1032 to 1")
            << QList<quint64> { 1032 * 400 + 1, 400, 8 } << top
            << QStringLiteral("The archive declares %1 bytes for Inbox.DBX, more than its 400 bytes in the archive can "
                              "give; it is damaged.")
                   .arg(QLocale().toString(1032 * 400 + 1));
    }

    void declaredSizes()
    {
        QFETCH(QList<quint64>, sizes);
        QFETCH(quint64, available);
        QFETCH(QString, problem);
        QList<TZipMaster::ZipDirEntry> entries;
        for (qsizetype i = 0; i + 2 < sizes.size(); i += 3) {
            TZipMaster::ZipDirEntry e;
            e.EntryName = QStringLiteral("Inbox.DBX");
            e.UncompressedSize = sizes[i];
            e.CompressedSize = sizes[i + 1];
            e.CompressionMethod = std::uint16_t(sizes[i + 2]);
            entries.append(e);
        }
        const Status fits = RestoreSteps::DeclaredSizesFit(entries, available, QStringLiteral("/t"));
        QCOMPARE(fits.ok(), problem.isEmpty());
        QCOMPARE(fits.reason(), problem);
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
        QTest::newRow("too little space in the store") << "space"
                                                       << "not restored";
        QTest::newRow("two ZIP64 entries of 2^63 bytes") << "wrapping"
                                                         << "not restored";
        QTest::newRow("stored entry declaring more than it holds") << "absurd"
                                                                   << "not restored";
        QTest::newRow("error during extraction") << "throw"
                                                 << "thrown";
        QTest::newRow("copy changed on disk after the engine checked it") << "changed on disk"
                                                                          << "not restored";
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
        } else if (failure == u"link" || failure == u"nameless" || failure == u"space" || failure == u"wrapping"
            || failure == u"absurd") {
            HandZip zip;
            if (failure == u"link")
                zip.add("Inbox.DBX", "/etc/passwd", 0120777);
            else if (failure == u"nameless")
                zip.add("Mail/..", m_new);
            else if (failure == u"wrapping")
                zip.addClaimingSize("Inbox.DBX", m_new, quint64(1) << 63);
            else if (failure == u"absurd")
                zip.addClaimingSize("Inbox.DBX", m_new, quint64(m_new.size()) + 1);
            else
                zip.addClaimingSize("Inbox.DBX", m_new, quint64(1) << 56);
            if (failure == u"wrapping")
                zip.addClaimingSize("Other.DBX", m_new, quint64(1) << 63);
            zip.add("Other.DBX", m_new); // later entries never stand in for the first
            QVERIFY(zip.write(archive));
            password.clear();
        } else if (failure == u"throw") {
            connect(m_engine.get(), &TZipMaster::OnProgress, this, [](int type, const QString&, qint64) {
                if (type == 1)
                    throw std::runtime_error("out of memory");
            });
        } else if (failure == u"changed on disk") {
            // The engine has checked its copy and given it the restore's
            // name when its run ends; one byte of it changes before the
            // copy may take the folder file's name.
            connect(m_engine.get(), &TZipMaster::OnProgress, this, [this](int type, const QString&, qint64) {
                if (type != int(TZipMaster::ProgressKind::RunEnded))
                    return;
                const QStringList restored
                    = QDir(m_store).entryList({ QStringLiteral(".nestkeeper-restored-*") }, QDir::Files | QDir::Hidden);
                QCOMPARE(restored.size(), 1);
                QFile copy(m_store + u'/' + restored.constFirst());
                QVERIFY(copy.open(QIODevice::ReadWrite));
                QVERIFY(copy.seek(copy.size() / 2));
                char byte = 0;
                QVERIFY(copy.getChar(&byte));
                QVERIFY(copy.seek(copy.size() / 2));
                QVERIFY(copy.putChar(char(byte ^ 0x01)));
            });
        }

        FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Inbox")));
        QCOMPARE(setAsideAnswer(restore), QStringLiteral("set aside"));
        QCOMPARE(listing(m_store).size(), 1);
        QVERIFY(TempNames::IsOurs(listing(m_store).constFirst()));

        if (expected == u"error box") {
            const Status opened = restore.OpenArchive(archive);
            QVERIFY(!opened);
            QVERIFY2(opened.reason().contains(QDir::toNativeSeparators(archive)), qPrintable(opened.reason()));
        } else {
            QVERIFY(restore.OpenArchive(archive));
            if (expected == u"thrown") {
                QVERIFY_THROWS_EXCEPTION(std::runtime_error, restore.Run(password));
            } else {
                const Outcome outcome = restore.Run(password);
                Journal::WaitForCommits(); // the replaced folder file goes behind the report
                QCOMPARE(outcome.kind, expected == u"wrong password" ? Outcome::WrongPassword : Outcome::NotRestored);
                if (expected == u"not restored")
                    QVERIFY(!outcome.reason.isEmpty());
                if (failure == u"space" || failure == u"wrapping") // the store has not the room
                    QVERIFY2(outcome.reason.contains(QDir::toNativeSeparators(m_store)), qPrintable(outcome.reason));
                if (failure == u"absurd")
                    QVERIFY2(outcome.reason.endsWith(QStringLiteral("it is damaged.")), qPrintable(outcome.reason));
                if (failure == u"changed on disk")
                    QCOMPARE(outcome.reason,
                        QStringLiteral("The copy of Inbox.DBX written to %1 does not match the archive.")
                            .arg(QDir::toNativeSeparators(m_store)));
            }
        }
        QVERIFY(!restore.IsSetAside());
        verifyOldFileUntouched();
        QCOMPARE(listing(m_tmp), QStringList());
    }

    // A restore abandoned at any point (the object dropped without Run)
    // gives the folder file its name back.
    // An entry that is not a folder file never takes the folder file's place:
    // the message names the archive and its entry, and the old file is back.
    void entryThatIsNoFolderFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("entry");
        QTest::newRow("a text file") << QByteArray("Dear diary,\r\nnothing happened today.\r\n")
                                     << QStringLiteral("Inbox.DBX");
        QTest::newRow("a text file of any name") << QByteArray(20000, 'x') << QStringLiteral("notes.txt");
        QTest::newRow("the folder list of Outlook Express")
            << (QByteArray("\xCF\xAD\x12\xFE\xC6\xFD\x74\x6F", 8) + QByteArray(20000, '\0'))
            << QStringLiteral("Folders.DBX");
        QTest::newRow("a folder file's header cut short")
            << (QByteArray("\xCF\xAD\x12\xFE\xC5\xFD\x74\x6F", 8) + QByteArray(300, '\0'))
            << QStringLiteral("Inbox.DBX");
    }

    void entryThatIsNoFolderFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, entry);
        const QString archive = archiveOf(QStringLiteral("zip"), content, "Secret7", entry);
        QVERIFY(!archive.isEmpty());
        FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Inbox")));
        QCOMPARE(setAsideAnswer(restore), QStringLiteral("set aside"));
        QVERIFY(restore.OpenArchive(archive));
        const Outcome outcome = restore.Run(QStringLiteral("Secret7"));
        Journal::WaitForCommits();
        QCOMPARE(outcome.kind, Outcome::NotRestored);
        QCOMPARE(outcome.reason,
            entry + QStringLiteral(" in the archive ") + QDir::toNativeSeparators(archive)
                + QStringLiteral(" is not a folder file of Outlook Express; Inbox.DBX was left as it is."));
        verifyOldFileUntouched();
    }

    void abandonedRestorePutsBack()
    {
        {
            FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Inbox")));
            QCOMPARE(setAsideAnswer(restore), QStringLiteral("set aside"));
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
        QCOMPARE(setAsideAnswer(restore), QStringLiteral("locked"));
        QCOMPARE(setAsideAnswer(restore), QStringLiteral("locked"));
        verifyOldFileUntouched();
        holder.release();
        QCOMPARE(setAsideAnswer(restore), QStringLiteral("set aside"));
    }

    // Our own open handle does not count as a lock.
    void openedByThisProcessOnly()
    {
        QFile mine(m_store + QStringLiteral("/Inbox.DBX"));
        QVERIFY(mine.open(QIODevice::ReadOnly));
        FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Inbox")));
        QCOMPARE(setAsideAnswer(restore), QStringLiteral("set aside"));
    }

    // Only the first entry is extracted (the others are never used), and it
    // becomes the folder file, under the folder's name.
    void onlyTheFirstEntryIsCopied()
    {
        QStringList begun;
        connect(m_engine.get(), &TZipMaster::OnProgress, this, [&](int type, const QString& name, qint64) {
            if (type == 0)
                begun << name;
        });
        const QByteArray second = StoreBuilder::folderBytes(5000, 77);
        const QString archive = m_env->scratch() + QStringLiteral("/Two.SCX");
        QVERIFY(makeWithZip(archive,
            { StoreBuilder::writeFile(m_src, QStringLiteral("Inbox.DBX"), m_new),
                StoreBuilder::writeFile(m_src, QStringLiteral("Deleted Items.DBX"), second) },
            "pw"));
        FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Old Inbox")));
        QVERIFY(!restore.FolderFileExists());
        QVERIFY(restore.OpenArchive(archive));
        QCOMPARE(restore.Run(QStringLiteral("pw")).kind, Outcome::Restored);
        Journal::WaitForCommits(); // the replaced folder file goes behind the report
        QCOMPARE(listing(m_store), (QStringList { QStringLiteral("Inbox.DBX"), QStringLiteral("Old Inbox.DBX") }));
        QVERIFY(StoreBuilder::readAll(m_store + QStringLiteral("/Old Inbox.DBX")) == m_new);
        QVERIFY(StoreBuilder::readAll(m_store + QStringLiteral("/Inbox.DBX")) == m_old);
        QCOMPARE(begun, QStringList { QStringLiteral("Inbox.DBX") });
    }

    // A copy of the same name in the temporary folder, from an earlier run or
    // planted by someone else, is neither used nor touched.
    void strayCopyInTheTemporaryFolder()
    {
        StoreBuilder::writeFile(m_tmp, QStringLiteral("Inbox.DBX"), "stale copy");
        const QString archive = archiveOf(QStringLiteral("zip"), m_new, "pw");
        FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Inbox")));
        QCOMPARE(setAsideAnswer(restore), QStringLiteral("set aside"));
        QVERIFY(restore.OpenArchive(archive));
        QCOMPARE(restore.Run(QStringLiteral("pw")).kind, Outcome::Restored);
        Journal::WaitForCommits(); // the replaced folder file goes behind the report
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
            QTest::addRow("unreadable, %s", when) << "unreadable"
                                                  << "The archive %1 cannot be read: Permission denied" << first;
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
        else if (kind == u"unreadable")
            QVERIFY(makeWithZip(archive, { StoreBuilder::writeFile(m_src, QStringLiteral("Inbox.DBX"), m_new) }, "pw")
                && QFile::setPermissions(archive, QFile::WriteOwner));
        FolderRestore restore(*m_engine, Paths::FolderFilePath(m_store, QStringLiteral("Inbox")));
        QString raised;
        // The archive's permissions refuse an ordinary user (root reads anything).
        std::optional<AsOrdinaryUser> asUser;
        if (setAsideFirst)
            QCOMPARE(setAsideAnswer(restore), QStringLiteral("set aside"));
        if (kind == u"unreadable") {
            asUser.emplace(QStringList { m_env->root() });
            QVERIFY(asUser->active());
        }
        const Status refused = setAsideFirst ? restore.OpenArchive(archive) : FolderRestore::CheckArchive(archive);
        raised = refused.reason();
        asUser.reset();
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
        QVERIFY(!restore.JournalReady());
        QCOMPARE(restore.JournalReady().reason(), problem);
        if (existing)
            QCOMPARE(setAsideAnswer(restore), problem);
        QVERIFY(restore.OpenArchive(archive));
        const Outcome outcome = restore.Run(QStringLiteral("pw"));
        Journal::WaitForCommits(); // the replaced folder file goes behind the report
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
        const Status checked = RestoreSteps::FolderNameUsable(name);
        QCOMPARE(checked.ok(), usable);
        const QString problem = checked.reason();
        QCOMPARE(problem.isEmpty(), usable);
        if (!usable)
            QVERIFY2(problem.endsWith(QStringLiteral(" The folder was not restored.")), qPrintable(problem));
    }
};

NK_CORE_TEST_MAIN(TestRestoreSteps)
#include "tst_restore_steps.moc"
