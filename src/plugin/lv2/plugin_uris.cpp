/*
 * Turns every URI the plugin reads or writes into a URID through the host's LV2 map feature, once,
 * when PluginUris is built, so later code compares integers instead of strings.
 */
#include "plugin/lv2/plugin_uris.h"

#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>

namespace lantern::lv2 {

namespace {

// Calls the host's map callback with its own handle; LV2 mapping gives the same URI the same URID
// on every call.
LV2_URID mapUri(const LV2_URID_Map& map, const char* uri) {
    return map.map(map.handle, uri);
}

}  // namespace

// The plugin's patch parameter and patch-text state key are mapped in the same pass as the
// standard atom, MIDI, patch and time URIs.
PluginUris::PluginUris(const LV2_URID_Map& map)
    : atomBlank(mapUri(map, LV2_ATOM__Blank)),
      atomObject(mapUri(map, LV2_ATOM__Object)),
      atomPath(mapUri(map, LV2_ATOM__Path)),
      atomString(mapUri(map, LV2_ATOM__String)),
      atomFloat(mapUri(map, LV2_ATOM__Float)),
      atomDouble(mapUri(map, LV2_ATOM__Double)),
      atomInt(mapUri(map, LV2_ATOM__Int)),
      atomLong(mapUri(map, LV2_ATOM__Long)),
      atomUrid(mapUri(map, LV2_ATOM__URID)),
      atomEventTransfer(mapUri(map, LV2_ATOM__eventTransfer)),
      midiEvent(mapUri(map, LV2_MIDI__MidiEvent)),
      patchGet(mapUri(map, LV2_PATCH__Get)),
      patchSet(mapUri(map, LV2_PATCH__Set)),
      patchProperty(mapUri(map, LV2_PATCH__property)),
      patchValue(mapUri(map, LV2_PATCH__value)),
      timePosition(mapUri(map, LV2_TIME__Position)),
      timeBeatsPerMinute(mapUri(map, LV2_TIME__beatsPerMinute)),
      patchParameter(mapUri(map, PATCH_PARAMETER_URI)),
      patchTextKey(mapUri(map, PATCH_TEXT_KEY_URI)) {}

}  // namespace lantern::lv2
