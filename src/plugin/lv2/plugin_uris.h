#pragma once

#include <lv2/urid/urid.h>

namespace lantern::lv2 {

// The plugin's own URIs: the instrument, its patch parameter and the state key of the patch
// text.
constexpr const char* PLUGIN_URI = LANTERN_LV2_URI;
constexpr const char* PATCH_PARAMETER_URI = LANTERN_LV2_URI "#patch";
constexpr const char* PATCH_TEXT_KEY_URI = LANTERN_LV2_URI "#patch-text";

// Every URI the plugin reads or writes, mapped once when it is instantiated.
struct PluginUris {
    explicit PluginUris(const LV2_URID_Map& map);

    LV2_URID atomBlank;
    LV2_URID atomObject;
    LV2_URID atomPath;
    LV2_URID atomString;
    LV2_URID atomFloat;
    LV2_URID atomDouble;
    LV2_URID atomInt;
    LV2_URID atomLong;
    LV2_URID atomUrid;
    LV2_URID atomEventTransfer;
    LV2_URID midiEvent;
    LV2_URID patchGet;
    LV2_URID patchSet;
    LV2_URID patchProperty;
    LV2_URID patchValue;
    LV2_URID timePosition;
    LV2_URID timeBeatsPerMinute;
    LV2_URID patchParameter;
    LV2_URID patchTextKey;
};

}  // namespace lantern::lv2
