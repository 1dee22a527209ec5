// The engine's save deflates a folder file in blocks on every core and joins
// them into one deflate stream: files of the sizes where the joins fall (none,
// one byte, about one block, many blocks; mail, plain text, random bytes) must
// come out of the archive byte for byte through unzip, 7-Zip, Python's
// zipfile, bsdtar and our own extraction, with and without a password, and
// the entry's flags must tell the level it was deflated at. And a folder file
// that the mail program writes to meanwhile, without a password, fails the
// run and leaves the old archive as it was.
#include "core/archive/BlockMap.h"
#include "core/archive/GroupedEntrySource.h"
#include "core/archive/ParallelDeflate.h"
#include "core/archive/PkwareCipher.h"
#include "core/archive/PrecompressedSource.h"
#include "core/archive/ZipMaster.h"
#include "core/jobs/ArchiveExport.h"
#include "core/jobs/FolderExport.h"
#include "core/mailfile/ByteSource.h"
#include "support/CoreTestMain.h"
#include "support/DbxWriter.h"
#include "support/EngineSession.h"
#include "support/MapForgery.h"
#include "support/StoreBuilder.h"
#include "support/tst_zipmaster_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <variant>

#include <zip.h>

using namespace ArchiveTools;

namespace {

constexpr qint64 kBlock = qint64(TParallelDeflate::BlockSize); // the engine's block of input

// Plain text of many words, as a message body is.
QByteArray text(qint64 size)
{
    static const char* const kWords[] = { "dear", "meeting", "tomorrow", "invoice", "please", "find", "attached",
        "regards", "the", "and", "of", "garden", "holiday", "photos", "kind", "thanks", "for", "your", "letter" };
    QByteArray out;
    quint32 n = 7;
    while (out.size() < size) {
        n = n * 1103515245u + 12345u;
        out += kWords[(n >> 16) % std::size(kWords)];
        out += (n >> 8) % 11 == 0 ? ".\r\n" : " ";
    }
    out.truncate(size);
    return out;
}

// Bits 1 and 2 of the general-purpose flags in the local header and in the
// central directory's entry of a one-entry archive.
std::pair<int, int> levelFlags(const QByteArray& archive)
{
    const auto u16 = [&](qsizetype at) { return int(quint8(archive[at])) | (int(quint8(archive[at + 1])) << 8); };
    const qsizetype central = archive.lastIndexOf("PK\x01\x02");
    if (!archive.startsWith("PK\x03\x04") || central < 0)
        return { -1, -1 };
    return { u16(6) & 6, u16(central + 8) & 6 };
}
// The map of groups in the first entry's central directory entry, read back
// as a restore would take it, and the entry inflated group by group by it:
// what that gives, or a reason why nothing.
std::variant<QByteArray, QString> restoredByMap(const QString& archive, const QByteArray& password)
{
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    if (!za)
        return QStringLiteral("zip_open failed");
    const auto closing = qScopeGuard([za] { zip_discard(za); });
    zip_stat_t st;
    if (zip_stat_index(za, 0, 0, &st) != 0)
        return QStringLiteral("no entry");
    zip_uint16_t fieldLen = 0;
    const zip_uint8_t* fieldData
        = zip_file_extra_field_get_by_id(za, 0, TBlockMap::HeaderId, 0, &fieldLen, ZIP_FL_CENTRAL);
    if (!fieldData)
        return QStringLiteral("no map");
    QByteArray raw(qsizetype(st.comp_size), '\0');
    zip_file_t* f = zip_fopen_index(za, 0, ZIP_FL_COMPRESSED | ZIP_FL_ENCRYPTED);
    if (!f)
        return QStringLiteral("no raw data");
    const zip_int64_t n = zip_fread(f, raw.data(), st.comp_size);
    zip_fclose(f);
    if (n != zip_int64_t(st.comp_size))
        return QStringLiteral("short raw data");
    if (!password.isEmpty()) {
        PkwareCipher cipher(password);
        PkwareCipher::Header header {};
        std::memcpy(header.data(), raw.constData(), header.size());
        cipher.readHeader(header);
        raw.remove(0, PkwareCipher::HeaderSize);
        cipher.decrypt(reinterpret_cast<std::uint8_t*>(raw.data()), std::size_t(raw.size()));
    }
    const std::optional<TBlockMap> map = TBlockMap::Parse(
        QByteArray(reinterpret_cast<const char*>(fieldData), fieldLen), st.size, std::uint64_t(raw.size()));
    if (!map)
        return QStringLiteral("the map does not fit");
    TGroupInflater inflater;
    QByteArray out(qsizetype(st.size), '\0');
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < map->offsets.size(); ++i) {
        const std::uint64_t begin = map->offsets[i];
        const std::uint64_t end = map->groupEnd(i, std::uint64_t(raw.size()));
        std::vector<std::uint8_t> in(std::size_t(end - begin) + TGroupInflater::Room);
        std::memcpy(in.data(), raw.constData() + begin, std::size_t(end - begin));
        const std::uint64_t length = map->groupLength(i, st.size);
        if (!inflater.inflate(in.data(), std::size_t(end - begin), i + 1 == map->offsets.size(),
                reinterpret_cast<std::uint8_t*>(out.data()) + at, std::size_t(length)))
            return QStringLiteral("group %1 does not check out").arg(i);
        at += length;
    }
    return out;
}

