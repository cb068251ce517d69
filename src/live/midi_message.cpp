/*
 * Packs a checked channel message into one word, with its data bytes shifted into the second and
 * third bytes.
 */
#include "live/midi_message.h"

namespace lantern {

std::optional<uint32_t> channelMessage(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    const uint8_t status = bytes[0];
    if (status < 0x80 || status >= 0xF0) return std::nullopt;
    const size_t dataBytes = static_cast<size_t>(channelDataBytes(status));
    // A message with too few or too many data bytes for its status is rejected rather than padded
    // or cut.
    if (bytes.size() != 1 + dataBytes) return std::nullopt;
    uint32_t message = status;
    for (size_t i = 1; i <= dataBytes; ++i) {
        if (bytes[i] >= 0x80) return std::nullopt;
        message |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    }
    return message;
}

}  // namespace lantern
