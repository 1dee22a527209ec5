// Damaged and hostile archives handed to the archive engine, as a restore
// hands them: the directory read (ReadDirectory), then every entry extracted
// into a folder of its own. Each case must end in an error, the
// wrong-password warning or the right files, and never write outside that
// folder, leave a temporary file, or write a wrong file.
#include "FaultHarness.h"
#include "ZipForge.h"

#include "core/archive/ZipMaster.h"
#include "support/CoreTestMain.h"
#include "support/EngineSession.h"
#include "support/StoreBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include "support/ZlibCrc.h"
#include <sys/resource.h>

using FaultHarness::FolderSnapshot;
using ZipForge::Entry;

namespace {

// Runs the archive engine over a table of forged, tool-made, truncated and oversized ZIP files and
// compares each outcome with one of these expected endings. The data functions build archive bytes
// as rows; the matching test passes a row's bytes to extract(), which writes them into a new
// sandbox, drives the engine and returns count, message and files for judging. Archives made with
// command-line tools live in m_tools, which is there before any data function runs, while m_env is
// renewed for every row. extract() reports its own failed checks without stopping the caller, so
// callers ask currentTestFailed() before they judge the result.
enum Expect {
    NoEntries, // the directory cannot be read: no entries, and a reason
    Empty, // a readable archive without entries
    Refused, // nothing extracted, a message that says why
    WrongPassword, // nothing extracted, "warnings were given"
    Damaged, // nothing extracted, the entry named as damaged (never the password warning)
    Extracted, // exactly the files listed, byte for byte
    ExtractedOrRefused,
};

const QByteArray kPassword = "pw";
// The full path doubles as an entry name. extract() deletes this file before each run and then
// requires that it has not come back.
const QString kAbsoluteVictim = QStringLiteral("/tmp/nk-faults-absolute-victim.DBX");

// Archives are built from one call and compared with the result of another, so the same bytes must
// come out every time.
QByteArray inbox()
{
    return StoreBuilder::folderBytes(6000, 3);
}

// Method 8 is deflate and 0 is stored; the other fields of Entry keep their defaults, for a row to
// override when it wants the headers to lie.
Entry entry(const QByteArray& name, const QByteArray& data, std::uint16_t method = 8)
{
    Entry e;
    e.name = name;
    e.data = data;
    e.method = method;
    return e;
}

// The seed is 11 bytes because the ZIP encryption header has 12 and the last one is the check
// byte, taken here from the top of the CRC.
Entry encrypted(std::uint16_t method)
{
    Entry e = entry("Inbox.DBX", inbox(), method);
    e.password = kPassword;
    e.headerSeed = QByteArray("\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb", 11);
    return e;
}

// The 12-byte encryption header and the byte the engine checks it against,
// read from the first local header of an archive.
bool firstEncryptionHeader(const QByteArray& zip, QByteArray& header, std::uint8_t& check)
{
    // 30 bytes is the fixed part of a local header, so this test keeps every index read below, up
    // to 29, within the array.
    if (zip.size() < 30 || !zip.startsWith("PK\x03\x04"))
        return false;
    // Little-endian: bytes 14 00 (hex) give 0x0014, that is 20. Going through uint8_t first keeps
    // a byte of 0x80 or more from being sign-extended.
    const auto u16 = [&](int at) {
        return std::uint32_t(std::uint8_t(zip[at])) | (std::uint32_t(std::uint8_t(zip[at + 1])) << 8);
    };
    const std::uint32_t flags = u16(6);
    const std::uint32_t time = u16(10);
    // The CRC occupies offsets 14 to 17, low byte first, so offset 17 holds its most significant
    // byte.
    const std::uint32_t crcHigh = std::uint8_t(zip[17]);
    // Name and extra field have variable lengths and stand before the data. A 9-byte name with a
    // 28-byte extra field puts the encryption header at 30 + 9 + 28 = 67.
    const int start = 30 + int(u16(26)) + int(u16(28));
    header = zip.mid(start, 12);
    // With flag bit 3 set the CRC follows the data and was unknown when the header was written, so
    // the check byte comes from the file time instead: a time of 0x6a3c gives 0x6a.
    check = std::uint8_t((flags & 0x8) ? (time >> 8) : crcHigh);
    // mid() returns fewer bytes when the archive ends early, and that is reported as failure.
    return header.size() == 12;
}

// Holds the inputs and outputs of the external tools. The folder goes away with this object, and
// file() only joins a path without creating anything.
struct ToolArchives {
    QTemporaryDir dir;
    QString file(const QString& name) const { return dir.path() + u'/' + name; }
};

} // namespace

