// The folder-file reader and the export to mbox files, against the
// independent reader undbx and Python's mailbox module, on folder files made
// by our test writer, whole and damaged.
#include "support/mailfile_support.h"

#include "FuzzDbx.h"
#include "core/jobs/FolderExport.h"
#include "core/mailfile/ByteSource.h"
#include "core/mailfile/DbxReader.h"
#include "core/mailfile/MboxWriter.h"
#include "core/mailfile/SpillSource.h"
#include "platform/UnnamedFile.h"
#include "support/CoreTestMain.h"
#include "support/DbxWriter.h"
#include "support/StoreBuilder.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace MailFileTest;
using DbxWriter::Message;

Q_DECLARE_METATYPE(QList<DbxWriter::Message>)

namespace {

QList<Message> numbered(int count, qsizetype size = 300)
{
    QList<Message> out;
    for (int i = 0; i < count; ++i)
        out << DbxWriter::MakeMessage(i + 1, size + (i * 37) % 1500);
    return out;
}

QList<QByteArray> texts(const QList<Message>& messages)
{
    QList<QByteArray> out;
    for (const Message& m : messages)
        out << Native(WithFinalBreak(m.text));
    return out;
}

QList<QByteArray> sorted(QList<QByteArray> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

QList<QByteArray> withBreaks(QList<QByteArray> list)
{
    for (QByteArray& t : list)
        t = Native(WithFinalBreak(t));
    return list;
}

// A text as it comes back after its blocks were freed: the first 4 bytes
// of each block of 0x200 stand as the mark.
QByteArray freedText(const QByteArray& text)
{
    QByteArray out;
    qsizetype at = 0;
    do {
        out += QByteArray(MailFile::DbxReader::kMissingMark) + text.mid(at, 0x200).mid(4);
        at += 0x200;
    } while (at < text.size());
    return out;
}

// Exports with the reader over memory, to in-memory mbox files.
MailFile::ExportCounts exportInMemory(const QByteArray& file, QByteArray& mainOut, QByteArray& recoveredOut)
{
    QTemporaryDir dir;
    QFile main(dir.filePath(QStringLiteral("main")));
    QFile lost(dir.filePath(QStringLiteral("lost")));
    main.open(QIODevice::WriteOnly);
    lost.open(QIODevice::WriteOnly);
    MailFile::MemorySource source(file.constData(), std::uint64_t(file.size()));
    MailFile::DbxReader reader(source);
    MailFile::MboxWriter mainWriter(main);
    MailFile::MboxWriter lostWriter(lost);
    const Result<MailFile::ExportCounts> exported = MailFile::ExportMessages(reader, mainWriter, &lostWriter);
    const MailFile::ExportCounts counts = exported ? *exported : MailFile::ExportCounts();
    mainWriter.flush();
    lostWriter.flush();
    main.close();
    lost.close();
    mainOut = StoreBuilder::readAll(main.fileName());
    recoveredOut = StoreBuilder::readAll(lost.fileName());
    return counts;
}

} // namespace

class TestMailFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The journal of each export goes to the test's own data folder.
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup() { m_env.reset(); }
    void matchesUndbx_data();
    void matchesUndbx();
    void quotingRoundTrips_data();
    void quotingRoundTrips();
    void fromLines();
    void damaged_data();
    void damaged();
    void readerCases_data();
    void readerCases();
    void randomFlipsAgainstUndbx_data();
    void randomFlipsAgainstUndbx();
    void truncated();
    void randomBytes();
    void fuzzSeeds_data();
    void fuzzSeeds();
    void blockMap_data();
    void blockMap();
    void spill_data();
    void spill();

private:
    std::unique_ptr<TestEnvironment> m_env;
};

void TestMailFile::matchesUndbx_data()
{
    QTest::addColumn<QList<Message>>("messages");
    QTest::addColumn<QList<QByteArray>>("lost");
    QTest::addColumn<bool>("interleave");

    QTest::newRow("empty folder") << QList<Message>() << QList<QByteArray>() << false;
    QTest::newRow("one message") << numbered(1) << QList<QByteArray>() << false;
    QTest::newRow("thousands, blocks interleaved") << numbered(3000) << QList<QByteArray>() << true;

    Message tiny = DbxWriter::MakeMessage(1);
    tiny.text = "x";
    QTest::newRow("a message of one byte")
        << QList<Message>({ tiny, DbxWriter::MakeMessage(2) }) << QList<QByteArray>() << false;

    QTest::newRow("a message of 20 MB") << QList<Message>(
        { DbxWriter::MakeMessage(1), DbxWriter::MakeMessage(2, 20 * 1000 * 1000), DbxWriter::MakeMessage(3) })
                                        << QList<QByteArray>() << false;

    Message accents = DbxWriter::MakeMessage(1);
    accents.subject = "Gr\xfc\xdf"
                      "e aus K\xf6ln \x80";
    accents.senderName = "J\xfcrgen M\xfcller";
    accents.text = "From: J\xfcrgen <j@example.org>\r\nSubject: =?iso-8859-1?q?Gr=FC=DFe?=\r\n\r\n"
                   "Gr\xfc\xdf"
                   "e, \xe9t\xe9 \xff\xfe\x80\x81\r\nFrom here on\r\n>From there\r\n>>From far\r\n";
    Message boundary = DbxWriter::MakeMessage(2);
    // A "From " line that starts three bytes before a block ends.
    boundary.text = "Subject: split\r\n\r\n" + QByteArray(0x200 - 18 - 3, 'a') + "\r\nFrom the edge\r\nFrom";
    QTest::newRow("non-ASCII subjects and 8-bit bodies")
        << QList<Message>({ accents, boundary }) << QList<QByteArray>() << false;

    QTest::newRow("deleted messages still in the blocks")
        << numbered(5) << QList<QByteArray>({ DbxWriter::MakeMessage(90).text, DbxWriter::MakeMessage(91, 3000).text })
        << false;
}

void TestMailFile::matchesUndbx()
{
    QFETCH(QList<Message>, messages);
    QFETCH(QList<QByteArray>, lost);
    QFETCH(bool, interleave);

    QTemporaryDir dir;
    const QByteArray file = DbxWriter::Build(messages, lost, nullptr, interleave);
    const QString dbx = StoreBuilder::writeFile(dir.path(), QStringLiteral("Inbox.dbx"), file);

    // The fixture first: undbx reads it as written.
    QList<QByteArray> theirs;
    QString log;
    QVERIFY2(RunUndbx(dbx, dir.filePath(QStringLiteral("undbx")), theirs, false, &log), qPrintable(log));
    QCOMPARE(theirs.size(), messages.size());
    QList<QByteArray> written;
    for (const Message& m : messages)
        written << m.text;
    QCOMPARE(sorted(theirs), sorted(written));

    // Ours, through the file on disk.
    MailFile::FileSource source(dbx);
    QVERIFY(source.open());
    const QString mbox = dir.filePath(QStringLiteral("Inbox.mbox"));
    const MailFile::ExportResult result = MailFile::ExportFolder(source, mbox);
    source.close();
    QVERIFY2(result.ok(), qPrintable(result.message));
    QCOMPARE(result.counts.written, std::uint64_t(messages.size()));
    QCOMPARE(result.counts.damaged, std::uint64_t(0));
    QCOMPARE(result.counts.recovered, std::uint64_t(lost.size()));

    QList<QByteArray> ours;
    QVERIFY(SplitMbox(StoreBuilder::readAll(mbox), ours));
    QCOMPARE(ours, texts(messages)); // in the folder's order
    QCOMPARE(sorted(ours), sorted(withBreaks(theirs)));
    QString why;
    QCOMPARE(PythonMboxCount(mbox, &why), int(messages.size()));
    QVERIFY2(why.isEmpty(), qPrintable(why));

    if (lost.isEmpty()) {
        QVERIFY(result.recoveredPath.isEmpty());
        QVERIFY(!QFile::exists(MailFile::RecoveredPath(mbox)));
    } else {
        QCOMPARE(result.recoveredPath, MailFile::RecoveredPath(mbox));
        QList<QByteArray> found;
        QVERIFY(SplitMbox(StoreBuilder::readAll(result.recoveredPath), found));
        QCOMPARE(found, withBreaks(lost));
        QCOMPARE(PythonMboxCount(result.recoveredPath, &why), int(lost.size()));
        // undbx's recovery finds them too.
        QList<QByteArray> theirsRecovered;
        QVERIFY(RunUndbx(dbx, dir.filePath(QStringLiteral("undbx-r")), theirsRecovered, true, &log));
        for (const QByteArray& text : std::as_const(lost))
            QVERIFY2(theirsRecovered.contains(text), qPrintable(log));
    }
    // Nothing else is left in the folder.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : left)
        QVERIFY2(!name.startsWith(u'.'), qPrintable(name));
}

