#include "support/mailfile_support.h"

#include "support/ToolRunner.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace MailFileTest {

bool RunUndbx(const QString& dbxPath, const QString& outDir, QList<QByteArray>& messages, bool recover, QString* log)
{
    messages.clear();
    QDir().mkpath(outDir);
    QStringList args;
    if (recover)
        args << QStringLiteral("-r");
    // Names made of the subject could fail in the tool's locale: safe names.
    args << QStringLiteral("-s") << QStringLiteral("-v") << QStringLiteral("0") << dbxPath << outDir;
    const ToolRun run = RunTool(QStringLiteral("undbx"), args, QString(), 600000);
    if (log)
        *log = QString::fromUtf8(run.out + run.err);
    if (!run.started || run.exitCode < 0)
        return false;
    QStringList files;
    QDirIterator it(outDir, { QStringLiteral("*.eml") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    std::sort(files.begin(), files.end());
    for (const QString& f : std::as_const(files)) {
        QFile file(f);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        messages << file.readAll();
    }
    return true;
}

bool SplitMbox(const QByteArray& mbox, QList<QByteArray>& messages, QList<QByteArray>* fromLines)
{
    messages.clear();
    if (fromLines)
        fromLines->clear();
    if (mbox.isEmpty())
        return true;
    if (!mbox.startsWith("From "))
        return false;
    static const QRegularExpression quoted(QStringLiteral("^>+From "));
    QByteArray current;
    bool inMessage = false;
    qsizetype at = 0;
    const auto finish = [&]() -> bool {
        // Each message ends with a line break and an empty line; a message
        // without text is the empty line alone.
        if (current == "\n") {
            messages << QByteArray();
            current.clear();
            return true;
        }
        if (!current.endsWith("\n\n"))
            return false;
        current.chop(1);
        messages << current;
        current.clear();
        return true;
    };
    while (at < mbox.size()) {
        qsizetype end = mbox.indexOf('\n', at);
        end = end < 0 ? mbox.size() : end + 1;
        const QByteArray line = mbox.mid(at, end - at);
        at = end;
        if (line.startsWith("From ")) {
            if (inMessage && !finish())
                return false;
            if (fromLines)
                *fromLines << line;
            inMessage = true;
            continue;
        }
        if (line.startsWith('>')) {
            qsizetype i = 0;
            while (i < line.size() && line[i] == '>')
                ++i;
            if (line.mid(i).startsWith("From ")) {
                current += line.mid(1);
                continue;
            }
        }
        current += line;
    }
    return !inMessage || finish();
}

int PythonMboxCount(const QString& mboxPath, QString* why)
{
    const QString script = QStringLiteral("import sys, mailbox, email, email.policy\n"
                                          "box = mailbox.mbox(sys.argv[1], create=False)\n"
                                          "n = 0\n"
                                          "for key in box.iterkeys():\n"
                                          "    raw = box.get_bytes(key)\n"
                                          "    msg = email.message_from_bytes(raw, policy=email.policy.compat32)\n"
                                          "    if msg is None: raise SystemExit('unparsed message %d' % n)\n"
                                          "    head = raw.split(b'\\n\\n', 1)[0].split(b'\\n')\n"
                                          "    if sys.platform != 'win32' and any(l.endswith(b'\\r') for l in head):\n"
                                          "        raise SystemExit('a header line of message %d ends in CR' % n)\n"
                                          "    for part in msg.walk(): part.get_payload(decode=True)\n"
                                          "    n += 1\n"
                                          "print(n)\n");
    const ToolRun run = RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), script, mboxPath });
    if (!run.ok()) {
        if (why)
            *why = QString::fromUtf8(run.err);
        return -1;
    }
    return run.out.trimmed().toInt();
}

QByteArray WithFinalBreak(QByteArray text)
{
    if (!text.isEmpty() && !text.endsWith('\n'))
        text += '\n';
    return text;
}

QByteArray Native(const QByteArray& text)
{
    QByteArray out = text;
#ifdef Q_OS_WIN
    out.replace("\r\n", "\n");
    out.replace("\n", "\r\n");
#else
    out.replace("\r\n", "\n");
#endif
    return out;
}

QStringList OpenFilesBelow(const QString& folder)
{
    QStringList out;
#ifdef Q_OS_LINUX
    const QString base = QDir(folder).canonicalPath() + u'/';
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(name)).constData(), target, sizeof target);
        const QString path = n > 0 ? QString::fromLocal8Bit(target, int(n)) : QString();
        if (path.startsWith(base))
            out << path;
    }
#else
    Q_UNUSED(folder)
#endif
    return out;
}

} // namespace MailFileTest
