// The traditional ZIP cipher against the encryption of Info-ZIP's zip and of
// libzip, and its behaviour when a stream is fed in pieces.
#include "core/archive/PkwareCipher.h"
#include "support/CoreTestMain.h"
#include "support/EngineSupport.h"

#include <QTemporaryDir>

#include <ctime>
#include <zip.h>

namespace {

struct RawEntry {
    QByteArray raw; // as stored: header + encrypted data
    std::uint32_t crc = 0;
    std::uint16_t dosTime = 0;
};

std::uint16_t dosTimeOf(std::time_t t)
{
    std::tm tm {};
    localtime_r(&t, &tm);
    return std::uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec >> 1));
}

RawEntry rawFirstEntry(const QString& archive)
{
    RawEntry e;
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    if (!za)
        return e;
    zip_stat_t st;
    if (zip_stat_index(za, 0, 0, &st) == 0) {
        e.crc = std::uint32_t(st.crc);
        e.dosTime = dosTimeOf(st.mtime);
        if (zip_file_t* f = zip_fopen_index(za, 0, ZIP_FL_ENCRYPTED)) {
            e.raw.resize(qsizetype(st.comp_size));
            const zip_int64_t n = zip_fread(f, e.raw.data(), st.comp_size);
            e.raw.truncate(n < 0 ? 0 : qsizetype(n));
            zip_fclose(f);
        }
    }
    zip_discard(za);
    return e;
}

QByteArray decryptEntry(const RawEntry& e, const QByteArray& password, std::uint8_t* check)
{
    PkwareCipher cipher(password);
    PkwareCipher::Header header {};
    std::memcpy(header.data(), e.raw.constData(), header.size());
    *check = cipher.readHeader(header);
    QByteArray data = e.raw.mid(PkwareCipher::HeaderSize);
    cipher.decrypt(reinterpret_cast<std::uint8_t*>(data.data()), std::size_t(data.size()));
    return data;
}

// The cipher as the format describes it, one byte at a time, with the
// multiply and the CRC step written out.
QByteArray textbookEncrypt(const QByteArray& password, QByteArray data)
{
    const auto crcStep = [](std::uint32_t reg, std::uint8_t b) {
        reg ^= b;
        for (int i = 0; i < 8; ++i)
            reg = (reg >> 1) ^ ((reg & 1u) ? 0xEDB88320u : 0u);
        return reg;
    };
    std::uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
    const auto update = [&](std::uint8_t c) {
        k0 = crcStep(k0, c);
        k1 = (k1 + (k0 & 0xffu)) * 134775813u + 1u;
        k2 = crcStep(k2, std::uint8_t(k1 >> 24));
    };
    for (const char c : password)
        update(std::uint8_t(c));
    for (char& c : data) {
        const std::uint16_t t = std::uint16_t(k2 | 2u);
        const std::uint8_t plain = std::uint8_t(c);
        c = char(plain ^ std::uint8_t((t * (t ^ 1u)) >> 8));
        update(plain);
    }
    return data;
}

} // namespace