class TestBadArchives : public QObject {
    Q_OBJECT

    std::unique_ptr<ToolArchives> m_tools;
    std::unique_ptr<TestEnvironment> m_env;
    // Counts calls of extract(), which may be several per test function, for the summary in
    // cleanupTestCase().
    int m_cases = 0;

    // Runs the engine on `archive` as a restore does; checks what every case
    // must hold and returns the extraction folder's files.
    struct Run {
        // Stays 0 when the directory gave no entries, because extraction is then not attempted.
        int written = 0;
        QString message;
        bool hadEntries = false;
        QMap<QString, QByteArray> files;
    };

    Run extract(const QByteArray& archive, const QString& password)
    {
        Run run;
        ++m_cases;
        QFile::remove(kAbsoluteVictim);
        const QString sandbox = m_env->scratch() + QStringLiteral("/case");
        QDir(sandbox).removeRecursively();
        const QString out = StoreBuilder::makeDir(sandbox, QStringLiteral("deep/er/out"));
        StoreBuilder::writeFile(sandbox, QStringLiteral("victim.DBX"), "do not touch");
        StoreBuilder::writeFile(sandbox + QStringLiteral("/deep"), QStringLiteral("Inbox.DBX"), "do not touch");
        const QString path = sandbox + QStringLiteral("/archive.SCX");
        FaultHarness::writeFile(path, archive);
        const FolderSnapshot before = FolderSnapshot::take(sandbox);

        EngineSession engine;
        engine.open(path);
        run.hadEntries = !engine.entries().isEmpty();
        if (run.hadEntries)
            run.written = engine.extract(out, password);
        run.message = engine.message();

        // Nothing outside the extraction folder changed.
        QStringList changed;
        for (const QString& d : before.differences(FolderSnapshot::take(sandbox)))
            if (!d.contains(QStringLiteral("deep/er/out/")))
                changed << d;
        [&] { QCOMPARE(changed, QStringList()); }();
        [&] { QVERIFY2(!QFileInfo::exists(kAbsoluteVictim), "wrote to an absolute path"); }();
        // Only plain files, none of them temporary.
        const QFileInfoList inside
            = QDir(out).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& info : inside) {
            [&] { QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(info.fileName())); }();
            [&] { QVERIFY2(!info.fileName().startsWith(u'.'), qPrintable(info.fileName())); }();
            run.files.insert(info.fileName(), StoreBuilder::readAll(info.absoluteFilePath()));
        }
        [&] { QCOMPARE(run.written, int(run.files.size())); }();
        return run;
    }

