#pragma once
// Fixtures of the restore tests: archives made by the tools users have
// (Info-ZIP zip, 7-Zip), hand-made archives for names and sizes no tool
// writes, and a process that keeps a file open like the mail program does.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QtTest>

#include "support/ZlibCrc.h"

#include "support/OrdinaryUser.h"
#include "support/ToolRunner.h"

namespace RestoreFixture {

// Runs a tool; fails the test when it does not end with 0.
inline bool run(const QString& program, const QStringList& args, const QString& workDir = QString())
{
    const ToolRun r = RunTool(program, args, workDir, 60000);
    if (!r.ok())
        qWarning().noquote() << program << args.join(u' ') << "failed:" << r.err << r.out;
    return r.ok();
}

// `zip -e -9` (the password given on the command line instead of typed),
// entries without folder names. `password` is passed as the raw bytes given.
inline bool makeWithZip(const QString& archive, const QStringList& files, const QByteArray& password,
    const QString& level = QStringLiteral("-9"))
{
    // sh turns the octal escapes of printf into the bytes themselves, so a
    // password can hold bytes that are not UTF-8.
    QString escaped;
    for (const char c : password)
        escaped += QStringLiteral("\\%1").arg(unsigned(static_cast<unsigned char>(c)), 3, 8, QChar(u'0'));
    QStringList args { QStringLiteral("-c") };
    if (password.isEmpty())
        args << QStringLiteral("zip -q %1 -j \"$0\" \"$@\"").arg(level);
    else
        args << QStringLiteral("zip -q -e %1 -j -P \"$(printf '%2')\" \"$0\" \"$@\"").arg(level, escaped);
    args << archive << files;
    return run(QStringLiteral("sh"), args);
}

// `7z a -tzip -p`.
inline bool makeWith7z(
    const QString& archive, const QStringList& files, const QString& password, const QStringList& options = {})
{
    QStringList args { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bd"), QStringLiteral("-y") };
    args << options;
    if (!password.isEmpty())
        args << QStringLiteral("-p") + password;
    args << archive << files;
    return run(QStringLiteral("7z"), args);
}

// A minimal ZIP writer for entries that no tool makes: any name, stored
// data, a Unix file mode, and sizes that claim more than is there.
class HandZip {
public:
    struct Entry {
        QByteArray name;
        QByteArray data;
        quint32 unixMode = 0100644; // regular file
        quint64 claimedSize = 0; // 0: the data's size; else the uncompressed size announced (Zip64)
    };

    void add(const QByteArray& name, const QByteArray& data, quint32 unixMode = 0100644)
    {
        m_entries.append({ name, data, unixMode, 0 });
    }
    void addClaimingSize(const QByteArray& name, const QByteArray& data, quint64 claimed)
    {
        m_entries.append({ name, data, 0100644, claimed });
    }

    QByteArray bytes() const
    {
        QByteArray out;
        QByteArray central;
        for (const Entry& e : m_entries) {
            const quint32 crc = ZlibCrc(e.data);
            const quint32 offset = quint32(out.size());
            const bool zip64 = e.claimedSize != 0;
            // local header
            u32(out, 0x04034b50);
            u16(out, zip64 ? 45 : 20);
            u16(out, 0);
            u16(out, 0); // stored
            u16(out, 0);
            u16(out, 0x21);
            u32(out, crc);
            u32(out, quint32(e.data.size()));
            u32(out, quint32(e.data.size()));
            u16(out, quint16(e.name.size()));
            u16(out, 0);
            out += e.name;
            out += e.data;
            // central header
            // Zip64: only the uncompressed size is claimed; the data and its
            // compressed size are real.
            QByteArray extra;
            if (zip64) {
                u16(extra, 0x0001);
                u16(extra, 8);
                u64(extra, e.claimedSize);
            }
            u32(central, 0x02014b50);
            u16(central, 0x0300 | 45); // made on Unix
            u16(central, zip64 ? 45 : 20);
            u16(central, 0);
            u16(central, 0);
            u16(central, 0);
            u16(central, 0x21);
            u32(central, crc);
            u32(central, quint32(e.data.size()));
            u32(central, zip64 ? 0xFFFFFFFFu : quint32(e.data.size()));
            u16(central, quint16(e.name.size()));
            u16(central, quint16(extra.size()));
            u16(central, 0);
            u16(central, 0);
            u16(central, 0);
            u32(central, e.unixMode << 16);
            u32(central, offset);
            central += e.name;
            central += extra;
        }
        const quint32 centralOffset = quint32(out.size());
        out += central;
        u32(out, 0x06054b50);
        u16(out, 0);
        u16(out, 0);
        u16(out, quint16(m_entries.size()));
        u16(out, quint16(m_entries.size()));
        u32(out, quint32(central.size()));
        u32(out, centralOffset);
        u16(out, 0);
        return out;
    }

    bool write(const QString& path) const
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes()) >= 0 && f.flush();
    }

private:
    static void u16(QByteArray& b, quint16 v)
    {
        b.append(char(v & 0xFF));
        b.append(char(v >> 8));
    }
    static void u32(QByteArray& b, quint32 v)
    {
        u16(b, quint16(v & 0xFFFF));
        u16(b, quint16(v >> 16));
    }
    static void u64(QByteArray& b, quint64 v)
    {
        u32(b, quint32(v & 0xFFFFFFFFu));
        u32(b, quint32(v >> 32));
    }

