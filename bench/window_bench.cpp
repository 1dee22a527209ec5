// Saving and restoring one large folder file through the real main window, as
// a user does it: the program started on a store (password prompt answered),
// a click on the folder's label, the menu item, the file dialog answered, the
// questions and the report answered. Meant to run under Xvfb with a window
// manager on the xcb platform, where painting costs what it costs on a
// desktop.
//
//   window_bench save SEARCH_PATH ARCHIVE PASSWORD
//       saves the folder "Inbox" of the store SEARCH_PATH/Outlook Express
//       into ARCHIVE (removed first when there)
//   window_bench restore SEARCH_PATH ARCHIVE PASSWORD
//       restores ARCHIVE onto that folder, replacing it
//
// Prints one line: mode=... seconds=... cpu_seconds=... idle_rss_kib=...
// peak_rss_kib=... report="..."; seconds run from the click on the menu item
// (save) or on OK at the replace question (restore) until the report shows;
// cpu_seconds are the processor seconds (user and system, every thread) and
// the peak is that of the same stretch (the system's peak counter is reset at
// its start).
//
// With NK_BENCH_OUTSIDE=1 in the environment the program lets another one
// measure it from outside (bench/outside_memory.py): just before the clock
// starts and again once the report was answered it writes "nk-bench: hold"
// to its standard output and waits for a line on its standard input, so that
// its resident size can be read from /proc while it is at rest.
#include "core/settings/SettingsStore.h"
#include "gui/common/filedialogs.h"
#include "gui/common/raise.h"
#include "gui/main/forms.h"
#include "gui/main/main.h"
#include "support/ModalAnswerer.h"
#include "support/PasswordAnswers.h"
#include "support/StartupFixture.h"
#include "support/TestEnvironment.h"
#include "support/TreeClicks.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTreeWidget>

#include <cstdio>
#include <memory>
#include <sys/resource.h>

namespace {

long statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Processor seconds of the whole process so far, user and system.
double cpuSeconds()
{
    struct rusage usage { };
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Resets the process's peak resident size to its current size.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Waits for the one who measures from outside, when there is one.
void holdForOutside()
{
    static const bool outside = qEnvironmentVariableIntValue("NK_BENCH_OUTSIDE") == 1;
    if (!outside)
        return;
    std::printf("nk-bench: hold\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        std::fprintf(stderr, "window_bench: no answer from outside\n");
}

int fail(const char* what)
{
    std::fprintf(stderr, "window_bench: %s\n", what);
    return 1;
}

QTreeWidgetItem* folderNode(const TfrmMain* frmMain, const QString& name)
{
    QTreeWidgetItem* root = frmMain->TreeView1->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
        if (root->child(i)->text(0) == name)
            return root->child(i);
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    InitTestApplication();
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 4 || (args.at(0) != u"save" && args.at(0) != u"restore")) {
        std::fprintf(stderr, "usage: window_bench save|restore SEARCH_PATH ARCHIVE PASSWORD\n");
        return 2;
    }
    const bool save = args.at(0) == u"save";
    const QString searchPath = QDir::toNativeSeparators(QDir(args.at(1)).absolutePath() + u'/');
    const QString archive = QDir::toNativeSeparators(QFileInfo(args.at(2)).absoluteFilePath());
    const QString password = args.at(3);
    if (save)
        QFile::remove(archive);

    // A private settings file and data folder; the program as it starts on a
    // machine where it ran before, with the default style picture.
    TestEnvironment env;
    StartupFixture::prepareKnownMachine(searchPath, password);
    WriteSettingOrRaise(Setting::Skin, QStringLiteral(NK_BENCH_SKIN));
    std::unique_ptr<TProgramWindows> windows;
    TfrmMain* frmMain = nullptr;
    {
        ModalAnswerer answers;
        answers.answer(PasswordAnswers::enterPassword(password));
        windows = CreateAllForms();
        frmMain = &windows->Main();
        frmMain->show();
        if (!QTest::qWaitForWindowExposed(frmMain) || !answers.waitAllAnswered(30000))
            return fail("the program did not start");
    }
    QTest::qWait(200); // the window settles (window manager, first paint)
    QTreeWidgetItem* node = folderNode(frmMain, QStringLiteral("Inbox"));
    if (!node)
        return fail("no folder Inbox in the tree");

    FileDialogs::setAnswerer([archive](const FileDialogRequest&) { return archive; });
    QElapsedTimer clock;
    double seconds = -1;
    double cpuAtStart = 0;
    double cpu = -1;
    long idle = -1;
    QString report;
    const auto startClock = [&] {
        holdForOutside();
        resetPeak();
        idle = statusKiB("VmRSS");
        cpuAtStart = cpuSeconds();
        clock.start();
    };
    ModalAnswerer answers;
    if (!save) {
        // "Outlook Folder Exists": OK, and the clock starts.
        answers.answer([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) {
                w->close();
                return;
            }
            startClock();
            box->button(QMessageBox::Ok)->click();
        });
    }
    answers.answer([&](QWidget* w) {
        seconds = double(clock.nsecsElapsed()) / 1e9;
        cpu = cpuSeconds() - cpuAtStart;
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            report = box->text();
            box->button(QMessageBox::Ok)->click();
        } else {
            w->close();
        }
    });
    if (!TreeClicks::openMenuOn(frmMain, node))
        return fail("the pop-up menu did not open");
    QAction* item = save ? frmMain->Savethisfolderto1 : frmMain->Restorethisfolderfrom;
    if (save)
        startClock();
    TreeClicks::chooseItem(frmMain, item); // returns when the command has ended
    if (!answers.waitAllAnswered(600000) || !answers.unexpected().isEmpty() || seconds < 0)
        return fail("the command did not end with its report");
    const long peak = statusKiB("VmHWM");
    holdForOutside();
    std::printf("mode=window-%s seconds=%.3f cpu_seconds=%.3f idle_rss_kib=%ld peak_rss_kib=%ld report=\"%s\"\n",
        save ? "save" : "restore", seconds, cpu, idle, peak, qPrintable(report));
    std::fflush(stdout);
    frmMain->close();
    return 0;
}
