// Saving and restoring one large folder file through the archive engine: how
// long TZipMaster takes and how much memory it needs.
//
//   archive_bench generate FILE [MIB]           writes a folder-like file (default 256 MiB)
//   archive_bench save ARCHIVE FILE [PASSWORD]  adds FILE to ARCHIVE (replaced if there)
//   archive_bench restore ARCHIVE DIR [PASSWORD] extracts every entry into DIR
//   archive_bench steps-save FILE ARCHIVE [PASSWORD]
//       saves FILE into ARCHIVE through the save's steps, as the save command
//       does it without its window (journal, set-aside of an existing
//       archive, the engine's checks, its removal)
//   archive_bench steps-restore ARCHIVE FILE [PASSWORD]
//       restores ARCHIVE onto the folder file FILE through the restore's
//       steps, as the restore command does it without its window (journal,
//       set-aside, extraction into the store, flush, read-back, rename)
//
// Each run prints one line: mode=... seconds=... cpu_seconds=...
// peak_rss_kib=... bytes=...; seconds and cpu_seconds (user and system, all
// threads) run until the result is known (for the steps: until the report
// could be given; the removal of the replaced file that follows it behind
// the report is given as settle_seconds). The steps keep their journal in a
// data folder of their own.
#include "base/AppInfo.h"
#include "base/Errors.h"
#include "core/archive/ZipMaster.h"
#include "core/jobs/RestoreSteps.h"
#include "core/jobs/SaveSteps.h"
#include "core/journal/Journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

