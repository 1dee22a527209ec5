// How long setting and checking the password takes, and the memory it needs.
// Both happen while the user waits at a password window, so they should take
// about a tenth of a second: long enough to slow down guessing, short enough
// not to be noticed.
//   password_bench [ROUNDS]
#include "core/password/crypt.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

long peakRssKib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    const QString password = QStringLiteral("Grüße aus Köln 42");
    std::vector<double> encode, accept, refuse;
    ProgramPassword held;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (const Status encoded = held.EncodePassword(password); !encoded) {
            std::fprintf(stderr, "%s\n", qPrintable(encoded.reason()));
            return 1;
        }
        encode.push_back(clock.nsecsElapsed() / 1e9);
        clock.restart();
        const Result<bool> ok = held.DerivePassword(password.left(MaxPasswordLength));
        accept.push_back(clock.nsecsElapsed() / 1e9);
        clock.restart();
        const Result<bool> wrong = held.DerivePassword(QStringLiteral("Gruesse aus Koeln 42"));
        refuse.push_back(clock.nsecsElapsed() / 1e9);
        if (!ok || !*ok || !wrong || *wrong) {
            std::fprintf(stderr, "password check gave the wrong answer\n");
            return 1;
        }
    }
    std::printf("password rounds=%d set_seconds=%.3f accept_seconds=%.3f refuse_seconds=%.3f peak_rss_kib=%ld\n",
        rounds, median(encode), median(accept), median(refuse), peakRssKib());
    return 0;
}
