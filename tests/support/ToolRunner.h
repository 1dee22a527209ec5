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
