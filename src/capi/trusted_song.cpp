/*
 * Measures a song known only by its address: decodeEventChunk gives the score's size, the
 * four-byte tag after it is skipped, and the unit tree is read once from a memory stream. The
 * stream's position after the root unit, plus where the tree starts, is the length; the tree built
 * is discarded.
 */
#include "trusted_song.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "engine/byte_stream.h"
#include "engine/engine_context.h"
#include "engine/unit.h"
#include "engine/unit_reader.h"
#include "song/event_chunk.h"

namespace lantern {

size_t trustedSongLength(const void* song, const UnitTypeTable& types) {
    constexpr auto UNBOUNDED = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(song), UNBOUNDED);
    size_t chunkSize = 0;
    decodeEventChunk(bytes, &chunkSize);
    const size_t treeStart = chunkSize + 4;  // after "SPAT"
    MemoryStream stream(STREAM_READ_MODE, bytes.data() + treeStart,
                        static_cast<int32_t>(UNBOUNDED - treeStart));
    UnitReader reader(stream, types, static_cast<int64_t>(treeStart));
    auto context = std::make_unique<EngineContext>();
    std::unique_ptr<Unit> root(reader.readUnit(nullptr, nullptr, *context));
    return treeStart + static_cast<size_t>(stream.tell());
}

}  // namespace lantern