void TestMailFile::quotingRoundTrips_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected"); // as the mbox holds it, without From line and separator

    QTest::newRow("plain") << QByteArray("a\nb\n") << QByteArray("a\nb\n");
    QTest::newRow("From at the start") << QByteArray("From x\n") << QByteArray(">From x\n");
    QTest::newRow("quoted From") << QByteArray("a\n>From x\n>>From y\n") << QByteArray("a\n>>From x\n>>>From y\n");
    QTest::newRow("not quite") << QByteArray("Fro\n>Frm\nFrom\n From \n") << QByteArray("Fro\n>Frm\nFrom\n From \n");
    QTest::newRow("no final break") << QByteArray("a\nFrom") << QByteArray("a\nFrom\n");
    QTest::newRow("CRLF") << QByteArray("a\r\nFrom b\r\n") << Native("a\r\n>From b\r\n");
    QTest::newRow("CR alone") << QByteArray("a\rb\r\n\r\rc") << Native("a\rb\r\n\r\rc\n");
}

void TestMailFile::quotingRoundTrips()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    // Whole, and cut into pieces at every place.
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("m")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        MailFile::MboxWriter writer(file);
        writer.beginMessage("From x Thu Jan  1 00:00:00 1970\n");
        writer.write(text.constData(), std::size_t(cut));
        for (qsizetype i = cut; i < text.size(); ++i)
            writer.write(text.constData() + i, 1);
        writer.endMessage();
        QVERIFY(writer.flush());
        file.close();
        const QByteArray all = StoreBuilder::readAll(file.fileName());
        QCOMPARE(all, "From x Thu Jan  1 00:00:00 1970\n" + expected + '\n');
        QList<QByteArray> back;
        QVERIFY(SplitMbox(all, back));
        QCOMPARE(back, QList<QByteArray>({ Native(WithFinalBreak(text)) }));
    }
}

void TestMailFile::fromLines()
{
    QCOMPARE(MailFile::MboxWriter::FromLine("a@b.org", 0), QByteArray("From a@b.org Thu Jan  1 00:00:00 1970\n"));
    QCOMPARE(
        MailFile::MboxWriter::FromLine("", 1000000060), QByteArray("From MAILER-DAEMON Sun Sep  9 01:47:40 2001\n"));
    QCOMPARE(
        MailFile::MboxWriter::FromLine("x y\xfc@z", 951782400), QByteArray("From x_y_@z Tue Feb 29 00:00:00 2000\n"));
    QCOMPARE(MailFile::MboxWriter::FromLine("a", std::nullopt), QByteArray("From a Thu Jan  1 00:00:00 1970\n"));
    // The Date header: folded, with a comment, in any case, and only in the header part.
    const auto headerDate = [](const QByteArray& text) { return MailFile::MboxWriter::HeaderDate(text, text.size()); };
    QCOMPARE(headerDate("Subject: x\r\nDATE: Sun, 9 Sep 2001\r\n 01:46:40 +0000 (UTC)\r\n\r\nbody"),
        std::optional<qint64>(1000000000));
    QCOMPARE(headerDate("Date: Sun, 9 Sep 2001 03:46:40 +0200\n\n"), std::optional<qint64>(1000000000));
    QCOMPARE(headerDate("Subject: x\r\n\r\nDate: Sun, 9 Sep 2001 01:46:40 +0000\r\n"), std::nullopt);
    QCOMPARE(headerDate("Date: yesterday\r\n\r\n"), std::nullopt);
    QCOMPARE(headerDate(""), std::nullopt);
}

enum class Damage {
    ZeroedIndex,
    ZeroedRootNode,
    LoopingChain,
    ChainIntoOtherMessage,
    HugeUsedLength,
    HugeInfoLength,
    HugeCount,
    SelfPointingTree,
    ChildPointsAtParent,
    EntryCountTooLarge,
    InfoSelfPointerWrong,
    TextPointerOutside,
    DuplicateEntry,
    TextBlockNotAtItsPlace,
};
Q_DECLARE_METATYPE(Damage)

void TestMailFile::damaged_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("damagedCount");
    QTest::addColumn<int>("recovered");

    // Sixty messages: the root node holds 51, nine more hang below it. A
    // message whose entry is lost but whose record and text are whole comes
    // back whole all the same.
    QTest::newRow("zeroed index") << Damage::ZeroedIndex << 60 << 0 << 0;
    QTest::newRow("zeroed root node") << Damage::ZeroedRootNode << 60 << 0 << 0;
    QTest::newRow("a chain that loops") << Damage::LoopingChain << 59 << 1 << 1;
    QTest::newRow("a chain into another message") << Damage::ChainIntoOtherMessage << 59 << 1 << 1;
    QTest::newRow("a block claiming 4 GiB") << Damage::HugeUsedLength << 59 << 1 << 1;
    QTest::newRow("an info record claiming 4 GiB") << Damage::HugeInfoLength << 59 << 1 << 1;
    QTest::newRow("a header claiming 4 billion messages") << Damage::HugeCount << 60 << 0 << 0;
    QTest::newRow("a tree that points at itself") << Damage::SelfPointingTree << 60 << 0 << 0;
    QTest::newRow("a child that points at its parent") << Damage::ChildPointsAtParent << 60 << 0 << 0;
    QTest::newRow("a node claiming too many entries") << Damage::EntryCountTooLarge << 60 << 0 << 0;
    // A record the index names, whose own-offset word alone is wrong.
    QTest::newRow("an info record not at its place") << Damage::InfoSelfPointerWrong << 60 << 0 << 0;
    QTest::newRow("a text pointer outside the file") << Damage::TextPointerOutside << 59 << 1 << 1;
    QTest::newRow("one message named twice") << Damage::DuplicateEntry << 60 << 0 << 0;
    // One wrong word is forgiven where the rest agrees; a second is not.
    QTest::newRow("a text block not at its place, its size wrong too")
        << Damage::TextBlockNotAtItsPlace << 59 << 1 << 1;
}

