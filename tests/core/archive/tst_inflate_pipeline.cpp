// The restore pipeline on archives made by zip, 7z, libzip and our own
// route, and how it tells a wrong password, damage and failures apart.
#include "core/archive/InflatePipeline.h"
#include "core/archive/PkwareCipher.h"
#include "core/archive/RawEntryReader.h"
#include "support/CoreTestMain.h"
#include "support/EngineSupport.h"

#include <QTemporaryDir>

#include <cstring>
#include <stdexcept>
#include <zip.h>

using PipelineStatus = TInflatePipeline::Kind;
Q_DECLARE_METATYPE(TInflatePipeline::Kind)

namespace {

const QByteArray kPassword("Secret-pw 42");

struct Restored {
    TInflatePipeline::Outcome result;
    QByteArray data;
    int writerCalls = 0;
    std::uint64_t progressBytes = 0;
    bool progressOnOtherThread = false;
};

Restored restore(const TInflatePipeline::Entry& entry, const QByteArray& password,
    const TInflatePipeline::Reader& reader, const TInflatePipeline::Options& options = TInflatePipeline::Options())
{
    Restored r;
    const auto caller = std::this_thread::get_id();
    r.result = TInflatePipeline::Run(
        entry, password, reader,
        [&](const std::uint8_t* data, std::size_t len) -> ::Status {
            ++r.writerCalls;
            r.data.append(reinterpret_cast<const char*>(data), qsizetype(len));
            return {};
        },
        [&](std::uint64_t step) {
            r.progressBytes += step;
            r.progressOnOtherThread |= std::this_thread::get_id() != caller;
            return true;
        },
        options);
    return r;
}

// The first entry of an archive file, through libzip's raw route.
Restored restoreArchive(const QString& archive, const QByteArray& password,
    const TInflatePipeline::Options& options = TInflatePipeline::Options())
{
    Restored r;
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    if (!za) {
        r.result.status = PipelineStatus::ReadError;
        r.result.message = QStringLiteral("zip_open failed");
        return r;
    }
    {
        auto opened = RawEntryReader::Open(za, 0);
        if (!opened || !*opened) {
            r.result.status = PipelineStatus::Unsupported;
            r.result.message = opened ? QStringLiteral("a kind of entry the pipeline does not read") : opened.reason();
        } else {
            r = restore((*opened)->entry, password, (*opened)->reader, options);
        }
    }
    zip_discard(za);
    return r;
}

TInflatePipeline::Reader memoryReader(const QByteArray& raw, std::size_t maxRead = 5000)
{
    auto pos = std::make_shared<qsizetype>(0);
    return [raw, pos, maxRead](char* buf, std::size_t len) -> Result<std::size_t> {
        const qsizetype n = std::min<qsizetype>({ qsizetype(len), qsizetype(maxRead), raw.size() - *pos });
        std::memcpy(buf, raw.constData() + *pos, std::size_t(n));
        *pos += n;
        return std::size_t(n);
    };
}

// An encrypted deflated entry in memory with a header we chose.
struct MemoryEntry {
    TInflatePipeline::Entry entry;
    QByteArray raw;
};

MemoryEntry encryptedEntry(const QByteArray& content, const QByteArray& password)
{
    MemoryEntry m;
    m.entry.method = 8;
    m.entry.encrypted = true;
    m.entry.size = std::uint64_t(content.size());
    m.entry.crc = EngineSupport::crcOf(content);
    PkwareCipher cipher(password);
    const auto header
        = cipher.makeHeader(PkwareCipher::CheckByteFromCrc(m.entry.crc), { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1 });
    QByteArray data = EngineSupport::deflateRaw(content);
    cipher.encrypt(reinterpret_cast<std::uint8_t*>(data.data()), std::size_t(data.size()));
    m.raw = QByteArray(reinterpret_cast<const char*>(header.data()), qsizetype(header.size())) + data;
    m.entry.rawSize = std::uint64_t(m.raw.size());
    return m;
}

} // namespace

