#pragma once
// Making written data durable before the program relies on it.

#include "base/Status.h"

#include <QString>

class QFileDevice;

namespace Platform {

// Writes Qt's buffer and the system's cache of the open `file` to the disk.
// The failure's reason is the system's words for it.
Status FlushFile(QFileDevice& file);

// Asks the system to start writing the first `length` bytes from `offset`
// of the open `file` to the disk now, without waiting for it: a large file
// written in pieces, each started when it is done, needs little of
// FlushFile() at the end. Qt's buffer is written first. Best effort: nothing
// where the system has no such request.
void StartWriteBack(QFileDevice& file, qint64 offset, qint64 length);

// Flushes the data of one open file to the disk from another thread while
// the file is still written (the pieces of a large file made durable behind
// its writer). Made on the thread that writes, from the open file, which
// stays open while this lives. It leaves Qt's buffer alone: the writer hands
// its pieces to the system first (StartWriteBack does).
class DataFlusher {
public:
    explicit DataFlusher(QFileDevice& file);
    ~DataFlusher();
    DataFlusher(const DataFlusher&) = delete;
    DataFlusher& operator=(const DataFlusher&) = delete;

    // What the system holds of the file's data, on the disk. The failure's
    // reason is the system's words for it.
    Status flush();

private:
    void* m_handle = nullptr; // Windows: a handle of its own on the file
    int m_fd = -1; // elsewhere: the file's descriptor
};

// Makes the names in `folder` durable (a rename into it survives a power
// cut). Best effort: true where the platform has no such step.
bool FlushFolder(const QString& folder);

// Makes `folder` and the folders above it that are missing, each made
// durable in its parent, so that a first start's folders survive a power cut
// with what is written into them. True when the folder exists; the flushes
// are best effort, as FlushFolder's.
bool MakeFolders(const QString& folder);

} // namespace Platform
