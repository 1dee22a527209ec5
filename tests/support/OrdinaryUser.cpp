#include "support/OrdinaryUser.h"

#include <QFile>
#include <QtGlobal>

#include <cerrno>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <unistd.h>
#include <vector>

namespace {

uid_t g_uid = 0;
gid_t g_gid = 0;

int giveOne(const char* path, const struct stat*, int, struct FTW*)
{
    return ::lchown(path, g_uid, g_gid) == 0 ? 0 : -1;
}

// Root's group and supplementary groups, given back once the user is root
// again. A test that cannot have them back must not go on with fewer rights.
void TakeBackRootGroups(const std::vector<gid_t>& groups)
{
    if (::setegid(0) != 0 || ::setgroups(groups.size(), groups.data()) != 0)
        qFatal("The test could not take back root's groups");
}

} // namespace

bool AsOrdinaryUser::GiveFolders(const QStringList& folders)
{
    if (::geteuid() != 0)
        return true;
    g_uid = Uid();
    g_gid = Gid();
    bool all = true;
    for (const QString& folder : folders) {
        if (::nftw(QFile::encodeName(folder).constData(), giveOne, 32, FTW_PHYS) != 0)
            all = false;
    }
    return all;
}

AsOrdinaryUser::AsOrdinaryUser(const QStringList& ownFolders)
{
    if (::geteuid() != 0)
        return;
    GiveFolders(ownFolders);
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        m_groups.resize(size_t(count));
        if (::getgroups(count, m_groups.data()) != count)
            m_groups.clear();
    }
    // Groups first: once the user is no longer root, they cannot be changed.
    if (::setgroups(0, nullptr) != 0 || ::setegid(Gid()) != 0)
        return;
    if (::seteuid(Uid()) != 0) {
        TakeBackRootGroups(m_groups);
        return;
    }
    m_switched = true;
}

AsOrdinaryUser::~AsOrdinaryUser()
{
    if (!m_switched)
        return;
    // The saved user is still root: this gives back its rights.
    if (::seteuid(0) != 0)
        qFatal("The test could not become root again");
    TakeBackRootGroups(m_groups);
}

bool AsOrdinaryUser::active() const
{
    return ::geteuid() != 0;
}

bool AsOrdinaryUser::BecomeForGood(const QStringList& ownFolders)
{
    if (::geteuid() != 0)
        return true;
    if (!GiveFolders(ownFolders))
        return false;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(Gid(), Gid(), Gid()) != 0 || ::setresuid(Uid(), Uid(), Uid()) != 0)
        return false;
    return ::geteuid() != 0 && ::getuid() != 0;
}
