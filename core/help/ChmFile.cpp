#include "core/help/ChmFile.h"

#include "base/CodePage.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <chm_lib.h>

struct ChmFile::Handle {
    chmFile* file = nullptr;
    ~Handle()
    {
        if (file)
            chm_close(file);
    }
};

namespace {

// Help files are written in the program's 8-bit code page.
QString decodeText(const QByteArray& bytes)
{
    return CodePage::Decode(bytes);
}

QString decodeEntities(QString text)
{
    static const QRegularExpression entity(QStringLiteral("&(#x[0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);"));
    QString out;
    qsizetype last = 0;
    auto it = entity.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        QString replacement = m.captured(0);
        if (name.startsWith(u"#x") || name.startsWith(u"#X")) {
            bool ok = false;
            const uint code = name.mid(2).toUInt(&ok, 16);
            if (ok && code > 0 && code <= 0x10FFFF)
                replacement = QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        } else if (name.startsWith(u'#')) {
            bool ok = false;
            const uint code = name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF)
                replacement = QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        } else if (name == u"amp") {
            replacement = QStringLiteral("&");
        } else if (name == u"lt") {
            replacement = QStringLiteral("<");
        } else if (name == u"gt") {
            replacement = QStringLiteral(">");
        } else if (name == u"quot") {
            replacement = QStringLiteral("\"");
        } else if (name == u"apos") {
            replacement = QStringLiteral("'");
        } else if (name == u"nbsp") {
            replacement = QString(QChar(0xA0));
        }
        out += replacement;
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

QString absolutePath(const QString& local)
{
    return local.startsWith(u'/') ? local : u'/' + local;
}

} // namespace

std::vector<ChmTopic> ParseSitemap(const QByteArray& sitemap)
{
    const QString text = decodeText(sitemap);
    static const QRegularExpression tag(QStringLiteral("<\\s*(/?)\\s*([a-zA-Z]+)([^>]*)>"));
    static const QRegularExpression attribute(
        QStringLiteral("([a-zA-Z_:-]+)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>]+))"));

    std::vector<ChmTopic> root;
    // The lists open at this point, innermost last. Entries are only ever
    // added to the innermost list, so the outer ones are never moved while an
    // inner one is in use.
    std::vector<std::vector<ChmTopic>*> open;
    bool inObject = false;
    bool isSitemapObject = false;
    ChmTopic current;

    auto it = tag.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const bool closing = !m.captured(1).isEmpty();
        const QString name = m.captured(2).toLower();
        const QString attrs = m.captured(3);

        auto attributeValue = [&](const QString& wanted) -> std::optional<QString> {
            auto a = attribute.globalMatch(attrs);
            while (a.hasNext()) {
                const QRegularExpressionMatch am = a.next();
                if (am.captured(1).compare(wanted, Qt::CaseInsensitive) == 0) {
                    QString v = am.captured(2);
                    if (v.isNull())
                        v = am.captured(3);
                    if (v.isNull())
                        v = am.captured(4);
                    return decodeEntities(v);
                }
            }
            return std::nullopt;
        };

        if (name == u"ul") {
            if (!closing) {
                if (open.empty())
                    open.push_back(&root);
                else if (!open.back()->empty())
                    open.push_back(&open.back()->back().children);
                else
                    open.push_back(open.back()); // a list without an item before it: same level
            } else if (!open.empty()) {
                open.pop_back();
            }
        } else if (name == u"object") {
            if (!closing) {
                inObject = true;
                isSitemapObject = attributeValue(QStringLiteral("type"))
                                      .value_or(QString())
                                      .compare(u"text/sitemap", Qt::CaseInsensitive)
                    == 0;
                current = ChmTopic();
            } else if (inObject) {
                if (isSitemapObject && !current.name.isEmpty()) {
                    std::vector<ChmTopic>* target = open.empty() ? &root : open.back();
                    target->push_back(std::move(current));
                }
                inObject = false;
                current = ChmTopic();
            }
        } else if (name == u"param" && inObject && isSitemapObject) {
            const QString paramName = attributeValue(QStringLiteral("name")).value_or(QString());
            const QString value = attributeValue(QStringLiteral("value")).value_or(QString());
            if (paramName.compare(u"Name", Qt::CaseInsensitive) == 0 && current.name.isEmpty())
                current.name = value;
            else if (paramName.compare(u"Local", Qt::CaseInsensitive) == 0 && current.local.isEmpty())
                current.local = value;
        }
    }
    return root;
}

