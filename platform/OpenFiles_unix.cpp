#include "platform/OpenFiles.h"

#include "platform/FileNames.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace Platform {
namespace {

// Closes a directory stream however the scan ends.
struct DirCloser {
    DIR* dir;
    ~DirCloser()
    {
        if (dir)
            closedir(dir);
    }
};

bool isProcessId(const char* name)
{
    if (!*name)
        return false;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
    }
    return true;
}

// True when one of the descriptors in /proc/<pid>/fd refers to dev/ino.
bool processHolds(const std::string& procDir, dev_t dev, ino_t ino)
{
    const std::string fdDir = procDir + "/fd";
    DirCloser fds { opendir(fdDir.c_str()) };
    if (!fds.dir)
        return false; // gone, or not ours to look at
    while (const dirent* entry = readdir(fds.dir)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat target { };
        // stat() follows the descriptor's link to the open file itself,
        // so a file opened under another name or path still matches.
        if (stat((fdDir + '/' + entry->d_name).c_str(), &target) == 0 && target.st_dev == dev && target.st_ino == ino)
            return true;
    }
    return false;
}

} // namespace

bool IsOpenByAnotherProcess(const QString& path)
{
    struct stat file { };
    if (stat(EncodeFileName(path).constData(), &file) != 0)
        return false;

    const std::string self = std::to_string(getpid());
    DirCloser proc { opendir("/proc") };
    if (!proc.dir)
        return false;
    while (const dirent* entry = readdir(proc.dir)) {
        if (!isProcessId(entry->d_name) || self == entry->d_name)
            continue;
        // Whoever runs it: the mail program may run as the user while this
        // program runs with sudo, or the other way round. The descriptors of
        // a process this one may not look at stay unknown.
        const std::string procDir = std::string("/proc/") + entry->d_name;
        if (processHolds(procDir, file.st_dev, file.st_ino))
            return true;
    }
    return false;
}

} // namespace Platform
