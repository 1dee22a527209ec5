#include "discovery/Traverse.h"

#include "app/Paths.h"
#include "platform/DirectoryScan.h"

#include <QCollator>
#include <QFileInfo>

#include <algorithm>

#include <memory>
#include <unordered_set>
#include <vector>

using Platform::DirectoryEntry;
using Platform::DirectoryIdentity;
using Platform::DirectoryScan;

namespace Traverse {

static char16_t foldAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
}

// '*' and '?' wildcards; letters folded like CompareText folds them.
static bool wildcardMatch(QStringView name, QStringView pattern)
{
    qsizetype n = 0, p = 0;
    qsizetype starAt = -1, resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || foldAscii(pattern[p].unicode()) == foldAscii(name[n].unicode()))) {
            ++p;
            ++n;
        } else if (starAt >= 0) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

bool MatchesPattern(const QString& name, const QString& pattern)
{
    if (pattern == u"*" || pattern == u"*.*")
        return true;
    QStringView p(pattern);
    if (p.endsWith(u'.')) {
        // A trailing dot asks for names without an extension, that is
        // without any dot; "." and ".." are listed under "*." too.
        p.chop(1);
        if (name == u"." || name == u"..")
            return p == u"*";
        if (name.contains(u'.'))
            return false;
    }
    return wildcardMatch(name, p);
}

bool IsWineDeviceFolder(const QString& parentPath, const QString& name)
{
    if (name != u"dosdevices")
        return false;
    return QFileInfo(parentPath + QStringLiteral("drive_c")).isDir()
        || QFileInfo(parentPath + QStringLiteral("system.reg")).isFile();
}

void SortList(QStringList& list)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(list.begin(), list.end(),
              [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
}

} // namespace Traverse

namespace {

// A search with an attribute mask leaves out the entries that carry a
// hidden, system, volume or directory bit the mask does not hold.
bool passesMask(int attr, int mask)
{
    const int excluded = ~mask & (Platform::faHidden | Platform::faSysFile | Platform::faVolumeID | Platform::faDirectory);
    return (attr & excluded) == 0;
}

struct IdentityHash {
    size_t operator()(const DirectoryIdentity& id) const noexcept
    {
        return std::hash<quint64>()(id.index ^ (id.volume * 0x9E3779B97F4A7C15ull));
    }
};

// The store walk. Depth first with one open listing per level, so memory
// grows with the depth of the tree, never with its size.
//
// Without links every directory has one path and is reached once. A link is
// followed only when the directory it leads to is not also reached another
// way: not by the plain walk below the start folder (decided from the
// target's real path, since the plain walk enters exactly the directories
// whose path components pass the entry test), nor by a link followed
// earlier. Below a followed link, the start folder and the earlier link
// targets are recognised by identity and not entered again. So circles end
// and two links to one place lead there once, while the only state kept is
// one entry per link followed.
class StoreWalk {
public:
    StoreWalk(QStringList& stores, const QString& pattern, int mask)
        : m_stores(stores), m_pattern(pattern), m_mask(mask),
          m_caseSensitivity(Platform::FileNamesIgnoreCase() ? Qt::CaseInsensitive : Qt::CaseSensitive)
    {
    }

    void run(const QString& path);

private:
    struct Level {
        DirectoryScan scan;
        QString path;        // ends with the separator
        bool belowLink = false;
    };

    bool linkLeadsSomewhereNew(const QString& linkPath);
    bool regionCovers(const QString& regionRoot, const QString& target) const;
    bool enterBelowLink(const DirectoryScan& scan, bool isLinkTarget);

    QStringList& m_stores;
    const QString m_pattern;
    const int m_mask;
    const Qt::CaseSensitivity m_caseSensitivity;
    const QChar m_separator = Paths::Separator();