ChmFile::ChmFile() = default;
ChmFile::~ChmFile() = default;

bool ChmFile::isOpen() const
{
    return m_handle && m_handle->file;
}

bool ChmFile::open(const QString& path)
{
    m_handle.reset();
    m_title.clear();
    m_defaultTopic.clear();
    m_contentsFile.clear();
    m_indexFile.clear();
    m_contents.clear();
    m_index.clear();
    m_errorCode = 0;

    auto handle = std::make_unique<Handle>();
    errno = 0;
    handle->file = chm_open(QFile::encodeName(path).constData());
    if (!handle->file) {
        m_errorCode = errno;
        return false;
    }
    m_handle = std::move(handle);

    readSystemFile();
    if (m_contentsFile.isEmpty()) {
        // Without a note of it, the contents file is the one the project
        // compiler names after the project.
        for (const QString& candidate : { QStringLiteral("/nestkpr.hhc"), QStringLiteral("/toc.hhc") }) {
            if (read(candidate)) {
                m_contentsFile = candidate;
                break;
            }
        }
    }
    if (!m_contentsFile.isEmpty()) {
        if (const auto sitemap = read(m_contentsFile))
            m_contents = ParseSitemap(*sitemap);
    }
    if (!m_indexFile.isEmpty()) {
        if (const auto sitemap = read(m_indexFile))
            m_index = ParseSitemap(*sitemap);
    }
    if (m_defaultTopic.isEmpty() && !m_contents.empty())
        m_defaultTopic = absolutePath(m_contents.front().local);
    return true;
}

// The "#SYSTEM" object: a version word, then records of a 16-bit code, a
// 16-bit length and that many bytes. Code 0 names the contents file, 1 the
// index file, 2 the default topic, 3 the title.
void ChmFile::readSystemFile()
{
    const auto data = read(QStringLiteral("/#SYSTEM"));
    if (!data || data->size() < 4)
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data->constData());
    const qsizetype size = data->size();
    qsizetype pos = 4;
    while (pos + 4 <= size) {
        const int code = bytes[pos] | (bytes[pos + 1] << 8);
        const int length = bytes[pos + 2] | (bytes[pos + 3] << 8);
        pos += 4;
        if (pos + length > size)
            break;
        QByteArray value(data->constData() + pos, length);
        if (const qsizetype nul = value.indexOf('\0'); nul >= 0)
            value.truncate(nul);
        switch (code) {
        case 0:
            m_contentsFile = absolutePath(decodeText(value));
            break;
        case 1:
            m_indexFile = absolutePath(decodeText(value));
            break;
        case 2:
            m_defaultTopic = absolutePath(decodeText(value));
            break;
        case 3:
            m_title = decodeText(value);
            break;
        default:
            break;
        }
        pos += length;
    }
}

std::optional<QByteArray> ChmFile::read(const QString& path) const
{
    if (!isOpen())
        return std::nullopt;
    const QByteArray name = QFile::encodeName(absolutePath(path));
    chmUnitInfo info {};
    if (chm_resolve_object(m_handle->file, name.constData(), &info) != CHM_RESOLVE_SUCCESS)
        return std::nullopt;
    // The help file is small; anything claiming to be huge is damaged.
    constexpr LONGUINT64 kLargest = 64u * 1024u * 1024u;
    if (info.length > kLargest)
        return std::nullopt;
    QByteArray out(static_cast<qsizetype>(info.length), Qt::Uninitialized);
    if (info.length == 0)
        return out;
    const LONGINT64 got = chm_retrieve_object(
        m_handle->file, &info, reinterpret_cast<unsigned char*>(out.data()), 0, static_cast<LONGINT64>(info.length));
    if (got != static_cast<LONGINT64>(info.length))
        return std::nullopt;
    return out;
}
