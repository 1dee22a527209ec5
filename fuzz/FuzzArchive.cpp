#include "FuzzArchive.h"

#include "base/AppInfo.h"
#include "core/archive/ZipMaster.h"
#include "core/jobs/RestoreSteps.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <sys/resource.h>

namespace FuzzArchive {
namespace {

// No file written while fuzzing may grow past this: an entry that inflates
// further ends with a write error, which the engine must report.
constexpr rlim_t kMaxFileBytes = 64 * 1024 * 1024;

[[noreturn]] void broken(const char* what, const QString& detail)
{
    std::fprintf(stderr, "archive engine: %s: %s\n", what, qPrintable(detail));
    std::abort();
}

} // namespace

void Initialise()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QCoreApplication::setOrganizationName(AppInfo::OrganisationName);
    QCoreApplication::setApplicationName(AppInfo::ApplicationName);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kMaxFileBytes)) {
        limit.rlim_cur = kMaxFileBytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
}

int RunOne(const std::uint8_t* data, std::size_t size)
{
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/nk-fuzz-XXXXXX"));
    if (!work.isValid())
        return 0;
    const QString archive = work.path() + QStringLiteral("/input.SCX");
    {
        QFile f(archive);
        if (!f.open(QIODevice::WriteOnly) || f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            return 0;
    }
    const QString target = work.path() + QStringLiteral("/out");
    QDir().mkdir(target);

    TZipMaster engine;
    const Result<TZipMaster::ArchiveDirectory> directory = TZipMaster::ReadDirectory(archive);
    if (!directory) {
        if (directory.reason().isEmpty())
            broken("no directory and no reason", QString());
        return 0;
    }
    if (directory->entries.isEmpty())
        return 0;
    if (directory->archiveBytes != size)
        broken("archiveBytes differs from the file's size", QString::number(directory->archiveBytes));

    // The restore's own choice and size checks, with this process's bound
    // on file sizes as the free space: an archive they refuse is never
    // extracted by a restore, so it is not extracted here either.
    const QList<TZipMaster::ZipDirEntry>& entries = directory->entries;
    const std::optional<std::uint64_t> declaredAll = RestoreSteps::DeclaredBytes(entries);
    for (const TZipMaster::ZipDirEntry& e : entries)
        if (declaredAll && *declaredAll < e.UncompressedSize)
            broken("the declared sum wrapped", QString::number(*declaredAll));
    const qsizetype firstFile = RestoreSteps::FirstFileEntry(entries);
    if (firstFile < 0)
        return 0;
    const TZipMaster::ZipDirEntry first = entries.at(firstFile);
    if (first.IsDirectory)
        broken("the restore would use a folder's entry", first.EntryName);
    const Status fits = RestoreSteps::DeclaredSizesFit({ first }, kMaxFileBytes, target);
    if (!fits) {
        const QString problem = fits.reason();
        if (!problem.endsWith(u'.'))
            broken("a size problem without a sentence", problem);
        return 0;
    }

    TZipMaster::ExtractRequest request;
    request.archivePath = archive;
    request.entries = QStringList { first.EntryName };
    request.targetFolder = QDir::toNativeSeparators(target);
    const QString password = QStringLiteral("pw");
    const Result<TZipMaster::ExtractReport> extracted = engine.ExtractFromArchive(request, password);
    const int written = extracted ? extracted->written : 0;
    const QString message = extracted ? extracted->message : extracted.reason();

    // Whatever the input, nothing may appear beside the extraction folder,
    // and nothing but plain files (no links, no folders) in it.
    const QStringList beside
        = QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (beside != QStringList { QStringLiteral("input.SCX"), QStringLiteral("out") })
        broken("wrote outside its folder", beside.join(u','));
    const QFileInfoList inside
        = QDir(target).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : inside) {
        if (info.isSymLink() || !info.isFile())
            broken("extracted something that is not a plain file", info.fileName());
        if (info.fileName().startsWith(QStringLiteral(".nestkeeper-")))
            broken("left a temporary file", info.fileName());
    }
    if (written != int(inside.size()))
        broken("count of files written differs from the files there", QString::number(written));
    // One name selects one entry, and what it wrote is what was declared:
    // never more than the size check allowed for.
    if (written > 1)
        broken("one name extracted several entries", QString::number(written));
    for (const QFileInfo& info : inside)
        if (std::uint64_t(info.size()) != first.UncompressedSize)
            broken("extracted another size than declared", QString::number(info.size()));
    if (written == 0 && message.isEmpty())
        broken("nothing extracted and no message", QString());
    return 0;
}

} // namespace FuzzArchive
