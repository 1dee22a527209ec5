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