void TestMailFile::damaged()
{
    QFETCH(Damage, damage);
    QFETCH(int, written);
    QFETCH(int, damagedCount);
    QFETCH(int, recovered);

    const QList<Message> messages = numbered(60, 700);
    DbxWriter::Layout layout;
    QByteArray file = DbxWriter::Build(messages, {}, &layout);
    QCOMPARE(layout.nodes.size(), std::size_t(10));
    const std::uint32_t root = layout.root;
    const std::uint32_t child = DbxWriter::Word(file, root + 8); // the node before the first entry
    QVERIFY(child != 0);
    switch (damage) {
    case Damage::ZeroedIndex:
        DbxWriter::PutWord(file, 0xe4, 0);
        break;
    case Damage::ZeroedRootNode:
        std::fill_n(file.data() + root, 0x27c, '\0');
        break;
    case Damage::LoopingChain: {
        const auto& chain = layout.chains[7];
        DbxWriter::PutWord(file, chain.back() + 12, chain.front());
        break;
    }
    case Damage::ChainIntoOtherMessage:
        DbxWriter::PutWord(file, layout.chains[7].back() + 12, layout.chains[8].front());
        break;
    case Damage::HugeUsedLength:
        // In the last block: one inside a chain is known to be full.
        DbxWriter::PutWord(file, layout.chains[7].back() + 8, 0xffffffffu);
        break;
    case Damage::HugeInfoLength:
        DbxWriter::PutWord(file, layout.infos[7] + 4, 0xfffffff0u);
        break;
    case Damage::HugeCount:
        DbxWriter::PutWord(file, 0xc4, 0xffffffffu);
        break;
    case Damage::SelfPointingTree:
        DbxWriter::PutWord(file, 0xe4, root);
        DbxWriter::PutWord(file, child + 8, child); // its own first child
        break;
    case Damage::ChildPointsAtParent: {
        // The first child holds one value; its first child becomes the root.
        DbxWriter::PutWord(file, child + 8, root);
        DbxWriter::PutWord(file, child + 0x14, 0);
        // The value in it is lost with... nothing: it stays readable. Point
        // the child's one entry somewhere that is no info record instead.
        DbxWriter::PutWord(file, child + 0x18, 0x30);
        break;
    }
    case Damage::EntryCountTooLarge:
        file[root + 0x11] = char(0xff);
        break;
    case Damage::InfoSelfPointerWrong:
        DbxWriter::PutWord(file, layout.infos[7], layout.infos[7] + 4);
        break;
    case Damage::TextPointerOutside: {
        // The text field is the record's fourth word, stored in place.
        const std::uint32_t w = DbxWriter::Word(file, layout.infos[7] + 12 + 12);
        QCOMPARE(w & 0xff, 0x84u);
        DbxWriter::PutWord(file, layout.infos[7] + 24, 0xfffff084u);
        break;
    }
    case Damage::DuplicateEntry:
        // The root's second entry names the first entry's record again.
        DbxWriter::PutWord(file, root + 0x18 + 12, DbxWriter::Word(file, root + 0x18));
        break;
    case Damage::TextBlockNotAtItsPlace:
        // The last block of a message's text names where another message's
        // text begins as its own place, and claims more room than a block has.
        QVERIFY(layout.chains[7].size() > 1);
        DbxWriter::PutWord(file, layout.chains[7].back(), layout.chains[8].front());
        DbxWriter::PutWord(file, layout.chains[7].back() + 4, 0x280);
        break;
    }

    QByteArray main, lost;
    const MailFile::ExportCounts counts = exportInMemory(file, main, lost);
    QCOMPARE(int(counts.written), written);
    QCOMPARE(int(counts.damaged), damagedCount);
    QCOMPARE(int(counts.recovered), recovered);
    QList<QByteArray> mainMessages, lostMessages;
    QVERIFY(SplitMbox(main, mainMessages));
    QVERIFY(SplitMbox(lost, lostMessages));
    QCOMPARE(mainMessages.size(), written);
    QCOMPARE(lostMessages.size(), recovered);
    // Whatever went where, every message written is one of the folder's, whole.
    const QList<QByteArray> all = texts(messages);
    for (const QByteArray& m : std::as_const(mainMessages))
        QVERIFY(all.contains(m));
}

constexpr qint64 kFolderFileTime = 1234567890; // Fri Feb 13 23:31:30 2009