class TestPkwareCipher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Info-ZIP's zip encrypts a stored entry; our cipher must give back the
    // plain bytes, and its check byte must be one a reader accepts.
    void decryptsWhatInfoZipEncrypted()
    {
        QTemporaryDir dir;
        const QByteArray plain = EngineSupport::mailBytes(70000, 3);
        EngineSupport::writeFile(dir.filePath(QStringLiteral("Inbox.DBX")), plain);
        const auto zip = EngineSupport::run(QStringLiteral("zip"),
            { QStringLiteral("-q"), QStringLiteral("-0"), QStringLiteral("-P"), QStringLiteral("Tr0ub4dor&3"),
                QStringLiteral("a.zip"), QStringLiteral("Inbox.DBX") },
            dir.path());
        QCOMPARE(zip.exitCode, 0);
        const RawEntry e = rawFirstEntry(dir.filePath(QStringLiteral("a.zip")));
        QCOMPARE(e.raw.size(), plain.size() + qsizetype(PkwareCipher::HeaderSize));

        std::uint8_t check = 0;
        QCOMPARE(decryptEntry(e, "Tr0ub4dor&3", &check), plain);
        QVERIFY(
            check == PkwareCipher::CheckByteFromCrc(e.crc) || check == PkwareCipher::CheckByteFromDosTime(e.dosTime));

        QVERIFY(decryptEntry(e, "Tr0ub4dor&4", &check) != plain);
    }

    // libzip's own encryption, with a password of 8-bit bytes as this program
    // hands them over (Windows-1252). Its check byte is the time's high byte.
    void decryptsWhatLibzipEncryptedWithEightBitPassword()
    {
        QTemporaryDir dir;
        const QByteArray plain = EngineSupport::randomBytes(5000, 9);
        const QByteArray password("caf\xe9 \x80\xff", 7);
        const QString path = dir.filePath(QStringLiteral("l.zip"));
        int err = 0;
        zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        QVERIFY(za);
        zip_source_t* src = zip_source_buffer(za, plain.constData(), zip_uint64_t(plain.size()), 0);
        const zip_int64_t idx = zip_file_add(za, "Inbox.DBX", src, 0);
        QVERIFY(idx >= 0);
        QCOMPARE(zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_STORE, 0), 0);
        QCOMPARE(zip_file_set_encryption(za, zip_uint64_t(idx), ZIP_EM_TRAD_PKWARE, password.constData()), 0);
        QCOMPARE(zip_close(za), 0);

        const RawEntry e = rawFirstEntry(path);
        std::uint8_t check = 0;
        QCOMPARE(decryptEntry(e, password, &check), plain);
        QCOMPARE(check, PkwareCipher::CheckByteFromDosTime(e.dosTime));
    }

    // A stream fed in pieces of any size gives the same bytes as fed whole,
    // both ways.
    void piecesGiveTheSameStreamAsOneCall()
    {
        const QByteArray plain = EngineSupport::randomBytes(100000, 5);
        QByteArray whole = plain;
        PkwareCipher one("pw");
        one.encrypt(reinterpret_cast<std::uint8_t*>(whole.data()), std::size_t(whole.size()));
        QVERIFY(whole != plain);

        const int pieceSizes[] = { 1, 2, 3, 7, 4096, 11, 65536, 0, 13 };
        QByteArray pieces = plain;
        PkwareCipher many("pw");
        qsizetype at = 0;
        for (int i = 0; at < pieces.size(); ++i) {
            const qsizetype n = std::min<qsizetype>(pieceSizes[i % std::size(pieceSizes)], pieces.size() - at);
            many.encrypt(reinterpret_cast<std::uint8_t*>(pieces.data() + at), std::size_t(n));
            at += n;
        }
        QCOMPARE(pieces, whole);

        PkwareCipher back("pw");
        at = 0;
        for (int i = 0; at < pieces.size(); ++i) {
            const qsizetype n = std::min<qsizetype>(pieceSizes[(i + 3) % std::size(pieceSizes)], pieces.size() - at);
            back.decrypt(reinterpret_cast<std::uint8_t*>(pieces.data() + at), std::size_t(n));
            at += n;
        }
        QCOMPARE(pieces, plain);
    }

    // Every length and every start (the cipher works four bytes at a time
    // and the rest one by one) gives the format's bytes, and decrypts back.
    void matchesTheFormatsByteLoop_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<int>("lead"); // bytes encrypted before the piece
        QTest::newRow("empty password") << QByteArray() << 0;
        QTest::newRow("ASCII password") << QByteArray("Sesame-42") << 0;
        QTest::newRow("8-bit password") << QByteArray("\xe4\xf6\xfc\xdf pw") << 0;
        QTest::newRow("one byte before") << QByteArray("pw") << 1;
        QTest::newRow("three bytes before") << QByteArray("pw") << 3;
        QTest::newRow("the header before") << QByteArray("pw") << int(PkwareCipher::HeaderSize);
    }
    void matchesTheFormatsByteLoop()
    {
        QFETCH(QByteArray, password);
        QFETCH(int, lead);
        const QByteArray plain = EngineSupport::randomBytes(4096 + 67, 77);
        for (const int len : { 0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 4096 + 67 - lead }) {
            const QByteArray expected = textbookEncrypt(password, plain.left(lead + len));
            QByteArray data = plain.left(lead + len);
            PkwareCipher cipher(password);
            cipher.encrypt(reinterpret_cast<std::uint8_t*>(data.data()), std::size_t(lead));
            cipher.encrypt(reinterpret_cast<std::uint8_t*>(data.data()) + lead, std::size_t(len));
            QVERIFY2(data == expected, qPrintable(QString::number(len)));
            PkwareCipher back(password);
            back.decrypt(reinterpret_cast<std::uint8_t*>(data.data()), std::size_t(data.size()));
            QVERIFY2(data == plain.left(lead + len), qPrintable(QString::number(len)));
        }
    }

    // Decryption gives the format's plain bytes in pieces split anywhere, so
    // its keys run on from one call into the next: over the format's own
    // byte loop's encryption (written out above), every password kind and
    // byte value, and text, where one byte value follows another.
    void decryptionMatchesTheFormatsByteLoop_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("plain");
        QByteArray everyByte;
        for (int i = 0; i < 256 * 9; ++i)
            everyByte.append(char(i * 7 + i / 256));
        QTest::newRow("empty password, random") << QByteArray() << EngineSupport::randomBytes(5000, 81);
        QTest::newRow("ASCII password, every byte value") << QByteArray("Sesame-42") << everyByte;
        QTest::newRow("8-bit password, text")
            << QByteArray("\xe4\xf6\xfc\xdf pw") << EngineSupport::mailBytes(5000, 82);
        QTest::newRow("zero bytes") << QByteArray("pw") << QByteArray(3000, '\0');
    }
    void decryptionMatchesTheFormatsByteLoop()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, plain);
        const QByteArray encrypted = textbookEncrypt(password, plain);
        for (const int split : { 0, 1, 2, 3, 11, 12, 13, 255, 256, 1000 }) {
            QByteArray data = encrypted;
            PkwareCipher cipher(password);
            cipher.decrypt(reinterpret_cast<std::uint8_t*>(data.data()), std::size_t(split));
            cipher.decrypt(reinterpret_cast<std::uint8_t*>(data.data()) + split, std::size_t(data.size() - split));
            QVERIFY2(data == plain, qPrintable(QString::number(split)));
        }
    }

    // The keys after a run, by the three jumps, are the keys the cipher has
    // after encrypting the run: runs of every length from a few bytes to
    // several MiB, from keys a password gave and from keys deep in a stream.
    void jumpsGiveTheKeysAfterARun_data()
    {
        QTest::addColumn<QByteArray>("run");
        QTest::addColumn<int>("lead"); // bytes encrypted before the run
        QByteArray everyByte;
        for (int i = 0; i < 256 * 9; ++i)
            everyByte.append(char(i * 7 + i / 256));
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("one byte") << QByteArray("x") << 0;
        QTest::newRow("three bytes, after the header") << QByteArray("abc") << int(PkwareCipher::HeaderSize);
        QTest::newRow("every byte value") << everyByte << 5;
        QTest::newRow("zero bytes") << QByteArray(70000, '\0') << 1;
        QTest::newRow("random, 1 MiB and a byte") << EngineSupport::randomBytes((1 << 20) + 1, 91) << 1000;
        QTest::newRow("mail, 5 MiB") << EngineSupport::mailBytes(5 << 20, 92) << 333;
    }
    void jumpsGiveTheKeysAfterARun()
    {
        QFETCH(QByteArray, run);
        QFETCH(int, lead);
        PkwareCipher cipher(QByteArrayLiteral("Sesame-42"));
        QByteArray before = EngineSupport::randomBytes(lead, 93);
        cipher.encrypt(reinterpret_cast<std::uint8_t*>(before.data()), std::size_t(before.size()));
        const PkwareCipher::Keys start = cipher.keys();
        const auto* data = reinterpret_cast<const std::uint8_t*>(run.constData());
        const std::size_t len = std::size_t(run.size());

        const std::uint32_t key0 = PkwareCipher::Key0After(start.key0, PkwareCipher::Key0Run(data, len), len);
        const std::uint32_t key1
            = PkwareCipher::Key1After(start.key1, PkwareCipher::Key1Run(start.key0, data, len), len);
        const std::uint32_t key2
            = PkwareCipher::Key2After(start.key2, PkwareCipher::Key2Run(start.key0, start.key1, data, len), len);

        QByteArray encrypted = run;
        cipher.encrypt(reinterpret_cast<std::uint8_t*>(encrypted.data()), len);
        const PkwareCipher::Keys end = cipher.keys();
        QCOMPARE(key0, end.key0);
        QCOMPARE(key1, end.key1);
        QCOMPARE(key2, end.key2);
    }

    // The header carries the check byte, and the keys run on through it into
    // the data.
    void headerCarriesTheCheckByte()
    {
        const std::array<std::uint8_t, 11> random = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
        PkwareCipher writer("secret");
        const PkwareCipher::Header header = writer.makeHeader(0xA7, random);
        QByteArray data("folder bytes");
        writer.encrypt(reinterpret_cast<std::uint8_t*>(data.data()), std::size_t(data.size()));

        PkwareCipher reader("secret");
        QCOMPARE(reader.readHeader(header), std::uint8_t(0xA7));
        reader.decrypt(reinterpret_cast<std::uint8_t*>(data.data()), std::size_t(data.size()));
        QCOMPARE(data, QByteArray("folder bytes"));

        PkwareCipher wrong("Secret");
        QVERIFY(wrong.readHeader(header) != std::uint8_t(0xA7));

        // Headers from the secure source differ from run to run.
        PkwareCipher a("secret"), b("secret");
        QVERIFY(a.makeHeader(0x11) != b.makeHeader(0x11));
    }
};

NK_CORE_TEST_MAIN(TestPkwareCipher)
#include "tst_pkware_cipher.moc"
