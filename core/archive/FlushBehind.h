#pragma once
// Makes what a writer has handed to the system durable behind it, on a
// thread of its own: whenever at least Piece more bytes were handed over
// since the last flush began, the file's data are flushed again. The writer
// never waits for a flush, and the flush before the file is relied on finds
// little left to do. On a disk behind a large cache (a virtual disk whose
// host writes its image only when asked) that last flush would otherwise
// wait for everything written since the file was opened: a good part of a
// save's or an extraction's time.
//
// A flush that fails is kept: the system may tell of a lost write once only,
// so a later flush that succeeds proves nothing.

#include "platform/FlushToDisk.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class QFileDevice;

class FlushBehind {
public:
    // At least this much handed over between two flushes.
    static constexpr std::int64_t Piece = 16 * 1024 * 1024;
    // The writer hands its bytes to the system in pieces of this size.
    static constexpr std::int64_t WriteBackPiece = 8 * 1024 * 1024;

    // The writer's side, on its own thread, with the file written up to
    // `end`: once the bytes since `from` make a WriteBackPiece, the system is
    // asked to start writing them (Platform::StartWriteBack) and `behind`,
    // when there is one, is told. Returns what the next call's `from` is.
    static std::int64_t HandOn(QFileDevice& file, std::int64_t from, std::int64_t end, FlushBehind* behind);

    // `file` is open for writing and stays open until stop() returned.
    // Throws std::system_error when no thread can be started.
    explicit FlushBehind(QFileDevice& file);
    ~FlushBehind(); // stop()
    FlushBehind(const FlushBehind&) = delete;
    FlushBehind& operator=(const FlushBehind&) = delete;

    // The first `bytes` of the file are with the system.
    void handedOver(std::int64_t bytes);

    // Waits for a flush under way and ends the thread. Why a flush failed,
    // or empty when none did. May be called more than once.
    QString stop();

private:
    void run();

    Platform::DataFlusher m_flusher;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::int64_t m_handedOver = 0;
    std::int64_t m_flushedFrom = 0; // what the last flush began with
    bool m_stopping = false;
    QString m_failure;
    std::thread m_thread; // last: starts once the rest is made
};
