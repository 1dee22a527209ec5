#include "support/EngineSupport.h"

#include "core/archive/PrecompressedSource.h"
#include "support/StoreBuilder.h"

#include <QFile>
#include <QRandomGenerator>

#include <zip.h>
#include <zlib.h>

#include "support/ZlibCrc.h"

namespace EngineSupport {

QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray out(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        out[i] = char(rng.generate() & 0xff);
    return out;
}

QByteArray mailBytes(qsizetype n, int seed)
{
    return StoreBuilder::folderBytes(n, seed);
}

std::uint32_t crcOf(const QByteArray& data)
{
    return ZlibCrc(data);
}

std::optional<QByteArray> inflateRaw(const QByteArray& raw)
{
    z_stream strm {};
    if (inflateInit2(&strm, -15) != Z_OK)
        return std::nullopt;
    QByteArray out;
    std::vector<char> buf(64 * 1024);
    strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.constData()));
    strm.avail_in = uInt(raw.size());
    int ret = Z_OK;
    while (ret == Z_OK) {
        strm.next_out = reinterpret_cast<Bytef*>(buf.data());
        strm.avail_out = uInt(buf.size());
        ret = inflate(&strm, Z_NO_FLUSH);
        out.append(buf.data(), qsizetype(buf.size() - strm.avail_out));
        if (ret == Z_BUF_ERROR)
            break;
    }
    const bool whole = ret == Z_STREAM_END && strm.avail_in == 0;
    inflateEnd(&strm);
    if (!whole)
        return std::nullopt;
    return out;
}

QByteArray deflateRaw(const QByteArray& data)
{
    z_stream strm {};
    deflateInit2(&strm, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&strm, uLong(data.size()))), Qt::Uninitialized);
    strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    strm.avail_in = uInt(data.size());
    strm.next_out = reinterpret_cast<Bytef*>(out.data());
    strm.avail_out = uInt(out.size());
    deflate(&strm, Z_FINISH);
    out.truncate(qsizetype(strm.total_out));
    deflateEnd(&strm);
    return out;
}

QByteArray readFile(const QString& path)
{
    return StoreBuilder::readAll(path);
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
}

Written writeOurArchive(const QString& archivePath, const QString& sourcePath, const QByteArray& entryName,
    const std::optional<QByteArray>& password, TParallelDeflate::Options options,
    const std::function<void(zip_t*, std::int64_t)>& beforeClose)
{
    Written w;
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) {
        w.error = QStringLiteral("zip_open failed: %1").arg(err);
        return w;
    }
    auto progress = [&w](std::uint64_t step) {
        w.progressBytes += step;
        if (w.progressThreads.empty() || w.progressThreads.back() != std::this_thread::get_id())
            w.progressThreads.push_back(std::this_thread::get_id());
    };
    auto added = PrecompressedSource::AddFile(
        za, sourcePath, entryName, ZIP_FL_ENC_CP437, password, progress, std::move(options));
    if (!added) {
        zip_discard(za);
        w.error = added.reason();
        return w;
    }
    if (beforeClose)
        beforeClose(za, added->index);
    if (zip_close(za) != 0) {
        w.error = added->stream->failed() ? added->stream->status().reason() : QString::fromLocal8Bit(zip_strerror(za));
        zip_discard(za);
        return w;
    }
    w.ok = added->stream->finished();
    w.crc = added->stream->crc();
    w.streamBytes = added->stream->outputDelivered();
    if (!w.ok)
        w.error = QStringLiteral("zip_close succeeded but the stream did not finish");
    return w;
}

LibzipRead readWithLibzip(const QString& archive, const std::optional<QByteArray>& password)
{
    LibzipRead r;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &r.openError);
    if (!za)
        return r;
    r.entries = zip_get_num_entries(za, 0);
    zip_stat_t st;
    if (r.entries > 0 && zip_stat_index(za, 0, ZIP_FL_ENC_RAW, &st) == 0) {
        r.name = QByteArray(st.name);
        r.size = st.size;
        r.compressedSize = st.comp_size;
        r.crc = std::uint32_t(st.crc);
        r.method = st.comp_method;
        r.encryption = st.encryption_method;
        zip_file_t* f
            = password ? zip_fopen_index_encrypted(za, 0, 0, password->constData()) : zip_fopen_index(za, 0, 0);
        if (!f) {
            r.readError = zip_error_code_zip(zip_get_error(za));
        } else {
            std::vector<char> buf(64 * 1024);
            for (;;) {
                const zip_int64_t n = zip_fread(f, buf.data(), buf.size());
                if (n < 0) {
                    r.readError = zip_error_code_zip(zip_file_get_error(f));
                    break;
                }
                if (n == 0)
                    break;
                r.data.append(buf.data(), qsizetype(n));
            }
            zip_fclose(f);
        }
    }
    zip_discard(za);
    return r;
}

} // namespace EngineSupport
