// The engine's one CRC-32 gives zlib's values: any length, any alignment,
// in one call or fed in pieces, and combined from the CRCs of two parts.
#include "core/checksum/Crc32.h"
#include "support/CoreTestMain.h"
#include "support/EngineSupport.h"

#include <zlib.h>

namespace {

std::uint32_t zlibCrc(const char* data, std::size_t len)
{
    return std::uint32_t(crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data), len));
}

} // namespace

class TestCrc32 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sameAsZlib_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("offset"); // where in the buffer the bytes begin
        QTest::addColumn<int>("piece"); // bytes per call when fed in pieces
        QTest::newRow("empty") << QByteArray() << 0 << 1;
        QTest::newRow("one byte") << QByteArray("a") << 0 << 1;
        QTest::newRow("check value") << QByteArray("123456789") << 0 << 4;
        QTest::newRow("15 bytes, odd start") << EngineSupport::randomBytes(16, 1) << 1 << 7;
        QTest::newRow("64 bytes") << EngineSupport::randomBytes(64, 2) << 0 << 64;
        QTest::newRow("65 bytes, odd start") << EngineSupport::randomBytes(70, 3) << 5 << 13;
        QTest::newRow("4 KiB of zeros") << QByteArray(4096, '\0') << 0 << 1000;
        QTest::newRow("1 MiB + 3 of mail, odd start") << EngineSupport::mailBytes((1 << 20) + 10, 4) << 7 << 65537;
        QTest::newRow("3 MiB random") << EngineSupport::randomBytes(3 << 20, 5) << 0 << (1 << 20);
    }
    void sameAsZlib()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, offset);
        QFETCH(int, piece);
        const char* bytes = data.constData() + offset;
        const std::size_t len = std::size_t(data.size() - offset);
        const std::uint32_t expected = zlibCrc(bytes, len);
        QCOMPARE(Crc32::Of(bytes, len), expected);

        std::uint32_t fed = 0;
        for (std::size_t at = 0; at < len; at += std::size_t(piece))
            fed = Crc32::Update(fed, bytes + at, std::min(len - at, std::size_t(piece)));
        QCOMPARE(fed, expected);

        const std::size_t half = len / 3;
        QCOMPARE(Crc32::Combine(Crc32::Of(bytes, half), Crc32::Of(bytes + half, len - half), len - half), expected);
    }

    // A file's size and CRC as they are on disk, read whole or in ranges at
    // once (up to four, one for each 16 MiB), whatever its length.
    void measureFile_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("just below two ranges") << qint64(32) * 1024 * 1024 - 1;
        QTest::newRow("two ranges, odd length") << qint64(32) * 1024 * 1024 + 3;
        QTest::newRow("three ranges") << qint64(48) * 1024 * 1024 + 17;
        QTest::newRow("four ranges, the last short") << qint64(70) * 1024 * 1024 + 5;
    }
    void measureFile()
    {
        QFETCH(qint64, size);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("Inbox.dbx"));
        const QByteArray data = EngineSupport::randomBytes(qsizetype(size), 9);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(data), size);
        }
        const std::uint32_t expected = zlibCrc(data.constData(), std::size_t(data.size()));
        const Result<Crc32::FileMeasure> whole = Crc32::MeasureFile(path);
        QVERIFY(whole);
        QCOMPARE(whole->size, quint64(size));
        QCOMPARE(whole->crc, expected);
        const Result<Crc32::FileMeasure> inRanges = Crc32::MeasureFileInRanges(path);
        QVERIFY(inRanges);
        QCOMPARE(inRanges->size, quint64(size));
        QCOMPARE(inRanges->crc, expected);
    }

    // A file that cannot be read gives no measure, and says why.
    void unreadableFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString missing = dir.filePath(QStringLiteral("missing.dbx"));
        const Result<Crc32::FileMeasure> whole = Crc32::MeasureFile(missing);
        QVERIFY(!whole);
        QVERIFY(!whole.reason().isEmpty());
        const Result<Crc32::FileMeasure> inRanges = Crc32::MeasureFileInRanges(missing);
        QVERIFY(!inRanges);
        QVERIFY(!inRanges.reason().isEmpty());
    }

    void knownValue()
    {
        // The CRC-32 check value of the ZIP format's polynomial.
        QCOMPARE(Crc32::Of("123456789", 9), 0xCBF43926u);
    }
};

NK_CORE_TEST_MAIN(TestCrc32)
#include "tst_crc32.moc"