// One small folder file per row, each with one thing the mail program or a
// damage leaves in it; what goes to each mailbox, and what is counted.
void TestMailFile::readerCases_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<QByteArray>>("mainTexts"); // in this order
    QTest::addColumn<QList<QByteArray>>("recoveredTexts"); // in this order
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("damagedCount");
    QTest::addColumn<bool>("undbxAgrees"); // undbx's normal mode finds the main mailbox's messages
    QTest::addColumn<QList<QByteArray>>("mainFrom"); // the main mailbox's "From " lines; empty: not asked
    QTest::addColumn<int>("unindexed");
    QTest::addColumn<int>("deleted");
    QTest::addColumn<bool>("damagedFile");
    QTest::addColumn<bool>("undbxRecovers"); // undbx -r finds every message of both mailboxes
    // Every piece of a freed message that undbx -r finds is in the recovered mailbox.
    QTest::addColumn<bool>("freedPieces");

    {
        QList<Message> m = numbered(3);
        m[1].withoutText = true;
        m[1].text.clear();
        QTest::newRow("a record without text") << DbxWriter::Build(m) << texts(m) << QList<QByteArray>() << 3 << 0
                                               << true << QList<QByteArray>() << 0 << 0 << false << false << false;
    }
    {
        QList<Message> m = numbered(3);
        m[1].withoutDates = true;
        m[2].withoutDates = true;
        m[2].text.replace("Date: Sun, 9 Sep 2001 01:46:40 +0000\r\n", "");
        QTest::newRow("records without dates")
            << DbxWriter::Build(m) << texts(m) << QList<QByteArray>() << 3 << 0 << true
            << QList<QByteArray>({ MailFile::MboxWriter::FromLine(m[0].senderAddress, m[0].received),
                   MailFile::MboxWriter::FromLine(m[1].senderAddress, 1000000000), // its Date header
                   MailFile::MboxWriter::FromLine(m[2].senderAddress, kFolderFileTime) })
            << 0 << 0 << false << false << false;
    }
    {
        // The header names no tree: every record is whole, and one deleted text.
        const QList<Message> m = numbered(5);
        const QByteArray gone = DbxWriter::MakeMessage(90).text;
        QByteArray file = DbxWriter::Build(m, { gone });
        DbxWriter::PutWord(file, 0xe4, 0);
        QTest::newRow("the index lost, all text whole") << file << texts(m) << withBreaks({ gone }) << 5 << 0 << false
                                                        << QList<QByteArray>() << 5 << 1 << true << true << false;
    }
    {
        // A tree of one entry per node, 300 levels deep, its nodes at the file's end.
        const QList<Message> m = numbered(300, 100);
        DbxWriter::Layout layout;
        QByteArray file = DbxWriter::Build(m, {}, &layout);
        const auto first = std::uint32_t(file.size());
        file.append(QByteArray(0x27c * m.size(), '\0'));
        for (qsizetype i = 0; i < m.size(); ++i) {
            const auto node = first + std::uint32_t(i) * 0x27c;
            const bool last = i + 1 == m.size();
            DbxWriter::PutWord(file, node, node);
            DbxWriter::PutWord(file, node + 12, i == 0 ? 0 : node - 0x27c);
            file[node + 0x11] = 1;
            DbxWriter::PutWord(file, node + 0x18, layout.infos[std::size_t(i)]);
            DbxWriter::PutWord(file, node + 0x1c, last ? 0 : node + 0x27c);
            DbxWriter::PutWord(file, node + 0x20, std::uint32_t(m.size() - i - 1));
        }
        DbxWriter::PutWord(file, 0xe4, first);
        QTest::newRow("a tree 300 levels deep") << file << texts(m) << QList<QByteArray>() << 300 << 0 << true
                                                << QList<QByteArray>() << 0 << 0 << false << false << false;
    }
    // Wrong words in block headers, the rest of the chain sound: each flip
    // is a block of the second message's three (-1: its record), a word of
    // its header, and the bits turned.
    struct Flip {
        int block;
        int word;
        std::uint32_t bits;
    };
    const struct {
        const char* name;
        std::vector<Flip> flips;
        bool undbxAgrees = true;
    } flipRows[] = {
        { "a block's own offset, one bit flipped", { { 1, 0, 0x40 } } },
        { "a first block's own offset, one bit flipped", { { 0, 0, 0x40 } } },
        { "a last block's own offset, one bit flipped", { { 2, 0, 0x40 } } },
        { "a block's size word 0x280", { { 1, 1, 0x80 } } },
        { "a block's used word past its size", { { 0, 2, 0x20000000 } } },
        { "a last block's used word, one high bit flipped", { { 2, 2, 0x01000000 } } },
        { "a last block's used word, two high bits flipped", { { 2, 2, 0x00240000 } } },
        { "a last block not full, its next word naming no place", { { 2, 3, 0x80 } } },
        { "a block's own offset and its size word wrong", { { 1, 0, 0x40 }, { 1, 1, 0x800 } } },
        { "a block's own offset and its used word wrong", { { 0, 0, 0x40 }, { 0, 2, 0x01000000 } } },
        { "a last block's used word and its next word wrong", { { 2, 2, 0x01000000 }, { 2, 3, 0x80 } } },
        { "a last block's used word and its size word wrong", { { 2, 2, 0x01000000 }, { 2, 1, 0x10000 } } },
        { "a last block's own offset and its used word wrong", { { 2, 0, 0x40 }, { 2, 2, 0x00040000 } } },
        // The last block holds 0x159 bytes of text, its fill zero.
        { "a last block's used word one short, cutting its line end", { { 2, 2, 0x1 } } },
        { "a last block's used word eight short", { { 2, 2, 0x8 } }, false },
        { "a last block's used word two long, into its fill", { { 2, 2, 0x2 } }, false },
        { "a last block's own offset and its size word, one bit each", { { 2, 0, 0x40 }, { 2, 1, 0x800 } } },
        { "a block's own offset and its size word one bit off, the next one's size wrong",
            { { 1, 0, 0x40 }, { 1, 1, 0x10 }, { 2, 1, 0x10000 } } },
        { "a first block's own offset one bit off, the next one's own offset and used word wrong",
            { { 0, 0, 0x100 }, { 1, 0, 0x200 }, { 1, 2, 0x00100000 } } },
        { "a block's size and used words, one bit each", { { 0, 1, 0x100000 }, { 0, 2, 0x400000 } } },
        { "a last block's own offset and its next word wrong, its fill zero", { { 2, 0, 0x40 }, { 2, 3, 0x2800 } } },
        { "a last block's used word past its size and its next word wrong, its fill zero",
            { { 2, 2, 0x20000000 }, { 2, 3, 0x2800 } } },
        { "a record's own offset and its first block's, one bit each", { { -1, 0, 0x10 }, { 0, 0, 0x40 } } },
        { "a record's length, one high bit flipped", { { -1, 1, 0x08000000 } } },
        { "a record's length, two bits flipped", { { -1, 1, 0x00410000 } } },
        { "a record's field count, one bit flipped", { { -1, 2, 0x00400000 } } },
        { "a record's field count, two bits flipped", { { -1, 2, 0x00600000 } } },
        // 9 fields read as 1: what is left keeps no value in the data area.
        { "a record's field count, one bit lost", { { -1, 2, 0x00080000 } }, false },
    };
    for (const auto& row : flipRows) {
        const QList<Message> m = numbered(3, 1300);
        DbxWriter::Layout layout;
        QByteArray file = DbxWriter::Build(m, {}, &layout);
        QCOMPARE(layout.chains[1].size(), std::size_t(3));
        QCOMPARE(DbxWriter::Word(file, layout.chains[1][2] + 8), std::uint32_t(0x159));
        for (const Flip& flip : row.flips) {
            const std::uint32_t at = (flip.block < 0 ? layout.infos[1] : layout.chains[1][std::size_t(flip.block)])
                + 4 * std::uint32_t(flip.word);
            DbxWriter::PutWord(file, at, DbxWriter::Word(file, at) ^ flip.bits);
        }
        QTest::newRow(row.name) << file << texts(m) << QList<QByteArray>() << 3 << 0 << row.undbxAgrees
                                << QList<QByteArray>() << 0 << 0 << false << false << false;
    }
    // A full block inside the second message's chain, its length word 0x200
    // read as less: the rest of the chain is read, but the text is not whole,
    // and goes with the recovered mail.
    for (const std::uint32_t used : { 0u, 0x40u }) {
        const QList<Message> m = numbered(3, 1300);
        DbxWriter::Layout layout;
        QByteArray file = DbxWriter::Build(m, {}, &layout);
        DbxWriter::PutWord(file, layout.chains[1][1] + 8, used);
        QTest::addRow("a block inside a chain, its used word %s", used ? "0x40" : "0")
            << file << texts({ m[0], m[2] }) << withBreaks({ m[1].text.left(0x200 + used) + m[1].text.mid(0x400) }) << 2
            << 1 << false << QList<QByteArray>() << 0 << 0 << false << false << false;
    }
    // The second message's text read again by its blocks' next-block words
    // alone, after every other message took its blocks: where the chain they
    // make holds, it follows the others whole; where it runs into what is
    // not its own, it is refused and what is left goes as before.
    enum class Into { Own, NextMessage, Freed, Deleted };
    const struct {
        const char* name;
        std::vector<Flip> flips;
        bool sized = false; // the records give their texts' sizes
        qsizetype sizeShort = 0; // how much less than its text the second record's size says
        Into into = Into::Own; // where its first block's next word leads
        bool taken = true;
        bool undbxAgrees = true;
    } linkRows[] = {
        { "a first block's three words wrong, its next word right",
            { { 0, 0, 0x8 }, { 0, 1, 0x400 }, { 0, 2, 0x20000000 } } },
        { "a first block's three words wrong, the record giving the size",
            { { 0, 0, 0x8 }, { 0, 1, 0x400 }, { 0, 2, 0x20000000 } }, true },
        { "a first block's words wrong, the record giving a size a block short",
            { { 0, 0, 0x8 }, { 0, 1, 0x400 }, { 0, 2, 0x20000000 } }, true, 0x200, Into::Own, false, false },
        { "a block's size and used words wrong, past the first block read",
            { { 1, 1, 0x12000 }, { 1, 2, 0x5400000 } } },
        { "a record's own offset and its length wrong", { { -1, 0, 0x4 }, { -1, 1, 0x20000 } } },
        { "a record's own offset and length wrong, its blocks' own offset and used word",
            { { -1, 0, 0x4 }, { -1, 1, 0x20000 }, { 0, 0, 0x80000000 }, { 2, 2, 0x10000 } } },
        { "a first block's three words wrong, its last block's own offset one bit off",
            { { 0, 0, 0x8 }, { 0, 1, 0x400 }, { 0, 2, 0x20000000 }, { 2, 0, 0x40 } }, false, 0, Into::Own, false,
            false },
        { "a first block's words wrong, its next word naming the next message's second block",
            { { 0, 0, 0x8 }, { 0, 1, 0x400 }, { 0, 2, 0x20000000 } }, false, 0, Into::NextMessage, false, false },
        { "a first block's words wrong, its next word naming a freed block, the record giving the size",
            { { 0, 0, 0x8 }, { 0, 1, 0x400 }, { 0, 2, 0x20000000 } }, true, 0, Into::Freed, false, false },
        { "a first block's words wrong, its next word naming a deleted message's second block",
            { { 0, 0, 0x8 }, { 0, 1, 0x400 }, { 0, 2, 0x20000000 } }, false, 0, Into::Deleted, false, false },
    };
    for (const auto& row : linkRows) {
        QList<Message> m = numbered(3, 1300);
        for (Message& message : m)
            message.withTextSize = row.sized;
        if (row.sizeShort)
            m[1].textSizeSaid = m[1].text.size() - row.sizeShort;
        // A deleted message as long as the second, its blocks kept or freed.
        QList<QByteArray> gone;
        if (row.into == Into::Freed || row.into == Into::Deleted)
            gone << m[1].text;
        DbxWriter::Layout layout;
        QByteArray file = DbxWriter::Build(m, gone, &layout);
        for (const Flip& flip : row.flips) {
            const std::uint32_t at = (flip.block < 0 ? layout.infos[1] : layout.chains[1][std::size_t(flip.block)])
                + 4 * std::uint32_t(flip.word);
            DbxWriter::PutWord(file, at, DbxWriter::Word(file, at) ^ flip.bits);
        }
        const std::uint32_t first = layout.chains[1][0];
        if (row.into == Into::NextMessage)
            DbxWriter::PutWord(file, first + 12, layout.chains[2][1]);
        if (row.into == Into::Freed || row.into == Into::Deleted)
            DbxWriter::PutWord(file, first + 12, layout.lostChains[0][1]);
        if (row.into == Into::Freed)
            DbxWriter::Free(file, layout.lostChains[0]);
        QList<QByteArray> recovered;
        int written = 3;
        int deleted = 0;
        if (!row.taken) {
            // The second message's blocks after its first: a whole chain no
            // record names, as a deleted message's is.
            written = 2;
            recovered << Native(m[1].text.mid(0x200));
            if (row.into == Into::Deleted)
                recovered << Native(WithFinalBreak(m[1].text));
            if (row.into == Into::Freed)
                recovered << Native(WithFinalBreak(freedText(m[1].text)));
            deleted = int(recovered.size());
        }
        QTest::newRow(row.name) << file
                                << texts(row.taken ? QList<Message>({ m[0], m[2], m[1] })
                                                   : QList<Message>({ m[0], m[2] }))
                                << recovered << written << 3 - written << row.undbxAgrees << QList<QByteArray>() << 0
                                << deleted << false << false << false;
    }
    {
        // Blocks interleaved: a full block of the second message claims a
        // larger room and names no place as the next; the third message's
        // first block, right behind it, is no part of it.
        const QList<Message> m = numbered(3, 1300);
        DbxWriter::Layout layout;
        QByteArray file = DbxWriter::Build(m, {}, &layout, true);
        const std::uint32_t at = layout.chains[1][0];
        QCOMPARE(layout.chains[2][0], at + 0x210);
        DbxWriter::PutWord(file, at + 4, 0x210);
        DbxWriter::PutWord(file, at + 12, DbxWriter::Word(file, at + 12) ^ 0x02);
        QTest::newRow("a block claiming more room, its next word wrong")
            << file << texts({ m[0], m[2] }) << withBreaks({ m[1].text.left(0x200), m[1].text.mid(0x200) }) << 2 << 1
            << false << QList<QByteArray>() << 0 << 1 << false << false << false;
    }
    {
        // The tree's one node, its own offset with one bit flipped.
        const QList<Message> m = numbered(3);
        DbxWriter::Layout layout;
        QByteArray file = DbxWriter::Build(m, {}, &layout);
        DbxWriter::PutWord(file, layout.root, layout.root ^ 0x10);
        QTest::newRow("the root node's own offset, one bit flipped")
            << file << texts(m) << QList<QByteArray>() << 3 << 0 << true << QList<QByteArray>() << 0 << 0 << false
            << false << false;
    }
    {
        // A record whose message-id word became a second text field, naming
        // the next message's text: the first of a field holds.
        const QList<Message> m = numbered(3);
        DbxWriter::Layout layout;
        QByteArray file = DbxWriter::Build(m, {}, &layout);
        const std::uint32_t word = layout.infos[1] + 12 + 4 * 4;
        QCOMPARE(DbxWriter::Word(file, word) & 0xff, 0x07u);
        DbxWriter::PutWord(file, word, layout.chains[2][0] << 8 | 0x84);
        QTest::newRow("a record with a second text field") << file << texts(m) << QList<QByteArray>() << 3 << 0 << true
                                                           << QList<QByteArray>() << 0 << 0 << false << false << false;
    }
    // One entry of the tree names no record: that message comes after the
    // others, found by its record, even where a word of its block (of its
    // header, the bits turned) has one bit flipped.
    const struct {
        const char* name;
        std::uint32_t word;
        std::uint32_t bits;
        bool undbxRecovers;
    } lostEntryRows[] = {
        { "one index entry lost", 0, 0, true },
        { "one index entry lost, its block's own offset one bit off", 0, 0x40, false },
        { "one index entry lost, its block's size word one bit off", 1, 0x4, false },
    };
    for (const auto& row : lostEntryRows) {
        QList<Message> m = numbered(4, 700);
        DbxWriter::Layout layout;
        QByteArray file = DbxWriter::Build(m, {}, &layout);
        DbxWriter::PutWord(file, layout.root + 0x18 + 12, 0x30);
        const std::uint32_t at = layout.chains[1][0] + 4 * row.word;
        DbxWriter::PutWord(file, at, DbxWriter::Word(file, at) ^ row.bits);
        QTest::newRow(row.name) << file << texts({ m[0], m[2], m[3], m[1] }) << QList<QByteArray>() << 4 << 0 << false
                                << QList<QByteArray>() << 1 << 0 << true << row.undbxRecovers << false;
    }
    // One entry of the tree names what is no record, though it carries its
    // own offset: a text block (read as a record, its length word as the
    // body's length, its fields none) or the tree's node. That message comes
    // after the others, found by its record.
    const struct {
        const char* name;
        bool node; // else the third message's second text block
    } strayEntryRows[] = {
        { "an index entry naming a text block", false },
        { "an index entry naming the tree's node", true },
    };
    for (const auto& row : strayEntryRows) {
        QList<Message> m = numbered(4, 700);
        DbxWriter::Layout layout;
        QByteArray file = DbxWriter::Build(m, {}, &layout);
        DbxWriter::PutWord(file, layout.root + 0x18 + 12, row.node ? layout.root : layout.chains[2][1]);
        QTest::newRow(row.name) << file << texts({ m[0], m[2], m[3], m[1] }) << QList<QByteArray>() << 4 << 0 << false
                                << QList<QByteArray>() << 1 << 0 << true << false << false;
    }
    // Deleted messages whose blocks the mail program freed: each comes back
    // with the mark where a block's first bytes were.
    const struct {
        const char* name;
        QList<qsizetype> sizes; // of the deleted texts, freed in this order
        int damage; // 0 none; 1 the list's head lost; 2 a listed block's own offset wrong
    } freedRows[] = {
        { "a deleted message, its blocks freed", { 1300 }, 0 },
        { "two deleted messages, freed in turn", { 700, 1600 }, 0 },
        { "a deleted message whose last block held 2 bytes", { 0x202 }, 0 },
        { "freed blocks whose list lost its head", { 1300, 300 }, 1 },
        { "a freed block on the list, its own offset wrong", { 1300 }, 2 },
    };
    for (const auto& row : freedRows) {
        const QList<Message> m = numbered(3);
        QList<QByteArray> gone;
        for (qsizetype i = 0; i < row.sizes.size(); ++i)
            gone << DbxWriter::MakeMessage(90 + int(i), row.sizes[i]).text.left(row.sizes[i]);
        DbxWriter::Layout layout;
        QByteArray file = DbxWriter::Build(m, gone, &layout);
        for (const auto& chain : layout.lostChains)
            DbxWriter::Free(file, chain);
        if (row.damage == 1)
            DbxWriter::PutWord(file, 0x48, 0);
        if (row.damage == 2)
            DbxWriter::PutWord(file, layout.lostChains[0][1], layout.lostChains[0][1] ^ 0x40);
        QList<QByteArray> back;
        for (const QByteArray& text : std::as_const(gone))
            back << freedText(text);
        QTest::newRow(row.name) << file << texts(m) << withBreaks(back) << 3 << 0 << true << QList<QByteArray>() << 0
                                << int(gone.size()) << false << false << true;
    }
}

