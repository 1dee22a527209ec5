// The parallel save and the restore pipeline, timed on their own, for
// bench/bench-parallel.sh, which runs them beside zip, 7z, pigz and unzip.
//
//   deflate_bench gen FILE MIB [SEED]        a folder-like file of MIB MiB
//   deflate_bench save FILE ARCHIVE [PASSWORD] [--workers N] [--blocks-per-worker N] [--no-check]
//                      [--level N] [--block-kib N]
//   deflate_bench restore ARCHIVE OUTPUT [PASSWORD]
//   deflate_bench levels FILE [MIB] [LEVELS] [KIBS]  one thread: zlib 9 and libdeflate
//                                            at LEVELS (6,8,9,10) in blocks of KIBS (128,...,1024);
//                                            level -N: the save's levels per block for ZIP level N
//
// save and restore print one line of key=value pairs: seconds, bytes,
// idle_rss_kib (before the run, libraries loaded) and peak_rss_kib.

#include "core/archive/BlockDeflater.h"
#include "core/archive/InflatePipeline.h"
#include "core/archive/PrecompressedSource.h"
#include "core/archive/RawEntryReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

namespace {

// Looks for the line of /proc/self/status that starts with field, which must include the colon. In
// "VmRSS:", a tab and "1234 kB" the value is read from behind the tab; stol skips the padding and
// stops at the unit, giving 1234. The result is -1 when no line matches or the file can't be
// opened.
long statusKib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0)
            return std::stol(line.substr(n + 1));
    return -1;
}

// --- A folder-like file: messages in 512-byte blocks ---------------------

struct Rng {
    // The whole state of the generator. Every draw moves it on, so adding, dropping or reordering
    // a draw anywhere changes all the text generated after it.
    std::uint64_t s;
    // One SplitMix64 step: the state grows by a fixed odd constant, and the shifts and
    // multiplications scramble a copy of it. Any seed works, 0 included, and the same seed gives
    // the same sequence of numbers.
    std::uint64_t next()
    {
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // The result lies in 0 to n - 1, so n must not be 0. The remainder favours small values by a
    // trifle, which doesn't matter for the small n used here.
    unsigned below(unsigned n) { return unsigned(next() % n); }
};

// sentence() draws evenly from this table and takes its length from std::size, so words can be
// added freely. Doing so changes the text that a given seed produces, and with it how well the
// file compresses.
const char* const kWords[] = { "the", "of", "and", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on",
    "are", "as", "with", "his", "they", "I", "at", "be", "this", "have", "from", "or", "one", "had", "by", "word",
    "but", "not", "what", "all", "were", "we", "when", "your", "can", "said", "there", "use", "an", "each", "which",
    "she", "do", "how", "their", "if", "will", "up", "other", "about", "out", "many", "then", "them", "these", "so",
    "some", "her", "would", "make", "like", "him", "into", "time", "has", "look", "two", "more", "write", "go", "see",
    "number", "no", "way", "could", "people", "my", "than", "first", "water", "been", "call", "who", "oil", "its",
    "now", "find", "long", "down", "day", "did", "get", "come", "made", "may", "part", "meeting", "budget", "report",
    "quarter", "invoice", "attached", "please", "thanks", "regards", "schedule", "project", "review", "draft",
    "tomorrow", "Monday", "Friday", "office", "client", "order", "shipment", "question", "answer", "family", "weekend",
    "dinner", "photos", "holiday", "garden", "church", "school", "football", "newsletter", "subscription", "account",
    "password", "update", "server", "network", "printer", "computer", "software", "version", "install", "problem",
    "solution", "price", "offer", "discount", "payment", "received", "confirm", "address", "phone", "contact" };
// email() makes the address out of the name by lowering letters and turning spaces into dots, so
// entries should hold plain letters and single spaces only.
const char* const kNames[] = { "Ada Lovelace", "Charles Babbage", "Grace Hopper", "Alan Turing", "Mary Somerville",
    "John Smith", "Emma Brown", "Oliver Jones", "Sophie Miller", "Harry Wilson", "Lucy Taylor", "Jack Davies",
    "Chloe Evans", "Thomas Walker", "Megan Wright" };
// The length of the longest entry counts towards the fixed buffers for the header lines in
// message().
const char* const kDomains[]
    = { "example.org", "mail.example.com", "brindlecot.example", "isp.example.net", "work.example.co.uk" };

std::string email(Rng& rng)
{
    std::string name = kNames[rng.below(std::size(kNames))];
    std::string local;
    for (char c : name)
        local += c == ' ' ? '.' : char(std::tolower(static_cast<unsigned char>(c)));
    return name + " <" + local + "@" + kDomains[rng.below(std::size(kDomains))] + ">";
}

// Joins 4 to 17 words with spaces, with a capital at the start and one closing mark, a question
// mark about one time in six. The result is never empty and always ends in that mark, which
// message() relies on when it cuts a subject.
std::string sentence(Rng& rng)
{
    std::string s;
    const unsigned n = 4 + rng.below(14);
    for (unsigned i = 0; i < n; ++i) {
        // A copy, so that the capital letter is not written into the shared word table.
        std::string w = kWords[rng.below(std::size(kWords))];
        if (i == 0)
            w[0] = char(std::toupper(static_cast<unsigned char>(w[0])));
        if (i)
            s += ' ';
        s += w;
        // About one word in 40 is followed by a number from 0 to 99999, so the text is not made of
        // table words alone.
        if (rng.below(40) == 0) {
            s += ' ';
            s += std::to_string(rng.below(100000));
        }
    }
    s += rng.below(6) == 0 ? '?' : '.';
    return s;
}

// Fills lines greedily, breaking only at spaces, and puts prefix before each line it starts. An
// empty text still gives one line, holding just the prefix.
std::string wrap(const std::string& text, const std::string& prefix)
{
    std::string out, line = prefix;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 is the space before the word: with 66 characters on the line a word of 5 still
        // fits (72), one of 6 starts a new line (73). The second test keeps a word that is too
        // long by itself from leaving a line with nothing but the prefix before it.
        if (line.size() + word.size() + 1 > 72 && line.size() > prefix.size()) {
            out += line + "\r\n";
            line = prefix;
        }
        // The first word follows the prefix directly, so quoted lines begin with ">" and the word,
        // and plain lines have no leading space.
        line += (line.size() > prefix.size() ? " " : "") + word;
        start = end + 1;
    }
    return out + line + "\r\n";
}

