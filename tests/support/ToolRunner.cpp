#include "support/ToolRunner.h"

#include <QProcess>

ToolRun RunTool(const QString& program, const QStringList& args, const QString& workDir, int timeoutMs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return RunToolWith(env, program, args, workDir, timeoutMs);
}

ToolRun RunToolWith(const QProcessEnvironment& env, const QString& program, const QStringList& args,
    const QString& workDir, int timeoutMs)
{
    ToolRun result;
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(10000))
        return result;
    result.started = true;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        result.timedOut = true;
    } else if (p.exitStatus() == QProcess::NormalExit) {
        result.exitCode = p.exitCode();
    } else {
        result.crashed = true;
    }
    result.out = p.readAllStandardOutput();
    result.err = p.readAllStandardError();
    return result;
}

QStringList OnOwnDisplay(
    const QString& folder, const QString& screen, const QString& script, const QStringList& scriptArgs)
{
    // $1 the number's file, $2 the screen, $3 the script; the rest are its.
    static const QString wrapper = QStringLiteral(
        "number=\"$1\"; screen=\"$2\"; script=\"$3\"; shift 3\n"
        "rm -f \"$number\"\n"
        "exec 3>\"$number\"\n"
        "Xvfb -displayfd 3 -screen 0 \"$screen\" -nolisten tcp -noreset >\"$number.log\" 2>&1 &\n"
        "server=$!\n"
        "exec 3>&-\n"
        "trap 'kill \"$server\" 2>/dev/null; wait \"$server\" 2>/dev/null' EXIT\n"
        "i=0\n"
        "until [ -s \"$number\" ]; do\n"
        "  kill -0 \"$server\" 2>/dev/null || { echo 'Xvfb did not start:' >&2; cat \"$number.log\" >&2; exit 1; }\n"
        "  i=$((i + 1)); [ \"$i\" -lt 600 ] || { echo 'Xvfb gave no display' >&2; exit 1; }\n"
        "  sleep 0.05\n"
        "done\n"
        "DISPLAY=\":$(head -n 1 \"$number\")\"; export DISPLAY\n"
        "unset WAYLAND_DISPLAY XAUTHORITY\n"
        "sh \"$script\" \"$@\"\n");
    return QStringList { QStringLiteral("-c"), wrapper, QStringLiteral("sh"), folder + QStringLiteral("/display"),
        screen, script }
    + scriptArgs;
}
