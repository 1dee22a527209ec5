#include "core/archive/PrecompressedSource.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <zip.h>

namespace PrecompressedSource {
namespace {

// Bits 1 and 2 of the general-purpose flags: the deflate level's class.
constexpr std::uint16_t kLevelFlagsMask = 0x0006;

struct State {
    std::shared_ptr<TParallelDeflate> stream;
    std::time_t mtime = 0;
    std::uint16_t levelFlags = 0;
    bool opened = false;
    zip_error_t error;

    State() { zip_error_init(&error); }
    ~State() { zip_error_fini(&error); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

zip_int64_t answer(State* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    TParallelDeflate& stream = *state->stream;
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        // The stream runs once; a second open would need a second pass.
        if (state->opened) {
            zip_error_set(&state->error, ZIP_ER_INTERNAL, 0);
            return -1;
        }
        state->opened = true;
        if (!stream.start().ok()) {
            zip_error_set(&state->error, stream.cancelled() ? ZIP_ER_CANCELLED : ZIP_ER_READ, 0);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_READ: {
        // libzip's contract: -1 for a failure, whose reason the stream keeps
        // (status()) for the engine to ask after zip_close.
        const Result<std::size_t> n = stream.read(data, std::size_t(len));
        if (!n) {
            zip_error_set(&state->error, stream.cancelled() ? ZIP_ER_CANCELLED : ZIP_ER_READ, 0);
            return -1;
        }
        return zip_int64_t(*n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &state->error);
        if (!st)
            return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME | ZIP_STAT_ENCRYPTION_METHOD;
        st->size = stream.size();
        st->comp_method = ZIP_CM_DEFLATE;
        st->mtime = state->mtime;
        st->encryption_method = stream.encrypted() ? ZIP_EM_TRAD_PKWARE : ZIP_EM_NONE;
        if (stream.finished()) {
            st->valid |= ZIP_STAT_CRC;
            st->crc = stream.crc();
        }
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        auto* attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, len, &state->error);
        if (!attributes)
            return -1;
        attributes->valid |= ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
        attributes->general_purpose_bit_flags = state->levelFlags;
        attributes->general_purpose_bit_mask = kLevelFlagsMask;
        return 0;
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&state->error, data, len);
    case ZIP_SOURCE_FREE:
        delete state;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
            ZIP_SOURCE_GET_FILE_ATTRIBUTES, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&state->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// No exception may pass through libzip's C frames: one that gets here ends
// the stream (the stream parks those of its own callbacks itself).
zip_int64_t callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto* state = static_cast<State*>(userdata);
    try {
        return answer(state, data, len, cmd);
    } catch (...) {
        state->stream->cancel();
        zip_error_set(&state->error, ZIP_ER_INTERNAL, 0);
        return -1;
    }
}

QString libzipText(zip_t* za)
{
    return QString::fromLocal8Bit(zip_strerror(za));
}

} // namespace

std::uint16_t LevelFlags(int deflaterLevel)
{
    // As Info-ZIP's zip 3.0 sets them for -1 to -9, and libdeflate's levels
    // above 9 as "maximum" too. ("Super fast", 0x6, is used by no level.)
    if (deflaterLevel >= 8)
        return 0x0002; // maximum
    if (deflaterLevel <= 2)
        return 0x0004; // fast
    return 0x0000; // normal
}

Result<std::int64_t> AddEntry(zip* za, const QByteArray& name, std::uint32_t nameFlags,
    std::shared_ptr<TParallelDeflate> stream, std::time_t mtime)
{
    auto* state = new State;
    state->stream = std::move(stream);
    state->mtime = mtime;
    state->levelFlags = LevelFlags(state->stream->deflaterLevel());
    zip_source_t* source = zip_source_function(za, callback, state);
    if (!source) {
        delete state;
        return Failure(libzipText(za));
    }
    // From here on libzip frees `state` with the source.
    const bool encrypted = state->stream->encrypted();
    const zip_int64_t index = zip_file_add(za, name.constData(), source, ZIP_FL_OVERWRITE | nameFlags);
    if (index < 0) {
        Status failed = Failure(libzipText(za));
        zip_source_free(source);
        return failed;
    }
    // The stream is encrypted already: the same method, and no password, so
    // libzip copies it untouched.
    if (encrypted && zip_file_set_encryption(za, zip_uint64_t(index), ZIP_EM_TRAD_PKWARE, nullptr) < 0) {
        Status failed = Failure(libzipText(za));
        zip_delete(za, zip_uint64_t(index));
        return failed;
    }
    return std::int64_t(index);
}

Result<AddedFile> AddFile(zip* za, const QString& path, const QByteArray& name, std::uint32_t nameFlags,
    const std::optional<QByteArray>& password, TParallelDeflate::Progress progress, TParallelDeflate::Options options)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return Failure(QStringLiteral("No such file: %1").arg(QDir::toNativeSeparators(path)));
    options.password = password;
    options.progress = std::move(progress);
    if (options.name.isEmpty())
        options.name = QDir::toNativeSeparators(path);

    AddedFile added;
    added.size = std::uint64_t(info.size());
    added.stream
        = std::make_shared<TParallelDeflate>(TParallelDeflate::FileInput(path), added.size, std::move(options));
    const Result<std::int64_t> index
        = AddEntry(za, name, nameFlags, added.stream, std::time_t(info.lastModified().toSecsSinceEpoch()));
    if (!index)
        return index.status();
    added.index = *index;
    return added;
}

} // namespace PrecompressedSource