// Builds one mail from top to bottom: one to three Received lines, the other headers, one to five
// wrapped paragraphs, sometimes a quoted reply and a name, and in about one mail in 20 a base64
// attachment. index comes from generate() and goes into the Message-ID and the attachment's file
// name.
std::string message(Rng& rng, unsigned index)
{
    static const char* const kMonths[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    char date[64];
    // The day stops at 28 so that it exists in every month.
    std::snprintf(date, sizeof date, "%u %s 2001 %02u:%02u:%02u +0100", 1 + rng.below(28), kMonths[rng.below(12)],
        rng.below(24), rng.below(60), rng.below(60));
    std::string m;
    for (unsigned hop = 0, hops = 1 + rng.below(3); hop < hops; ++hop) {
        // With the longest domains (18 characters) and the longest date (26) the line comes to 137
        // characters, so it fits with room to spare. snprintf would cut a longer one and lose its
        // line end.
        char received[160];
        // The shift by 32 leaves 32 random bits, which %08llx prints as exactly eight hex digits.
        std::snprintf(received, sizeof received,
            "Received: from mx%u.%s ([192.168.%u.%u]) by smtp.%s with ESMTP id %08llx; %s\r\n", rng.below(9),
            kDomains[rng.below(std::size(kDomains))], rng.below(256), rng.below(256),
            kDomains[rng.below(std::size(kDomains))], static_cast<unsigned long long>(rng.next() >> 32), date);
        m += received;
    }
    char id[80];
    std::snprintf(id, sizeof id, "Message-ID: <%016llx.%u@%s>\r\n", static_cast<unsigned long long>(rng.next()), index,
        kDomains[rng.below(std::size(kDomains))]);
    m += id;
    m += "From: " + email(rng) + "\r\nTo: " + email(rng) + "\r\n";
    std::string subject = sentence(rng);
    // Takes off the closing "." or "?" of the sentence, since a subject line has none.
    subject.pop_back();
    m += std::string("Subject: ") + (rng.below(3) == 0 ? "Re: " : "") + subject + "\r\nDate: " + date + "\r\n";
    m += "MIME-Version: 1.0\r\nX-Mailer: Microsoft Outlook Express 6.00.2800.1106\r\n";
    // Decided before the content headers are written, because a mail with an attachment needs the
    // multipart header and the first boundary ahead of its text part, and a closing boundary at
    // the very end.
    const bool attachment = rng.below(20) == 0;
    const std::string boundary = "----=_NextPart_000_" + std::to_string(rng.next() % 100000000);
    if (attachment)
        m += "Content-Type: multipart/mixed;\r\n\tboundary=\"" + boundary + "\"\r\n\r\n--" + boundary + "\r\n";
    m += "Content-Type: text/plain; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
    std::string body;
    for (unsigned p = 0, paragraphs = 1 + rng.below(5); p < paragraphs; ++p) {
        std::string para;
        for (unsigned s = 0, n = 1 + rng.below(6); s < n; ++s) {
            if (s)
                para += ' ';
            para += sentence(rng);
        }
        body += wrap(para, "") + "\r\n";
    }
    m += body;
    if (rng.below(3) == 0) // a quoted reply repeats earlier text
        m += "----- Original Message -----\r\n" + wrap(body.substr(0, std::min<std::size_t>(body.size(), 600)), ">");
    m += "\r\n" + std::string(kNames[rng.below(std::size(kNames))]) + "\r\n";
    if (attachment) {
        static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        m += "\r\n--" + boundary + "\r\nContent-Type: image/jpeg;\r\n\tname=\"photo" + std::to_string(index)
            + ".jpg\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        // Attachments are compressed already (pictures, documents): random
        // bytes, base64 in 76-column lines.
        const unsigned bytes = 2000 + rng.below(38000);
        unsigned col = 0;
        // Each round stands for three bytes and adds four characters, so the length is a multiple
        // of four and needs no "=" padding. For 2000 bytes there are 667 rounds and 2668
        // characters: 35 full lines and 8 characters more.
        for (unsigned i = 0; i < bytes; i += 3) {
            // One draw serves four characters of 6 bits each; the upper 40 of its 64 bits go
            // unused.
            const std::uint64_t r = rng.next();
            for (int k = 0; k < 4; ++k) {
                m += kB64[(r >> (6 * k)) & 63];
                if (++col == 76) {
                    m += "\r\n";
                    col = 0;
                }
            }
        }
        m += "\r\n\r\n--" + boundary + "--\r\n";
    }
    return m;
}

// Collects framed messages in a buffer of about 4 MiB and writes it out whenever it is full, so
// memory stays small however large the file is. Returns 0, or 2 when the file can't be opened or
// closed properly.
int generate(const char* path, long mib, std::uint64_t seed)
{
    const std::uint64_t size = std::uint64_t(mib) << 20;
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return 2;
    Rng rng { seed };
    std::vector<char> out;
    out.reserve(1 << 22);
    std::uint64_t written = 0;
    // The folder file's header block.
    out.assign(0x24bc, '\0');
    std::memcpy(out.data(), "\xCF\xAD\x12\xFE\xC5\xFD\x74\x6F", 8);
    // written plus out.size() is the file offset at which the next byte will stand. Flushing the
    // buffer moves bytes from one term to the other and leaves the sum alone, so block offsets run
    // on across flushes.
    for (unsigned index = 0; written + out.size() < size; ++index) {
        const std::string m = message(rng, index);
        // 512-byte blocks: a 16-byte header (own offset, 0x1f0, bytes used,
        // next block's offset), then 496 bytes of the message.
        for (std::size_t at = 0; at < m.size(); at += 496) {
            // Taken before the block's header is appended, so it is the offset of the header
            // itself. The first message starts right behind the header block, at 0x24bc (9404).
            const std::uint32_t self = std::uint32_t(written + out.size());
            const std::uint32_t used = std::uint32_t(std::min<std::size_t>(496, m.size() - at));
            // Chains the blocks of one message; 0 ends the chain. A message of 1000 bytes takes
            // blocks at 9404, 9916 and 10428 with 496, 496 and 8 bytes used, and the last has next
            // 0. One of exactly 496 bytes needs a single block.
            const std::uint32_t next = at + 496 < m.size() ? self + 512 : 0;
            const std::uint32_t header[4] = { self, 0x1f0, used, next };
            out.insert(out.end(), reinterpret_cast<const char*>(header), reinterpret_cast<const char*>(header) + 16);
            out.insert(out.end(), m.data() + at, m.data() + at + used);
            // Zeros fill up a short last block, so every block takes 512 bytes and self + 512 is
            // right for the next one.
            out.insert(out.end(), 496 - used, '\0');
        }
        // Tested between messages, so the buffer may grow past 4 MiB by part of a message. clear()
        // keeps its memory for the next round.
        if (out.size() >= (1u << 22)) {
            std::fwrite(out.data(), 1, out.size(), f);
            written += out.size();
            out.clear();
        }
    }
    const std::size_t rest = std::size_t(std::min<std::uint64_t>(out.size(), size - written));
    std::fwrite(out.data(), 1, rest, f);
    return std::fclose(f) == 0 ? 0 : 2;
}

// --- Save and restore -------------------------------------------------------

double seconds(std::chrono::steady_clock::time_point since)
{
    // The steady clock doesn't jump when the system time is set during a run.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int save(const QString& input, const QString& archive, const std::optional<QByteArray>& password, unsigned workers,
    unsigned blocksPerWorker, bool check, int level, std::size_t blockSize)
{
    const long idle = statusKib("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(archive));
        return 2;
    }
    TParallelDeflate::Options options;
    options.workers = workers;
    options.verify = check;
    options.blocksPerWorker = blocksPerWorker;
    options.level = level;
    options.blockSize = blockSize;
    std::uint64_t steps = 0;
    auto added = PrecompressedSource::AddFile(
        za, input, QFileInfo(input).fileName().toLocal8Bit(), ZIP_FL_ENC_CP437, password,
        [&steps](std::uint64_t) { ++steps; }, options);
    if (!added) {
        std::fprintf(stderr, "%s\n", qPrintable(added.reason()));
        zip_discard(za);
        return 2;
    }
    if (zip_close(za) != 0) {
        std::fprintf(stderr, "%s\n",
            qPrintable(
                added->stream->failed() ? added->stream->status().reason() : QString::fromLocal8Bit(zip_strerror(za))));
        zip_discard(za);
        return 2;
    }
    const double s = seconds(t0);
    std::printf("seconds=%.3f bytes=%lld workers=%u progress_events=%llu idle_rss_kib=%ld peak_rss_kib=%ld\n", s,
        static_cast<long long>(QFileInfo(archive).size()), added->stream->workers(),
        static_cast<unsigned long long>(steps), idle, statusKib("VmHWM:"));
    return 0;
}

int restore(const QString& archive, const QString& output, const QByteArray& password)
{
    const long idle = statusKib("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    if (!za) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(archive));
        return 2;
    }
    TInflatePipeline::Outcome result;
    {
        auto opening = RawEntryReader::Open(za, 0);
        if (!opening || !*opening) {
            std::fprintf(
                stderr, "%s\n", opening ? "a kind of entry the pipeline does not read" : qPrintable(opening.reason()));
            zip_discard(za);
            return 2;
        }
        auto& opened = *opening;
        QFile out(output);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
            zip_discard(za);
            return 2;
        }
        result = TInflatePipeline::Run(
            opened->entry, password, opened->reader, [&out](const std::uint8_t* data, std::size_t len) -> Status {
                if (out.write(reinterpret_cast<const char*>(data), qint64(len)) == qint64(len))
                    return {};
                return Failure(out.errorString());
            });
    }
    zip_discard(za);
    const double s = seconds(t0);
    if (!result.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(result.message));
        return 2;
    }
    std::printf("seconds=%.3f bytes=%llu idle_rss_kib=%ld peak_rss_kib=%ld\n", s,
        static_cast<unsigned long long>(result.written), idle, statusKib("VmHWM:"));
    return 0;
}

