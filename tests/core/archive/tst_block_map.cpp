// The map of a deflated entry's groups of blocks: made by the parallel
// deflater as it hands its pieces over, read back only when it fits the
// entry, and each group inflated on its own only when it ends where the map
// says and makes what the map says. A map that lies gives no bytes, never
// wrong ones.
#include "core/archive/BlockMap.h"
#include "core/archive/InflatePipeline.h"
#include "core/archive/ParallelDeflate.h"
#include "core/archive/PkwareCipher.h"
#include "support/CoreTestMain.h"
#include "support/EngineSupport.h"

#include <cstring>
#include <functional>
#include <memory>

namespace {

using Reader = TParallelDeflate::Reader;

TParallelDeflate::Input memoryInput(const QByteArray& data)
{
    auto shared = std::make_shared<const QByteArray>(data);
    return [shared](std::uint64_t offset) -> Result<Reader> {
        auto pos = std::make_shared<std::uint64_t>(offset);
        return Reader([shared, pos](char* buf, std::size_t len) -> Result<std::size_t> {
            const std::uint64_t size = std::uint64_t(shared->size());
            const std::size_t n = std::size_t(std::min<std::uint64_t>(len, size - std::min(*pos, size)));
            std::memcpy(buf, shared->constData() + *pos, n);
            *pos += n;
            return n;
        });
    };
}

struct Deflated {
    QByteArray deflate; // the raw deflate data, decrypted
    TBlockMap map;
    QByteArray raw; // as the stream handed it over (encrypted, with its header, when it was)
    std::uint32_t crc = 0;
};

std::optional<Deflated> deflateInBlocks(
    const QByteArray& input, std::size_t blockSize, unsigned workers, const std::optional<QByteArray>& password)
{
    TParallelDeflate::Options o;
    o.workers = workers;
    o.blockSize = blockSize;
    o.password = password;
    TParallelDeflate stream(memoryInput(input), std::uint64_t(input.size()), o);
    QByteArray out;
    std::vector<char> buf(3000);
    for (;;) {
        const Result<std::size_t> n = stream.read(buf.data(), buf.size());
        if (!n)
            return std::nullopt;
        if (*n == 0)
            break;
        out.append(buf.data(), qsizetype(*n));
    }
    if (!stream.finished())
        return std::nullopt;
    Deflated d { out, stream.blockMap(), out, stream.crc() };
    if (password) {
        PkwareCipher cipher(*password);
        PkwareCipher::Header header {};
        std::memcpy(header.data(), out.constData(), header.size());
        cipher.readHeader(header);
        d.deflate = out.mid(PkwareCipher::HeaderSize);
        cipher.decrypt(reinterpret_cast<std::uint8_t*>(d.deflate.data()), std::size_t(d.deflate.size()));
    }
    return d;
}

// What a restore by the map makes: each group inflated on its own into its
// place, or nothing when one of them does not check out.
std::optional<QByteArray> inflateByMap(const QByteArray& deflate, const TBlockMap& map, std::uint64_t entrySize)
{
    TGroupInflater inflater;
    QByteArray out(qsizetype(entrySize), '\0');
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < map.offsets.size(); ++i) {
        const std::uint64_t begin = map.offsets[i];
        const std::uint64_t end = map.groupEnd(i, std::uint64_t(deflate.size()));
        std::vector<std::uint8_t> in(std::size_t(end - begin) + TGroupInflater::Room);
        std::memcpy(in.data(), deflate.constData() + begin, std::size_t(end - begin));
        const std::uint64_t length = map.groupLength(i, entrySize);
        if (!inflater.inflate(in.data(), std::size_t(end - begin), i + 1 == map.offsets.size(),
                reinterpret_cast<std::uint8_t*>(out.data()) + at, std::size_t(length)))
            return std::nullopt;
        at += length;
    }
    return at == entrySize ? std::optional<QByteArray>(out) : std::nullopt;
}

enum class Refused { AtParse, AtInflate };

struct Restored {
    TInflatePipeline::Outcome outcome;
    QByteArray bytes;
};