void TestMailFile::readerCases()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<QByteArray>, mainTexts);
    QFETCH(QList<QByteArray>, recoveredTexts);
    QFETCH(int, written);
    QFETCH(int, damagedCount);
    QFETCH(bool, undbxAgrees);
    QFETCH(QList<QByteArray>, mainFrom);
    QFETCH(int, unindexed);
    QFETCH(int, deleted);
    QFETCH(bool, damagedFile);
    QFETCH(bool, undbxRecovers);
    QFETCH(bool, freedPieces);

    QTemporaryDir dir;
    const QString dbx = StoreBuilder::writeFile(dir.path(), QStringLiteral("Inbox.dbx"), file);
    {
        QFile changed(dbx);
        QVERIFY(changed.open(QIODevice::ReadWrite));
        QVERIFY(changed.setFileTime(QDateTime::fromSecsSinceEpoch(kFolderFileTime), QFileDevice::FileModificationTime));
    }
    if (undbxAgrees) {
        QList<QByteArray> theirs;
        QString log;
        QVERIFY2(RunUndbx(dbx, dir.filePath(QStringLiteral("undbx")), theirs, false, &log), qPrintable(log));
        QCOMPARE(sorted(withBreaks(theirs)), sorted(mainTexts));
    }
    if (undbxRecovers) {
        QList<QByteArray> theirs;
        QString log;
        QVERIFY2(RunUndbx(dbx, dir.filePath(QStringLiteral("undbx-r")), theirs, true, &log), qPrintable(log));
        theirs = withBreaks(theirs);
        for (const QByteArray& text : mainTexts + recoveredTexts)
            QVERIFY2(theirs.contains(text), qPrintable(log));
    }

    MailFile::FileSource source(dbx);
    QVERIFY(source.open());
    const QString mbox = dir.filePath(QStringLiteral("Inbox.mbox"));
    const MailFile::ExportResult result = MailFile::ExportFolder(source, mbox);
    source.close();
    QVERIFY2(result.ok(), qPrintable(result.message));
    QCOMPARE(int(result.counts.written), written);
    QCOMPARE(int(result.counts.damaged), damagedCount);
    QCOMPARE(int(result.counts.recovered), int(recoveredTexts.size()));
    QCOMPARE(int(result.counts.unindexed), unindexed);
    QCOMPARE(int(result.counts.deleted), deleted);
    QCOMPARE(int(result.counts.partial), int(recoveredTexts.size()) - deleted);
    QCOMPARE(result.counts.damagedFile, damagedFile);
    QList<QByteArray> ours, fromLines;
    QVERIFY(SplitMbox(StoreBuilder::readAll(mbox), ours, &fromLines));
    QCOMPARE(ours, mainTexts);
    if (!mainFrom.isEmpty())
        QCOMPARE(fromLines, mainFrom);
    QString why;
    QCOMPARE(PythonMboxCount(mbox, &why), int(mainTexts.size()));
    QVERIFY2(why.isEmpty(), qPrintable(why));
    if (recoveredTexts.isEmpty()) {
        QVERIFY(result.recoveredPath.isEmpty());
    } else {
        QList<QByteArray> found;
        QVERIFY(SplitMbox(StoreBuilder::readAll(result.recoveredPath), found));
        QCOMPARE(found, recoveredTexts);
        QCOMPARE(PythonMboxCount(result.recoveredPath, &why), int(recoveredTexts.size()));
    }
    if (freedPieces) {
        QList<QByteArray> theirs;
        QString log;
        QVERIFY2(RunUndbx(dbx, dir.filePath(QStringLiteral("undbx-freed")), theirs, true, &log), qPrintable(log));
        int pieces = 0;
        for (QByteArray piece : std::as_const(theirs)) {
            if (mainTexts.contains(Native(WithFinalBreak(piece))))
                continue;
            ++pieces;
            if (piece.endsWith('\r')) // a line end cut by the block's end
                piece.chop(1);
            piece = Native(piece);
            const bool kept = std::any_of(recoveredTexts.begin(), recoveredTexts.end(),
                [&](const QByteArray& text) { return text.contains(piece); });
            QVERIFY2(kept, piece.constData());
        }
        QVERIFY2(pieces > 0, qPrintable(log));
    }
}

