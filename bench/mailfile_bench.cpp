// The export of a folder file to a mailbox file, for bench/bench-mailfile.sh.
//   mailfile_bench --make FILE MIB [BODIES]   a folder file of about MIB MiB; with BODIES
//                                             (e.g. one kind of mail of gen-mail-kinds.py) the
//                                             messages' bodies are its bytes, one slice each
//   mailfile_bench --make-archive FILE SCX PW  the folder file saved by the engine
//   mailfile_bench export FILE MBOX            the export from disk
//   mailfile_bench archive SCX MBOX PW         the export from the archive
//   mailfile_bench restore SCX DIR PW          the engine's bare extraction
//   mailfile_bench folder-restore SCX DBX PW   the restore command's steps into a new folder file
// Each run prints one line: seconds=... messages=... peak_rss_kib=...
#include "core/archive/ZipMaster.h"
#include "core/jobs/ArchiveExport.h"
#include "core/jobs/FolderExport.h"
#include "core/jobs/RestoreSteps.h"
#include "support/DbxWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <sys/resource.h>

#include <cstdio>

namespace {

long peakRssKib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int make(const QString& path, qint64 mib, const QString& bodiesPath)
{
    // The bodies: lines of the generator's own, which compress far better
    // than mail does, or slices of a file of real-looking mail (past its
    // first 64 KiB, a folder file's header).
    QByteArray bodies;
    if (!bodiesPath.isEmpty()) {
        QFile in(bodiesPath);
        if (!in.open(QIODevice::ReadOnly) || in.size() < 1024 * 1024)
            return 1;
        in.seek(64 * 1024);
        bodies = in.readAll();
    }
    qsizetype at = 0;
    // Messages of a few sizes, as a mail folder holds them: mostly short, some
    // long, a few with attachments.
    QList<DbxWriter::Message> messages;
    qint64 total = 0;
    for (int i = 0; total < mib * 1024 * 1024; ++i) {
        const qsizetype size = i % 50 == 0 ? 400 * 1024 : i % 7 == 0 ? 40 * 1024 : 3 * 1024 + (i * 131) % 4096;
        if (bodies.isEmpty()) {
            messages << DbxWriter::MakeMessage(i + 1, size);
        } else {
            DbxWriter::Message m = DbxWriter::MakeMessage(i + 1, 0);
            if (at + size > bodies.size())
                at = 0;
            m.text += bodies.mid(at, size);
            at += size;
            messages << m;
        }
        total += size + size / 32;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    const QByteArray bytes = DbxWriter::Build(messages, {}, nullptr, true);
    file.write(bytes);
    std::printf(
        "messages=%lld bytes=%lld\n", static_cast<long long>(messages.size()), static_cast<long long>(bytes.size()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if ((args.size() == 3 || args.size() == 4) && args[0] == QStringLiteral("--make"))
        return make(args[1], args[2].toLongLong(), args.value(3));
    if (args.size() == 4 && args[0] == QStringLiteral("--make-archive")) {
        TZipMaster engine;
        TZipMaster::AddRequest request;
        request.archivePath = args[2];
        request.files = QStringList { args[1] };
        request.encrypt = true;
        const Result<TZipMaster::AddReport> added = engine.AddToArchive(request, args[3]);
        return added && added->added == 1 ? 0 : 1;
    }
    QElapsedTimer timer;
    timer.start();
    if (args.size() == 3 && args[0] == QStringLiteral("export")) {
        MailFile::FileSource source(args[1]);
        if (!source.open())
            return 1;
        const MailFile::ExportResult result = MailFile::ExportFolder(source, args[2]);
        std::printf("seconds=%.3f messages=%llu peak_rss_kib=%ld\n", double(timer.nsecsElapsed()) / 1e9,
            static_cast<unsigned long long>(result.counts.written), peakRssKib());
        return result.ok() ? 0 : 1;
    }
    if (args.size() == 4 && args[0] == QStringLiteral("archive")) {
        TZipMaster engine;
        const MailFile::ArchiveExportResult result
            = MailFile::ExportFromArchive(engine, args[1], TZipMaster::ReadDirectory(args[1]), args[3], args[2]);
        std::printf("seconds=%.3f messages=%llu peak_rss_kib=%ld\n", double(timer.nsecsElapsed()) / 1e9,
            static_cast<unsigned long long>(result.exported.counts.written), peakRssKib());
        return result.ok() ? 0 : 1;
    }
    if (args.size() == 4 && args[0] == QStringLiteral("restore")) {
        TZipMaster engine;
        TZipMaster::ExtractRequest request;
        request.archivePath = args[1];
        request.targetFolder = args[2];
        const Result<TZipMaster::ExtractReport> extracted = engine.ExtractFromArchive(request, args[3]);
        const int n = extracted ? extracted->written : 0;
        std::printf("seconds=%.3f files=%d peak_rss_kib=%ld\n", double(timer.nsecsElapsed()) / 1e9, n, peakRssKib());
        return n == 1 ? 0 : 1;
    }
    if (args.size() == 4 && args[0] == QStringLiteral("folder-restore")) {
        // What the restore command runs: journal, checks, extraction into
        // the store under a temporary name, flush, size and CRC on disk,
        // rename.
        TZipMaster engine;
        RestoreSteps::FolderRestore restore(engine, args[2]);
        if (!restore.JournalReady())
            return 1;
        if (!RestoreSteps::FolderRestore::CheckArchive(args[1]) || !restore.OpenArchive(args[1]))
            return 1;
        const RestoreSteps::Outcome outcome = restore.Run(args[3]);
        const bool ok = outcome.kind == RestoreSteps::Outcome::Restored;
        std::printf(
            "seconds=%.3f restored=%d peak_rss_kib=%ld\n", double(timer.nsecsElapsed()) / 1e9, int(ok), peakRssKib());
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "usage: see the head of bench/mailfile_bench.cpp\n");
    return 2;
}