// The restore's pipeline over a stream's output, with the map given (or
// none), in small chunks so that groups span several; with `randomAccess`,
// the output may be read at any offset too.
Restored restore(const Deflated& d, const QByteArray& input, const std::optional<QByteArray>& password,
    const std::optional<TBlockMap>& map, bool randomAccess = false)
{
    TInflatePipeline::Entry entry;
    entry.method = 8;
    entry.encrypted = password.has_value();
    entry.rawSize = std::uint64_t(d.raw.size());
    entry.size = std::uint64_t(input.size());
    entry.crc = d.crc;
    entry.blockMap = map;
    auto pos = std::make_shared<qsizetype>(0);
    const QByteArray raw = d.raw;
    const TInflatePipeline::Reader reader = [raw, pos](char* buf, std::size_t len) -> Result<std::size_t> {
        const std::size_t n = std::min<std::size_t>(len, std::size_t(raw.size() - *pos));
        std::memcpy(buf, raw.constData() + *pos, n);
        *pos += qsizetype(n);
        return n;
    };
    Restored r;
    const TInflatePipeline::Writer writer = [&r](const std::uint8_t* data, std::size_t len) -> Status {
        r.bytes.append(reinterpret_cast<const char*>(data), qsizetype(len));
        return {};
    };
    TInflatePipeline::Options options;
    options.chunkSize = 4096;
    if (randomAccess)
        options.openRandom = [raw]() -> Result<TInflatePipeline::RandomReader> {
            return TInflatePipeline::RandomReader(
                [raw](std::uint64_t offset, char* buf, std::size_t len) -> Result<std::size_t> {
                    const std::uint64_t size = std::uint64_t(raw.size());
                    const std::size_t n = std::size_t(std::min<std::uint64_t>(len, size - std::min(offset, size)));
                    std::memcpy(buf, raw.constData() + offset, n);
                    return n;
                });
        };
    r.outcome = TInflatePipeline::Run(entry, password.value_or(QByteArray()), reader, writer, {}, options);
    return r;
}

} // namespace

// The map with the keys another save of the same input noted (`other`),
// for a lie to take from.
using KeysLie = std::function<void(TBlockMap& map, const TBlockMap& other)>;
// What a seal is made into, with the map and sizes it was made for.
using SealLie = std::function<void(
    QByteArray& field, QByteArray& password, std::uint64_t& entrySize, std::uint64_t& deflateSize)>;

Q_DECLARE_METATYPE(std::function<void(TBlockMap&, QByteArray&, QByteArray&)>)
Q_DECLARE_METATYPE(KeysLie)
Q_DECLARE_METATYPE(SealLie)
Q_DECLARE_METATYPE(Refused)

