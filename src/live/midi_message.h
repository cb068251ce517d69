#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace lantern {

// The unit tree's form of a channel message (note, controller, program, pressure, pitch bend):
// status | data 1 << 8 | data 2 << 16, as the score stores it. Anything else (system
// messages, a data byte without its status, a missing, extra or out-of-range data byte) is
// none.
std::optional<uint32_t> channelMessage(std::span<const uint8_t> bytes);

// How many data bytes follow a channel status byte: 1 for program change and channel
// pressure, 2 for the others.
constexpr int channelDataBytes(uint8_t status) {
    const int kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

constexpr bool isNoteOn(uint32_t message) {
    return (message & 0xF0) == 0x90 && (message >> 16 & 0x7F) != 0;
}
constexpr bool isNoteOff(uint32_t message) {
    return (message & 0xF0) == 0x80 || ((message & 0xF0) == 0x90 && (message >> 16 & 0x7F) == 0);
}

}  // namespace lantern
