// The archive engine's directory and add: what it writes is a standard ZIP
// archive that unzip and 7-Zip open with the same password, and a run that
// fails leaves the disk exactly as it was.
#include "base/CodePage.h"
#include "core/archive/ZipMaster.h"
#include "core/journal/TempNames.h"
#include "support/CoreTestMain.h"
#include "support/EngineSession.h"
#include "support/OrdinaryUser.h"
#include "support/StoreBuilder.h"
#include "support/tst_zipmaster_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTimeZone>

#include <memory>

using namespace ArchiveTools;

namespace {

struct Event {
    int type;
    QString name;
    qint64 size;
};

// Records every progress event of an engine.
class ProgressLog : public QObject {
public:
    explicit ProgressLog(TZipMaster& zip)
    {
        connect(&zip, &TZipMaster::OnProgress, this, [this](int type, const QString& name, qint64 size) {
            events.append({ type, name, size });
        });
    }
    QList<int> types() const
    {
        QList<int> out;
        for (const Event& e : events)
            if (out.isEmpty() || out.back() != e.type || e.type != 1)
                out.append(e.type);
        return out;
    }
    qint64 stepBytes() const
    {
        qint64 sum = 0;
        for (const Event& e : events)
            if (e.type == 1)
                sum += e.size;
        return sum;
    }
    QList<Event> events;
};

const QDateTime kFolderTime(QDate(2001, 5, 7), QTime(10, 15, 24));

} // namespace

