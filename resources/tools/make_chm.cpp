// Writes a compiled HTML help file (".chm") from a help project (".hhp"):
// the pages of its [FILES] section, its contents and index files, and the
// "#SYSTEM" object that names them, the default topic and the title.
//
//   make_chm <project.hhp> <output.chm>
//
// Every object is stored uncompressed, in the file's first content section,
// so no compressor is needed to build the program. The layout: the file
// header ("ITSF"), the header section with the file size, the directory
// ("ITSP" and one listing chunk "PMGL" of sorted names), then the objects'
// bytes one after another.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr quint32 kChunkSize = 0x1000;
constexpr quint32 kFileHeaderSize = 0x60;
constexpr quint32 kHeaderSection0Size = 0x18;
constexpr quint32 kDirectoryHeaderSize = 0x54;
constexpr quint32 kChunkHeaderSize = 0x14;
constexpr int kQuickRefDensity = 2; // a quick-reference entry every 1 + 2^2 names

void put16(QByteArray& out, quint32 v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void put32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

void put64(QByteArray& out, quint64 v)
{
    for (int i = 0; i < 8; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// A GUID in its stored form: the first three fields little-endian.
void putGuid(QByteArray& out, quint32 a, quint16 b, quint16 c, const unsigned char (&d)[8])
{
    put32(out, a);
    put16(out, b);
    put16(out, c);
    out.append(reinterpret_cast<const char*>(d), 8);
}

// The directory's variable-length numbers: 7 bits a byte, most significant
// first, the high bit set on every byte but the last.
void putEncInt(QByteArray& out, quint64 v)
{
    unsigned char groups[10];
    int n = 0;
    do {
        groups[n++] = v & 0x7f;
        v >>= 7;
    } while (v);
    while (n-- > 0)
        out.append(char(groups[n] | (n ? 0x80 : 0)));
}

struct Object {
    QByteArray name; // "/index.htm", UTF-8
    QByteArray data;
    quint64 offset = 0;
};

// The project's options and file list.
struct Project {
    std::map<QString, QString> options; // key in lower case
    QStringList files;
};

bool readProject(const QString& path, Project& project, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    QString section;
    for (const QByteArray& rawLine : file.readAll().split('\n')) {
        const QString line = QString::fromLatin1(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2).toUpper();
            continue;
        }
        if (section == u"OPTIONS") {
            const qsizetype eq = line.indexOf(u'=');
            if (eq > 0)
                project.options[line.left(eq).trimmed().toLower()] = line.mid(eq + 1).trimmed();
        } else if (section == u"FILES") {
            project.files << line;
        }
    }
    return true;
}

// "#SYSTEM": a version word, then records of a 16-bit code, a 16-bit length
// and that many bytes (texts end with a NUL).
QByteArray systemObject(const Project& project)
{
    QByteArray out;
    put32(out, 3);
    const auto text = [&](quint16 code, const QString& key) {
        const auto it = project.options.find(key);
        if (it == project.options.end() || it->second.isEmpty())
            return;
        const QByteArray value = it->second.toLatin1() + '\0';
        put16(out, code);
        put16(out, quint32(value.size()));
        out.append(value);
    };
    text(0, QStringLiteral("contents file"));
    text(1, QStringLiteral("index file"));
    text(2, QStringLiteral("default topic"));
    text(3, QStringLiteral("title"));
    // 4: language, no double-byte text, no full-text search, no link tables,
    // no time stamp (the same pages give the same file).
    QByteArray language;
    put32(language, 0x409);
    put32(language, 0);
    put32(language, 0);
    put32(language, 0);
    put32(language, 0);
    put64(language, 0);
    put16(out, 4);
    put16(out, quint32(language.size()));
    out.append(language);
    const QByteArray compiler = QByteArrayLiteral("Nestkeeper make_chm") + '\0';
    put16(out, 9);
    put16(out, quint32(compiler.size()));
    out.append(compiler);
    return out;
}

// "::DataSpace/NameList": the names of the content sections, here the one
// uncompressed section. Its length and each name's are counted in 16-bit
// units; names are UTF-16 and end with a NUL.
QByteArray nameList()
{
    const QString name = QStringLiteral("Uncompressed");
    QByteArray out;
    put16(out, quint32(2 + 1 + name.size() + 1));
    put16(out, 1);
    put16(out, quint32(name.size()));
    for (const QChar c : name)
        put16(out, c.unicode());
    put16(out, 0);
    return out;
}

// One listing chunk of the directory; false when the names do not fit.
bool listingChunk(const std::vector<Object>& objects, QByteArray& chunk)
{
    QByteArray entries;
    std::vector<quint32> quickRef;
    for (size_t i = 0; i < objects.size(); ++i) {
        if (i > 0 && i % ((1u << kQuickRefDensity) + 1) == 0)
            quickRef.push_back(quint32(entries.size()));
        putEncInt(entries, quint64(objects[i].name.size()));
        entries.append(objects[i].name);
        putEncInt(entries, 0); // content section 0: stored as it is
        putEncInt(entries, objects[i].offset);
        putEncInt(entries, quint64(objects[i].data.size()));
    }
    const quint32 tail = 2 + 2 * quint32(quickRef.size());
    if (kChunkHeaderSize + quint32(entries.size()) + tail > kChunkSize)
        return false;
    chunk.clear();
    chunk.append("PMGL", 4);
    put32(chunk, kChunkSize - kChunkHeaderSize - quint32(entries.size())); // free space and quick references
    put32(chunk, 0);
    put32(chunk, 0xffffffffu); // no chunk before
    put32(chunk, 0xffffffffu); // none after
    chunk.append(entries);
    chunk.append(QByteArray(int(kChunkSize - tail) - chunk.size(), '\0'));
    for (auto it = quickRef.rbegin(); it != quickRef.rend(); ++it)
        put16(chunk, *it);
    put16(chunk, quint32(objects.size()));
    return chunk.size() == int(kChunkSize);
}

int fail(const QString& message)
{
    std::fprintf(stderr, "make_chm: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3)
        return fail(QStringLiteral("usage: make_chm <project.hhp> <output.chm>"));
    const QString projectPath = args.at(1);
    const QDir folder = QFileInfo(projectPath).absoluteDir();

    Project project;
    QString error;
    if (!readProject(projectPath, project, error))
        return fail(error);

    QStringList names = project.files;
    for (const char* key : { "contents file", "index file" }) {
        const auto it = project.options.find(QString::fromLatin1(key));
        if (it != project.options.end() && !it->second.isEmpty() && !names.contains(it->second, Qt::CaseInsensitive))
            names << it->second;
    }
    std::vector<Object> objects;
    for (const QString& name : std::as_const(names)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return fail(file.fileName() + QStringLiteral(": ") + file.errorString());
        objects.push_back({ u'/' + QDir::fromNativeSeparators(name).toUtf8(), file.readAll(), 0 });
    }
    objects.push_back({ QByteArrayLiteral("/#SYSTEM"), systemObject(project), 0 });
    objects.push_back({ QByteArrayLiteral("::DataSpace/NameList"), nameList(), 0 });

    // Names in the order readers search them: letter case aside.
    std::sort(objects.begin(), objects.end(),
        [](const Object& a, const Object& b) { return a.name.toLower() < b.name.toLower(); });
    for (size_t i = 1; i < objects.size(); ++i) {
        if (objects[i].name.toLower() == objects[i - 1].name.toLower())
            return fail(QStringLiteral("listed twice: ") + QString::fromUtf8(objects[i].name));
    }
    QByteArray content;
    for (Object& object : objects) {
        object.offset = quint64(content.size());
        content.append(object.data);
    }
    QByteArray chunk;
    if (!listingChunk(objects, chunk))
        return fail(QStringLiteral("too many files for one directory chunk"));

    const quint64 directoryOffset = kFileHeaderSize + kHeaderSection0Size;
    const quint64 directorySize = kDirectoryHeaderSize + kChunkSize;
    const quint64 contentOffset = directoryOffset + directorySize;
    const quint64 fileSize = contentOffset + quint64(content.size());

    static const unsigned char itsfTail[8] = { 0x9e, 0x0c, 0x00, 0xa0, 0xc9, 0x22, 0xe6, 0xec };
    static const unsigned char itspTail[8] = { 0x9d, 0xf9, 0x00, 0xa0, 0xc9, 0x22, 0xe6, 0xec };
    QByteArray out;
    out.append("ITSF", 4);
    put32(out, 3);
    put32(out, kFileHeaderSize);
    put32(out, 1);
    put32(out, 0); // no time stamp
    put32(out, 0x409);
    putGuid(out, 0x7c01fd10, 0x7baa, 0x11d0, itsfTail);
    putGuid(out, 0x7c01fd11, 0x7baa, 0x11d0, itsfTail);
    put64(out, kFileHeaderSize);
    put64(out, kHeaderSection0Size);
    put64(out, directoryOffset);
    put64(out, directorySize);
    put64(out, contentOffset);

    put32(out, 0x01fe); // header section 0
    put32(out, 0);
    put64(out, fileSize);
    put32(out, 0);
    put32(out, 0);

    out.append("ITSP", 4); // the directory
    put32(out, 1);
    put32(out, kDirectoryHeaderSize);
    put32(out, 0x0a);
    put32(out, kChunkSize);
    put32(out, kQuickRefDensity);
    put32(out, 1); // depth: listing chunks only, no index chunk
    put32(out, 0xffffffffu); // no index chunk
    put32(out, 0); // first listing chunk
    put32(out, 0); // last listing chunk
    put32(out, 0xffffffffu);
    put32(out, 1); // chunks
    put32(out, 0x409);
    putGuid(out, 0x5d02926a, 0x212e, 0x11d0, itspTail);
    put32(out, kDirectoryHeaderSize);
    put32(out, 0xffffffffu);
    put32(out, 0xffffffffu);
    put32(out, 0xffffffffu);
    out.append(chunk);
    out.append(content);
    if (quint64(out.size()) != fileSize)
        return fail(QStringLiteral("internal size mismatch"));

    QSaveFile target(args.at(2));
    if (!target.open(QIODevice::WriteOnly) || target.write(out) != out.size() || !target.commit())
        return fail(args.at(2) + QStringLiteral(": ") + target.errorString());
    return 0;
}