    std::vector<std::unique_ptr<Level>> m_stack;
    QString m_rootPath;
    QString m_rootRealPath; // worked out when the first link is met
    bool m_rootRealPathKnown = false;
    bool m_rootIdentityKnown = false;
    std::vector<QString> m_followedRealPaths;
    QString m_pendingRealPath; // of the link about to be followed
    std::unordered_set<DirectoryIdentity, IdentityHash> m_regionRoots;
};

void StoreWalk::run(const QString& path)
{
    auto root = std::make_unique<Level>();
    if (!root->scan.open(path))
        return;
    m_rootPath = path;
    // Entries are the given path followed by the names; a path handed in
    // without its separator gets one, so that the entries stay paths.
    root->path = Paths::IncludeTrailingSeparator(path);
    m_stack.push_back(std::move(root));

    DirectoryEntry entry;
    while (!m_stack.empty()) {
        Level& top = *m_stack.back();
        if (!top.scan.next(entry)) {
            m_stack.pop_back();
            continue;
        }
        if (!(entry.attr & Platform::faDirectory) || entry.name == u"." || entry.name == u"..")
            continue;
        if (!passesMask(entry.attr, m_mask) || !Traverse::MatchesPattern(entry.name, m_pattern))
            continue;
        if (Paths::SameText(entry.name, Traverse::StoreDirectoryName)) {
            m_stores.append(top.path + entry.name); // a store is not looked into
            continue;
        }
        if (Traverse::IsWineDeviceFolder(top.path, entry.name))
            continue;
        if (entry.isLink && !linkLeadsSomewhereNew(top.path + entry.name))
            continue;
        auto child = std::make_unique<Level>();
        if (!child->scan.openLastEntryOf(top.scan))
            continue; // unreadable: passed over
        child->belowLink = top.belowLink || entry.isLink;
        if (child->belowLink && !enterBelowLink(child->scan, entry.isLink))
            continue;
        child->path = top.path + entry.name + m_separator;
        m_stack.push_back(std::move(child));
    }
}

bool StoreWalk::linkLeadsSomewhereNew(const QString& linkPath)
{
    m_pendingRealPath.clear();
    const QString target = QFileInfo(linkPath).canonicalFilePath();
    if (target.isEmpty())
        return false; // broken or unreadable
    // The real-path reasoning assumes the plain walk enters every directory
    // whose name passes the pattern; with a mask that leaves some out, only
    // the identities below guard against walking a place twice.
    const int everyKind = Platform::faHidden | Platform::faSysFile | Platform::faDirectory;
    if ((m_mask & everyKind) == everyKind) {
        if (!m_rootRealPathKnown) {
            m_rootRealPath = QFileInfo(m_rootPath).canonicalFilePath();
            m_rootRealPathKnown = true;
        }
        if (!m_rootRealPath.isEmpty() && regionCovers(m_rootRealPath, target))
            return false;
        for (const QString& followed : m_followedRealPaths) {
            if (regionCovers(followed, target))
                return false;
        }
    }
    m_pendingRealPath = target;
    return true;
}

// Whether the walk of the directory `regionRoot` reaches `target` through
// real directories: each component after regionRoot passes the entry test,
// is no store, and each directory on the way can be listed.
bool StoreWalk::regionCovers(const QString& regionRoot, const QString& target) const
{
    if (target.compare(regionRoot, m_caseSensitivity) == 0)
        return true;
    const QString prefix = regionRoot.endsWith(u'/') ? regionRoot : regionRoot + u'/';
    if (!target.startsWith(prefix, m_caseSensitivity))
        return false;
    const QStringList parts = target.mid(prefix.size()).split(u'/', Qt::SkipEmptyParts);
    QString dir = prefix;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        if (!Traverse::MatchesPattern(part, m_pattern) || Paths::SameText(part, Traverse::StoreDirectoryName))
            return false;
        dir += part;
        if (i + 1 < parts.size()) {
            DirectoryScan probe;
            if (!probe.open(dir))
                return false;
        }
        dir += u'/';
    }
    return true;
}

bool StoreWalk::enterBelowLink(const DirectoryScan& scan, bool isLinkTarget)
{
    if (!m_rootIdentityKnown) {
        DirectoryIdentity rootId;
        if (m_stack.front()->scan.identity(rootId))
            m_regionRoots.insert(rootId);
        m_rootIdentityKnown = true;
    }
    DirectoryIdentity id;
    if (!scan.identity(id))
        return !isLinkTarget; // a link we cannot place is not followed
    if (m_regionRoots.count(id))
        return false;
    if (isLinkTarget) {
        m_regionRoots.insert(id);
        if (!m_pendingRealPath.isEmpty())
            m_followedRealPaths.push_back(m_pendingRealPath);
    }
    return true;
}

} // namespace

void FindMailStores(QStringList& StoreList, const QString& Path, const QString& Pattern, int Mask, bool Switch)
{
    if (!Switch)
        return; // no entry is examined
    StoreWalk(StoreList, Pattern, Mask).run(Path);
}

void ListFolderFiles(QStringList& FolderList, const QString& Path, const QString& Pattern, int Mask)
{
    static const QString kExtension = QStringLiteral(".DBX");
    static const QString kLeftOut[] = {QStringLiteral("Folders"), QStringLiteral("Offline"),
                                       QStringLiteral("Pop3uidl")};
    DirectoryScan scan;
    if (!scan.open(Path))
        return;
    DirectoryEntry entry;
    while (scan.next(entry)) {
        if (!passesMask(entry.attr, Mask) || !Traverse::MatchesPattern(entry.name, Pattern))
            continue;
        // The extension is the last four characters, the base the rest;
        // files and directories alike.
        const QString& name = entry.name;
        if (name.size() < 4 || !Paths::SameText(name.right(4), kExtension))
            continue; // a shorter name is its own extension, and never ".DBX"
        const QString base = name.left(name.size() - 4);
        bool leftOut = false;
        for (const QString& skip : kLeftOut)
            leftOut = leftOut || Paths::SameText(base, skip);
        if (!leftOut)
            FolderList.append(QStringLiteral("0") + base);
    }
}