void TestMailFile::randomFlipsAgainstUndbx_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("flips");
    QTest::addColumn<bool>("interleave");
    QTest::addColumn<bool>("inStructure"); // only in the words that hold the file together
    // NK_FLIP_SEEDS=n runs n seeds instead of the usual 48; past them, the
    // seeds of damage once mistaken for a whole message's: a field count 9
    // read as 1, an index entry naming a text block, one naming the node, a
    // block inside a chain whose length word reads 0x40.
    const quint32 seeds = quint32(qEnvironmentVariableIntValue("NK_FLIP_SEEDS"));
    std::vector<quint32> rows;
    for (quint32 seed = 1; seed <= (seeds ? seeds : 48); ++seed)
        rows.push_back(seed);
    for (const quint32 seed : { 3484u, 9782u, 14360u, 16282u })
        if (seed > rows.size())
            rows.push_back(seed);
    for (const quint32 seed : rows) {
        const int flips = int(seed % 4) * 3 + 1;
        const bool inStructure = seed % 2 == 0;
        QTest::addRow("seed %u, %d bits%s", seed, flips, inStructure ? " in the structure" : "")
            << seed << flips << (seed % 3 == 0) << inStructure;
    }
}

// Bits flipped at random in a folder file: at least as many messages come
// back whole as the better of undbx's two modes brings back.
void TestMailFile::randomFlipsAgainstUndbx()
{
    QFETCH(quint32, seed);
    QFETCH(int, flips);
    QFETCH(bool, interleave);
    QFETCH(bool, inStructure);

    const QList<Message> messages = numbered(16, 700);
    DbxWriter::Layout layout;
    QByteArray file = DbxWriter::Build(messages, {}, &layout, interleave);
    // The bytes a flip may hit: past the header's signature, anywhere; or
    // the header's words, the block headers, the records' heads and the nodes.
    std::vector<int> places;
    if (inStructure) {
        const auto add = [&](std::uint32_t from, std::uint32_t length) {
            for (std::uint32_t i = 0; i < length; ++i)
                places.push_back(int(from + i));
        };
        for (const std::uint32_t word : { 0x48u, 0xc4u, 0xe4u })
            add(word, 4);
        for (const auto& chain : layout.chains)
            for (const std::uint32_t block : chain)
                add(block, 16);
        for (const std::uint32_t info : layout.infos)
            add(info, 24);
        for (const std::uint32_t node : layout.nodes)
            add(node, 0x18 + 12 * 16);
    }
    QRandomGenerator random(seed);
    QStringList where;
    for (int i = 0; i < flips; ++i) {
        const int at = places.empty() ? random.bounded(0xc0, int(file.size()))
                                      : places[std::size_t(random.bounded(int(places.size())))];
        const int bit = random.bounded(8);
        file[at] = char(file[at] ^ (1 << bit));
        where << QStringLiteral("0x%1.%2").arg(at, 0, 16).arg(bit);
    }
    QTemporaryDir dir;
    const QString dbx = StoreBuilder::writeFile(dir.path(), QStringLiteral("Inbox.dbx"), file);
    const QList<QByteArray> originals = texts(messages);
    const auto wholeIn = [&](const QList<QByteArray>& found) {
        int n = 0;
        for (const QByteArray& text : originals)
            n += found.contains(text) ? 1 : 0;
        return n;
    };

    int best = 0;
    for (const bool recover : { false, true }) {
        QList<QByteArray> theirs;
        QString log;
        QVERIFY2(RunUndbx(dbx, dir.filePath(recover ? QStringLiteral("undbx-r") : QStringLiteral("undbx")), theirs,
                     recover, &log),
            qPrintable(log));
        best = std::max(best, wholeIn(withBreaks(theirs)));
    }

    MailFile::FileSource source(dbx);
    QVERIFY(source.open());
    const QString mbox = dir.filePath(QStringLiteral("Inbox.mbox"));
    const MailFile::ExportResult result = MailFile::ExportFolder(source, mbox);
    source.close();
    QVERIFY2(result.ok(), qPrintable(result.message));
    QList<QByteArray> ours, recovered;
    QVERIFY(SplitMbox(StoreBuilder::readAll(mbox), ours));
    if (!result.recoveredPath.isEmpty())
        QVERIFY(SplitMbox(StoreBuilder::readAll(result.recoveredPath), recovered));
    const int whole = wholeIn(ours + recovered);
    QVERIFY2(whole >= best,
        qPrintable(
            QStringLiteral("%1 whole, undbx %2; bits flipped at %3").arg(whole).arg(best).arg(where.join(u' '))));
    QCOMPARE(std::uint64_t(ours.size()), result.counts.written);
    QCOMPARE(std::uint64_t(recovered.size()), result.counts.recovered);
    // Where only the structure was hit, the texts are as they were: what
    // goes out as whole is its original, byte for byte.
    if (inStructure)
        for (const QByteArray& text : std::as_const(ours))
            QVERIFY2(originals.contains(text),
                qPrintable(QStringLiteral("a message of %1 bytes went out whole, not as it was; bits flipped at %2")
                               .arg(text.size())
                               .arg(where.join(u' '))));
}