class TestZipMaster : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    QString m_dir; // where the folder files lie
    QString m_archives; // where the archives go

    QString folderFile(const QString& name, const QByteArray& content)
    {
        const QString path = StoreBuilder::writeFile(m_dir, name, content);
        setMtime(path, kFolderTime);
        return path;
    }

    // Adds `files` to `archive` with `password` (none when empty).
    int add(EngineSession& zip, const QString& archive, const QStringList& files, const QString& password = QString())
    {
        zip.open(archive);
        return zip.add(files, password);
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_dir = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("Outlook Express"));
        m_archives = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("Archives"));
    }

    void cleanup()
    {
        // Whatever a test made unusable becomes usable again, so the
        // temporary folder can go.
        setMode(m_archives, 0755);
        for (const QString& name : listing(m_dir))
            setMode(m_dir + u'/' + name, 0644);
        m_env.reset();
    }

    // Each kind of folder file comes back byte for byte, through our own
    // directory and through unzip and 7-Zip, encrypted exactly when a
    // password is given, with the file's time, deflated.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("password");
        const QByteArray mail = StoreBuilder::folderBytes(300 * 1024, 3);
        QTest::newRow("plain") << "Inbox.dbx" << mail << QString();
        QTest::newRow("encrypted") << "Inbox.dbx" << mail << QStringLiteral("Sesame-42");
        QTest::newRow("password of accented letters") << "Inbox.dbx" << mail << QStringLiteral("Gr\u00fc\u00dfe\u20ac");
        QTest::newRow("incompressible, encrypted") << "Sent Items.dbx" << noise(200 * 1024, 7) << QStringLiteral("x");
        QTest::newRow("zero bytes, plain") << "Drafts.dbx" << QByteArray() << QString();
        QTest::newRow("zero bytes, encrypted") << "Drafts.dbx" << QByteArray() << QStringLiteral("pw");
        QTest::newRow("name beyond ASCII")
            << QStringLiteral("Gel\u00f6schte Objekte.dbx") << mail.left(5000) << QString();
    }
    void roundTrip()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, password);
        const QString source = folderFile(fileName, content);
        const QString archive = m_archives + QStringLiteral("/Saved.SCX");
        const QByteArray pwBytes = CodePage::Encode(password).value();

        EngineSession zip;
        QCOMPARE(add(zip, archive, { source }, password), 1);
        QCOMPARE(zip.batchBytes(), std::uint32_t(content.size()));
        QCOMPARE(zip.archiveBytes(), std::uint32_t(QFileInfo(archive).size()));
        QCOMPARE(listing(m_archives), QStringList { QStringLiteral("Saved.SCX") });

        QCOMPARE(zip.entries().size(), 1);
        const TZipMaster::ZipDirEntry& e = zip.entries().first();
        QCOMPARE(e.EntryName, fileName);
        QCOMPARE(e.UncompressedSize, std::uint64_t(content.size()));
        QCOMPARE(e.CRC32, crcOf(content));
        QCOMPARE(e.CompressionMethod, std::uint16_t(8));
        QCOMPARE(e.Encrypted, !password.isEmpty());
        QCOMPARE(e.DateTime, kFolderTime);

        // Info-ZIP: the bytes come back, and only with the password.
        const ToolRun tested = unzip({ QStringLiteral("-t") }, archive, pwBytes);
        QVERIFY2(tested.ok(), tested.out + tested.err);
        const ToolRun piped = unzip({ QStringLiteral("-p") }, archive, pwBytes, fileName);
        QVERIFY2(piped.ok(), piped.err);
        QCOMPARE(piped.out.size(), content.size());
        QVERIFY(piped.out == content);
        if (!password.isEmpty() && !content.isEmpty())
            QVERIFY(!unzip({ QStringLiteral("-p") }, archive, QByteArrayLiteral("wrong password")).ok());

        // 7-Zip, with the same (ASCII) password.
        if (pwBytes == password.toLatin1() && password.toLatin1() == password.toUtf8()) {
            const ToolRun seven = sevenZipTest(archive, password);
            QVERIFY2(seven.ok(), seven.out + seven.err);
        }
        // 7-Zip sees the name as the user wrote it, and the method.
        if (password.toLatin1() == password.toUtf8()) {
            QStringList args { QStringLiteral("l"), QStringLiteral("-slt") };
            if (!password.isEmpty())
                args << QStringLiteral("-p") + password;
            const ToolRun listed = run(QStringLiteral("7z"), args << archive);
            QVERIFY2(listed.ok(), listed.err);
            const QString text = QString::fromUtf8(listed.out);
            QVERIFY2(text.contains(QStringLiteral("Path = ") + fileName), listed.out);
            QVERIFY2(text.contains(password.isEmpty() ? QStringLiteral("Method = Deflate")
                                                      : QStringLiteral("Method = ZipCrypto Deflate")),
                listed.out);
        }
    }

    // The directory of archives the engine did not write.
    void directoryOfOtherArchives()
    {
        const QString a = folderFile(QStringLiteral("A.dbx"), StoreBuilder::folderBytes(20000, 1));
        const QString b = folderFile(QStringLiteral("B.dbx"), StoreBuilder::folderBytes(30000, 2));
        const QString c = folderFile(QStringLiteral("C.dbx"), QByteArray());
        const QString byZip = m_archives + QStringLiteral("/zip.SCX");
        QVERIFY(run(QStringLiteral("zip"), { QStringLiteral("-q"), QStringLiteral("-j"), byZip, c, a, b }).ok());
        const QString by7z = m_archives + QStringLiteral("/7z.SCX");
        QVERIFY(run(QStringLiteral("7z"),
            { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bd"), QStringLiteral("-psecret"), by7z,
                b })
                    .ok());

        EngineSession zip;
        zip.open(byZip);
        QCOMPARE(zip.archiveBytes(), std::uint32_t(QFileInfo(byZip).size()));
        QStringList names;
        for (const auto& e : zip.entries())
            names << e.EntryName;
        QCOMPARE(names, (QStringList { QStringLiteral("C.dbx"), QStringLiteral("A.dbx"), QStringLiteral("B.dbx") }));
        QCOMPARE(zip.entries().at(1).UncompressedSize, std::uint64_t(20000));
        QCOMPARE(zip.entries().at(1).CRC32, crcOf(StoreBuilder::readAll(a)));
        QVERIFY(!zip.entries().at(1).Encrypted);
        QCOMPARE(zip.entries().at(1).DateTime, kFolderTime);

        zip.open(by7z);
        QCOMPARE(zip.entries().size(), 1);
        QCOMPARE(zip.entries().first().EntryName, QStringLiteral("B.dbx"));
        QVERIFY(zip.entries().first().Encrypted);
        QCOMPARE(zip.entries().first().CRC32, crcOf(StoreBuilder::readAll(b)));
    }

    // A stub before an archive whose offsets leave the stub out, the stub
    // holding a false end record of its own (the bytes of a self-extractor
    // may hold one by chance): the directory and the restore use the
    // archive's own end record, the last one whose directory checks out, as
    // 7-Zip does.
    void falseEndRecordInAStub_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("directorySize");
        QTest::addColumn<int>("directoryOffset");
        QTest::addColumn<int>("commentLength");
        QTest::newRow("empty, its directory inside the stub") << 0 << 0 << 5 << 0;
        QTest::newRow("empty, its comment running on in the stub") << 0 << 0 << 5 << 100;
        QTest::newRow("one entry, its directory at the file's start") << 1 << 46 << 0 << 0;
        QTest::newRow("two entries, its comment running on in the stub") << 2 << 92 << 0 << 100;
    }
    void falseEndRecordInAStub()
    {
        QFETCH(int, entries);
        QFETCH(int, directorySize);
        QFETCH(int, directoryOffset);
        QFETCH(int, commentLength);
        const QByteArray folder = StoreBuilder::folderBytes(30000, 3);
        const QString inbox = folderFile(QStringLiteral("Inbox.dbx"), folder);
        const QString plain = m_archives + QStringLiteral("/plain.zip");
        QVERIFY(run(QStringLiteral("zip"), { QStringLiteral("-q"), QStringLiteral("-j"), plain, inbox }).ok());

        QByteArray record("PK\x05\x06", 4);
        const auto put = [&record](quint64 value, int size) {
            for (int i = 0; i < size; ++i)
                record.append(char((value >> (8 * i)) & 0xFF));
        };
        put(0, 2); // this disk
        put(0, 2); // the directory's disk
        put(quint64(entries), 2);
        put(quint64(entries), 2);
        put(quint64(directorySize), 4);
        put(quint64(directoryOffset), 4);
        put(quint64(commentLength), 2);
        const QByteArray stub
            = QByteArray("#!/bin/sh\nexit 0\n") + QByteArray(100, 'S') + record + QByteArray(100, 'S');
        const QString archive
            = StoreBuilder::writeFile(m_archives, QStringLiteral("Inbox.SCX"), stub + StoreBuilder::readAll(plain));

        const ToolRun listed = run(QStringLiteral("7z"), { QStringLiteral("l"), QStringLiteral("-ba"), archive });
        QVERIFY2(listed.ok() && listed.out.contains("Inbox.dbx"), listed.out.constData());
        QVERIFY(sevenZipTest(archive, QString()).ok());

        EngineSession zip;
        zip.open(archive);
        QCOMPARE(zip.message(), QString());
        QCOMPARE(zip.entries().size(), 1);
        QCOMPARE(zip.entries().first().EntryName, QStringLiteral("Inbox.dbx"));
        QCOMPARE(zip.entries().first().CRC32, crcOf(folder));

        const QString restored = m_dir + QStringLiteral("/restored");
        QVERIFY(QDir().mkpath(restored));
        QCOMPARE(zip.extract(restored, QString()), 1);
        QCOMPARE(StoreBuilder::readAll(restored + QStringLiteral("/Inbox.dbx")), folder);
    }

    // What is not an archive has no directory, and the engine says why.
    void directoryOfWhatIsNoArchive_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing"
                                 << "No such file or directory";
        QTest::newRow("garbage") << "garbage"
                                 << "Not a zip archive";
        QTest::newRow("a folder") << "folder"
                                  << "Is a folder, not a file";
        QTest::newRow("cut short") << "truncated"
                                   << "Not a zip archive";
    }
    void directoryOfWhatIsNoArchive()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString path = m_archives + QStringLiteral("/Odd.SCX");

        EngineSession zip;
        // A good directory first, so that stale results would show.
        QCOMPARE(add(zip, m_archives + QStringLiteral("/Good.SCX"),
                     { folderFile(QStringLiteral("Inbox.dbx"), StoreBuilder::folderBytes(10000)) }),
            1);
        if (kind == QLatin1String("garbage"))
            StoreBuilder::writeFile(m_archives, QStringLiteral("Odd.SCX"), noise(3000, 5));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));
        else if (kind == QLatin1String("truncated"))
            StoreBuilder::writeFile(m_archives, QStringLiteral("Odd.SCX"),
                StoreBuilder::readAll(m_archives + QStringLiteral("/Good.SCX")).chopped(30));
        zip.open(path);
        QVERIFY(zip.entries().isEmpty());
        QCOMPARE(zip.archiveBytes(), std::uint32_t(0));
        QCOMPARE(zip.message(), reason + QStringLiteral(": ") + QDir::toNativeSeparators(path));
    }

    // An add to an existing archive keeps its other entries as they were and
    // replaces the one of the same name (letter case aside).
    void addKeepsOtherEntries()
    {
        const QByteArray oldInbox = StoreBuilder::folderBytes(40000, 1);
        const QByteArray sent = StoreBuilder::folderBytes(50000, 2);
        const QString inboxPath = folderFile(QStringLiteral("INBOX.DBX"), oldInbox);
        const QString sentPath = folderFile(QStringLiteral("Sent.dbx"), sent);
        const QString archive = m_archives + QStringLiteral("/Both.SCX");
        QVERIFY(run(QStringLiteral("zip"),
            { QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("-P"), QStringLiteral("pw"), archive,
                inboxPath, sentPath })
                    .ok());
        QFile::remove(inboxPath);

        const QByteArray newInbox = StoreBuilder::folderBytes(60000, 9);
        EngineSession zip;
        QCOMPARE(add(zip, archive, { folderFile(QStringLiteral("Inbox.dbx"), newInbox) }, QStringLiteral("pw")), 1);
        QStringList names;
        for (const auto& e : zip.entries())
            names << e.EntryName;
        names.sort();
        QCOMPARE(names, (QStringList { QStringLiteral("Inbox.dbx"), QStringLiteral("Sent.dbx") }));
        QVERIFY(unzip({ QStringLiteral("-t") }, archive, "pw").ok());
        QVERIFY(unzip({ QStringLiteral("-p") }, archive, "pw", QStringLiteral("Inbox.dbx")).out == newInbox);
        QVERIFY(unzip({ QStringLiteral("-p") }, archive, "pw", QStringLiteral("Sent.dbx")).out == sent);
        QCOMPARE(listing(m_archives), QStringList { QStringLiteral("Both.SCX") });
    }

    // Progress of a run over several files of a few MiB: the total first,
    // then each file with its path and size, steps whose bytes cover the
    // work, and the end once.
    void progressOfSeveralFiles()
    {
        const QByteArray big = StoreBuilder::folderBytes(6 * 1024 * 1024, 4);
        const QByteArray small = StoreBuilder::folderBytes(1000, 5);
        const QString bigPath = folderFile(QStringLiteral("Big.dbx"), big);
        const QString smallPath = folderFile(QStringLiteral("Small.dbx"), small);
        const QString archive = m_archives + QStringLiteral("/Two.SCX");

        EngineSession zip;
        ProgressLog log(zip);
        QCOMPARE(add(zip, archive, { bigPath, smallPath }, QStringLiteral("pw")), 2);
        QCOMPARE(zip.batchBytes(), std::uint32_t(big.size() + small.size()));
        QCOMPARE(log.types(), (QList<int> { 4, 0, 1, 0, 1, 2 }));
        QCOMPARE(log.events.first().size, qint64(big.size() + small.size()));
        QList<Event> begins;
        for (const Event& e : log.events)
            if (e.type == 0)
                begins.append(e);
        QCOMPARE(begins.at(0).name, bigPath);
        QCOMPARE(begins.at(0).size, qint64(big.size()));
        QCOMPARE(begins.at(1).name, smallPath);
        // Steps small enough for the bar to move while a big file is read.
        QVERIFY(log.events.size() > big.size() / (128 * 1024));
        QVERIFY(log.stepBytes() >= qint64(big.size() + small.size()));
        QCOMPARE(log.events.last().type, 2);

        QCOMPARE(zip.entries().size(), 2);
        QVERIFY(unzip({ QStringLiteral("-p") }, archive, "pw", QStringLiteral("Big.dbx")).out == big);
    }

    // A run that fails changes nothing on disk: the old archive stays byte
    // for byte, no temporary file is left, and the engine says what happened
    // in plain words, naming the file concerned.
    void failureLeavesTheDiskAsItWas_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("aboutArchive"); // the message names the archive, not the folder file
        QTest::newRow("folder file vanished") << "vanished"
                                              << "No such file or directory" << false;
        QTest::newRow("folder file unreadable") << "unreadable"
                                                << "Permission denied" << false;
        QTest::newRow("folder file is a folder") << "folder"
                                                 << "Is a folder, not a file" << false;
        QTest::newRow("folder file shrinks while read") << "shrinks"
                                                        << "The file changed while it was being read" << false;
        QTest::newRow("folder file grows while read") << "grows"
                                                      << "The file changed while it was being read" << false;
        QTest::newRow("folder file rewritten while read") << "rewritten"
                                                          << "The file changed while it was being read" << false;
        QTest::newRow("archive folder read-only") << "readonly"
                                                  << "Permission denied" << true;
        QTest::newRow("disk full") << "full"
                                   << "File too large" << true;
        QTest::newRow("old archive is no archive") << "garbage"
                                                   << "Not a zip archive" << true;
    }
    void failureLeavesTheDiskAsItWas()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QFETCH(bool, aboutArchive);

        const QString archive = m_archives + QStringLiteral("/Inbox.SCX");
        const QByteArray content = noise(1024 * 1024, 11);
        const QString source = folderFile(QStringLiteral("Inbox.dbx"), content);
        EngineSession zip;
        if (fault == QLatin1String("garbage")) {
            StoreBuilder::writeFile(m_archives, QStringLiteral("Inbox.SCX"), noise(5000, 3));
        } else {
            // An earlier archive of the folder, of other content.
            const QString other = folderFile(QStringLiteral("Other.dbx"), StoreBuilder::folderBytes(70000, 8));
            QCOMPARE(add(zip, archive, { other }, QStringLiteral("pw")), 1);
        }
        const QByteArray before = StoreBuilder::readAll(archive);
        const QStringList namesBefore = listing(m_archives);

        AsOrdinaryUser permissions({ m_env->root() });
        std::unique_ptr<DiskTakesNoMore> full;
        ProgressLog log(zip);
        if (fault == QLatin1String("vanished")) {
            QVERIFY(QFile::remove(source));
        } else if (fault == QLatin1String("unreadable")) {
            QVERIFY(permissions.active());
            QVERIFY(setMode(source, 0));
        } else if (fault == QLatin1String("folder")) {
            QVERIFY(QFile::remove(source));
            QVERIFY(QDir().mkpath(source));
        } else if (fault == QLatin1String("shrinks") || fault == QLatin1String("grows")
            || fault == QLatin1String("rewritten")) {
            // The mail program writes to the folder file while it is read.
            connect(&zip.engine(), &TZipMaster::OnProgress, this, [&](int type, const QString&, qint64) {
                if (type != 1 || log.events.size() != 3) // 4, 0 and this first step
                    return;
                QFile f(source);
                QVERIFY(f.open(QIODevice::ReadWrite));
                if (fault == QLatin1String("shrinks"))
                    QVERIFY(f.resize(content.size() / 2));
                else if (fault == QLatin1String("grows"))
                    QVERIFY(f.seek(content.size()) && f.write("more mail") == 9);
                else
                    QVERIFY(f.seek(content.size() - 9) && f.write("new mail!") == 9);
            });
        } else if (fault == QLatin1String("readonly")) {
            QVERIFY(permissions.active());
            QVERIFY(setMode(m_archives, 0555));
        } else if (fault == QLatin1String("full")) {
            full = std::make_unique<DiskTakesNoMore>(256 * 1024);
            QVERIFY(full->effective());
        }

        zip.open(archive);
        const int added = zip.add(QStringList { source }, QStringLiteral("pw"));
        full.reset();
        setMode(m_archives, 0755);

        QCOMPARE(added, 0);
        QCOMPARE(
            zip.message(), reason + QStringLiteral(": ") + QDir::toNativeSeparators(aboutArchive ? archive : source));
        QVERIFY(StoreBuilder::readAll(archive) == before);
        QCOMPARE(listing(m_archives), namesBefore);
        // A run that began a file also ended.
        const QList<int> types = log.types();
        if (types.contains(0))
            QCOMPARE(types.last(), 2);
        else
            QVERIFY(!types.contains(2));
    }

    // Nothing to do: said so, and nothing written.
    void nothingToAdd()
    {
        EngineSession zip;
        zip.open(m_archives + QStringLiteral("/None.SCX"));
        QCOMPARE(zip.add(QStringList()), 0);
        QCOMPARE(zip.message(), QStringLiteral("No file was given to add"));
        QVERIFY(listing(m_archives).isEmpty());
    }
};

NK_CORE_TEST_MAIN(TestZipMaster)
#include "tst_zipmaster.moc"