// One thread, the first MIB MiB of FILE: zlib at level 9 as one stream (as
// zip -9 does), and libdeflate at several levels, each block of the given
// size compressed on its own (as the save's workers do). Prints seconds and
// output / input per row, and each row's ratios to zlib's.
int levels(const QString& path, long mib, const QList<int>& levelsToTry, const QList<int>& blocksKib)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray data = f.read(qint64(mib) << 20);
    const auto* in = reinterpret_cast<const std::uint8_t*>(data.constData());
    const std::size_t size = std::size_t(data.size());
    std::vector<std::uint8_t> out;

    auto t0 = std::chrono::steady_clock::now();
    z_stream z {};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&z, uLong(size)));
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    const double zlibSeconds = seconds(t0);
    const double zlibRatio = double(z.total_out) / double(size);
    deflateEnd(&z);
    std::printf("levels: %zu bytes of %s, one thread\n", size, qPrintable(path));
    std::printf("levels: %-34s %8s %10s %10s %10s\n", "", "seconds", "out/in", "time/zlib", "size/zlib");
    std::printf("levels: %-34s %8.2f %10.4f %10.3f %10.4f\n", "zlib 9, one stream", zlibSeconds, zlibRatio, 1.0, 1.0);

    for (int level : levelsToTry) {
        for (int kib : blocksKib) {
            const std::size_t block = std::size_t(kib) * 1024;
            // A level below 0 stands for the save's own choice per block at
            // the ZIP level -level (-9: the save's: the probe, then each
            // block at its level, TParallelDeflate::BlockLevel).
            const int zipLevel = -level;
            const TBlockDeflater blocks(level < 0 ? zipLevel : 0, size, block);
            libdeflate_compressor* const one = level < 0 ? nullptr : libdeflate_alloc_compressor(level);
            UninitialisedBytes piece;
            out.resize(libdeflate_deflate_compress_bound(nullptr, block) * 2);
            std::uint64_t total = 0;
            t0 = std::chrono::steady_clock::now();
            for (std::size_t at = 0; at < size; at += block) {
                const std::size_t n = std::min(block, size - at);
                total += one ? libdeflate_deflate_compress(one, in + at, n, out.data(), out.size())
                             : blocks.deflate(at / block, in + at, n, piece, 0);
            }
            const double s = seconds(t0);
            if (one)
                libdeflate_free_compressor(one);
            char label[64];
            if (level < 0)
                std::snprintf(label, sizeof label, "save's rule for %d, %zu KiB blocks", -level, block / 1024);
            else
                std::snprintf(label, sizeof label, "libdeflate %d, %zu KiB blocks", level, block / 1024);
            const double ratio = double(total) / double(size);
            std::printf(
                "levels: %-34s %8.2f %10.4f %10.3f %10.4f\n", label, s, ratio, s / zlibSeconds, ratio / zlibRatio);
        }
    }
    return 0;
}

} // namespace