void TestMailFile::truncated()
{
    const QList<Message> messages = numbered(40, 900);
    DbxWriter::Layout layout;
    const QByteArray file = DbxWriter::Build(messages, {}, &layout);
    const QList<QByteArray> all = texts(messages);
    for (qsizetype length = 0; length <= file.size(); length += std::max<qsizetype>(1, file.size() / 211)) {
        const QByteArray cut = file.left(length);
        QByteArray main, lost;
        const MailFile::ExportCounts counts = exportInMemory(cut, main, lost);
        QList<QByteArray> mainMessages, lostMessages;
        QVERIFY(SplitMbox(main, mainMessages));
        QVERIFY(SplitMbox(lost, lostMessages));
        QCOMPARE(std::uint64_t(mainMessages.size()), counts.written);
        QVERIFY(counts.written <= std::uint64_t(messages.size()));
        for (const QByteArray& m : std::as_const(mainMessages))
            QVERIFY(all.contains(m));
        // Every message whose blocks all lie before the cut is found in one
        // file or the other.
        int whole = 0;
        for (const auto& chain : layout.chains)
            if (qsizetype(chain.back()) + 0x210 <= length)
                ++whole;
        QVERIFY2(counts.written + counts.recovered >= std::uint64_t(whole),
            qPrintable(QStringLiteral("cut at %1: %2 + %3 < %4")
                           .arg(length)
                           .arg(counts.written)
                           .arg(counts.recovered)
                           .arg(whole)));
    }
}

void TestMailFile::randomBytes()
{
    QRandomGenerator random(17);
    const QByteArray real = DbxWriter::Build(numbered(30));
    for (int round = 0; round < 60; ++round) {
        QByteArray file;
        if (round % 3 == 0) {
            // Noise throughout.
            file.resize(random.bounded(0, 64 * 1024));
            for (char& c : file)
                c = char(random.bounded(256));
        } else {
            // A real file with noise in places.
            file = real;
            const int hits = random.bounded(1, 200);
            for (int i = 0; i < hits; ++i)
                file[random.bounded(int(file.size()))] = char(random.bounded(256));
            if (round % 3 == 2) // and words that look like offsets
                for (int i = 0; i < hits; ++i) {
                    const auto at = std::uint32_t(random.bounded(int(file.size()) - 4)) & ~3u;
                    DbxWriter::PutWord(file, at, std::uint32_t(random.bounded(int(file.size()))) & ~3u);
                }
        }
        QByteArray main, lost;
        const MailFile::ExportCounts counts = exportInMemory(file, main, lost);
        QList<QByteArray> mainMessages, lostMessages;
        QVERIFY(SplitMbox(main, mainMessages));
        QVERIFY(SplitMbox(lost, lostMessages));
        QCOMPARE(std::uint64_t(mainMessages.size()), counts.written);
        QCOMPARE(std::uint64_t(lostMessages.size()), counts.recovered);
    }
}

// The fuzz target's seeds, through the same entry function, without libFuzzer.
void TestMailFile::fuzzSeeds_data()
{
    QTest::addColumn<QString>("path");
    const QDir corpus(QStringLiteral(NK_DBX_CORPUS));
    const QStringList names = corpus.entryList(QDir::Files, QDir::Name);
    QVERIFY(!names.isEmpty());
    for (const QString& name : names)
        QTest::newRow(qPrintable(name)) << corpus.filePath(name);
}

void TestMailFile::fuzzSeeds()
{
    QFETCH(QString, path);
    const QByteArray bytes = StoreBuilder::readAll(path);
    QCOMPARE(FuzzDbx::RunOne(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())), 0);
}

// The map of blocks read answers as one bit per cell would, whether it holds
// stretches or has fallen back to bits.
void TestMailFile::blockMap_data()
{
    QTest::addColumn<quint64>("fileSize");
    QTest::addColumn<int>("maxRanges"); // 0: the map's own bound
    QTest::addColumn<bool>("adjacent"); // blocks side by side, else anywhere
    QTest::addColumn<int>("marks");
    QTest::addColumn<int>("longest"); // of a scattered mark
    QTest::addColumn<bool>("asBits"); // expected at the end
    QTest::newRow("empty file") << quint64(0) << 0 << false << 20 << 600 << false;
    QTest::newRow("blocks side by side, any order") << quint64(2 * 1024 * 1024) << 0 << true << 3000 << 0 << false;
    QTest::newRow("blocks side by side, low bound") << quint64(2 * 1024 * 1024) << 4 << true << 3000 << 0 << true;
    QTest::newRow("scattered") << quint64(64 * 1024) << 0 << false << 400 << 600 << false;
    QTest::newRow("scattered, falls back to bits") << quint64(64 * 1024) << 8 << false << 400 << 600 << true;
    QTest::newRow("size not a multiple of 4") << quint64(1001) << 3 << false << 60 << 9 << true;
}

