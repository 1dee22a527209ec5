#include "support/StoreBuilder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

namespace StoreBuilder {

QString makeDir(const QString& root, const QString& relativeDir)
{
    const QString path = QDir::cleanPath(root + u'/' + relativeDir);
    QDir().mkpath(path);
    return QDir::toNativeSeparators(path);
}

QString writeFile(const QString& dir, const QString& name, const QByteArray& content)
{
    const QString path = QDir::toNativeSeparators(QDir::cleanPath(dir + u'/' + name));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
    return path;
}

QByteArray folderBytes(qint64 size, int seed)
{
    static const char* const kLines[] = {
        "From: Ada Lovelace <ada@example.org>\r\n",
        "To: Charles Babbage <charles@example.org>\r\n",
        "Subject: The engine notes\r\n",
        "Date: Mon, 7 May 2001 10:15:00 +0100\r\n",
        "Content-Type: text/plain; charset=us-ascii\r\n\r\n",
        "The analytical engine weaves algebraic patterns just as the Jacquard loom weaves flowers.\r\n",
        "UEsDBBQAAAAIAFeYq1Lx3vQ1AAAAAAAAAAAAAAAABAAcAHRlc3RVVAkAA2R0\r\n",
    };
    QRandomGenerator rng { quint32(seed) };
    QByteArray out;
    out.reserve(size);
    out.append("\xCF\xAD\x12\xFE\xC5\xFD\x74\x6F", 8); // the folder file signature
    while (out.size() < size) {
        const char* line = kLines[rng.bounded(int(std::size(kLines)))];
        out.append(line);
        if (rng.bounded(8) == 0)
            out.append(QByteArray::number(rng.generate()));
    }
    out.truncate(size);
    return out;
}

QString makeStore(
    const QString& root, const QString& relativeParent, const QStringList& folderFileNames, qint64 sizeEach)
{
    const QString store = makeDir(root, relativeParent + QStringLiteral("/Outlook Express"));
    int seed = 1;
    for (const QString& name : folderFileNames)
        writeFile(store, name, folderBytes(sizeEach, seed++));
    return store;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

} // namespace StoreBuilder
