#pragma once
// Helpers for the pipeline tests: outside tools, an independent inflate,
// libzip reading, and archives written through the parallel route.

#include "core/archive/ParallelDeflate.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

struct zip;

#include "support/ToolRunner.h"

namespace EngineSupport {

using ::ToolRun;
// Runs `program` with `args` (no standard input) and waits for it.
inline ToolRun run(const QString& program, const QStringList& args, const QString& workDir = {})
{
    return RunTool(program, args, workDir);
}

QByteArray randomBytes(qsizetype n, quint32 seed);
// Mail text framed in 512-byte blocks, as folder files hold it.
QByteArray mailBytes(qsizetype n, int seed = 1);
std::uint32_t crcOf(const QByteArray& data);
// zlib's own raw inflate of a whole stream; nullopt when it is not exactly one
// complete stream.
std::optional<QByteArray> inflateRaw(const QByteArray& raw);
// zlib's raw deflate of a whole buffer at level 9.
QByteArray deflateRaw(const QByteArray& data);
QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& data);

struct Written {
    bool ok = false;
    QString error; // the stream's own text on failure, else libzip's
    std::uint32_t crc = 0; // what the stream reported
    std::uint64_t streamBytes = 0; // bytes the stream handed to libzip
    std::uint64_t progressBytes = 0;
    std::vector<std::thread::id> progressThreads;
};
// The file `sourcePath` as entry `entryName` of a new archive at `archivePath`
// through PrecompressedSource::AddFile and zip_close (on this thread).
// `beforeClose` runs on the archive and the entry's index before zip_close.
Written writeOurArchive(const QString& archivePath, const QString& sourcePath, const QByteArray& entryName,
    const std::optional<QByteArray>& password, TParallelDeflate::Options options = {},
    const std::function<void(zip*, std::int64_t)>& beforeClose = {});

struct LibzipRead {
    int openError = 0; // zip_open's error code, 0 when it opened
    int readError = 0; // ZIP_ER_* of zip_fopen / zip_fread, 0 when the data came out
    qint64 entries = 0;
    QByteArray name;
    std::uint64_t size = 0;
    std::uint64_t compressedSize = 0;
    std::uint32_t crc = 0;
    int method = -1;
    int encryption = -1;
    QByteArray data;
};
// The first entry of `archive` as libzip reads it; with `password` when given.
LibzipRead readWithLibzip(const QString& archive, const std::optional<QByteArray>& password);

} // namespace EngineSupport