void TestMailFile::blockMap()
{
    QFETCH(quint64, fileSize);
    QFETCH(int, maxRanges);
    QFETCH(bool, adjacent);
    QFETCH(int, marks);
    QFETCH(int, longest);
    QFETCH(bool, asBits);
    MailFile::BlockMap map
        = maxRanges > 0 ? MailFile::BlockMap(fileSize, std::size_t(maxRanges)) : MailFile::BlockMap(fileSize);
    const std::uint64_t cells = (fileSize + 3) / 4;
    std::vector<bool> model(std::size_t(cells), false);
    QRandomGenerator random(quint32(fileSize) ^ quint32(maxRanges) ^ quint32(marks));
    constexpr std::uint64_t kBlock = 0x210;
    std::vector<std::uint64_t> order;
    for (std::uint64_t at = 0x24bc & ~3u; at + kBlock <= fileSize; at += kBlock)
        order.push_back(at);
    std::shuffle(order.begin(), order.end(), random);

    const auto modelAny = [&](std::uint64_t offset, std::uint64_t length) {
        if (length == 0)
            return false;
        for (std::uint64_t c = offset / 4; c <= (offset + length - 1) / 4 && c < cells; ++c)
            if (model[std::size_t(c)])
                return true;
        return false;
    };
    const auto modelNext = [&](std::uint64_t offset) {
        std::uint64_t c = offset / 4;
        if (c >= cells)
            return cells * 4;
        while (c < cells && model[std::size_t(c)])
            ++c;
        return c * 4;
    };
    const auto check = [&]() {
        for (int q = 0; q < 40; ++q) {
            const std::uint64_t offset = random.bounded(quint64(fileSize + 16));
            const std::uint64_t length = random.bounded(quint64(1200));
            if (map.anyMarked(offset, length) != modelAny(offset, length))
                return QStringLiteral("anyMarked(%1, %2)").arg(offset).arg(length);
            if (map.nextUnmarked(offset) != modelNext(offset))
                return QStringLiteral("nextUnmarked(%1) = %2, not %3")
                    .arg(offset)
                    .arg(map.nextUnmarked(offset))
                    .arg(modelNext(offset));
        }
        for (const std::uint64_t offset :
            { std::uint64_t(0), std::uint64_t(fileSize), std::uint64_t(fileSize) & ~std::uint64_t(3) })
            if (map.nextUnmarked(offset) != modelNext(offset) || map.anyMarked(offset, 4) != modelAny(offset, 4))
                return QStringLiteral("at %1").arg(offset);
        return QString();
    };
    for (int i = 0; i < marks; ++i) {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        if (adjacent && !order.empty()) {
            offset = order[std::size_t(i) % order.size()];
            length = kBlock;
        } else {
            offset = random.bounded(quint64(fileSize + 8)) & ~std::uint64_t(random.bounded(2) ? 3 : 0);
            length = random.bounded(quint64(longest + 1));
        }
        map.mark(offset, length);
        if (length > 0)
            for (std::uint64_t c = offset / 4; c <= (offset + length - 1) / 4 && c < cells; ++c)
                model[std::size_t(c)] = true;
        if (i % 25 == 0 || i + 1 == marks) {
            const QString wrong = check();
            QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("after %1 marks: %2").arg(i + 1).arg(wrong)));
        }
    }
    QCOMPARE(map.heldAsBits(), asBits);
}

// The folder file read out of an archive, as the engine hands it over, piece
// by piece while the export already reads: the same mailbox as from memory
// when whole, nothing when not; on disk only bytes that are not the folder
// file's, under no name, gone with the source.
void TestMailFile::spill_data()
{
    QTest::addColumn<int>("fedPercent"); // of the file, before the writer ends
    QTest::addColumn<int>("declaredMore"); // than the file's size (less when negative)
    QTest::addColumn<bool>("writerWhole"); // what the writer says at its end
    QTest::addColumn<bool>("exported");
    QTest::newRow("whole, read while written") << 100 << 0 << true << true;
    QTest::newRow("the writer stops half way") << 50 << 0 << false << false;
    QTest::newRow("more bytes than said") << 100 << -4096 << true << false;
    QTest::newRow("fewer bytes than said") << 100 << 4096 << true << false;
}

void TestMailFile::spill()
{
    QFETCH(int, fedPercent);
    QFETCH(int, declaredMore);
    QFETCH(bool, writerWhole);
    QFETCH(bool, exported);
    // Several times what the source keeps in memory.
    const QList<Message> messages = numbered(3000);
    const QByteArray file
        = DbxWriter::Build(messages, { QByteArray("Subject: lost\r\n\r\nfound again\r\n") }, nullptr, true);
    QVERIFY(std::uint64_t(file.size())
        > 2 * (MailFile::PagedSource::kPages * MailFile::PagedSource::kPageSize + MailFile::PagedSource::kWindowSize));
    const QString spillFolder = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("spill"));
    const QString out = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("out"));
    const std::uint64_t declared = std::uint64_t(file.size() + declaredMore);
    const std::uint64_t fed = std::uint64_t(file.size()) * std::uint64_t(fedPercent) / 100;

    Result<std::unique_ptr<MailFile::SpillSource>> made = MailFile::SpillSource::Create(declared, spillFolder);
    QVERIFY2(made, qPrintable(made.reason()));
    std::unique_ptr<MailFile::SpillSource> spill = std::move(*made);
    std::atomic<bool> refused { false };
    std::atomic<std::uint64_t> appended { 0 };
    std::thread writer([&] {
        QRandomGenerator random(7);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the reader starts first
        for (std::uint64_t at = 0; at < fed;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(fed - at, random.bounded(1, 100000)));
            if (!spill->append(file.constData() + at, n)) {
                refused = true;
                break;
            }
            at += n;
            appended = at;
            if (random.bounded(8) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        spill->finish(writerWhole && !refused);
    });
    const QString mbox = out + QStringLiteral("/Inbox.mbox");
    const MailFile::ExportResult result = MailFile::ExportFolder(*spill, mbox, {}, [&] { return spill->waitWhole(); });
    writer.join();
    QCOMPARE(refused.load(), declaredMore < 0);

    // What lies on disk while it exists: as many bytes, none of the folder
    // file's text, under no name in its folder.
    const std::uint64_t onDisk = appended;
    QVERIFY(onDisk > 0);
    QByteArray raw(qsizetype(onDisk), '\0');
    QVERIFY(spill->file().readAt(0, raw.data(), raw.size()));
    std::uint64_t same = 0;
    for (qsizetype i = 0; i < raw.size(); ++i)
        same += raw[i] == file[i];
    QVERIFY2(
        same < onDisk / 100, qPrintable(QStringLiteral("%1 of %2 bytes as in the folder file").arg(same).arg(onDisk)));
    for (int i = 0; i < messages.size(); i += 500)
        QVERIFY(!raw.contains(messages[i].text.mid(0, 64)));
    QVERIFY(!raw.contains("found again"));
    QVERIFY(QDir(spillFolder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
#ifdef Q_OS_LINUX
    const QStringList before = OpenFilesBelow(spillFolder);
    QCOMPARE(before.size(), 1);
    QVERIFY2(before.at(0).endsWith(QStringLiteral(" (deleted)")), qPrintable(before.at(0)));
#endif
    spill.reset();
    QVERIFY(OpenFilesBelow(spillFolder).isEmpty());

    if (exported) {
        QVERIFY2(result.ok(), qPrintable(result.message));
        // The same as the export of the same bytes from memory.
        MailFile::MemorySource memory(file.constData(), std::uint64_t(file.size()));
        const QString fromMemory = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("memory"));
        const MailFile::ExportResult expected
            = MailFile::ExportFolder(memory, fromMemory + QStringLiteral("/Inbox.mbox"));
        QVERIFY(expected.ok());
        QCOMPARE(result.counts.written, std::uint64_t(messages.size()));
        QCOMPARE(result.counts.recovered, std::uint64_t(1));
        QVERIFY(StoreBuilder::readAll(mbox) == StoreBuilder::readAll(fromMemory + QStringLiteral("/Inbox.mbox")));
        QVERIFY(StoreBuilder::readAll(result.recoveredPath)
            == StoreBuilder::readAll(fromMemory + QStringLiteral("/Inbox (recovered).mbox")));
    } else {
        QCOMPARE(result.outcome, MailFile::ExportResult::Outcome::SourceFailed);
        QVERIFY(QDir(out).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }
}

NK_CORE_TEST_MAIN(TestMailFile)
#include "tst_mailfile.moc"