private Q_SLOTS:
    void initTestCase() { m_tools = std::make_unique<ToolArchives>(); }
    void cleanupTestCase()
    {
        QFile::remove(kAbsoluteVictim);
        qInfo("archive cases run: %d", m_cases);
    }
    // Runs before every data row, so no row sees the scratch folder of the one before.
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void hostileArchive_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("password");
        // Expect travels as an int, which QtTest can store without registering a type;
        // hostileArchive() casts it back.
        QTest::addColumn<int>("expect");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QByteArrayList>("contents");

        const QByteArray data = inbox();
        const QString pw = QString::fromLatin1(kPassword);
        const auto row = [&](const char* tag, const QByteArray& zip, const QString& password, Expect expect,
                             const QStringList& names = {}, const QByteArrayList& contents = {}) {
            QTest::newRow(tag) << zip << password << int(expect) << names << contents;
        };

        // Controls: the forge writes archives the engine reads.
        row("control: deflated", ZipForge::Build({ entry("Inbox.DBX", data) }), QString(), Extracted, { "Inbox.DBX" },
            { data });
        row("control: encrypted", ZipForge::Build({ encrypted(8) }), pw, Extracted, { "Inbox.DBX" }, { data });

        row("zero bytes", QByteArray(), pw, NoEntries);
        row("4 KiB of zeros", QByteArray(4096, '\0'), pw, NoEntries);
        {
            // The seed is fixed, so a failing row fails again with the same noise.
            QRandomGenerator rng(8);
            QByteArray noise(8192, '\0');
            for (char& c : noise)
                c = char(rng.bounded(256));
            row("random bytes", noise, pw, NoEntries);
            row("random bytes after a local header signature", QByteArray("PK\x03\x04") + noise, pw, NoEntries);
        }
        row("no entries", ZipForge::Build({}), pw, Empty);
        {
            QList<Entry> many;
            // Each entry holds its own number, "7" in folder7.DBX, so a mix-up between entries
            // shows as wrong contents. Stored entries need no inflating.
            for (int i = 0; i < 1500; ++i)
                many << entry("folder" + QByteArray::number(i) + ".DBX", QByteArray::number(i), 0);
            QStringList names;
            QByteArrayList contents;
            for (int i = 0; i < 1500; ++i) {
                names << QStringLiteral("folder%1.DBX").arg(i);
                contents << QByteArray::number(i);
            }
            row("many entries", ZipForge::Build(many), pw, Extracted, names, contents);
        }

        // Names that would leave the folder: only their file-name part is
        // used, or they are refused.
        row("name climbing with ../", ZipForge::Build({ entry("../../Inbox.DBX", data) }), pw, Extracted,
            { "Inbox.DBX" }, { data });
        // A backslash is an ordinary file-name character on Unix, so the engine has to treat it as
        // a separator itself to arrive at Inbox.DBX.
        row("name climbing with ..\\", ZipForge::Build({ entry("..\\..\\Inbox.DBX", data) }), pw, Extracted,
            { "Inbox.DBX" }, { data });
        row("absolute name", ZipForge::Build({ entry(kAbsoluteVictim.toUtf8(), data) }), pw, Extracted,
            { "nk-faults-absolute-victim.DBX" }, { data });
        row("drive-letter name", ZipForge::Build({ entry("C:\\Windows\\Inbox.DBX", data) }), pw, Extracted,
            { "Inbox.DBX" }, { data });
        // Here the file-name part is itself "..", so cutting off the folders leaves nothing
        // usable. The next row reaches the same point from "a/..", and the one after it ends up
        // with an empty name.
        row("name that is ..", ZipForge::Build({ entry("..", data) }), pw, Refused);
        row("name that is ../", ZipForge::Build({ entry("a/..", data) }), pw, Refused);
        row("name ending in a separator", ZipForge::Build({ entry("Inbox.DBX/", data) }), pw, Refused);
        // With the extension the name has 304 characters, more than the 255 bytes common file
        // systems allow.
        row("name of 300 characters", ZipForge::Build({ entry(QByteArray(300, 'n') + ".DBX", data) }), pw, Refused);
        // The first entry wins: the file must hold its data, and "second" must not replace it.
        row("two entries of one name", ZipForge::Build({ entry("Inbox.DBX", data), entry("Inbox.DBX", "second") }), pw,
            Extracted, { "Inbox.DBX" }, { data });
        {
            Entry link = entry("Inbox.DBX", "/etc/passwd", 0);
            // Unix tools keep the file mode in the upper 16 bits. Octal 0120777 is a symbolic link
            // with all permissions, 0xa1ff, which becomes 0xa1ff0000.
            link.externalAttributes = 0120777u << 16;
            row("symbolic-link entry", ZipForge::Build({ link }), pw, Refused);
            // If this link were created, "evil/victim.DBX" could be written through it. Instead
            // the link must be left out and the second entry must arrive under its bare name, so
            // one file is expected.
            Entry climbing = entry("evil", "../../victim.DBX", 0);
            climbing.externalAttributes = 0120777u << 16;
            row("symbolic-link entry, then a file through it",
                ZipForge::Build({ climbing, entry("evil/victim.DBX", "overwritten") }), pw, Extracted, { "victim.DBX" },
                { "overwritten" });
        }

        // A directory that lies.
        {
            Entry e = entry("Inbox.DBX", data);
            // Flipping one bit guarantees a value different from the true CRC while the data stays
            // intact.
            e.crc = ZipForge::Crc(data) ^ 0x1;
            row("CRC that lies", ZipForge::Build({ e }), pw, Refused);
        }
        {
            Entry e = entry("Inbox.DBX", data);
            // The stream is intact but yields 100 bytes more than declared; the next case declares
            // 100 more than it yields. Neither may leave a file.
            e.size = std::uint32_t(data.size() - 100);
            row("size that is too small", ZipForge::Build({ e }), pw, Refused);
        }
        {
            Entry e = entry("Inbox.DBX", data);
            e.size = std::uint32_t(data.size() + 100);
            row("size that is too large", ZipForge::Build({ e }), pw, Refused);
        }
        {
            Entry e = entry("Inbox.DBX", data);
            e.centralSize = 10;
            row("central size differs from the local one", ZipForge::Build({ e }), pw, Refused);
        }
        {
            Entry e = entry("Inbox.DBX", data);
            // The largest signed 32-bit value, about 2 GiB. Either ending is accepted, but a file
            // that does get written must be complete and correct.
            e.centralCompressed = 0x7fffffff;
            row("compressed size beyond the file's end", ZipForge::Build({ e }), pw, ExtractedOrRefused,
                { "Inbox.DBX" }, { data });
        }
        {
            Entry e = entry("Inbox.DBX", data, 0);
            // 2 to the power of 40 does not fit a 32-bit size field, hence the ZIP64 one. The
            // entry is stored, so its few real bytes cannot expand to that size.
            e.zip64Size = 1ULL << 40;
            row("ZIP64 size of a terabyte", ZipForge::Build({ e }), pw, Refused);
        }

        // Methods.
        row("unknown compression method", ZipForge::Build({ entry("Inbox.DBX", data, 77) }), pw, Refused);
        row("deflate stream of noise", ZipForge::Build({ [&] {
            Entry e = entry("Inbox.DBX", data);
            // The first byte, with all bits set, announces a final block of type 3, which deflate
            // reserves, so inflating fails at the very first block.
            e.raw = QByteArray(2000, '\xff');
            return e;
        }() }),
            pw, Refused);

        // Wrong passwords. One whose check byte happens to match gets past
        // the header test; only the CRC (stored) or the inflater (deflated)
        // can tell, and it must still count as the wrong password.
        for (const std::uint16_t method : { std::uint16_t(0), std::uint16_t(8) }) {
            const Entry e = encrypted(method);
            // Rebuilds the encrypted header the archive will carry: 11 seed bytes and then the top
            // CRC byte. The search for a colliding password needs it, and with a single check byte
            // about one wrong password in 256 passes.
            const QByteArray header
                = ZipForge::Cipher(kPassword).encrypt(e.headerSeed + char(ZipForge::Crc(data) >> 24));
            const QByteArray wrong
                = ZipForge::WrongPasswordPassingCheck(header, std::uint8_t(ZipForge::Crc(data) >> 24), kPassword);
            // An empty result means no such password was found, and the row would then not test
            // what its name says.
            QVERIFY(!wrong.isEmpty());
            const QByteArray zip = ZipForge::Build({ e });
            QTest::newRow(method == 0 ? "wrong password passing the check byte, stored"
                                      : "wrong password passing the check byte, deflated")
                << zip << QString::fromLatin1(wrong) << int(WrongPassword) << QStringList() << QByteArrayList();
        }
        row("wrong password", ZipForge::Build({ encrypted(8) }), QStringLiteral("other"), WrongPassword);

        // Damage past the start of an encrypted entry, with the right
        // password: the data decrypted and inflated soundly up to the damage,
        // so the user is told of damage, not sent after another password.
        for (const double at : { 0.5, 0.9 }) {
            Entry e = encrypted(8);
            // Large enough that plenty of good data precedes the damage, which is what tells
            // damage from a wrong password.
            e.data = StoreBuilder::folderBytes(400 * 1024, 5);
            QByteArray zip = ZipForge::Build({ e });
            // Local header, name and encryption header, with no extra field: 30 + 9 + 12 = 51.
            const int dataBegin = 30 + int(e.name.size()) + 12;
            const int dataEnd = zip.indexOf("PK\x01\x02");
            // XOR with a nonzero value changes the byte whatever it was. If the data ran from 51
            // to 100051, the factor 0.5 would pick offset 50051.
            zip[dataBegin + int((dataEnd - dataBegin) * at)] ^= 0x5a;
            QTest::addRow("encrypted, deflated, a byte changed at %d%% of its data", int(at * 100))
                << zip << pw << int(Damaged) << QStringList() << QByteArrayList();
        }
        row("no password for an encrypted entry", ZipForge::Build({ encrypted(8) }), QString(), WrongPassword);

        // Archives made by the tools users have.
        const QString source = m_tools->file(QStringLiteral("Inbox.DBX"));
        QVERIFY(FaultHarness::writeFile(source, data));
        {
            const QString zipMade = m_tools->file(QStringLiteral("zip-made.zip"));
            // -j drops the folder from the stored name, so the entry is plain Inbox.DBX, and -P
            // encrypts with the given password.
            QVERIFY(FaultHarness::runTool(QStringLiteral("zip"),
                { QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("-9"), QStringLiteral("-P"), pw, zipMade,
                    source }));
            const QByteArray zip = FaultHarness::readFile(zipMade);
            QByteArray header;
            std::uint8_t check = 0;
            // zip puts random bytes in this header, so the colliding password cannot be a constant
            // and is searched for anew from what was written.
            QVERIFY(firstEncryptionHeader(zip, header, check));
            const QByteArray wrong = ZipForge::WrongPasswordPassingCheck(header, check, kPassword);
            QVERIFY(!wrong.isEmpty());
            QTest::newRow("zip -P: wrong password passing the check byte")
                << zip << QString::fromLatin1(wrong) << int(WrongPassword) << QStringList() << QByteArrayList();
            row("zip -P: right password", zip, pw, Extracted, { "Inbox.DBX" }, { data });
        }
        {
            const QString link = m_tools->file(QStringLiteral("link.DBX"));
            QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), link));
            const QString zipMade = m_tools->file(QStringLiteral("zip-link.zip"));
            // -y stores the link itself; without it zip would follow the link and archive the
            // target's contents.
            QVERIFY(FaultHarness::runTool(QStringLiteral("zip"),
                { QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("-y"), zipMade, link }));
            row("zip -y: a stored symbolic link", FaultHarness::readFile(zipMade), pw, Refused);
        }
        {
            const QString aes = m_tools->file(QStringLiteral("aes.zip"));
            QVERIFY(FaultHarness::runTool(QStringLiteral("7z"),
                { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bd"), QStringLiteral("-mem=AES256"),
                    QStringLiteral("-p") + pw, aes, source }));
            row("7z AES-256 entry", FaultHarness::readFile(aes), pw, Extracted, { "Inbox.DBX" }, { data });
            row("7z AES-256 entry, wrong password", FaultHarness::readFile(aes), QStringLiteral("other"),
                WrongPassword);
        }
        {
            const QString aes = m_tools->file(QStringLiteral("aes-stored.zip"));
            // -mx0 stores the data uncompressed, so there is no inflater that could stumble over a
            // changed byte.
            QVERIFY(FaultHarness::runTool(QStringLiteral("7z"),
                { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bd"), QStringLiteral("-mx0"),
                    QStringLiteral("-mem=AES256"), QStringLiteral("-p") + pw, aes, source }));
            // Not const, as a byte is changed further down. The rows added before that keep their
            // own contents, since QByteArray detaches on writing.
            QByteArray zip = FaultHarness::readFile(aes);
            row("7z AES-256 stored entry", zip, pw, Extracted, { "Inbox.DBX" }, { data });
            row("7z AES-256 stored entry, wrong password", zip, QStringLiteral("other"), WrongPassword);
            // A byte of the data changed: the authentication code no longer fits.
            // (The entry's data ends 10 bytes before the directory.) The
            // password was right: its verifier fitted and the code is
            // computed over what was stored, so this is damage.
            zip[zip.indexOf("PK\x01\x02") - 10 - 100] ^= 0x40;
            row("7z AES-256 stored entry, a data byte changed", zip, pw, Damaged);
        }
        {
            const QString ppmd = m_tools->file(QStringLiteral("ppmd.zip"));
            QVERIFY(FaultHarness::runTool(QStringLiteral("7z"),
                { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bd"), QStringLiteral("-mm=PPMd"), ppmd,
                    source }));
            row("7z PPMd method", FaultHarness::readFile(ppmd), pw, Refused);
        }
    }

    void hostileArchive()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, password);
        QFETCH(int, expect);
        QFETCH(QStringList, names);
        QFETCH(QByteArrayList, contents);

        const Run run = extract(archive, password);
        // A failed check inside extract() does not stop this function. Going on would pile a
        // second, misleading failure on the first.
        if (QTest::currentTestFailed())
            return;
        QMap<QString, QByteArray> wanted;
        for (int i = 0; i < names.size(); ++i)
            wanted.insert(names[i], contents[i]);

        // Each case demands both an outcome on disk and a matching message, so a silent failure
        // does not pass.
        switch (Expect(expect)) {
        case NoEntries:
            QVERIFY(!run.hadEntries);
            QVERIFY2(!run.message.isEmpty(), "an unreadable archive gives no reason");
            break;
        case Empty:
            QVERIFY(!run.hadEntries);
            QCOMPARE(run.written, 0);
            break;
        case Refused:
            QCOMPARE(run.written, 0);
            QVERIFY(!run.message.isEmpty());
            // This text is the engine's wrong-password warning; here it would send the user after
            // another password when the archive is at fault.
            QVERIFY2(run.message != u"warnings were given", qPrintable(run.message));
            break;
        case WrongPassword:
            QVERIFY(run.hadEntries);
            QCOMPARE(run.written, 0);
            QCOMPARE(run.message, QStringLiteral("warnings were given"));
            break;
        case Damaged:
            QCOMPARE(run.written, 0);
            QVERIFY2(
                run.message.startsWith(QStringLiteral("Inbox.DBX is damaged in the archive")), qPrintable(run.message));
            break;
        case Extracted:
            // Comparing the whole maps catches missing and surplus files as well as wrong bytes.
            QVERIFY2(run.files == wanted, qPrintable(run.message));
            break;
        case ExtractedOrRefused:
            if (run.written == 0)
                QVERIFY2(!run.message.isEmpty() && run.message != u"warnings were given", qPrintable(run.message));
            else
                QVERIFY2(run.files == wanted, qPrintable(run.message));
            break;
        }
    }

    // An archive cut off anywhere: whatever is extracted is exactly what was
    // archived, and the rest is refused.
    void truncatedArchive_data()
    {
        QTest::addColumn<int>("length");
        const QByteArray zip = truncationSource();
        // The values surround the fixed record sizes of the format: 22 for the end record, 30 for
        // a local header, 46 for a directory entry. Cutting 22 bytes removes exactly the end
        // record, and 23 takes the last directory byte too.
        QList<int> lengths { 0, 1, 4, 22, 29, 30, 31, 45, 46, int(zip.size()) - 23, int(zip.size()) - 22,
            int(zip.size()) - 1 };
        // Samples the space between: 64, 195, 326 and so on, up to the archive's size.
        for (int n = 64; n < zip.size(); n += 131)
            lengths << n;
        // unique() only drops equal neighbours, so the list has to be sorted first.
        std::sort(lengths.begin(), lengths.end());
        lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
        for (const int n : lengths)
            QTest::addRow("%d of %d bytes", n, int(zip.size())) << n;
    }

    void truncatedArchive()
    {
        QFETCH(int, length);
        const QByteArray zip = truncationSource();
        const Run run = extract(zip.left(length), QString());
        if (QTest::currentTestFailed())
            return;
        const QMap<QString, QByteArray> originals { { QStringLiteral("Inbox.DBX"), inbox() },
            { QStringLiteral("Sent Items.DBX"), StoreBuilder::folderBytes(3000, 4) } };
        for (auto it = run.files.begin(); it != run.files.end(); ++it)
            QVERIFY2(originals.value(it.key()) == it.value(), qPrintable(it.key()));
        // Fewer than both files from an archive that showed entries means something was lost, and
        // the engine must say so.
        if (run.hadEntries && run.written < 2)
            QVERIFY(!run.message.isEmpty());
    }

    // An entry that inflates to more than may be written: the write fails
    // part way, and the engine says so and leaves nothing behind.
    void decompressionBombStopsAtTheFileSizeLimit()
    {
        constexpr std::uint64_t kBomb = 96ULL * 1024 * 1024;
        Entry bomb;
        bomb.name = "Inbox.DBX";
        bomb.method = 8;
        bomb.raw = ZipForge::DeflateZeros(kBomb);
        // Size and CRC are the true ones for 96 MiB of zeros, so the headers give no reason to
        // refuse and the failure has to come from writing.
        bomb.size = std::uint32_t(kBomb);
        bomb.crc = [] {
            std::uint32_t crc = 0;
            const QByteArray zeros(1 << 20, '\0');
            // Chains the CRC over 96 blocks of 1 MiB, each starting from the previous value,
            // instead of holding all the zeros at once.
            for (std::uint64_t done = 0; done < kBomb; done += std::uint64_t(zeros.size()))
                crc = ZlibCrc(zeros, crc);
            return crc;
        }();
        // extract() writes the archive while the limit is in force, so the archive has to stay
        // well below 8 MiB itself.
        QVERIFY(bomb.raw->size() < 1024 * 1024);
        const QByteArray zip = ZipForge::Build({ bomb });

        rlimit saved {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default this signal ends the process when a write crosses the limit. Ignored, it lets
        // the write fail with an error the engine can handle.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Only the soft limit is lowered; the hard one stays, so the process may raise it again
        // afterwards.
        small.rlim_cur = 8 * 1024 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const Run run = extract(zip, QString());
        // Limit and handler are restored before any check, because a failing check returns at once
        // and would leave them in place for later tests.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        QCOMPARE(run.written, 0);
        QVERIFY2(!run.message.isEmpty() && run.message != u"warnings were given", qPrintable(run.message));
    }

private:
    // Built on first use and kept for the process. The data function takes its lengths from this
    // archive's size, so the test must cut the very same bytes.
    QByteArray truncationSource()
    {
        static QByteArray zip;
        if (zip.isEmpty()) {
            const QString a = m_tools->file(QStringLiteral("Inbox.DBX"));
            const QString b = m_tools->file(QStringLiteral("Sent Items.DBX"));
            FaultHarness::writeFile(a, inbox());
            FaultHarness::writeFile(b, StoreBuilder::folderBytes(3000, 4));
            const QString out = m_tools->file(QStringLiteral("two.zip"));
            // zip adds to an archive that already exists, so an old one has to go first.
            QFile::remove(out);
            FaultHarness::runTool(
                QStringLiteral("zip"), { QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("-9"), out, a, b });
            zip = FaultHarness::readFile(out);
        }
        return zip;
    }
};

NK_CORE_TEST_MAIN(TestBadArchives)
#include "tst_badarchives.moc"