    QList<Entry> m_entries;
};

// The traditional PKWARE cipher, as far as the password check needs it.
class PkwareKeys {
public:
    explicit PkwareKeys(const QByteArray& password)
    {
        for (const char c : password)
            update(quint8(c));
    }
    quint8 decrypt(quint8 c)
    {
        const quint32 t = m_k2 | 2;
        const auto plain = quint8(c ^ quint8((t * (t ^ 1)) >> 8));
        update(plain);
        return plain;
    }

private:
    static quint32 crcByte(quint32 crc, quint8 b) { return quint32(get_crc_table()[(crc ^ b) & 0xff]) ^ (crc >> 8); }
    void update(quint8 c)
    {
        m_k0 = crcByte(m_k0, c);
        m_k1 = (m_k1 + (m_k0 & 0xff)) * 134775813u + 1;
        m_k2 = crcByte(m_k2, quint8(m_k1 >> 24));
    }
    quint32 m_k0 = 0x12345678u, m_k1 = 0x23456789u, m_k2 = 0x34567890u;
};

// A password other than `right` under which the first entry's 12-byte
// encryption header ends in the byte a reader checks (the high byte of the
// CRC, or of the time when the sizes follow the data): one that passes the
// password check and decrypts the data to noise. Empty when none is found.
inline QByteArray wrongPasswordPassingCheck(const QByteArray& zip, const QByteArray& right)
{
    const auto u16 = [&](int at) { return quint32(quint8(zip[at])) | (quint32(quint8(zip[at + 1])) << 8); };
    if (zip.size() < 30 || !zip.startsWith("PK\x03\x04"))
        return QByteArray();
    const quint32 flags = u16(6);
    const auto check = quint8((flags & 0x8) ? (u16(10) >> 8) : quint8(zip[17]));
    const QByteArray header = zip.mid(30 + int(u16(26)) + int(u16(28)), 12);
    if (header.size() != 12)
        return QByteArray();
    for (int i = 0; i < 1000000; ++i) {
        const QByteArray candidate = "guess" + QByteArray::number(i);
        if (candidate == right)
            continue;
        PkwareKeys keys(candidate);
        quint8 last = 0;
        for (const char c : header)
            last = keys.decrypt(quint8(c));
        if (last == check)
            return candidate;
    }
    return QByteArray();
}

// Every name in `dir`, hidden ones included, sorted.
inline QStringList listing(const QString& dir)
{
    QStringList names
        = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    return names;
}

// A process that keeps `file` open for reading until it is killed, as the
// mail program keeps a folder file open while the folder is viewed.
class HoldOpen {
public:
    // `asOrdinaryUser`: the holder runs as the ordinary user (tests started
    // as root then hold the file in another user's process); the file must
    // be readable for that user.
    explicit HoldOpen(const QString& file, bool asOrdinaryUser = false)
    {
        if (asOrdinaryUser)
            m_process.setChildProcessModifier([] {
                if (!AsOrdinaryUser::BecomeForGood())
                    ::_exit(125);
            });
        m_process.setProgram(QStringLiteral("sh"));
        m_process.setArguments(
            { QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; echo ready; exec sleep 30"), file });
        m_process.start();
    }
    ~HoldOpen() { release(); }
    // True once the descriptor is open.
    bool waitReady()
    {
        return m_process.waitForReadyRead(10000) && m_process.readAllStandardOutput().startsWith("ready");
    }
    void release()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

private:
    QProcess m_process;
};

} // namespace RestoreFixture
