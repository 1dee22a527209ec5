#include "support/ToolRunner.h"

#include <QProcess>
#include <QProcessEnvironment>

ToolRun RunTool(const QString& program, const QStringList& args, const QString& workDir, int timeoutMs)
{
    ToolRun result;
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(10000))
        return result;
    result.started = true;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    } else if (p.exitStatus() == QProcess::NormalExit) {
        result.exitCode = p.exitCode();
    }
    result.out = p.readAllStandardOutput();
    result.err = p.readAllStandardError();
    return result;
}
