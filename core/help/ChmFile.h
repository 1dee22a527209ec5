#pragma once
// Reading the program's help file, a compiled HTML help file (".chm"): its
// title, its table of contents and its pages.

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// One entry of the table of contents: the text shown, the page it opens
// (a path inside the help file, possibly with "#anchor"; empty for a heading
// without a page) and the entries below it.
struct ChmTopic {
    QString name;
    QString local;
    std::vector<ChmTopic> children;
};

class ChmFile {
public:
    ChmFile();
    ~ChmFile();
    ChmFile(const ChmFile&) = delete;
    ChmFile& operator=(const ChmFile&) = delete;

    // Opens the help file at `path`. On failure returns false; errorCode()
    // then holds the system's error number, or 0 when the system gave none
    // (a file that is there but is no help file).
    bool open(const QString& path);
    bool isOpen() const;
    int errorCode() const { return m_errorCode; }

    QString title() const { return m_title; }
    // The page shown first, as a path inside the file ("/index.htm").
    QString defaultTopic() const { return m_defaultTopic; }
    const std::vector<ChmTopic>& contents() const { return m_contents; }
    // The keyword index, one level, in the order of the index file.
    const std::vector<ChmTopic>& index() const { return m_index; }

    // The bytes of the object at `path` inside the file ("/name.htm"; letter
    // case does not matter), or nothing when there is none.
    std::optional<QByteArray> read(const QString& path) const;

private:
    struct Handle;
    void readSystemFile();

    std::unique_ptr<Handle> m_handle;
    int m_errorCode = 0;
    QString m_title;
    QString m_defaultTopic;
    QString m_contentsFile;
    QString m_indexFile;
    std::vector<ChmTopic> m_contents;
    std::vector<ChmTopic> m_index;
};

// The table of contents in a sitemap file (".hhc", and the index ".hhk"):
// nested lists whose items are objects of type "text/sitemap" with the
// parameters "Name" and "Local".
std::vector<ChmTopic> ParseSitemap(const QByteArray& sitemap);