// Replaces the map of groups in the first entry's central directory entry
// (or gives it one) with what `change` makes of it, through libzip, which
// copies the entry's data as it is.
bool rewriteMap(const QString& archive, const std::function<void(TBlockMap&, QByteArray&)>& change,
    std::uint64_t entrySize, std::uint64_t deflateSize)
{
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), 0, &err);
    if (!za)
        return false;
    zip_uint16_t len = 0;
    const zip_uint8_t* data = zip_file_extra_field_get_by_id(za, 0, TBlockMap::HeaderId, 0, &len, ZIP_FL_CENTRAL);
    const QByteArray before = data ? QByteArray(reinterpret_cast<const char*>(data), len) : QByteArray();
    TBlockMap map = TBlockMap::Parse(before, entrySize, deflateSize).value_or(TBlockMap {});
    QByteArray field = map.encode();
    change(map, field);
    if (zip_file_extra_field_set(za, 0, TBlockMap::HeaderId, data ? 0 : ZIP_EXTRA_FIELD_NEW,
            reinterpret_cast<const zip_uint8_t*>(field.constData()), zip_uint16_t(field.size()), ZIP_FL_CENTRAL)
        != 0) {
        zip_discard(za);
        return false;
    }
    return zip_close(za) == 0;
}

const QDateTime kFolderTime(QDate(2002, 3, 4), QTime(8, 30, 12));

// The cipher's keys where each of `offsets` begins in the deflate data, as
// one stream decrypting the entry from its header meets them.
TBlockMap::KeyStates keysAt(
    const QByteArray& raw, const QByteArray& password, const std::vector<std::uint64_t>& offsets)
{
    PkwareCipher cipher(password);
    PkwareCipher::Header header {};
    std::memcpy(header.data(), raw.constData(), header.size());
    cipher.readHeader(header);
    QByteArray data = raw.mid(PkwareCipher::HeaderSize);
    TBlockMap::KeyStates keys;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        keys.push_back(cipher.keys());
        const std::uint64_t end = i + 1 < offsets.size() ? offsets[i + 1] : std::uint64_t(data.size());
        cipher.decrypt(reinterpret_cast<std::uint8_t*>(data.data()) + offsets[i], std::size_t(end - offsets[i]));
    }
    return keys;
}

// What a forger makes of a sealed map: `field` as saved, `map` with its keys
// opened, and the same of another save of the same file with the same
// password.
struct Forgery {
    QByteArray field;
    TBlockMap map;
    QByteArray otherField;
    TBlockMap other;
    std::uint64_t entrySize = 0;
    std::uint64_t deflateSize = 0;
    void reseal(const QByteArray& password = "pw") { field = map.seal(password, entrySize, deflateSize).value(); }
};

} // namespace

Q_DECLARE_METATYPE(std::function<void(TBlockMap&, QByteArray&)>)
Q_DECLARE_METATYPE(std::function<void(Forgery&)>)

class TestZipMasterBlocks : public QObject {
    Q_OBJECT

private:
    // `source` saved twice with the password "pw", into `archive` and into
    // another archive beside it: the forger's material, four groups of
    // sealed keys in each, the two maps' seals open.
    void forgeryOf(const QString& source, const QString& archive, Forgery& f)
    {
        const QString otherArchive = m_archives + QStringLiteral("/Other.SCX");
        {
            EngineSession zip;
            QCOMPARE(add(zip, archive, source, QStringLiteral("pw")), 1);
            EngineSession other;
            QCOMPARE(add(other, otherArchive, source, QStringLiteral("pw")), 1);
        }
        const std::optional<EntryParts> parts = ReadEntryParts(archive);
        const std::optional<EntryParts> otherParts = ReadEntryParts(otherArchive);
        QVERIFY(parts && otherParts);
        f.entrySize = parts->size;
        f.deflateSize = std::uint64_t(parts->raw.size()) - PkwareCipher::HeaderSize;
        f.field = parts->field;
        f.otherField = otherParts->field;
        QVERIFY(f.field != f.otherField);
        f.map = TBlockMap::Parse(f.field, f.entrySize, f.deflateSize).value();
        f.other = TBlockMap::Parse(f.otherField, f.entrySize, f.deflateSize).value();
        QVERIFY(f.map.openSeal("pw", f.entrySize, f.deflateSize));
        QVERIFY(f.other.openSeal("pw", f.entrySize, f.deflateSize));
        QCOMPARE(f.map.states.size(), std::size_t(4));
    }

