#include "gui/commands/BusyRun.h"

#include "core/journal/Journal.h"

#include <QCoreApplication>

TBusyRun::TBusyRun(TRunDisplay& display)
    : m_display(display)
{
    // The last save or restore may still be removing the file it replaced.
    Journal::WaitForCommits();
    m_display.setEngineRunning(true);
}

TBusyRun::TBusyRun(TRunDisplay& display, const QString& fileName, qint64 size, bool now)
    : m_display(display)
    , m_fileName(fileName)
    , m_size(size)
{
    m_display.setEngineRunning(true);
    if (now)
        begin();
}

TBusyRun::~TBusyRun()
{
    m_display.ShowProgress(ProgressKind::RunEnded, QString(), 0);
    m_display.setEngineRunning(false);
}

MailFile::ExportProgress TBusyRun::progress()
{
    return [this](std::uint64_t step) {
        if (!m_begun)
            begin();
        m_display.ShowProgress(ProgressKind::StepDone, QString(), qint64(step));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return true;
    };
}

void TBusyRun::begin()
{
    m_begun = true;
    m_display.ShowProgress(ProgressKind::FileBegins, m_fileName, m_size);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
