#pragma once
// Runs a program as an ordinary user. Tests run as root on CI, and root
// ignores file permissions: a check that a read-only folder stays untouched,
// or that the program copes without write rights, must drop to a user that
// has no such rights. As an ordinary user already, commands run as they are.

#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <unistd.h>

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