    // The export of `archive` (password "pw") gives the mailbox the export of
    // `source` from disk gives, with all its `messages`, and nothing beside
    // the two mailboxes is left in the output folder.
    void exportGivesTheDisksMailbox(const QString& source, const QString& archive, int messages)
    {
        const QString fromDisk = m_out + QStringLiteral("/disk.mbox");
        {
            MailFile::FileSource disk(source);
            QVERIFY(disk.open());
            QVERIFY(MailFile::ExportFolder(disk, fromDisk).ok());
        }
        const QString mbox = m_out + QStringLiteral("/Inbox.mbox");
        TZipMaster engine;
        const MailFile::ArchiveExportResult result = MailFile::ExportFromArchive(
            engine, archive, TZipMaster::ReadDirectory(archive), QStringLiteral("pw"), mbox, {});
        QVERIFY2(result.ok(), qPrintable(result.message));
        QCOMPARE(int(result.exported.counts.written), messages);
        QVERIFY(StoreBuilder::readAll(mbox) == StoreBuilder::readAll(fromDisk));
        QCOMPARE(QDir(m_out).entryList(QDir::Files | QDir::Hidden),
            (QStringList { QStringLiteral("disk.mbox"), QStringLiteral("Inbox.mbox") }));
    }

    std::unique_ptr<TestEnvironment> m_env;
    QString m_dir;
    QString m_archives;
    QString m_out;

    QString folderFile(const QString& name, const QByteArray& content)
    {
        const QString path = StoreBuilder::writeFile(m_dir, name, content);
        setMtime(path, kFolderTime);
        return path;
    }

