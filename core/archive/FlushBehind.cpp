#include "core/archive/FlushBehind.h"

std::int64_t FlushBehind::HandOn(QFileDevice& file, std::int64_t from, std::int64_t end, FlushBehind* behind)
{
    if (end - from < WriteBackPiece)
        return from;
    Platform::StartWriteBack(file, from, end - from);
    if (behind)
        behind->handedOver(end);
    return end;
}

FlushBehind::FlushBehind(QFileDevice& file)
    : m_flusher(file)
    , m_thread([this] { run(); })
{
}

FlushBehind::~FlushBehind()
{
    stop();
}

void FlushBehind::handedOver(std::int64_t bytes)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_handedOver = bytes;
    }
    m_wake.notify_one();
}

QString FlushBehind::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    return m_failure;
}

void FlushBehind::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_handedOver - m_flushedFrom >= Piece; });
        if (m_stopping)
            return;
        m_flushedFrom = m_handedOver;
        lock.unlock();
        const Status flushed = m_flusher.flush();
        lock.lock();
        if (!flushed && m_failure.isEmpty())
            m_failure = flushed.reason();
    }
}
