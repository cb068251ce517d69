/*
 * Serialises a unit tree into a growing byte vector in the reader's layout: little-endian words,
 * strings with a terminating zero, blobs with a length prefix. writeUnit recurses over the
 * recorded children, preferring the stored header, parameter count, surplus values and trailer
 * over what the model would give, so a loaded record comes back as it was read.
 */
#include "engine/unit_writer.h"

#include "engine/unit.h"

namespace lantern {

void UnitWriter::writeU32(uint32_t value) {
    // Least significant byte first, matching readU32.
    for (int shift = 0; shift < 32; shift += 8)
        bytes_.push_back(static_cast<uint8_t>(value >> shift));
}

void UnitWriter::writeBytes(const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + count);
}

void UnitWriter::writeString(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
}

void UnitWriter::writeBlob(const std::vector<uint8_t>& blob) {
    writeU32(static_cast<uint32_t>(blob.size()));
    bytes_.insert(bytes_.end(), blob.begin(), blob.end());
}

void UnitWriter::writeUnit(const Unit& unit) {
    const uint32_t header = unit.stored.header.value_or(unit.identity());
    writeU32(header);

    const int count = unit.params.count();
    const int stored = unit.stored.paramCount >= 0 ? unit.stored.paramCount : count;
    writeU32(static_cast<uint32_t>(stored));
    for (int i = 0; i < stored; ++i) {
        // Only used when i >= count: with 10 parameters and a stored count of 12, indices 10 and
        // 11 take surplus values 0 and 1, and any missing surplus is written as 0.
        const size_t surplus = static_cast<size_t>(i - count);
        if (i < count) {
            writeI32(unit.params.storedValue(i));
        } else {
            writeI32(surplus < unit.stored.surplusParams.size() ? unit.stored.surplusParams[surplus]
                                                                : 0);
        }
    }

    writeU32(static_cast<uint32_t>(unit.recordedChildren().size()));
    for (const Unit* child : unit.recordedChildren())
        writeUnit(*child);

    writeU32(static_cast<uint32_t>(unit.controls.routes.size()));
    for (const ModRoute& r : unit.controls.routes) {
        for (int32_t field : {r.source, r.amount, r.target, r.bias, r.keepGain, r.signalGain,
                              r.productGain, r.shape, r.rangeMin, r.rangeMax}) {
            writeI32(field);
        }
    }
    unit.writeExtra(*this);
    // Falls back to the header actually written, so an unmodified record ends with the same word
    // it starts with.
    writeU32(unit.stored.trailer.value_or(header));
}

std::vector<uint8_t> writeUnitTreeChunk(const Unit& root, uint32_t headerWord) {
    UnitWriter writer;
    writer.writeBytes("SPAT", 4);
    writer.writeU32(headerWord);
    writer.writeUnit(root);
    return writer.bytes();
}

}  // namespace lantern
