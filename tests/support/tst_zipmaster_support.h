#pragma once
// Fixtures of the engine and save tests: the archive tools users have
// (Info-ZIP unzip and zip, 7-Zip) run on our archives, and the faults of a
// real disk made on purpose: a file or folder the program may not use, a
// disk that takes no more bytes.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QtTest>

#include "support/ZlibCrc.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/ToolRunner.h"

namespace ArchiveTools {

using ::ToolRun;

inline ToolRun run(const QString& program, const QStringList& args, const QString& workDir = QString())
{
    return RunTool(program, args, workDir);
}

// The password as the shell's printf octal escapes, so unzip gets its bytes
// exactly as the archive was encrypted with them, UTF-8 or not.
inline QString octalEscaped(const QByteArray& bytes)
{
    QString escaped;
    for (const char c : bytes)
        escaped += QStringLiteral("\\%1").arg(unsigned(static_cast<unsigned char>(c)), 3, 8, QChar(u'0'));
    return escaped;
}

// `unzip -P <password> <options> <archive> [entry]`; an empty password
// means none at all.
inline ToolRun unzip(
    const QStringList& options, const QString& archive, const QByteArray& password, const QString& entry = QString())
{
    QString script = QStringLiteral("unzip -qq");
    if (!password.isEmpty())
        script += QStringLiteral(" -P \"$(printf '%1')\"").arg(octalEscaped(password));
    for (const QString& o : options)
        script += u' ' + o;
    script += QStringLiteral(" \"$0\"");
    QStringList args { QStringLiteral("-c"), script, archive };
    if (!entry.isEmpty()) {
        args[1] += QStringLiteral(" \"$1\"");
        args << entry;
    }
    return run(QStringLiteral("sh"), args);
}

// `7z t` with the password given (ASCII passwords only: 7-Zip turns its
// argument into the archive's bytes through its own code page choice).
inline ToolRun sevenZipTest(const QString& archive, const QString& password)
{
    QStringList args { QStringLiteral("t"), QStringLiteral("-bd") };
    if (!password.isEmpty())
        args << QStringLiteral("-p") + password;
    args << archive;
    return run(QStringLiteral("7z"), args);
}

// Python's zipfile reading the first entry: its bytes on standard output.
// The password is given as Latin-1 text.
inline ToolRun pythonZipRead(const QString& archive, const QString& password)
{
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "z = zipfile.ZipFile(sys.argv[1])\n"
                                          "pw = sys.argv[2].encode('latin-1') if sys.argv[2] else None\n"
                                          "sys.stdout.buffer.write(z.read(z.infolist()[0], pwd=pw))\n");
    return run(QStringLiteral("python3"), { QStringLiteral("-c"), script, archive, password });
}

// libarchive's bsdtar extracting every entry to standard output.
inline ToolRun bsdtarRead(const QString& archive, const QString& password)
{
    QStringList args { QStringLiteral("-xOf"), archive };
    if (!password.isEmpty())
        args << QStringLiteral("--passphrase") << password;
    return run(QStringLiteral("bsdtar"), args);
}

inline quint32 crcOf(const QByteArray& data)
{
    return ZlibCrc(data);
}

// Every name in a folder, hidden ones included: what a failed run must leave
// exactly as it found.
inline QStringList listing(const QString& folder)
{
    QStringList names
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    return names;
}

// Sets a file's modification time (an even second, as ZIP keeps them).
inline void setMtime(const QString& path, const QDateTime& when)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// While it lives, no file of this process may grow past `bytes`: a write
// beyond fails (EFBIG) as on a full disk, instead of ending the process.
class DiskTakesNoMore {
public:
    explicit DiskTakesNoMore(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~DiskTakesNoMore()
    {
        if (m_set)
            ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool effective() const { return m_set; }

    DiskTakesNoMore(const DiskTakesNoMore&) = delete;
    DiskTakesNoMore& operator=(const DiskTakesNoMore&) = delete;

private:
    rlimit m_saved {};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_set = false;
};

inline bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Bytes that deflate cannot shrink.
inline QByteArray noise(qint64 size, quint32 seed)
{
    QByteArray out((size + 3) / 4 * 4, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    rng.fillRange(reinterpret_cast<quint32*>(out.data()), out.size() / 4);
    out.truncate(size);
    return out;
}

} // namespace ArchiveTools
