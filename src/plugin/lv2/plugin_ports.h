#pragma once

#include <cstdint>

namespace lantern::lv2 {

// The plugin's ports, in the order lantern.ttl lists them (CMakeLists.txt writes the strips').
enum PortIndex : uint32_t {
    PORT_CONTROL = 0,  // atom input: MIDI, host time, patch messages
    PORT_NOTIFY = 1,   // atom output: the patch parameter's value
    PORT_OUT_LEFT = 2,
    PORT_OUT_RIGHT = 3,
    PORT_LATENCY = 4,
    PORT_MASTER_VOLUME = 5,
    PORT_FIRST_STRIP = 6,  // strip s: volume at 6 + 2s, pan at 7 + 2s
};

constexpr int STRIP_PORTS = 16;
constexpr uint32_t PORT_COUNT = PORT_FIRST_STRIP + 2 * STRIP_PORTS;

constexpr uint32_t stripVolumePort(int strip) {
    return PORT_FIRST_STRIP + 2 * static_cast<uint32_t>(strip);
}
constexpr uint32_t stripPanPort(int strip) {
    return stripVolumePort(strip) + 1;
}

// The volume controls' range in decibels; at the lowest setting a part is silent.
constexpr float MIN_VOLUME_DB = LANTERN_LV2_MIN_DB;
constexpr float MAX_VOLUME_DB = LANTERN_LV2_MAX_DB;

}  // namespace lantern::lv2