    // Adds `source` to `archive`, encrypted unless `password` is empty.
    static int add(EngineSession& zip, const QString& archive, const QString& source, const QString& password)
    {
        zip.open(archive);
        return zip.add(QStringList { source }, password);
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_dir = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("Outlook Express"));
        m_archives = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("Archives"));
        m_out = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("Restored"));
    }

    void cleanup()
    {
        for (const QString& name : listing(m_dir))
            setMode(m_dir + u'/' + name, 0644);
        m_env.reset();
    }

    void everyReaderGetsTheFileBack_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("password");
        const QByteArray mail = StoreBuilder::folderBytes(16 * kBlock + 333, 9);
        const struct {
            const char* name;
            QByteArray content;
        } sizes[] = {
            { "0 bytes", QByteArray() },
            { "1 byte", QByteArrayLiteral("X") },
            { "one byte short of a block", mail.left(kBlock - 1) },
            { "one block", mail.left(kBlock) },
            { "one byte past a block", mail.left(kBlock + 1) },
            { "many blocks, more than the cores", mail },
            { "many incompressible blocks", noise(6 * kBlock + 5, 4) },
            { "plain text, a few blocks", text(3 * kBlock + 77) },
        };
        for (const auto& s : sizes) {
            QTest::newRow(qPrintable(QStringLiteral("%1, no password").arg(QLatin1String(s.name))))
                << s.content << QString();
            QTest::newRow(qPrintable(QStringLiteral("%1, password").arg(QLatin1String(s.name))))
                << s.content << QStringLiteral("pw");
        }
    }
    void everyReaderGetsTheFileBack()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, password);
        const QString source = folderFile(QStringLiteral("Inbox.dbx"), content);
        const QString archive = m_archives + QStringLiteral("/Inbox.SCX");

        EngineSession zip;
        QCOMPARE(add(zip, archive, source, password), 1);
        QCOMPARE(zip.message(), QStringLiteral("1 file added"));
        QCOMPARE(listing(m_archives), QStringList { QStringLiteral("Inbox.SCX") });
        QCOMPARE(zip.entries().size(), 1);
        QCOMPARE(zip.entries().first().CompressionMethod, std::uint16_t(8));
        QCOMPARE(zip.entries().first().Encrypted, !password.isEmpty());
        QCOMPARE(zip.entries().first().CRC32, crcOf(content));
        QCOMPARE(zip.entries().first().DateTime, kFolderTime);

        const QByteArray pw = password.toLatin1();
        const ToolRun tested = unzip({ QStringLiteral("-t") }, archive, pw);
        QVERIFY2(tested.ok(), tested.out + tested.err);
        const ToolRun piped = unzip({ QStringLiteral("-p") }, archive, pw, QStringLiteral("Inbox.dbx"));
        QVERIFY2(piped.ok(), piped.err);
        QVERIFY(piped.out == content);
        const ToolRun seven = sevenZipTest(archive, password);
        QVERIFY2(seven.ok(), seven.out + seven.err);
        const ToolRun python = pythonZipRead(archive, password);
        QVERIFY2(python.ok(), python.err);
        QVERIFY(python.out == content);
        const ToolRun bsdtar = bsdtarRead(archive, password);
        QVERIFY2(bsdtar.ok(), bsdtar.err);
        QVERIFY(bsdtar.out == content);

        // The level's class in both headers, as the level was: what the
        // engine's level 9 deflates at.
        const int expectedFlags = PrecompressedSource::LevelFlags(TParallelDeflate::DeflaterLevel(9));
        const auto flags = levelFlags(StoreBuilder::readAll(archive));
        QCOMPARE(flags.first, expectedFlags);
        QCOMPARE(flags.second, expectedFlags);

        EngineSession reader;
        reader.open(archive);
        QCOMPARE(reader.extract(m_out, password), 1);
        QVERIFY(StoreBuilder::readAll(m_out + QStringLiteral("/Inbox.dbx")) == content);
        // Encrypted, it was decrypted group by group from the map's keys.
        const std::uint64_t groups = std::uint64_t((content.size() + kBlock - 1) / kBlock);
        QCOMPARE(reader.groupsDecryptedApart(), password.isEmpty() ? 0u : groups);

        // The readers above skip the map of groups; it is there and true
        // (an empty file has none).
        const std::variant<QByteArray, QString> byMap = restoredByMap(archive, pw);
        if (content.isEmpty()) {
            QCOMPARE(std::get<QString>(byMap), QStringLiteral("no map"));
            return;
        }
        QVERIFY2(std::holds_alternative<QByteArray>(byMap),
            qPrintable(std::holds_alternative<QString>(byMap) ? std::get<QString>(byMap) : QString()));
        QVERIFY(std::get<QByteArray>(byMap) == content);
    }

    // A map that does not hold is no reason to lose the folder: the restore
    // reads the entry again as one stream, over what it wrote, and the file
    // comes out whole; so it does with a map put on zip's archive, and with
    // a map that does not fit the entry at all.
    void restoreDoesWithoutAMapThatLies_data()
    {
        using Change = std::function<void(TBlockMap&, QByteArray&)>;
        QTest::addColumn<bool>("madeByZip");
        QTest::addColumn<Change>("change");
        const auto remap = [](const std::function<void(TBlockMap&)>& f) {
            return Change([f](TBlockMap& m, QByteArray& field) {
                f(m);
                field = m.encode();
            });
        };
        QTest::newRow("an offset one byte late") << false << remap([](TBlockMap& m) { m.offsets[1] += 1; });
        QTest::newRow("an offset one byte early") << false << remap([](TBlockMap& m) { m.offsets[2] -= 1; });
        QTest::newRow("lengths one byte more") << false << remap([](TBlockMap& m) { m.groupSize += 1; });
        QTest::newRow("the last two groups as one") << false << remap([](TBlockMap& m) {
            m.offsets.pop_back();
            m.groupSize = std::uint32_t(2 * kBlock);
        });
        QTest::newRow("a placeholder left standing")
            << false << Change([](TBlockMap&, QByteArray& f) { f = TBlockMap::Placeholder(4, QByteArray(16, 'x')); });
        QTest::newRow("a map on zip's archive") << true << remap([](TBlockMap& m) {
            m.groupSize = std::uint32_t(kBlock);
            m.offsets = { 0, 1000, 2000, 3000 };
        });
    }
    void restoreDoesWithoutAMapThatLies()
    {
        using Change = std::function<void(TBlockMap&, QByteArray&)>;
        QFETCH(bool, madeByZip);
        QFETCH(Change, change);
        const QByteArray content = text(3 * kBlock + 77);
        const QString source = folderFile(QStringLiteral("Inbox.dbx"), content);
        const QString archive = m_archives + QStringLiteral("/Inbox.SCX");
        if (madeByZip) {
            const ToolRun zipped = run(QStringLiteral("zip"),
                { QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("-9"), QStringLiteral("-P"),
                    QStringLiteral("pw"), archive, source });
            QVERIFY2(zipped.ok(), zipped.err);
        } else {
            EngineSession zip;
            QCOMPARE(add(zip, archive, source, QStringLiteral("pw")), 1);
        }
        const QByteArray stored = StoreBuilder::readAll(archive);
        zip_stat_t st;
        {
            int err = 0;
            zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
            QVERIFY(za);
            QCOMPARE(zip_stat_index(za, 0, 0, &st), 0);
            zip_discard(za);
        }
        QVERIFY(rewriteMap(archive, change, st.size, st.comp_size - PkwareCipher::HeaderSize));
        QVERIFY(StoreBuilder::readAll(archive) != stored);

        EngineSession reader;
        reader.open(archive);
        QCOMPARE(reader.extract(m_out, QStringLiteral("pw")), 1);
        QCOMPARE(reader.message(), QStringLiteral("1 file extracted."));
        QVERIFY(StoreBuilder::readAll(m_out + QStringLiteral("/Inbox.dbx")) == content);
    }

    // Sealed keys that lie, torn or forged by someone who knows the
    // password, change nothing but the speed: the restore decrypts as one
    // stream and the file comes out whole.
    void sealedKeysThatLieChangeOnlyTheSpeed_data()
    {
        using Change = std::function<void(Forgery&)>;
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("apart");
        // The seal opens, and the keys it holds do not check out.
        QTest::addColumn<bool>("rejected");
        QTest::newRow("as saved") << Change([](Forgery&) {}) << true << false;
        QTest::newRow("the tag one bit off")
            << Change([](Forgery& f) { f.field[f.field.size() - 1] = char(f.field.back() ^ 1); }) << false << false;
        QTest::newRow("an offset one bit off, the seal kept") << Change([](Forgery& f) {
            f.field[qsizetype(TBlockMap::FixedBytes + 8)] = char(f.field[qsizetype(TBlockMap::FixedBytes + 8)] ^ 1);
        }) << false << false;
        QTest::newRow("a key one bit off, sealed again") << Change([](Forgery& f) {
            f.map.states[2].key1 ^= 1;
            f.reseal();
        }) << false << true;
        QTest::newRow("two groups' keys swapped, sealed again") << Change([](Forgery& f) {
            std::swap(f.map.states[1], f.map.states[2]);
            f.reseal();
        }) << false << true;
        QTest::newRow("the seal of another save")
            << Change([](Forgery& f) { f.field = f.otherField; }) << false << true;
        QTest::newRow("the keys of another save, sealed again") << Change([](Forgery& f) {
            f.map.states = f.other.states;
            f.reseal();
        }) << false << true;
        QTest::newRow("one key too few, sealed again") << Change([](Forgery& f) {
            f.map.states.pop_back();
            f.reseal();
        }) << false << false;
        QTest::newRow("one key too many, sealed again") << Change([](Forgery& f) {
            f.map.states.push_back(f.map.states.back());
            f.reseal();
        }) << false << false;
        QTest::newRow("sealed with another password") << Change([](Forgery& f) { f.reseal("pW"); }) << false << false;
        QTest::newRow("a placeholder left standing") << Change([](Forgery& f) {
            f.field = TBlockMap::Placeholder(f.map.offsets.size(), QByteArray(16, 'x'), true);
        }) << false << false;
    }
    void sealedKeysThatLieChangeOnlyTheSpeed()
    {
        using Change = std::function<void(Forgery&)>;
        QFETCH(Change, change);
        QFETCH(bool, apart);
        QFETCH(bool, rejected);
        const QByteArray content = text(3 * kBlock + 77);
        const QString source = folderFile(QStringLiteral("Inbox.dbx"), content);
        const QString archive = m_archives + QStringLiteral("/Inbox.SCX");
        Forgery f;
        forgeryOf(source, archive, f);
        if (QTest::currentTestFailed())
            return;
        change(f);
        QVERIFY(ReplaceMapField(archive, f.field));

        EngineSession reader;
        reader.open(archive);
        QCOMPARE(reader.extract(m_out, QStringLiteral("pw")), 1);
        QCOMPARE(reader.message(), QStringLiteral("1 file extracted."));
        QVERIFY(StoreBuilder::readAll(m_out + QStringLiteral("/Inbox.dbx")) == content);
        QCOMPARE(reader.groupsDecryptedApart(), apart ? 4u : 0u);

        // Streamed side by side, as the export from an archive streams it: a
        // map whose seal opens and still lies ends the stream MapRejected,
        // and then a stream as one gives the entry; any other map gives it at
        // once. Never a Read with other bytes.
        const auto stream = [&](bool sideBySide, QByteArray& seen) {
            seen.clear();
            TZipMaster engine;
            const TZipMaster::EntrySink sink = [&seen](const std::uint8_t* data, std::size_t length) -> Status {
                seen.append(reinterpret_cast<const char*>(data), qsizetype(length));
                return {};
            };
            return engine.StreamFirstEntry({ archive, sideBySide }, QStringLiteral("pw"), sink);
        };
        QByteArray seen;
        const Result<TZipMaster::StreamOutcome> first = stream(true, seen);
        QVERIFY2(first, qPrintable(first.reason()));
        QCOMPARE(*first, rejected ? TZipMaster::StreamOutcome::MapRejected : TZipMaster::StreamOutcome::Read);
        if (rejected) {
            const Result<TZipMaster::StreamOutcome> again = stream(false, seen);
            QVERIFY2(again, qPrintable(again.reason()));
            QCOMPARE(*again, TZipMaster::StreamOutcome::Read);
        }
        QVERIFY(seen == content);
    }

    // The export from one of our archives reads it side by side; where the
    // map's seal opens and a key in it does not check out, what the export
    // read is dropped and it starts over on the entry as one stream: the
    // mailbox is the one the folder file on disk gives.
    void exportStartsOverWhenTheMapLies()
    {
        QList<DbxWriter::Message> messages;
        for (int i = 0; i < 1200; ++i)
            messages << DbxWriter::MakeMessage(i + 1, 1500 + (i * 37) % 1500);
        const QByteArray dbx = DbxWriter::Build(messages);
        QVERIFY(dbx.size() > 3 * kBlock);
        const QString source = folderFile(QStringLiteral("Inbox.dbx"), dbx);
        const QString archive = m_archives + QStringLiteral("/Inbox.SCX");
        {
            EngineSession zip;
            QCOMPARE(add(zip, archive, source, QStringLiteral("pw")), 1);
        }
        const std::optional<EntryParts> parts = ReadEntryParts(archive);
        QVERIFY(parts);
        Forgery f;
        f.entrySize = parts->size;
        f.deflateSize = std::uint64_t(parts->raw.size()) - PkwareCipher::HeaderSize;
        f.map = TBlockMap::Parse(parts->field, f.entrySize, f.deflateSize).value();
        QVERIFY(f.map.openSeal("pw", f.entrySize, f.deflateSize));
        QVERIFY(f.map.states.size() > 2);
        f.map.states[1].key1 ^= 1;
        f.reseal();
        QVERIFY(ReplaceMapField(archive, f.field));

        exportGivesTheDisksMailbox(source, archive, 1200);
    }

    // A wrong password opens no seal; the entry is refused as ever.
    void aWrongPasswordOpensNoSeal()
    {
        const QByteArray content = text(3 * kBlock + 77);
        const QString source = folderFile(QStringLiteral("Inbox.dbx"), content);
        const QString archive = m_archives + QStringLiteral("/Inbox.SCX");
        {
            EngineSession zip;
            QCOMPARE(add(zip, archive, source, QStringLiteral("pw")), 1);
        }
        EngineSession reader;
        reader.open(archive);
        QCOMPARE(reader.extract(m_out, QStringLiteral("pW")), 0);
        QCOMPARE(reader.message(), TZipMaster::WarningsGiven());
        QCOMPARE(reader.groupsDecryptedApart(), 0u);
        QCOMPARE(listing(m_out), QStringList());
    }

    // The keys where the groups begin give the plain text to whoever holds
    // the archive: none of them is in its bytes, whole or in part, in
    // either byte order; the seal holds them all.
    void noKeyIsInTheArchive_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("plain text") << text(3 * kBlock + 77);
        QTest::newRow("incompressible") << noise(4 * kBlock + 5, 6);
    }
    void noKeyIsInTheArchive()
    {
        QFETCH(QByteArray, content);
        const QString source = folderFile(QStringLiteral("Inbox.dbx"), content);
        const QString archive = m_archives + QStringLiteral("/Inbox.SCX");
        {
            EngineSession zip;
            QCOMPARE(add(zip, archive, source, QStringLiteral("pw")), 1);
        }
        const std::optional<EntryParts> parts = ReadEntryParts(archive);
        QVERIFY(parts);
        const std::uint64_t deflateSize = std::uint64_t(parts->raw.size()) - PkwareCipher::HeaderSize;
        TBlockMap map = TBlockMap::Parse(parts->field, parts->size, deflateSize).value();
        const TBlockMap::KeyStates keys = keysAt(parts->raw, "pw", map.offsets);
        QCOMPARE(keys.size(), std::size_t((content.size() + kBlock - 1) / kBlock));
        const QByteArray bytes = StoreBuilder::readAll(archive);
        const auto word = [](std::uint32_t v, bool big) {
            QByteArray b(4, '\0');
            for (int i = 0; i < 4; ++i)
                b[big ? 3 - i : i] = char(v >> (8 * i));
            return b;
        };
        for (const PkwareCipher::Keys& k : keys) {
            for (const bool big : { false, true }) {
                const QByteArray k0 = word(k.key0, big), k1 = word(k.key1, big), k2 = word(k.key2, big);
                for (const QByteArray& piece : { k0 + k1 + k2, k0 + k1, k1 + k2, k0 + k2 })
                    QVERIFY2(!bytes.contains(piece), qPrintable(piece.toHex()));
            }
        }
        QVERIFY(map.openSeal("pw", parts->size, deflateSize));
        QVERIFY(map.states == keys);
    }

    // Without a password the data is read once, so nothing but the file's
    // size and time tells that it was written to meanwhile.
    void fileWrittenToDuringAPlainSave_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("shrinks") << "shrinks";
        QTest::newRow("grows") << "grows";
        QTest::newRow("rewritten, same size") << "rewritten";
    }
    void fileWrittenToDuringAPlainSave()
    {
        QFETCH(QString, fault);
        const QByteArray content = StoreBuilder::folderBytes(4 * 1024 * 1024, 12);
        const QString source = folderFile(QStringLiteral("Inbox.dbx"), content);
        const QString archive = m_archives + QStringLiteral("/Inbox.SCX");
        {
            const QString other = folderFile(QStringLiteral("Other.dbx"), StoreBuilder::folderBytes(50000, 2));
            EngineSession first;
            QCOMPARE(add(first, archive, other, QString()), 1);
        }
        const QByteArray before = StoreBuilder::readAll(archive);
        const QStringList namesBefore = listing(m_archives);

        EngineSession zip;
        int steps = 0;
        QList<int> types;
        connect(&zip.engine(), &TZipMaster::OnProgress, this, [&](int type, const QString&, qint64) {
            if (types.isEmpty() || types.back() != type || type != 1)
                types.append(type);
            if (type != 1 || ++steps != 1)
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
        QCOMPARE(add(zip, archive, source, QString()), 0);
        QCOMPARE(zip.message(),
            QStringLiteral("The file changed while it was being read: ") + QDir::toNativeSeparators(source));
        QVERIFY(StoreBuilder::readAll(archive) == before);
        QCOMPARE(listing(m_archives), namesBefore);
        QCOMPARE(types.first(), 4);
        QCOMPARE(types.at(1), 0);
        QCOMPARE(types.last(), 2);
        QCOMPARE(types.count(2), 1);
    }

    // Our own archive read where a reader asks, group by group, in any
    // order, by one worker or several: every byte is the file's, and the
    // CRC over the groups is the entry's. More groups than the source
    // holds at once, so groups are dropped and read again.
    void groupedReadsInAnyOrder_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("order");
        QTest::addColumn<unsigned>("workers");
        for (const QString& password : { QStringLiteral("pw"), QString() }) {
            const char* const kind = password.isEmpty() ? "no password" : "encrypted";
            for (const char* order : { "forward", "backward", "strides", "end, then forward" }) {
                for (const unsigned workers : { 1u, 3u })
                    QTest::addRow("%s, %s, %u worker(s)", kind, order, workers)
                        << password << QString::fromLatin1(order) << workers;
            }
        }
    }
    void groupedReadsInAnyOrder()
    {
        QFETCH(QString, password);
        QFETCH(QString, order);
        QFETCH(unsigned, workers);
        const QByteArray content = text(16 * kBlock + 333);
        const QString source = folderFile(QStringLiteral("Inbox.dbx"), content);
        const QString archive = m_archives + QStringLiteral("/Inbox.SCX");
        {
            EngineSession zip;
            QCOMPARE(add(zip, archive, source, password), 1);
        }
        const std::unique_ptr<TGroupedEntrySource> grouped = TGroupedEntrySource::Open(archive, password, workers);
        QVERIFY(grouped);
        QCOMPARE(grouped->size(), std::uint64_t(content.size()));

        constexpr qint64 kPiece = 100 * 1024 + 7; // across the groups' ends
        std::vector<qint64> starts;
        for (qint64 at = 0; at < content.size(); at += kPiece)
            starts.push_back(at);
        if (order == QLatin1String("backward")) {
            std::reverse(starts.begin(), starts.end());
        } else if (order == QLatin1String("strides")) {
            std::vector<qint64> strided;
            for (std::size_t first = 0; first < 7; ++first)
                for (std::size_t i = first; i < starts.size(); i += 7)
                    strided.push_back(starts[i]);
            starts = strided;
        } else if (order == QLatin1String("end, then forward")) {
            starts.insert(starts.begin(), starts.back());
        }
        QByteArray piece(kPiece, '\0');
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const qint64 at = starts[i];
            const qint64 n = std::min(kPiece, content.size() - at);
            // Bulk reads past the cache and small ones through it, in turn.
            const bool read = i % 2 == 0 ? grouped->readDirect(std::uint64_t(at), piece.data(), std::size_t(n))
                                         : grouped->read(std::uint64_t(at), piece.data(), std::size_t(n));
            QVERIFY2(read, qPrintable(QStringLiteral("at %1").arg(at)));
            QVERIFY2(piece.left(n) == content.mid(at, n), qPrintable(QStringLiteral("at %1").arg(at)));
        }
        QVERIFY(!grouped->read(std::uint64_t(content.size()) - 10, piece.data(), 11));
        QVERIFY(grouped->verifyWhole());
        QVERIFY(!grouped->misled());
    }

    // A sealed map that lies is found out by the source read group by group
    // too: it does not open, or a read fails, or the whole does not check
    // out; it never gives other bytes as the entry's. The export from the
    // archive then gives the mailbox the folder file on disk gives.
    void groupedReadsNeverTakeAMapThatLies_data() { sealedKeysThatLieChangeOnlyTheSpeed_data(); }
    void groupedReadsNeverTakeAMapThatLies()
    {
        using Change = std::function<void(Forgery&)>;
        QFETCH(Change, change);
        QFETCH(bool, apart);
        QFETCH(bool, rejected);
        QList<DbxWriter::Message> messages;
        const int kMessages = int(700 * kBlock / (512 * 1024)); // four groups
        for (int i = 0; i < kMessages; ++i)
            messages << DbxWriter::MakeMessage(i + 1, 1500 + (i * 37) % 1500);
        const QByteArray content = DbxWriter::Build(messages);
        QVERIFY(content.size() > 3 * kBlock && content.size() < 4 * kBlock);
        const QString source = folderFile(QStringLiteral("Inbox.dbx"), content);
        const QString archive = m_archives + QStringLiteral("/Inbox.SCX");
        Forgery f;
        forgeryOf(source, archive, f);
        if (QTest::currentTestFailed())
            return;
        change(f);
        QVERIFY(ReplaceMapField(archive, f.field));

        const std::unique_ptr<TGroupedEntrySource> grouped
            = TGroupedEntrySource::Open(archive, QStringLiteral("pw"), 2);
        // Opened where the seal opens and its first keys fit the entry's
        // header; read whole only with the map as saved.
        if (apart)
            QVERIFY(grouped);
        if (!apart && !rejected)
            QVERIFY(!grouped);
        if (grouped) {
            QByteArray seen(content.size(), '\0');
            const bool read = grouped->readDirect(0, seen.data(), std::size_t(seen.size()));
            const bool whole = grouped->verifyWhole();
            QCOMPARE(read && whole, apart);
            QCOMPARE(grouped->misled(), !apart);
            if (whole)
                QVERIFY(seen == content);
        }

        exportGivesTheDisksMailbox(source, archive, kMessages);
    }

    // The export from one of our archives writes nothing but the mailbox:
    // it needs no temporary folder at all, where the spill of an archive
    // read as one stream would be made.
    void exportFromOurArchiveNeedsNoTemporaryFile_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("encrypted") << QStringLiteral("pw");
        QTest::newRow("no password") << QString();
    }
    void exportFromOurArchiveNeedsNoTemporaryFile()
    {
        QFETCH(QString, password);
        QList<DbxWriter::Message> messages;
        for (int i = 0; i < 1200; ++i)
            messages << DbxWriter::MakeMessage(i + 1, 1500 + (i * 37) % 1500);
        const QString source = folderFile(QStringLiteral("Inbox.dbx"), DbxWriter::Build(messages));
        const QString archive = m_archives + QStringLiteral("/Inbox.SCX");
        {
            EngineSession zip;
            QCOMPARE(add(zip, archive, source, password), 1);
        }
        const QString fromDisk = m_out + QStringLiteral("/disk.mbox");
        {
            MailFile::FileSource disk(source);
            QVERIFY(disk.open());
            QVERIFY(MailFile::ExportFolder(disk, fromDisk).ok());
        }
        const QByteArray tmpBefore = qgetenv("TMPDIR");
        const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
        const auto restoreTmp = qScopeGuard([&] {
            if (hadTmp)
                qputenv("TMPDIR", tmpBefore);
            else
                qunsetenv("TMPDIR");
        });
        // A file where the temporary folder should be: nothing can be made in it.
        const QString notAFolder = StoreBuilder::writeFile(m_env->scratch(), QStringLiteral("not a folder"), "x");
        qputenv("TMPDIR", QFile::encodeName(notAFolder));
        QCOMPARE(QDir::tempPath(), notAFolder);

        const QString mbox = m_out + QStringLiteral("/Inbox.mbox");
        TZipMaster engine;
        const MailFile::ArchiveExportResult result
            = MailFile::ExportFromArchive(engine, archive, TZipMaster::ReadDirectory(archive), password, mbox, {});
        QVERIFY2(result.ok(), qPrintable(result.message));
        QCOMPARE(int(result.exported.counts.written), 1200);
        QVERIFY(StoreBuilder::readAll(mbox) == StoreBuilder::readAll(fromDisk));
        QCOMPARE(StoreBuilder::readAll(notAFolder), QByteArray("x"));
    }
};

NK_CORE_TEST_MAIN(TestZipMasterBlocks)
#include "tst_zipmaster_blocks.moc"
