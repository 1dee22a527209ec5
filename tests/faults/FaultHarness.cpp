#include "FaultHarness.h"

#include "core/journal/TempNames.h"
#include "support/ToolRunner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtDebug>

namespace FaultHarness {

// Starts from this process's own environment, so the child keeps PATH and the like; an entry in
// extra replaces an inherited one of the same name.
QProcessEnvironment childEnvironment(const QMap<QString, QString>& extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

ChildResult runChild(const QStringList& args, const QProcessEnvironment& env, int timeoutMs)
{
    ChildResult result;
    const ToolRun run = RunToolWith(env, QStringLiteral(NK_FAULTCHILD_PATH), args, QString(), timeoutMs);
    result.started = run.started;
    if (!run.started)
        return result;
    // A timed-out run returns with started set and its output unparsed, so partial counts never
    // reach killPoints.
    if (run.timedOut) {
        qWarning() << "fault child did not end:" << args;
        return result;
    }
    result.killed = run.crashed;
    result.exitCode = run.exitCode;
    result.errorText = QString::fromUtf8(run.err);
    const QList<QByteArray> lines = run.out.split('\n');
    for (const QByteArray& line : lines) {
        // Only lines of exactly two words count: "reported 2" sets reported to 2, while other
        // output is skipped. If a kind is printed twice, the later number wins.
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 2 && FaultPoints::Kinds.contains(QString::fromUtf8(parts[0])))
            result.counts.insert(QString::fromUtf8(parts[0]), parts[1].toInt());
        else if (parts.size() == 2 && parts[0] == "reported")
            result.reported = parts[1].toInt();
    }
    return result;
}

// A count of 2 for kind K gives K:1:before, K:1:after, K:2:before, K:2:after. Numbering starts at
// 1, and a kind absent from counts adds nothing.
QStringList killPoints(const QMap<QString, int>& counts)
{
    QStringList points;
    for (const QString& kind : FaultPoints::Kinds) {
        const int n = counts.value(kind);
        for (int i = 1; i <= n; ++i) {
            points << QStringLiteral("%1:%2:before").arg(kind).arg(i);
            points << QStringLiteral("%1:%2:after").arg(kind).arg(i);
        }
    }
    return points;
}

FolderSnapshot FolderSnapshot::take(const QString& root)
{
    FolderSnapshot s;
    // Hidden and System bring in dot files and broken links. Without FollowSymlinks the iterator
    // lists a linked folder but does not descend into it.
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString rel = base.relativeFilePath(path);
        // Links are tested first because isDir() follows them and would record a link to a folder
        // as a folder.
        if (info.isSymLink()) {
            s.m_entries.insert(rel, QStringLiteral("link -> ") + info.symLinkTarget());
        } else if (info.isDir()) {
            s.m_entries.insert(rel, QStringLiteral("folder"));
        } else {
            QFile f(path);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            if (f.open(QIODevice::ReadOnly))
                hash.addData(&f);
            s.m_entries.insert(rel,
                QStringLiteral("file %1 bytes %2").arg(info.size()).arg(QString::fromLatin1(hash.result().toHex())));
        }
    }
    return s;
}

// An empty list means the same paths with the same kind, size, content hash or link target; times
// and permissions are not compared.
QStringList FolderSnapshot::differences(const FolderSnapshot& after) const
{
    QStringList out;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (!after.m_entries.contains(it.key()))
            out << QStringLiteral("missing: %1").arg(it.key());
        else if (after.m_entries.value(it.key()) != it.value())
            out << QStringLiteral("changed: %1 (%2 -> %3)").arg(it.key(), it.value(), after.m_entries.value(it.key()));
    }
    for (auto it = after.m_entries.begin(); it != after.m_entries.end(); ++it)
        if (!m_entries.contains(it.key()))
            out << QStringLiteral("new: %1 (%2)").arg(it.key(), it.value());
    return out;
}

int FolderSnapshot::fileCount() const
{
    int n = 0;
    // The trailing space belongs to the form take() writes for files; folders and links do not
    // match it.
    for (const QString& v : m_entries)
        n += v.startsWith(QStringLiteral("file ")) ? 1 : 0;
    return n;
}

// Looks only at the folder itself, not below it.
QStringList temporaryNamesIn(const QString& folder)
{
    QStringList out;
    const QStringList names
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        if (TempNames::IsOurs(name) || name.startsWith(QStringLiteral(".nestkeeper-")))
            out << name;
    return out;
}

// On failure output is left untouched; it may be null when only success matters.
bool runTool(const QString& program, const QStringList& args, const QString& workDir, QByteArray* output)
{
    const ToolRun r = RunTool(program, args, workDir, 60000);
    if (!r.ok()) {
        qWarning().noquote() << program << args.join(u' ') << "failed:" << r.err;
        return false;
    }
    if (output)
        *output = r.out;
    return true;
}

bool unzipTests(const QString& archive, const QByteArray& password)
{
    QStringList args { QStringLiteral("-tqq") };
    if (!password.isEmpty())
        args << QStringLiteral("-P") << QString::fromLatin1(password);
    args << archive;
    return RunTool(QStringLiteral("unzip"), args, QString(), 60000).ok();
}

// An empty result means either a failed run or an empty entry.
QByteArray unzipEntry(const QString& archive, const QString& entry, const QByteArray& password)
{
    QStringList args { QStringLiteral("-p") };
    if (!password.isEmpty())
        args << QStringLiteral("-P") << QString::fromLatin1(password);
    args << archive << entry;
    QByteArray out;
    if (!runTool(QStringLiteral("unzip"), args, QString(), &out))
        return QByteArray();
    return out;
}

// A file that cannot be opened reads the same as an empty one.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool canMountSmallFileSystem()
{
    // The static keeps the first answer, so the child is started once per process. The temporary
    // folder lives until runChild has returned.
    static const bool can = [] {
        QTemporaryDir dir;
        const ChildResult r = runChild({ QStringLiteral("probe"), QStringLiteral("-"), QStringLiteral("-") },
            childEnvironment({ { QStringLiteral("NK_FAULT_SMALL_TEMP"), QStringLiteral("64k") },
                { QStringLiteral("TMPDIR"), dir.path() } }));
        return r.started && !r.killed && r.exitCode == FaultPoints::Usage;
    }();
    return can;
}

} // namespace FaultHarness