// Picks the mode from the first argument. The exit code is 1 for wrong usage and 2 when a run
// fails, so a calling script can tell them apart.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // generate() opens the file with fopen and so takes the raw bytes of argv[2], the same
    // argument as args[1], since args leaves out the program name.
    if (args.size() >= 3 && args[0] == QLatin1String("gen"))
        return generate(argv[2], args[2].toLong(), args.size() > 3 ? args[3].toULongLong() : 2001);
    if (args.size() >= 3 && args[0] == QLatin1String("save")) {
        std::optional<QByteArray> password;
        // Stays 0 unless --workers is given. The result line prints the number the stream reports,
        // not this one.
        unsigned workers = 0;
        // Defaults come from a fresh Options object, here and below, so the benchmark follows the
        // save's own settings when they change.
        unsigned blocksPerWorker = TParallelDeflate::Options().blocksPerWorker;
        bool check = true;
        int level = TParallelDeflate::Options().level;
        std::size_t blockSize = TParallelDeflate::Options().blockSize;
        // Options and password may come in any order after the archive. An argument that matches
        // no option becomes the password, the last one winning; without one, password stays unset
        // rather than empty.
        for (int i = 3; i < args.size(); ++i) {
            if (args[i] == QLatin1String("--workers") && i + 1 < args.size())
                workers = args[++i].toUInt();
            else if (args[i] == QLatin1String("--no-check"))
                check = false;
            else if (args[i] == QLatin1String("--blocks-per-worker") && i + 1 < args.size())
                blocksPerWorker = args[++i].toUInt();
            else if (args[i] == QLatin1String("--level") && i + 1 < args.size())
                level = args[++i].toInt();
            else if (args[i] == QLatin1String("--block-kib") && i + 1 < args.size())
                blockSize = std::size_t(args[++i].toUInt()) * 1024;
            else
                password = args[i].toLatin1();
        }
        return save(args[1], args[2], password, workers, blocksPerWorker, check, level, blockSize);
    }
    if (args.size() >= 2 && args[0] == QLatin1String("levels")) {
        // levels FILE [MIB] [LEVEL,LEVEL...] [KIB,KIB...]
        const auto numbers = [&](int i, const char* fallback) {
            // Turns "6,8,9,10" into the numbers 6, 8, 9 and 10. The lists go by position, so
            // giving block sizes means giving MIB and the levels too.
            QList<int> list;
            for (const QString& n : args.value(i, QLatin1String(fallback)).split(u','))
                list.append(n.toInt());
            return list;
        };
        return levels(
            args[1], args.size() > 2 ? args[2].toLong() : 64, numbers(3, "6,8,9,10"), numbers(4, "128,256,512,1024"));
    }
    if (args.size() >= 3 && args[0] == QLatin1String("restore"))
        return restore(args[1], args[2], args.size() > 3 ? args[3].toLatin1() : QByteArray());
    std::fprintf(stderr,
        "usage: deflate_bench gen FILE MIB [SEED] | save FILE ARCHIVE [PASSWORD] [--workers N] "
        "[--blocks-per-worker N] [--no-check] [--level N] [--block-kib N] | restore ARCHIVE OUTPUT [PASSWORD] | levels "
        "FILE [MIB]\n");
    return 1;
}
