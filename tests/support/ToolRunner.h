#pragma once
// Runs an outside tool (unzip, 7z, zip, a child of ours) for a test and
// collects what it said. The tool gets no standard input and the C.UTF-8
// locale, so its output does not depend on the machine's language and
// non-ASCII names print as UTF-8; RunToolWith gives it exactly the
// environment it is handed instead.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct ToolRun {
    bool started = false;
    int exitCode = -1; // -1 when it crashed, was killed or did not end in time
    bool crashed = false; // ended by a signal (not by the timeout's kill)
    bool timedOut = false; // did not end in time, and was killed
    QByteArray out;
    QByteArray err;
    bool ok() const { return started && exitCode == 0; }
};

ToolRun RunTool(
    const QString& program, const QStringList& args, const QString& workDir = QString(), int timeoutMs = 120000);
ToolRun RunToolWith(const QProcessEnvironment& env, const QString& program, const QStringList& args,
    const QString& workDir = QString(), int timeoutMs = 120000);

// The arguments that run `script` (a POSIX shell script, then `scriptArgs`)
// on a virtual display of its own: Xvfb picks a free display number itself
// and writes it to a descriptor, so runs side by side never share one
// (xvfb-run -a picks the number before its server takes it, and two runs
// that start together can end up on one server, the first to end taking
// the other's display with it). The server is stopped when the script ends.
// `folder` must be writable by whoever runs the line (it gets a file for
// the number). `screen` is Xvfb's -screen geometry.
QStringList OnOwnDisplay(
    const QString& folder, const QString& screen, const QString& script, const QStringList& scriptArgs = {});