class TestInflatePipeline : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_content; // 1.5 MiB: mail with a random attachment
    QString m_source;

    // Makes `archive` from m_source with the tool named in `maker`.
    bool makeArchive(const QString& maker, const QString& archive, const QByteArray& content)
    {
        EngineSupport::writeFile(m_source, content);
        QFile::remove(archive);
        const QString pw = QString::fromLatin1(kPassword);
        if (maker.startsWith(QStringLiteral("zip"))) {
            QStringList args { QStringLiteral("-q"), QStringLiteral("-j") };
            args << (maker.contains(QStringLiteral("stored")) ? QStringLiteral("-0") : QStringLiteral("-9"));
            if (maker.contains(QStringLiteral("-e")))
                args << QStringLiteral("-P") << pw;
            return EngineSupport::run(QStringLiteral("zip"), args + QStringList { archive, m_source }).exitCode == 0;
        }
        if (maker.startsWith(QStringLiteral("7z"))) {
            QStringList args { QStringLiteral("a"), QStringLiteral("-tzip") };
            args << (maker.contains(QStringLiteral("stored")) ? QStringLiteral("-mx0") : QStringLiteral("-mx9"));
            if (maker.contains(QStringLiteral("-p")))
                args << QStringLiteral("-p") + pw;
            if (maker.contains(QStringLiteral("AES-128")))
                args << QStringLiteral("-mem=AES128");
            else if (maker.contains(QStringLiteral("AES")))
                args << QStringLiteral("-mem=AES256");
            if (maker.contains(QStringLiteral("bzip2")))
                args << QStringLiteral("-mm=BZip2");
            return EngineSupport::run(QStringLiteral("7z"), args + QStringList { archive, m_source }).exitCode == 0;
        }
        if (maker.startsWith(QStringLiteral("bsdtar"))) {
            // libarchive writes WinZip AES of the first kind (AE-1, with a CRC).
            QString options = QStringLiteral("zip:encryption=aes256");
            if (maker.contains(QStringLiteral("stored")))
                options += QStringLiteral(",zip:compression=store");
            const QStringList args { QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("--options"),
                options, QStringLiteral("--passphrase"), pw, QStringLiteral("-cf"), archive, QStringLiteral("-C"),
                QFileInfo(m_source).path(), QFileInfo(m_source).fileName() };
            return EngineSupport::run(QStringLiteral("bsdtar"), args).exitCode == 0;
        }
        if (maker.startsWith(QStringLiteral("libzip"))) {
            int err = 0;
            zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
            if (!za)
                return false;
            zip_source_t* src = zip_source_file(za, QFile::encodeName(m_source).constData(), 0, -1);
            const zip_int64_t idx = zip_file_add(za, "Inbox.dbx", src, 0);
            if (idx < 0 || zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, 9) < 0) {
                zip_discard(za);
                return false;
            }
            if (maker.contains(QStringLiteral("-e")))
                zip_file_set_encryption(za, zip_uint64_t(idx), ZIP_EM_TRAD_PKWARE, kPassword.constData());
            return zip_close(za) == 0;
        }
        // ours
        const bool enc = maker.contains(QStringLiteral("-e"));
        return EngineSupport::writeOurArchive(
            archive, m_source, "Inbox.DBX", enc ? std::optional<QByteArray>(kPassword) : std::nullopt)
            .ok;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_content = EngineSupport::mailBytes(1 << 20, 31) + EngineSupport::randomBytes(300000, 32).toBase64()
            + EngineSupport::mailBytes(100000, 33);
        m_source = m_dir.filePath(QStringLiteral("Inbox.dbx"));
    }

    void restoresArchivesOfEveryTool_data()
    {
        QTest::addColumn<QString>("maker");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<int>("chunkSize");
        const QString makers[] = { QStringLiteral("zip -9"), QStringLiteral("zip -9 -e"),
            QStringLiteral("zip stored -e"), QStringLiteral("7z"), QStringLiteral("7z -p"), QStringLiteral("libzip"),
            QStringLiteral("libzip -e"), QStringLiteral("ours"), QStringLiteral("ours -e"),
            QStringLiteral("7z -p AES-256"), QStringLiteral("7z -p AES-128"), QStringLiteral("7z stored -p AES-256"),
            QStringLiteral("bsdtar AES-256"), QStringLiteral("bsdtar stored AES-256") };
        for (const QString& maker : makers) {
            QTest::addRow("%s", qPrintable(maker)) << maker << false << 256 * 1024;
            QTest::addRow("%s, empty file", qPrintable(maker)) << maker << true << 256 * 1024;
        }
        // Small chunks: the header, the stream and the output cross many
        // chunk edges.
        QTest::newRow("zip -9 -e, 4 KiB chunks") << QStringLiteral("zip -9 -e") << false << 4096;
        QTest::newRow("ours -e, 4 KiB chunks") << QStringLiteral("ours -e") << false << 4096;
        // The authentication code at the end can straddle two chunks.
        QTest::newRow("7z -p AES-256, 4 KiB chunks") << QStringLiteral("7z -p AES-256") << false << 4096;
        QTest::newRow("bsdtar stored AES-256, 4 KiB chunks")
            << QStringLiteral("bsdtar stored AES-256") << false << 4096;
    }

    void restoresArchivesOfEveryTool()
    {
        QFETCH(QString, maker);
        QFETCH(bool, empty);
        QFETCH(int, chunkSize);
        const QByteArray content = empty ? QByteArray() : m_content;
        const QString archive = m_dir.filePath(QStringLiteral("made.zip"));
        QVERIFY(makeArchive(maker, archive, content));

        TInflatePipeline::Options options;
        options.chunkSize = std::size_t(chunkSize);
        options.rawChunks = 3;
        options.outChunks = 2;
        const Restored r = restoreArchive(archive, kPassword, options);
        QVERIFY2(r.result.ok(), qPrintable(r.result.message));
        QCOMPARE(r.result.written, std::uint64_t(content.size()));
        QCOMPARE(r.data, content);
        QCOMPARE(r.progressBytes, std::uint64_t(content.size()));
        QVERIFY(!r.progressOnOtherThread);
    }

    // A wrong password never restores anything. Most are refused by the
    // check byte before any byte is written; the few that slip past it
    // (1 in 128) fail on the data.
    void wrongPasswordNeverRestores_data()
    {
        QTest::addColumn<QString>("maker");
        for (const char* maker :
            { "zip -9 -e", "7z -p", "libzip -e", "ours -e", "7z -p AES-256", "7z stored -p AES-128", "bsdtar AES-256" })
            QTest::newRow(maker) << QString::fromLatin1(maker);
    }

    void wrongPasswordNeverRestores()
    {
        QFETCH(QString, maker);
        const QString archive = m_dir.filePath(QStringLiteral("wrong.zip"));
        QVERIFY(makeArchive(maker, archive, m_content));
        for (const char* wrong : { "secret-pw 42", "", "Secret-pw 43", "x", "Secret-pw 42 " }) {
            const Restored r = restoreArchive(archive, QByteArray(wrong));
            QVERIFY2(!r.result.ok(), wrong);
            if (r.result.status == PipelineStatus::WrongPassword)
                QCOMPARE(r.writerCalls, 0);
            else
                QVERIFY2(r.result.status == PipelineStatus::DataError || r.result.status == PipelineStatus::CrcMismatch
                        || r.result.status == PipelineStatus::AuthenticationFailed,
                    qPrintable(r.result.message));
        }
    }

    // The distinct outcomes, on entries whose every byte is known.
    void failuresAreToldApart_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<TInflatePipeline::Kind>("status");
        QTest::newRow("wrong password") << 0 << PipelineStatus::WrongPassword;
        QTest::newRow("CRC differs, check byte fits") << 1 << PipelineStatus::CrcMismatch;
        QTest::newRow("damaged data") << 2 << PipelineStatus::DataError;
        QTest::newRow("data cut short") << 3 << PipelineStatus::ReadError;
        QTest::newRow("directory says less") << 4 << PipelineStatus::SizeMismatch;
        QTest::newRow("directory says more") << 5 << PipelineStatus::SizeMismatch;
        QTest::newRow("writer fails") << 6 << PipelineStatus::WriteError;
        QTest::newRow("cancelled") << 7 << PipelineStatus::Cancelled;
        QTest::newRow("bzip2") << 8 << PipelineStatus::Unsupported;
        QTest::newRow("stream ends early") << 9 << PipelineStatus::DataError;
    }

    void failuresAreToldApart()
    {
        QFETCH(int, fault);
        QFETCH(TInflatePipeline::Kind, status);
        MemoryEntry m = encryptedEntry(m_content, kPassword);
        QByteArray password = kPassword;
        switch (fault) {
        case 0:
            password = "Secret-pw 4"; // its check byte differs for this header
            break;
        case 1:
            m.entry.crc ^= 0x1;
            break;
        case 2: {
            // The first block claims the reserved block type, behind a
            // header that fits: the stream itself is broken.
            QByteArray data = EngineSupport::deflateRaw(m_content);
            data[0] = char(0x06);
            PkwareCipher cipher(kPassword);
            const auto header
                = cipher.makeHeader(PkwareCipher::CheckByteFromCrc(m.entry.crc), { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1 });
            cipher.encrypt(reinterpret_cast<std::uint8_t*>(data.data()), std::size_t(data.size()));
            m.raw = QByteArray(reinterpret_cast<const char*>(header.data()), 12) + data;
            break;
        }
        case 3:
            m.raw.chop(100); // the directory still says the full size
            break;
        case 4:
            m.entry.size -= 1;
            break;
        case 5:
            m.entry.size += 1;
            break;
        case 8:
            m.entry.method = 12;
            break;
        case 9: {
            // A stream that stops without its final block.
            const QByteArray data = EngineSupport::deflateRaw(m_content);
            m.raw.chop(m.raw.size() - (12 + data.size() / 2));
            m.entry.rawSize = std::uint64_t(m.raw.size());
            break;
        }
        default:
            break;
        }
        int writes = 0;
        const TInflatePipeline::Outcome result = TInflatePipeline::Run(
            m.entry, password, memoryReader(m.raw),
            [&](const std::uint8_t*, std::size_t) -> ::Status {
                ++writes;
                if (fault == 6)
                    return Failure(QStringLiteral("No space left on device: /tmp/x"));
                return {};
            },
            [&](std::uint64_t) { return fault != 7; });
        QCOMPARE(result.status, status);
        QVERIFY(!result.message.isEmpty());
        if (fault == 0 || fault == 8)
            QCOMPARE(writes, 0);
        if (fault == 6)
            QCOMPARE(result.message, QStringLiteral("No space left on device: /tmp/x"));
        if (fault == 4)
            QVERIFY(result.written <= m.entry.size);
    }

    // A progress callback that throws (the window went away) stops the run;
    // its threads are joined before the exception reaches the caller.
    void throwingProgressIsRethrownAfterTheStop()
    {
        const MemoryEntry m = encryptedEntry(m_content, kPassword);
        TInflatePipeline::Options small;
        small.chunkSize = 4096;
        int progressCalls = 0;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
            TInflatePipeline::Run(
                m.entry, kPassword, memoryReader(m.raw), [](const std::uint8_t*, std::size_t) { return ::Status(); },
                [&](std::uint64_t) -> bool {
                    ++progressCalls;
                    throw std::runtime_error("window closed");
                },
                small));
        QCOMPARE(progressCalls, 1);
    }

    // A WinZip AES entry whose data or authentication code was changed
    // after it was written: the code does not match, and the run fails
    // however the changed byte inflates.
    void aesEntryDamaged_data()
    {
        QTest::addColumn<QString>("maker");
        QTest::addColumn<int>("fromEnd"); // which byte, counted from the entry's end
        for (const char* maker : { "7z -p AES-256", "7z stored -p AES-256", "bsdtar stored AES-256" }) {
            QTest::addRow("%s, data", maker) << QString::fromLatin1(maker) << 5000;
            QTest::addRow("%s, last data byte", maker) << QString::fromLatin1(maker) << 11;
            QTest::addRow("%s, authentication code", maker) << QString::fromLatin1(maker) << 3;
        }
    }

    void aesEntryDamaged()
    {
        QFETCH(QString, maker);
        QFETCH(int, fromEnd);
        const QString archive = m_dir.filePath(QStringLiteral("aes.zip"));
        QVERIFY(makeArchive(maker, archive, m_content));
        int err = 0;
        zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
        QVERIFY(za);
        const std::unique_ptr<zip_t, decltype(&zip_discard)> guard(za, zip_discard);
        auto result = RawEntryReader::Open(za, 0);
        QVERIFY2(result, qPrintable(result.reason()));
        QVERIFY(*result);
        auto& opened = *result;
        QVERIFY(opened->entry.aesStrength == 3);
        QByteArray raw;
        {
            // Exactly the entry's bytes, as the pipeline reads them.
            QByteArray chunk(65536, '\0');
            while (std::uint64_t(raw.size()) < opened->entry.rawSize) {
                const std::size_t want = std::size_t(
                    std::min<std::uint64_t>(std::uint64_t(chunk.size()), opened->entry.rawSize - raw.size()));
                const Result<std::size_t> n = opened->reader(chunk.data(), want);
                QVERIFY2(n, qPrintable(n.reason()));
                QVERIFY(*n > 0);
                raw.append(chunk.constData(), qsizetype(*n));
            }
        }
        QCOMPARE(std::uint64_t(raw.size()), opened->entry.rawSize);
        const Restored intact = restore(opened->entry, kPassword, memoryReader(raw));
        QVERIFY2(intact.result.ok(), qPrintable(intact.result.message));
        QCOMPARE(intact.data, m_content);

        raw[raw.size() - fromEnd] = char(raw[raw.size() - fromEnd] ^ 0x01);
        const Restored damaged = restore(opened->entry, kPassword, memoryReader(raw));
        QVERIFY(!damaged.result.ok());
        if (maker.contains(QStringLiteral("stored")) || fromEnd <= 10)
            QCOMPARE(damaged.result.status, PipelineStatus::AuthenticationFailed);
        else
            QVERIFY2(damaged.result.status == PipelineStatus::AuthenticationFailed
                    || damaged.result.status == PipelineStatus::DataError
                    || damaged.result.status == PipelineStatus::SizeMismatch,
                qPrintable(damaged.result.message));
    }

    // Methods the pipeline does not do (here bzip2, under AES as well) are
    // reported as unsupported, so the engine can hand them to libzip.
    void otherMethodsAreReportedUnsupported_data()
    {
        QTest::addColumn<QString>("maker");
        QTest::newRow("7z bzip2") << QStringLiteral("7z bzip2");
        QTest::newRow("7z bzip2 AES-256") << QStringLiteral("7z bzip2 -p AES-256");
    }

    void otherMethodsAreReportedUnsupported()
    {
        QFETCH(QString, maker);
        const QString archive = m_dir.filePath(QStringLiteral("other.zip"));
        QVERIFY(makeArchive(maker, archive, m_content));
        int err = 0;
        zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
        QVERIFY(za);
        const std::unique_ptr<zip_t, decltype(&zip_discard)> guard(za, zip_discard);
        const auto opened = RawEntryReader::Open(za, 0);
        QVERIFY2(opened, qPrintable(opened.reason())); // no failure: libzip may extract it its own way
        QVERIFY(!*opened);
    }
};

NK_CORE_TEST_MAIN(TestInflatePipeline)
#include "tst_inflate_pipeline.moc"
