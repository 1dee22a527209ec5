// The engine's extraction: archives of other tools, passwords, several
// entries, names that try to leave the target folder, and files that must
// not be overwritten.
#include "core/archive/ZipMaster.h"
#include "core/journal/TempNames.h"
#include "support/CoreTestMain.h"
#include "support/EngineSession.h"
#include "support/StoreBuilder.h"
#include "support/tst_restore_support.h"

#include <QSignalSpy>

#include <memory>

using namespace RestoreFixture;

namespace {
const QString kWrongPassword = QStringLiteral("warnings were given");

struct ProgressEvent {
    int type;
    QString name;
    qint64 size;
};
} // namespace

class TestRestoreExtract : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    QString m_src; // files that go into archives
    QString m_out; // the extraction's target folder
    std::unique_ptr<EngineSession> m_engine;
    QList<ProgressEvent> m_events;

    QString source(const QString& name, const QByteArray& content)
    {
        return StoreBuilder::writeFile(m_src, name, content);
    }

    int extract(const QString& archive, const QString& password, const QStringList& only = {},
        const QString& asName = QString())
    {
        m_engine->open(archive);
        return m_engine->extract(m_out, password, only, asName);
    }

    // No file of ours may be left behind by any run.
    void verifyNoPartialFiles()
    {
        for (const QString& name : listing(m_out))
            QVERIFY2(!TempNames::IsOurs(name), qPrintable(name));
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_src = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("src"));
        m_out = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("sandbox/out"));
        m_engine = std::make_unique<EngineSession>();
        m_events.clear();
        connect(&m_engine->engine(), &TZipMaster::OnProgress, this, [this](int type, const QString& name, qint64 size) {
            m_events.append({ type, name, size });
        });
    }

    void cleanup()
    {
        m_engine.reset();
        m_env.reset();
    }

    void archivesOfOtherTools_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("passwordBytes"); // what the tool was given
        QTest::addColumn<QString>("password"); // what the user types
        QTest::addColumn<QString>("level");
        QTest::newRow("zip -e -9") << "zip" << QByteArray("Secret7") << QStringLiteral("Secret7") << "-9";
        QTest::newRow("zip -e -0 stored") << "zip" << QByteArray("Secret7") << QStringLiteral("Secret7") << "-0";
        QTest::newRow("zip, no password") << "zip" << QByteArray() << QString() << "-9";
        // The password is used as its Windows-1252 bytes: a-umlaut E4, euro sign 80.
        QTest::newRow("zip, accented password")
            << "zip" << QByteArray("p\xE4ss\x80") << QStringLiteral("p\u00E4ss\u20AC") << "-9";
        QTest::newRow("7z -tzip -p") << "7z" << QByteArray("Secret7") << QStringLiteral("Secret7") << "";
        QTest::newRow("7z, no password") << "7z" << QByteArray() << QString() << "";
        // WinZip AES keeps no CRC in the directory (AE-2); its own check stands in.
        QTest::newRow("7z AES-256") << "7z" << QByteArray("Secret7") << QStringLiteral("Secret7") << "-mem=AES256";
        QTest::newRow("zip, password not needed") << "zip" << QByteArray() << QStringLiteral("Secret7") << "-9";
    }

    void archivesOfOtherTools()
    {
        QFETCH(QString, tool);
        QFETCH(QByteArray, passwordBytes);
        QFETCH(QString, password);
        QFETCH(QString, level);
        const QByteArray content = StoreBuilder::folderBytes(300 * 1024 + 17, 5);
        const QString file = source(QStringLiteral("Inbox.DBX"), content);
        const QString archive = m_env->scratch() + QStringLiteral("/Inbox.SCX");
        if (tool == u"zip")
            QVERIFY(makeWithZip(archive, { file }, passwordBytes, level));
        else
            QVERIFY(makeWith7z(
                archive, { file }, QString::fromLatin1(passwordBytes), level.split(u' ', Qt::SkipEmptyParts)));

        QCOMPARE(extract(archive, password), 1);
        QCOMPARE(listing(m_out), QStringList { QStringLiteral("Inbox.DBX") });
        QVERIFY(StoreBuilder::readAll(m_out + QStringLiteral("/Inbox.DBX")) == content);
        QVERIFY(m_engine->message() != kWrongPassword);
    }

    // WinZip AES entries, stored or deflated, of either kind: AE-2 (7-Zip)
    // carries no CRC and is checked by its authentication code alone, AE-1
    // (libarchive) by both. A wrong password is the wrong-password warning.
    void aesEntries_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("7z AES-256 stored") << "7z" << QStringList { "-mem=AES256", "-mx0" };
        QTest::newRow("7z AES-128 stored") << "7z" << QStringList { "-mem=AES128", "-mx0" };
        QTest::newRow("7z AES-192 deflated") << "7z" << QStringList { "-mem=AES192", "-mx5" };
        QTest::newRow("bsdtar AES-256 stored")
            << "bsdtar" << QStringList { "zip:encryption=aes256,zip:compression=store" };
        QTest::newRow("bsdtar AES-128 deflated") << "bsdtar" << QStringList { "zip:encryption=aes128" };
    }

    void aesEntries()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, options);
        const QByteArray content = StoreBuilder::folderBytes(250000, 4);
        const QString file = source(QStringLiteral("Inbox.DBX"), content);
        const QString archive = m_env->scratch() + QStringLiteral("/Inbox.SCX");
        if (tool == u"7z")
            QVERIFY(makeWith7z(archive, { file }, QStringLiteral("Secret7"), options));
        else
            QVERIFY(run(QStringLiteral("bsdtar"),
                { QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("--options"), options.join(u','),
                    QStringLiteral("--passphrase"), QStringLiteral("Secret7"), QStringLiteral("-cf"), archive,
                    QStringLiteral("-C"), m_src, QStringLiteral("Inbox.DBX") }));
        QCOMPARE(extract(archive, QStringLiteral("secret7")), 0);
        QCOMPARE(m_engine->message(), kWrongPassword);
        QCOMPARE(listing(m_out), QStringList());
        QCOMPARE(extract(archive, QStringLiteral("Secret7")), 1);
        QCOMPARE(m_engine->message(), QStringLiteral("1 file extracted."));
        QCOMPARE(listing(m_out), QStringList { QStringLiteral("Inbox.DBX") });
        QVERIFY(StoreBuilder::readAll(m_out + QStringLiteral("/Inbox.DBX")) == content);
    }

    void wrongPasswordSkipsTheEntry_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("password");
        QTest::newRow("zip, wrong") << "zip"
                                    << "-9" << QStringLiteral("secret7");
        QTest::newRow("zip, none") << "zip"
                                   << "-9" << QString();
        QTest::newRow("zip stored, wrong") << "zip"
                                           << "-0" << QStringLiteral("Other");
        QTest::newRow("7z, wrong") << "7z"
                                   << "" << QStringLiteral("Secret");
        QTest::newRow("7z, none") << "7z"
                                  << "" << QString();
        QTest::newRow("7z AES-256, wrong") << "7z"
                                           << "-mem=AES256" << QStringLiteral("secret7");
    }

    void wrongPasswordSkipsTheEntry()
    {
        QFETCH(QString, tool);
        QFETCH(QString, level);
        QFETCH(QString, password);
        const QString file = source(QStringLiteral("Inbox.DBX"), StoreBuilder::folderBytes(64 * 1024));
        const QString archive = m_env->scratch() + QStringLiteral("/Inbox.SCX");
        if (tool == u"zip")
            QVERIFY(makeWithZip(archive, { file }, "Secret7", level));
        else
            QVERIFY(makeWith7z(archive, { file }, QStringLiteral("Secret7"), level.split(u' ', Qt::SkipEmptyParts)));

        QCOMPARE(extract(archive, password), 0);
        QCOMPARE(m_engine->message(), kWrongPassword);
        QCOMPARE(listing(m_out), QStringList());
    }

    // The check byte of the traditional encryption catches only 255 of 256
    // wrong passwords. A wrong password that passes it decrypts to noise,
    // which must still count as a wrong password and write nothing.
    void wrongPasswordPassingTheCheckByte_data()
    {
        QTest::addColumn<QString>("maker");
        // zip writes the sizes after the data, so its check byte is the
        // time's; ours is the CRC's.
        QTest::newRow("zip, deflated") << "-9";
        QTest::newRow("zip, stored") << "-0";
        QTest::newRow("ours") << "ours";
    }

    void wrongPasswordPassingTheCheckByte()
    {
        QFETCH(QString, maker);
        const QString file = source(QStringLiteral("Inbox.DBX"), StoreBuilder::folderBytes(8 * 1024, 3));
        const QString archive = m_env->scratch() + QStringLiteral("/Inbox.SCX");
        if (maker == u"ours") {
            EngineSession saver;
            saver.open(archive);
            QCOMPARE(saver.add(QStringList { file }, QStringLiteral("Secret7")), 1);
        } else {
            QVERIFY(makeWithZip(archive, { file }, "Secret7", maker));
        }

        // Worked out from the archive's own encryption header, the way a
        // reader checks it.
        const QByteArray guess = wrongPasswordPassingCheck(StoreBuilder::readAll(archive), "Secret7");
        QVERIFY(!guess.isEmpty());
        QCOMPARE(extract(archive, QString::fromLatin1(guess)), 0);
        QCOMPARE(m_engine->message(), kWrongPassword);
        QCOMPARE(listing(m_out), QStringList());
        QVERIFY(!m_events.isEmpty());
        QCOMPARE(m_events.constLast().type, 2);
        // Stored, the noise comes out as data: proof that the check let the
        // guess through and the CRC had to stop it.
        if (maker == u"-0")
            QVERIFY(std::any_of(m_events.begin(), m_events.end(), [](const ProgressEvent& e) { return e.type == 1; }));
    }

    // Under a name given: the entry the request selects is written under that
    // name and no other entry is; a file of that name is not overwritten;
    // the name is that request's alone.
    void extractUnderAGivenName_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("nameTaken");
        QTest::addColumn<QString>("expected"); // the entry written, "" for none
        QTest::newRow("the one named") << QStringList { QStringLiteral("Sent Items.DBX") } << false << "b";
        QTest::newRow("the first of two named")
            << QStringList { QStringLiteral("Inbox.DBX"), QStringLiteral("Sent Items.DBX") } << false << "a";
        QTest::newRow("the first of all") << QStringList {} << false << "a";
        QTest::newRow("the name is taken") << QStringList { QStringLiteral("Inbox.DBX") } << true << "";
    }

    void extractUnderAGivenName()
    {
        QFETCH(QStringList, selected);
        QFETCH(bool, nameTaken);
        QFETCH(QString, expected);
        const QByteArray a = StoreBuilder::folderBytes(300 * 1024, 1);
        const QByteArray b = StoreBuilder::folderBytes(2000, 2);
        const QString archive = m_env->scratch() + QStringLiteral("/Two.SCX");
        QVERIFY(makeWithZip(
            archive, { source(QStringLiteral("Inbox.DBX"), a), source(QStringLiteral("Sent Items.DBX"), b) }, "pw"));
        const QString given = QStringLiteral("given name.tmp");
        if (nameTaken)
            StoreBuilder::writeFile(m_out, given, "someone else's");

        QCOMPARE(extract(archive, QStringLiteral("pw"), selected, given), expected.isEmpty() ? 0 : 1);
        QCOMPARE(listing(m_out), QStringList { given });
        if (expected.isEmpty())
            QCOMPARE(StoreBuilder::readAll(m_out + u'/' + given), QByteArray("someone else's"));
        else
            QVERIFY(StoreBuilder::readAll(m_out + u'/' + given) == (expected == u"a" ? a : b));

        // The next run writes under the entries' own names again.
        QFile::remove(m_out + u'/' + given);
        QCOMPARE(extract(archive, QStringLiteral("pw"), { QStringLiteral("Sent Items.DBX") }), 1);
        QCOMPARE(listing(m_out), QStringList { QStringLiteral("Sent Items.DBX") });
    }

    void severalEntriesAndProgress()
    {
        const QByteArray a = StoreBuilder::folderBytes(600 * 1024, 1);
        const QByteArray b = StoreBuilder::folderBytes(10, 2);
        const QByteArray c = StoreBuilder::folderBytes(0, 3);
        const QString archive = m_env->scratch() + QStringLiteral("/Many.SCX");
        QVERIFY(makeWithZip(archive,
            { source(QStringLiteral("Inbox.DBX"), a), source(QStringLiteral("Sent Items.DBX"), b),
                source(QStringLiteral("Empty.DBX"), c) },
            "pw"));

        QCOMPARE(extract(archive, QStringLiteral("pw")), 3);
        QCOMPARE(listing(m_out),
            (QStringList {
                QStringLiteral("Empty.DBX"), QStringLiteral("Inbox.DBX"), QStringLiteral("Sent Items.DBX") }));
        QVERIFY(StoreBuilder::readAll(m_out + QStringLiteral("/Inbox.DBX")) == a);
        QVERIFY(StoreBuilder::readAll(m_out + QStringLiteral("/Sent Items.DBX")) == b);

        // Each file begins with event 0 (name, size), then steps, and the run
        // ends with a single event 2.
        QStringList begun;
        qint64 stepBytes = 0;
        for (int i = 0; i < m_events.size(); ++i) {
            const ProgressEvent& e = m_events.at(i);
            if (e.type == 0) {
                begun << e.name;
                if (e.name == u"Inbox.DBX")
                    QCOMPARE(e.size, qint64(a.size()));
            } else if (e.type == 1) {
                QVERIFY(!begun.isEmpty());
                stepBytes += e.size;
            } else if (e.type == 2) {
                QCOMPARE(i, m_events.size() - 1);
            }
        }
        QCOMPARE(begun,
            (QStringList {
                QStringLiteral("Inbox.DBX"), QStringLiteral("Sent Items.DBX"), QStringLiteral("Empty.DBX") }));
        QCOMPARE(stepBytes, qint64(a.size() + b.size()));
        QCOMPARE(m_events.constLast().type, 2);
    }

    void onlyTheNamedEntries()
    {
        const QString archive = m_env->scratch() + QStringLiteral("/Many.SCX");
        QVERIFY(makeWithZip(archive,
            { source(QStringLiteral("Inbox.DBX"), "in"), source(QStringLiteral("Outbox.DBX"), "out") }, QByteArray()));
        QCOMPARE(extract(archive, QString(), { QStringLiteral("outbox.dbx") }), 1);
        QCOMPARE(listing(m_out), QStringList { QStringLiteral("Outbox.DBX") });
    }

    void entryNames_data()
    {
        QTest::addColumn<QByteArray>("entryName");
        QTest::addColumn<quint32>("mode");
        QTest::addColumn<QStringList>("written"); // what appears in the target folder
        QTest::addColumn<bool>("refused"); // a message says the entry was not extracted
        const quint32 file = 0100644;
        QTest::newRow("parent folder") << QByteArray("../x") << file << QStringList { "x" } << false;
        QTest::newRow("deep climb") << QByteArray("a/../../../x") << file << QStringList { "x" } << false;
        QTest::newRow("absolute") << QByteArray("/abs") << file << QStringList { "abs" } << false;
        QTest::newRow("backslash") << QByteArray("a\\b") << file << QStringList { "b" } << false;
        QTest::newRow("drive letter") << QByteArray("C:\\Mail\\Inbox.DBX") << file << QStringList { "Inbox.DBX" }
                                      << false;
        QTest::newRow("folder names dropped")
            << QByteArray("Mail/Store/Inbox.DBX") << file << QStringList { "Inbox.DBX" } << false;
        QTest::newRow("empty") << QByteArray("") << file << QStringList {} << true;
        QTest::newRow("dot") << QByteArray(".") << file << QStringList {} << true;
        QTest::newRow("dot dot") << QByteArray("..") << file << QStringList {} << true;
        QTest::newRow("ends in dot dot") << QByteArray("a/..") << file << QStringList {} << true;
        QTest::newRow("ends in backslash dot dot") << QByteArray("a\\..") << file << QStringList {} << true;
        QTest::newRow("directory") << QByteArray("Mail/") << quint32(0040755) << QStringList {} << false;
        QTest::newRow("symlink") << QByteArray("Inbox.DBX") << quint32(0120777) << QStringList {} << true;
    }

    void entryNames()
    {
        QFETCH(QByteArray, entryName);
        QFETCH(quint32, mode);
        QFETCH(QStringList, written);
        QFETCH(bool, refused);
        const QString sandbox = m_env->scratch() + QStringLiteral("/sandbox");
        HandZip zip;
        zip.add(entryName, mode == 0120777 ? QByteArray("/etc/passwd") : QByteArray("payload"), mode);
        const QString archive = m_env->scratch() + QStringLiteral("/Names.SCX");
        QVERIFY(zip.write(archive));

        QCOMPARE(extract(archive, QString()), int(written.size()));
        QCOMPARE(listing(m_out), written);
        QCOMPARE(listing(sandbox), QStringList { QStringLiteral("out") }); // nothing beside the target folder
        QVERIFY(!QFileInfo::exists(QStringLiteral("/abs")) || entryName != "/abs");
        for (const QString& name : written)
            QCOMPARE(StoreBuilder::readAll(m_out + u'/' + name), QByteArray("payload"));
        if (refused) {
            QVERIFY(!m_engine->message().isEmpty());
            QVERIFY(m_engine->message() != kWrongPassword);
            QVERIFY2(m_engine->message().contains(u"not extracted"), qPrintable(m_engine->message()));
        }
    }

    // An entry whose file name is already taken in the target folder, by a file or
    // by a link, is not written: the file stays and no link is followed.
    void existingFileIsNotOverwritten_data()
    {
        QTest::addColumn<bool>("asLink");
        QTest::newRow("file") << false;
        QTest::newRow("dangling link") << true;
    }

    void existingFileIsNotOverwritten()
    {
        QFETCH(bool, asLink);
        const QString archive = m_env->scratch() + QStringLiteral("/Inbox.SCX");
        QVERIFY(makeWithZip(archive, { source(QStringLiteral("Inbox.DBX"), "new contents") }, "pw"));
        const QString existing = m_out + QStringLiteral("/Inbox.DBX");
        const QString linkTarget = m_env->scratch() + QStringLiteral("/elsewhere");
        if (asLink)
            QVERIFY(QFile::link(linkTarget, existing));
        else
            StoreBuilder::writeFile(m_out, QStringLiteral("Inbox.DBX"), "old contents");

        QCOMPARE(extract(archive, QStringLiteral("pw")), 0);
        QVERIFY(m_engine->message().contains(u"not overwritten"));
        QVERIFY(m_engine->message() != kWrongPassword);
        if (asLink) {
            QVERIFY(QFileInfo(existing).isSymLink());
            QVERIFY(!QFileInfo::exists(linkTarget));
        } else {
            QCOMPARE(StoreBuilder::readAll(existing), QByteArray("old contents"));
        }
        QCOMPARE(listing(m_out), QStringList { QStringLiteral("Inbox.DBX") });
    }

    // Two entries with the same file name: the first one wins.
    void sameFileNameTwice()
    {
        HandZip zip;
        zip.add("a/Inbox.DBX", "first");
        zip.add("b/Inbox.DBX", "second");
        const QString archive = m_env->scratch() + QStringLiteral("/Twice.SCX");
        QVERIFY(zip.write(archive));
        QCOMPARE(extract(archive, QString()), 1);
        QCOMPARE(StoreBuilder::readAll(m_out + QStringLiteral("/Inbox.DBX")), QByteArray("first"));
        QVERIFY(m_engine->message().contains(u"not overwritten"));
        verifyNoPartialFiles();
    }

    void damagedArchives_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("data byte flipped") << "flip" << false;
        QTest::newRow("truncated") << "truncate" << false;
        QTest::newRow("truncated, encrypted") << "truncate" << true;
        QTest::newRow("not an archive") << "garbage" << false;
        QTest::newRow("missing") << "missing" << false;
    }

    // A damaged archive writes nothing and says why in plain words; only a
    // password that does not fit may give the wrong-password warning.
    void damagedArchives()
    {
        QFETCH(QString, damage);
        QFETCH(bool, encrypted);
        const QString archive = m_env->scratch() + QStringLiteral("/Inbox.SCX");
        QVERIFY(makeWithZip(archive, { source(QStringLiteral("Inbox.DBX"), StoreBuilder::folderBytes(40000)) },
            encrypted ? QByteArray("pw") : QByteArray(), QStringLiteral("-0")));
        QByteArray bytes = StoreBuilder::readAll(archive);
        if (damage == u"flip")
            bytes[20000] = char(bytes[20000] ^ 0x55);
        else if (damage == u"truncate")
            bytes.truncate(bytes.size() - 30);
        else if (damage == u"garbage")
            bytes = StoreBuilder::folderBytes(5000);
        QFile::remove(archive);
        if (damage != u"missing")
            StoreBuilder::writeFile(m_env->scratch(), QStringLiteral("Inbox.SCX"), bytes);

        QCOMPARE(extract(archive, encrypted ? QStringLiteral("pw") : QString()), 0);
        QCOMPARE(listing(m_out), QStringList());
        QVERIFY(!m_engine->message().isEmpty());
        QVERIFY(m_engine->message() != kWrongPassword);
    }
};

NK_CORE_TEST_MAIN(TestRestoreExtract)
#include "tst_restore_extract.moc"