class TestBlockMap : public QObject {
    Q_OBJECT

private slots:
    // The map the deflater records reads back and restores the input group by
    // group, plain or encrypted, whatever the number of workers, with
    // groups of one block or of several.
    void mapOfTheStreamRestoresTheInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<unsigned>("workers");
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("mail, one worker") << EngineSupport::mailBytes(300000, 3) << 16384 << 1u << false;
        QTest::newRow("mail, five workers") << EngineSupport::mailBytes(300000, 4) << 16384 << 5u << false;
        QTest::newRow("mail, encrypted") << EngineSupport::mailBytes(300000, 5) << 16384 << 3u << true;
        QTest::newRow("random, encrypted") << EngineSupport::randomBytes(200000, 6) << 8192 << 3u << true;
        QTest::newRow("one short block") << EngineSupport::mailBytes(1000, 7) << 16384 << 2u << true;
        QTest::newRow("whole blocks only") << EngineSupport::mailBytes(65536, 8) << 16384 << 2u << false;
    }
    void mapOfTheStreamRestoresTheInput()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, blockSize);
        QFETCH(unsigned, workers);
        QFETCH(bool, encrypted);
        const std::optional<Deflated> d = deflateInBlocks(
            input, std::size_t(blockSize), workers, encrypted ? std::optional<QByteArray>("secret") : std::nullopt);
        QVERIFY(d);
        const std::uint64_t blocks = (std::uint64_t(input.size()) + blockSize - 1) / blockSize;
        QCOMPARE(d->map.offsets.size(), std::size_t(blocks));
        QCOMPARE(d->map.groupSize, std::uint32_t(blockSize));
        const std::optional<TBlockMap> read
            = TBlockMap::Parse(d->map.encode(), std::uint64_t(input.size()), std::uint64_t(d->deflate.size()));
        QVERIFY(read);
        QCOMPARE(read->offsets, d->map.offsets);
        const std::optional<QByteArray> restored = inflateByMap(d->deflate, *read, std::uint64_t(input.size()));
        QVERIFY(restored);
        QCOMPARE(*restored, input);
    }

    // Larger inputs get coarser groups: the field stays within the format's
    // 64 KiB at any size, and groups are whole blocks.
    void groupsKeepTheFieldSmall_data()
    {
        QTest::addColumn<qulonglong>("inputSize");
        QTest::addColumn<qulonglong>("blocksPerGroup");
        const qulonglong block = TParallelDeflate::BlockSize;
        const qulonglong oneBlockEach = block * TBlockMap::MaxGroups; // 4 GiB
        QTest::newRow("empty") << 0ull << 1ull;
        QTest::newRow("one byte") << 1ull << 1ull;
        QTest::newRow("a block for each group") << oneBlockEach << 1ull;
        QTest::newRow("that and a byte") << oneBlockEach + 1 << 2ull;
        QTest::newRow("32 blocks for each group") << 32 * oneBlockEach << 32ull;
        QTest::newRow("1 TiB and a block") << (1ull << 40) + block << (1ull << 40) / oneBlockEach + 1;
    }
    void groupsKeepTheFieldSmall()
    {
        QFETCH(qulonglong, inputSize);
        QFETCH(qulonglong, blocksPerGroup);
        const std::uint64_t perGroup = TBlockMap::BlocksPerGroup(inputSize, TParallelDeflate::BlockSize);
        QCOMPARE(perGroup, std::uint64_t(blocksPerGroup));
        const std::uint64_t groupBytes = perGroup * TParallelDeflate::BlockSize;
        const std::uint64_t groups = std::max<std::uint64_t>(1, (inputSize + groupBytes - 1) / groupBytes);
        QVERIFY(groups <= TBlockMap::MaxGroups);
        QVERIFY(TBlockMap::FixedBytes + 8 * groups + 4 <= 0xffff);
    }

    // A map that does not fit the entry is refused before anything is
    // inflated; one that fits in form but lies about the data is refused by
    // the group that does not check out. Either way no bytes come from it.
    void lyingMapsGiveNoBytes_data()
    {
        using Lie = std::function<void(TBlockMap&, QByteArray&, QByteArray&)>;
        QTest::addColumn<Lie>("lie");
        QTest::addColumn<Refused>("refused");
        const auto reencode = [](const std::function<void(TBlockMap&)>& change) {
            return Lie([change](TBlockMap& map, QByteArray& field, QByteArray&) {
                change(map);
                field = map.encode();
            });
        };
        QTest::newRow("an offset one byte late")
            << reencode([](TBlockMap& m) { m.offsets[2] += 1; }) << Refused::AtInflate;
        QTest::newRow("an offset one byte early")
            << reencode([](TBlockMap& m) { m.offsets[2] -= 1; }) << Refused::AtInflate;
        QTest::newRow("two offsets swapped")
            << reencode([](TBlockMap& m) { std::swap(m.offsets[1], m.offsets[2]); }) << Refused::AtParse;
        QTest::newRow("an offset duplicated")
            << reencode([](TBlockMap& m) { m.offsets[2] = m.offsets[1]; }) << Refused::AtParse;
        QTest::newRow("too few groups") << reencode([](TBlockMap& m) { m.offsets.pop_back(); }) << Refused::AtParse;
        QTest::newRow("too few, sizes made to add up") << reencode([](TBlockMap& m) {
            m.offsets.erase(m.offsets.begin() + 1);
            m.groupSize = 30000;
        }) << Refused::AtInflate;
        QTest::newRow("too many groups") << reencode([](TBlockMap& m) { m.offsets.push_back(m.offsets.back() + 10); })
                                         << Refused::AtParse;
        QTest::newRow("a group cut in two") << reencode([](TBlockMap& m) {
            m.offsets.insert(m.offsets.begin() + 2, m.offsets[1] + (m.offsets[2] - m.offsets[1]) / 2);
            m.groupSize = 16000;
        }) << Refused::AtInflate;
        QTest::newRow("past the end") << reencode([](TBlockMap& m) { m.offsets.back() = 10000000; })
                                      << Refused::AtParse;
        // It would have to be held whole for one group.
        QTest::newRow("a group far longer than it inflates to") << reencode([](TBlockMap& m) {
            m.offsets = { 0, 1, 2, 3 };
            m.groupSize = 26000;
        }) << Refused::AtParse;
        QTest::newRow("not from the start") << reencode([](TBlockMap& m) { m.offsets[0] = 1; }) << Refused::AtParse;
        QTest::newRow("lengths too short") << reencode([](TBlockMap& m) { m.groupSize -= 1; }) << Refused::AtParse;
        QTest::newRow("lengths too long") << reencode([](TBlockMap& m) { m.groupSize += 1; }) << Refused::AtInflate;
        QTest::newRow("lengths half, groups twice") << reencode([](TBlockMap& m) {
            std::vector<std::uint64_t> twice;
            for (const std::uint64_t o : m.offsets) {
                twice.push_back(o);
                twice.push_back(o + 1);
            }
            m.offsets = twice;
            m.groupSize /= 2;
        }) << Refused::AtInflate;
        QTest::newRow("no groups") << reencode([](TBlockMap& m) { m.offsets.clear(); }) << Refused::AtParse;
        QTest::newRow("field cut short") << Lie([](TBlockMap&, QByteArray& f, QByteArray&) { f.chop(1); })
                                         << Refused::AtParse;
        QTest::newRow("field too long") << Lie([](TBlockMap&, QByteArray& f, QByteArray&) { f.append('\0'); })
                                        << Refused::AtParse;
        QTest::newRow("another version") << Lie([](TBlockMap&, QByteArray& f, QByteArray&) { f[0] = 2; })
                                         << Refused::AtParse;
        // The map is true, but bytes follow the stream's end: the last group
        // does not end where the data does.
        QTest::newRow("bytes after the stream")
            << Lie([](TBlockMap&, QByteArray&, QByteArray& deflate) { deflate.append("\x03\x00\x00", 3); })
            << Refused::AtInflate;
        QTest::newRow("empty field") << Lie([](TBlockMap&, QByteArray& f, QByteArray&) { f.clear(); })
                                     << Refused::AtParse;
    }
    void lyingMapsGiveNoBytes()
    {
        using Lie = std::function<void(TBlockMap&, QByteArray&, QByteArray&)>;
        QFETCH(Lie, lie);
        QFETCH(Refused, refused);
        const QByteArray input = EngineSupport::mailBytes(80000, 11);
        const std::optional<Deflated> d = deflateInBlocks(input, 20000, 3, QByteArray("pw"));
        QVERIFY(d);
        QCOMPARE(d->map.offsets.size(), std::size_t(4));
        TBlockMap map = d->map;
        QByteArray field = map.encode();
        QByteArray deflate = d->deflate;
        lie(map, field, deflate);
        const std::optional<TBlockMap> read
            = TBlockMap::Parse(field, std::uint64_t(input.size()), std::uint64_t(deflate.size()));
        QCOMPARE(read.has_value(), refused == Refused::AtInflate);
        if (!read)
            return;
        QVERIFY(!inflateByMap(deflate, *read, std::uint64_t(input.size())));
        // The restore's pipeline refuses it too, as a map to do without.
        Deflated lied = *d;
        lied.raw.append(deflate.mid(d->deflate.size()));
        const Restored r = restore(lied, input, QByteArray("pw"), read);
        QCOMPARE(r.outcome.status, TInflatePipeline::Kind::MapRejected);
    }

    // The restore's pipeline takes a map that fits and inflates every group
    // side by side, over groups that span many of its chunks or lie in one;
    // without a map it inflates one stream.
    void pipelineInflatesTheGroupsApart_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<bool>("withMap");
        QTest::addColumn<bool>("apart"); // the map is used
        QTest::newRow("mail, encrypted, map") << EngineSupport::mailBytes(400000, 21) << 32768 << true << true << true;
        QTest::newRow("mail, plain, map") << EngineSupport::mailBytes(400000, 22) << 32768 << false << true << true;
        QTest::newRow("random, small groups, map")
            << EngineSupport::randomBytes(100000, 23) << 1024 << true << true << true;
        QTest::newRow("one byte, map") << QByteArray("x") << 32768 << true << true << true;
        QTest::newRow("mail, encrypted, no map")
            << EngineSupport::mailBytes(400000, 24) << 32768 << true << false << false;
        // Groups too large to hold in flight: one stream.
        QTest::newRow("a group of 9 MiB, map")
            << EngineSupport::mailBytes(9 << 20, 25) << (9 << 20) << true << true << false;
    }
    void pipelineInflatesTheGroupsApart()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, blockSize);
        QFETCH(bool, encrypted);
        QFETCH(bool, withMap);
        QFETCH(bool, apart);
        const std::optional<QByteArray> password = encrypted ? std::optional<QByteArray>("pw") : std::nullopt;
        const std::optional<Deflated> d = deflateInBlocks(input, std::size_t(blockSize), 3, password);
        QVERIFY(d);
        const std::optional<TBlockMap> map = withMap
            ? TBlockMap::Parse(d->map.encode(), std::uint64_t(input.size()), std::uint64_t(d->deflate.size()))
            : std::nullopt;
        QCOMPARE(map.has_value(), withMap);
        const Restored r = restore(*d, input, password, map);
        QVERIFY2(r.outcome.ok(), qPrintable(r.outcome.message));
        QVERIFY(r.bytes == input);
        QCOMPARE(r.outcome.groupsApart, apart ? std::uint64_t(d->map.offsets.size()) : 0u);
    }

    // An encrypted stream's map holds the cipher's keys at each group's
    // start, sealed: the seal opens with the password for this map and these
    // sizes only, and gives the keys back; never the keys in the clear.
    void sealOpensForItsMapAndPasswordOnly_data()
    {
        QTest::addColumn<SealLie>("lie");
        QTest::addColumn<bool>("opens");
        const auto flip = [](qsizetype fromEnd) {
            return SealLie([fromEnd](QByteArray& f, QByteArray&, std::uint64_t&, std::uint64_t&) {
                f[f.size() - fromEnd] = char(f[f.size() - fromEnd] ^ 1);
            });
        };
        const qsizetype groups = 4;
        const qsizetype sealedPart = qsizetype(TBlockMap::SaltBytes + TBlockMap::NonceBytes + TBlockMap::TagBytes)
            + groups * qsizetype(TBlockMap::KeysBytes);
        QTest::newRow("as sealed") << SealLie([](QByteArray&, QByteArray&, std::uint64_t&, std::uint64_t&) {}) << true;
        QTest::newRow("another password")
            << SealLie([](QByteArray&, QByteArray& pw, std::uint64_t&, std::uint64_t&) { pw = "pW"; }) << false;
        QTest::newRow("a bit of the tag") << flip(1) << false;
        QTest::newRow("a bit of the sealed keys") << flip(TBlockMap::TagBytes + 1) << false;
        QTest::newRow("a bit of the nonce") << flip(sealedPart - qsizetype(TBlockMap::SaltBytes) - 1) << false;
        QTest::newRow("a bit of the salt") << flip(sealedPart - 1) << false;
        QTest::newRow("a bit of an offset") << flip(sealedPart + 8) << false;
        QTest::newRow("a bit of the group size")
            << SealLie([](QByteArray& f, QByteArray&, std::uint64_t&, std::uint64_t&) { f[1] = char(f[1] ^ 1); })
            << false;
        QTest::newRow("another entry size")
            << SealLie([](QByteArray&, QByteArray&, std::uint64_t& size, std::uint64_t&) { size += 1; }) << false;
        QTest::newRow("another deflate size")
            << SealLie([](QByteArray&, QByteArray&, std::uint64_t&, std::uint64_t& size) { size += 1; }) << false;
    }
    void sealOpensForItsMapAndPasswordOnly()
    {
        QFETCH(SealLie, lie);
        QFETCH(bool, opens);
        const QByteArray input = EngineSupport::mailBytes(80000, 31);
        const std::optional<Deflated> d = deflateInBlocks(input, 20000, 3, QByteArray("pw"));
        QVERIFY(d);
        QCOMPARE(d->map.states.size(), std::size_t(4));
        const std::uint64_t trueEntrySize = std::uint64_t(input.size());
        const std::uint64_t trueDeflateSize = std::uint64_t(d->deflate.size());
        std::uint64_t entrySize = trueEntrySize;
        std::uint64_t deflateSize = trueDeflateSize;
        const Result<QByteArray> sealed = d->map.seal("pw", entrySize, deflateSize);
        QVERIFY(sealed);
        QCOMPARE(std::size_t(sealed->size()), TBlockMap::FieldBytes(4, true));
        QCOMPARE(int(quint8(sealed->at(0))), 2);
        QByteArray field = *sealed;
        QByteArray password = "pw";
        lie(field, password, entrySize, deflateSize);
        std::optional<TBlockMap> read = TBlockMap::Parse(field, trueEntrySize, trueDeflateSize);
        QVERIFY(read);
        QVERIFY(read->hasSeal());
        QVERIFY(read->states.empty());
        QCOMPARE(read->openSeal(password, entrySize, deflateSize), opens);
        if (opens)
            QVERIFY(read->states == d->map.states);
        else
            QVERIFY(read->states.empty());
    }

    // Keys too few or too many for the groups: the field does not fit, and
    // the map is refused whole.
    void sealOfTooFewOrTooManyKeysIsRefused_data()
    {
        QTest::addColumn<int>("keys");
        QTest::newRow("one too few") << 3;
        QTest::newRow("one too many") << 5;
        QTest::newRow("none") << 0;
    }
    void sealOfTooFewOrTooManyKeysIsRefused()
    {
        QFETCH(int, keys);
        const QByteArray input = EngineSupport::mailBytes(80000, 32);
        const std::optional<Deflated> d = deflateInBlocks(input, 20000, 3, QByteArray("pw"));
        QVERIFY(d);
        TBlockMap map = d->map;
        map.states.resize(std::size_t(keys), map.states.front());
        const Result<QByteArray> sealed = map.seal("pw", std::uint64_t(input.size()), std::uint64_t(d->deflate.size()));
        QVERIFY(sealed);
        QVERIFY(!TBlockMap::Parse(*sealed, std::uint64_t(input.size()), std::uint64_t(d->deflate.size())));
    }

    // Keys that lie, as a forger who knows the password could seal them:
    // the restore decrypts group by group only from keys that begin where
    // the password and the header begin and chain from group to group; any
    // other keys end the run as a map to do without, before a byte is kept.
    void keysThatLieAreRefused_data()
    {
        QTest::addColumn<KeysLie>("lie");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString noFit = QStringLiteral("The keys of the block map do not fit the entry.");
        const QString noChain = QStringLiteral("The keys of the block map do not check out.");
        const int rejected = int(TInflatePipeline::Kind::MapRejected);
        const QByteArray pw = "pw";
        QTest::newRow("true keys") << KeysLie([](TBlockMap&, const TBlockMap&) {}) << pw
                                   << int(TInflatePipeline::Kind::Ok) << QString();
        QTest::newRow("the first group's key0 one bit off")
            << KeysLie([](TBlockMap& m, const TBlockMap&) { m.states[0].key0 ^= 1; }) << pw << rejected << noFit;
        QTest::newRow("a group's key1 one bit off")
            << KeysLie([](TBlockMap& m, const TBlockMap&) { m.states[2].key1 ^= 1; }) << pw << rejected << noChain;
        QTest::newRow("the last group's key2 one bit off")
            << KeysLie([](TBlockMap& m, const TBlockMap&) { m.states[3].key2 ^= 0x80000000u; }) << pw << rejected
            << noChain;
        QTest::newRow("two groups' keys swapped")
            << KeysLie([](TBlockMap& m, const TBlockMap&) { std::swap(m.states[1], m.states[2]); }) << pw << rejected
            << noChain;
        QTest::newRow("the keys of another save")
            << KeysLie([](TBlockMap& m, const TBlockMap& other) { m.states = other.states; }) << pw << rejected
            << noFit;
        QTest::newRow("the first group's own, the others another save's") << KeysLie(
            [](TBlockMap& m, const TBlockMap& other) {
                for (std::size_t i = 1; i < m.states.size(); ++i)
                    m.states[i] = other.states[i];
            }) << pw << rejected << noChain;
        QTest::newRow("true keys, another password")
            << KeysLie([](TBlockMap&, const TBlockMap&) {}) << QByteArray("pW") << rejected << noFit;
    }
    void keysThatLieAreRefused()
    {
        QFETCH(KeysLie, lie);
        QFETCH(QByteArray, password);
        QFETCH(int, status);
        QFETCH(QString, message);
        const QByteArray input = EngineSupport::mailBytes(80000, 33);
        const std::optional<Deflated> d = deflateInBlocks(input, 20000, 3, QByteArray("pw"));
        const std::optional<Deflated> other = deflateInBlocks(input, 20000, 3, QByteArray("pw"));
        QVERIFY(d && other);
        QCOMPARE(d->map.offsets, other->map.offsets);
        QVERIFY(d->map.states.front() != other->map.states.front());
        TBlockMap map = d->map;
        lie(map, other->map);
        const Restored r = restore(*d, input, password, map, true);
        QCOMPARE(int(r.outcome.status), status);
        QCOMPARE(r.outcome.message, message);
        if (r.outcome.ok()) {
            QVERIFY(r.bytes == input);
            QCOMPARE(r.outcome.groupsDecryptedApart, std::uint64_t(4));
            QCOMPARE(r.outcome.groupsApart, std::uint64_t(4));
        }
    }

    // The keys are used only where the caller can read the entry at any
    // offset and there is one for each group; else the cipher runs as one
    // stream and the groups are inflated apart as before.
    void keysAreUsedOnlyWhenTheyCanBe_data()
    {
        QTest::addColumn<int>("keys");
        QTest::addColumn<bool>("randomAccess");
        QTest::addColumn<bool>("apart");
        QTest::newRow("a key for each group, random access") << 4 << true << true;
        QTest::newRow("a key for each group, no random access") << 4 << false << false;
        QTest::newRow("one key too few") << 3 << true << false;
        QTest::newRow("one key too many") << 5 << true << false;
        QTest::newRow("no keys") << 0 << true << false;
    }
    void keysAreUsedOnlyWhenTheyCanBe()
    {
        QFETCH(int, keys);
        QFETCH(bool, randomAccess);
        QFETCH(bool, apart);
        const QByteArray input = EngineSupport::mailBytes(80000, 34);
        const std::optional<Deflated> d = deflateInBlocks(input, 20000, 3, QByteArray("pw"));
        QVERIFY(d);
        TBlockMap map = d->map;
        map.states.resize(std::size_t(keys), map.states.back());
        const Restored r = restore(*d, input, QByteArray("pw"), map, randomAccess);
        QVERIFY2(r.outcome.ok(), qPrintable(r.outcome.message));
        QVERIFY(r.bytes == input);
        QCOMPARE(r.outcome.groupsApart, std::uint64_t(4));
        QCOMPARE(r.outcome.groupsDecryptedApart, apart ? std::uint64_t(4) : 0u);
    }

    // A map put on another maker's stream (one stream, history across the
    // whole) fits in form and refuses itself at its first group.
    void mapOnAnotherMakersStreamGivesNoBytes_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("mail") << EngineSupport::mailBytes(200000, 12);
        QTest::newRow("random") << EngineSupport::randomBytes(200000, 13);
    }
    void mapOnAnotherMakersStreamGivesNoBytes()
    {
        QFETCH(QByteArray, input);
        const QByteArray deflate = EngineSupport::deflateRaw(input);
        TBlockMap map;
        map.groupSize = 50000;
        for (int i = 0; i < 4; ++i)
            map.offsets.push_back(std::uint64_t(deflate.size()) * i / 4);
        const std::optional<TBlockMap> read
            = TBlockMap::Parse(map.encode(), std::uint64_t(input.size()), std::uint64_t(deflate.size()));
        QVERIFY(read);
        QVERIFY(!inflateByMap(deflate, *read, std::uint64_t(input.size())));
        TBlockMap whole;
        whole.groupSize = std::uint32_t(input.size());
        whole.offsets = { 0 };
        QCOMPARE(inflateByMap(deflate, whole, std::uint64_t(input.size())), std::optional<QByteArray>(input));
        Deflated other { deflate, map, deflate, EngineSupport::crcOf(input) };
        QCOMPARE(restore(other, input, std::nullopt, read).outcome.status, TInflatePipeline::Kind::MapRejected);
        const Restored oneStream = restore(other, input, std::nullopt, std::nullopt);
        QVERIFY(oneStream.outcome.ok());
        QVERIFY(oneStream.bytes == input);
    }
};

NK_CORE_TEST_MAIN(TestBlockMap)
#include "tst_block_map.moc"