long peakRssKiB()
{
    struct rusage usage { };
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Mail the way a folder file holds it: headers and plain text in words of a
// small vocabulary, now and then an attachment in base64 (a third of them
// pictures that do not compress, the rest documents that do), all framed in
// 512-byte blocks with a small header of their own.
class FolderLikeWriter {
public:
    explicit FolderLikeWriter(quint32 seed)
        : m_rng(seed)
    {
    }

    QByteArray message()
    {
        static const std::array<const char*, 12> kNames = { "Ada Lovelace", "Charles Babbage", "Mary Somerville",
            "John Herschel", "Augustus De Morgan", "Michael Faraday", "Caroline Herschel", "George Boole",
            "Sophie Germain", "Luigi Menabrea", "Isambard Brunel", "Elizabeth Fry" };
        static const std::array<const char*, 48> kWords = { "the", "engine", "of", "and", "to", "a", "in", "that", "is",
            "was", "for", "with", "on", "as", "be", "by", "numbers", "cards", "mill", "store", "weaving", "pattern",
            "letter", "meeting", "Thursday", "London", "society", "lecture", "paper", "drawings", "committee",
            "treasury", "funds", "calculus", "variables", "operations", "notes", "method", "Bernoulli", "table",
            "error", "printing", "proof", "sheets", "tomorrow", "regards", "kindly", "reply" };
        QByteArray m;
        const char* from = kNames[m_rng.bounded(int(kNames.size()))];
        const char* to = kNames[m_rng.bounded(int(kNames.size()))];
        m += "Return-Path: <" + address(from) + ">\r\n";
        m += "Received: from mail" + QByteArray::number(m_rng.bounded(90)) + ".example.org ([192.168."
            + QByteArray::number(m_rng.bounded(256)) + '.' + QByteArray::number(m_rng.bounded(256)) + "])\r\n";
        m += "Message-ID: <" + QByteArray::number(m_rng.generate64(), 16) + "@example.org>\r\n";
        m += QByteArray("From: ") + from + " <" + address(from) + ">\r\n";
        m += QByteArray("To: ") + to + " <" + address(to) + ">\r\n";
        m += "Subject: " + sentence(kWords.data(), int(kWords.size()), 3 + m_rng.bounded(6)) + "\r\n";
        m += "Date: " + QByteArray::number(1 + m_rng.bounded(28)) + " May 2001 "
            + QByteArray::number(10 + m_rng.bounded(13)) + ":" + QByteArray::number(10 + m_rng.bounded(50))
            + ":00 +0100\r\n";
        const bool attachment = m_rng.bounded(20) == 0;
        if (attachment)
            m += "Content-Type: multipart/mixed; boundary=\"----=_NextPart_000\"\r\n\r\n------=_NextPart_000\r\n";
        m += "Content-Type: text/plain; charset=iso-8859-1\r\n\r\n";
        const int lines = 4 + m_rng.bounded(40);
        for (int i = 0; i < lines; ++i)
            m += sentence(kWords.data(), int(kWords.size()), 6 + m_rng.bounded(8)) + "\r\n";
        if (attachment) {
            const bool picture = m_rng.bounded(3) == 0;
            m += "------=_NextPart_000\r\nContent-Type: ";
            m += picture ? "image/jpeg" : "application/msword";
            m += "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
            QByteArray raw;
            const int size = 2048 + m_rng.bounded(30000);
            if (picture) {
                raw.resize(size);
                for (char& c : raw)
                    c = char(m_rng.bounded(256));
            } else {
                while (raw.size() < size)
                    raw += sentence(kWords.data(), int(kWords.size()), 10) + "\r\n";
            }
            const QByteArray encoded = raw.toBase64();
            for (qsizetype at = 0; at < encoded.size(); at += 76)
                m += encoded.mid(at, 76) + "\r\n";
            m += "------=_NextPart_000--\r\n";
        }
        return m;
    }

    // Writes `total` bytes of framed messages to `out`, block by block.
    bool write(QFile& out, qint64 total)
    {
        constexpr int kBlock = 512, kHeader = 16;
        QByteArray pending;
        quint32 blockNo = 0;
        QByteArray block(kBlock, '\0');
        qint64 written = 0;
        while (written < total) {
            while (pending.size() < kBlock - kHeader)
                pending += message();
            const int take = kBlock - kHeader;
            quint32 header[4] = { 0x7F007F00u ^ blockNo, quint32(kBlock), quint32(take), blockNo + 1 };
            std::memcpy(block.data(), header, sizeof(header));
            std::memcpy(block.data() + kHeader, pending.constData(), size_t(take));
            pending.remove(0, take);
            const qint64 n = std::min<qint64>(kBlock, total - written);
            if (out.write(block.constData(), n) != n)
                return false;
            written += n;
            ++blockNo;
        }
        return true;
    }

private:
    QByteArray address(const char* name)
    {
        QByteArray a = QByteArray(name).toLower().replace(' ', '.');
        return a + "@example.org";
    }
    QByteArray sentence(const char* const* words, int count, int length)
    {
        QByteArray s;
        for (int i = 0; i < length; ++i) {
            if (i)
                s += ' ';
            s += words[m_rng.bounded(count)];
        }
        return s;
    }

    QRandomGenerator m_rng;
};

// Processor seconds of the whole process so far, user and system.
double cpuSeconds()
{
    struct rusage usage { };
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double g_cpuAtStart = 0;

void startClock(QElapsedTimer& clock)
{
    g_cpuAtStart = cpuSeconds();
    clock.start();
}

void report(const char* mode, double seconds, qint64 bytes, double settleSeconds = -1)
{
    const double cpu = cpuSeconds() - g_cpuAtStart;
    std::printf("mode=%s seconds=%.3f cpu_seconds=%.3f peak_rss_kib=%ld bytes=%lld", mode, seconds, cpu, peakRssKiB(),
        static_cast<long long>(bytes));
    if (settleSeconds >= 0)
        std::printf(" settle_seconds=%.3f", settleSeconds);
    std::printf("\n");
}

int stepsSave(const QString& folderFile, const QString& archive, const QString& password)
{
    QElapsedTimer clock;
    startClock(clock);
    TZipMaster zip;
    SaveSteps::Outcome outcome;
    double seconds = 0;
    {
        SaveSteps::FolderSave save(zip, folderFile, archive);
        if (const Status ready = save.JournalReady(); !ready) {
            std::fprintf(stderr, "not saved: %s\n", qPrintable(ready.reason()));
            return 1;
        }
        if (save.ArchiveExists()) {
            if (const Status setAside = save.SetAside(); !setAside) {
                std::fprintf(stderr, "not saved: %s\n", qPrintable(setAside.reason()));
                return 1;
            }
        }
        outcome = save.Run(password);
        seconds = clock.nsecsElapsed() / 1e9;
    }
    Journal::WaitForCommits();
    const double settle = clock.nsecsElapsed() / 1e9 - seconds;
    if (outcome.kind != SaveSteps::Outcome::Saved) {
        std::fprintf(stderr, "not saved: %s\n", qPrintable(outcome.reason));
        return 1;
    }
    report("steps-save", seconds, QFileInfo(archive).size(), settle);
    return 0;
}

int stepsRestore(const QString& archive, const QString& folderFile, const QString& password)
{
    QElapsedTimer clock;
    TZipMaster zip;
    RestoreSteps::Outcome outcome;
    double seconds = 0;
    {
        RestoreSteps::FolderRestore restore(zip, folderFile);
        if (const Status ready = restore.JournalReady(); !ready) {
            std::fprintf(stderr, "not restored: %s\n", qPrintable(ready.reason()));
            return 1;
        }
        // From where the window's clock starts: the user's OK to replace the
        // folder file.
        startClock(clock);
        if (restore.FolderFileExists()) {
            if (const Status readable = RestoreSteps::FolderRestore::CheckArchive(archive); !readable) {
                std::fprintf(stderr, "not restored: %s\n", qPrintable(readable.reason()));
                return 1;
            }
            const Result<bool> setAside = restore.SetAside();
            if (!setAside || !*setAside) {
                std::fprintf(stderr, "not restored: locked %s\n", qPrintable(setAside.reason()));
                return 1;
            }
        }
        if (const Status opened = restore.OpenArchive(archive); !opened) {
            std::fprintf(stderr, "not restored: %s\n", qPrintable(opened.reason()));
            return 1;
        }
        outcome = restore.Run(password);
        seconds = clock.nsecsElapsed() / 1e9;
    }
    Journal::WaitForCommits();
    const double settle = clock.nsecsElapsed() / 1e9 - seconds;
    if (outcome.kind != RestoreSteps::Outcome::Restored) {
        std::fprintf(stderr, "not restored: %s\n", qPrintable(outcome.reason));
        return 1;
    }
    report("steps-restore", seconds, QFileInfo(folderFile).size(), settle);
    return 0;
}

int usage()
{
    std::fprintf(stderr,
        "usage: archive_bench generate FILE [MIB] | save ARCHIVE FILE [PASSWORD] | "
        "restore ARCHIVE DIR [PASSWORD] | steps-save FILE ARCHIVE [PASSWORD] | "
        "steps-restore ARCHIVE FILE [PASSWORD]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        return usage();
    const QString mode = args.at(0);
    QElapsedTimer clock;

    if (mode == QLatin1String("generate")) {
        const qint64 mib = args.size() > 2 ? args.at(2).toLongLong() : 256;
        QFile out(args.at(1));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        clock.start();
        FolderLikeWriter writer(20010507);
        if (!writer.write(out, mib * 1024 * 1024))
            return 1;
        out.close();
        report("generate", clock.elapsed() / 1000.0, QFileInfo(args.at(1)).size());
        return 0;
    }

    if (args.size() < 3)
        return usage();
    if (mode.startsWith(QLatin1String("steps-"))) {
        // The program's names, and a data folder of this run's own for the
        // journal.
        QCoreApplication::setOrganizationName(AppInfo::OrganisationName);
        QCoreApplication::setApplicationName(AppInfo::ApplicationName);
        QTemporaryDir data;
        if (!data.isValid())
            return 1;
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        try {
            if (mode == QLatin1String("steps-save"))
                return stepsSave(args.at(1), args.at(2), args.value(3));
            if (mode == QLatin1String("steps-restore"))
                return stepsRestore(args.at(1), args.at(2), args.value(3));
        } catch (const EError& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(mode), qPrintable(e.message()));
            return 1;
        }
        return usage();
    }
    TZipMaster zip;
    const QString password = args.value(3);
    if (mode == QLatin1String("save")) {
        QFile::remove(args.at(1));
        startClock(clock);
        TZipMaster::AddRequest request;
        request.archivePath = args.at(1);
        request.files = QStringList { args.at(2) };
        request.encrypt = !password.isEmpty();
        const Result<TZipMaster::AddReport> added = zip.AddToArchive(request, password);
        const double seconds = clock.elapsed() / 1000.0;
        if (!added || added->added != 1) {
            std::fprintf(stderr, "not saved: %s\n", qPrintable(added.reason()));
            return 1;
        }
        report("save", seconds, QFileInfo(args.at(1)).size());
        return 0;
    }
    if (mode == QLatin1String("restore")) {
        QDir().mkpath(args.at(2));
        startClock(clock);
        const Result<TZipMaster::ArchiveDirectory> directory = TZipMaster::ReadDirectory(args.at(1));
        if (!directory || directory->entries.isEmpty()) {
            std::fprintf(stderr, "no entries: %s\n", qPrintable(directory.reason()));
            return 1;
        }
        const QString target = QDir(args.at(2)).filePath(directory->entries.constFirst().EntryName);
        QFile::remove(target);
        TZipMaster::ExtractRequest request;
        request.archivePath = args.at(1);
        request.targetFolder = args.at(2);
        const Result<TZipMaster::ExtractReport> extracted = zip.ExtractFromArchive(request, password);
        const double seconds = clock.elapsed() / 1000.0;
        if (!extracted || extracted->written < 1) {
            std::fprintf(stderr, "not restored: %s\n", qPrintable(extracted ? extracted->message : extracted.reason()));
            return 1;
        }
        report("restore", seconds, QFileInfo(target).size());
        return 0;
    }
    return usage();
}
