#pragma once
// Checks that only mean something for an ordinary user. The superuser may
// read and write any file whatever its permissions say, and the tests run as
// root on CI, so such a check runs as an ordinary user instead: the one the
// tests run as, or, when they run as root, the user "nobody". One helper for
// all of them:
//
//  - inside a test, for a while:
//
//     {
//         AsOrdinaryUser asUser({ m_env->root() });
//         QVERIFY(asUser.active());
//         ...  // refused what an ordinary user is refused
//     }        // root again
//
//    The folders named become that user's own while the check runs (with
//    everything inside them), as a user's home is his, so that only the
//    permissions a test sets itself refuse anything;
//  - a child process of the test becomes that user for good
//    (AsOrdinaryUser::BecomeForGood), or is started through
//    OrdinaryUser::command().

#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <unistd.h>

#include <vector>

namespace OrdinaryUser {

// The user and group dropped to when running as root ("nobody", "nogroup").
constexpr uid_t kUid = 65534;
constexpr gid_t kGid = 65534;

inline bool needsDrop()
{
    return ::geteuid() == 0;
}

// The command line that runs `program` with `args` as the ordinary user,
// with only the environment in `environment` ("NAME=value" entries).
inline QStringList command(const QString& program, const QStringList& args, const QStringList& environment)
{
    QStringList line;
    if (needsDrop())
        line << QStringLiteral("setpriv") << QStringLiteral("--reuid=%1").arg(kUid)
             << QStringLiteral("--regid=%1").arg(kGid) << QStringLiteral("--clear-groups") << QStringLiteral("--");
    line << QStringLiteral("env") << QStringLiteral("-i") << environment << program << args;
    return line;
}

// Hands the file or folder `path` (not what it holds) to the ordinary user.
inline bool giveTo(const QString& path)
{
    if (!needsDrop())
        return true;
    const QByteArray p = path.toLocal8Bit();
    return ::chown(p.constData(), kUid, kGid) == 0;
}

} // namespace OrdinaryUser

class AsOrdinaryUser {
public:
    // Started as root: gives `ownFolders` to the ordinary user and takes its
    // effective user and group; the real and saved ones stay root's, so the
    // rights come back when this ends. Otherwise nothing changes.
    explicit AsOrdinaryUser(const QStringList& ownFolders = {});
    ~AsOrdinaryUser();
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

    // True when this process now runs as an ordinary user.
    bool active() const;

    // The ordinary user a root process drops to.
    static uid_t Uid() { return OrdinaryUser::kUid; }
    static gid_t Gid() { return OrdinaryUser::kGid; }

    // Gives `folders`, with everything inside them, to the ordinary user.
    // Nothing happens unless this process is root.
    static bool GiveFolders(const QStringList& folders);

    // For a child process, before it does its work: gives `ownFolders` to the
    // ordinary user and becomes that user for good. True when the process
    // runs as an ordinary user afterwards.
    static bool BecomeForGood(const QStringList& ownFolders = {});

private:
    bool m_switched = false;
    std::vector<gid_t> m_groups;
};
