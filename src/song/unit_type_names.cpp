/*
 * Maps each engine unit type id to the short name that listings print. Any other id falls back to
 * "type N".
 */
#include "song/unit_type_names.h"

#include "engine/unit_type_table.h"

namespace lantern {

std::string unitTypeName(int32_t typeId) {
    switch (typeId) {
        case TYPE_ENVELOPE:
            return "envelope";
        case TYPE_ROOT_MIXER:
            return "root-mixer";
        case TYPE_CHANNEL:
            return "channel";
        case TYPE_EFFECT_BUS:
            return "effect-bus";
        case TYPE_SUBTRACTIVE:
            return "subtractive";
        case TYPE_WAVETABLE:
            return "wavetable";
        case TYPE_DISTORTION:
            return "distortion";
        case TYPE_DYNAMICS:
            return "dynamics";
        case TYPE_DELAY:
            return "delay";
        case TYPE_EQUALIZER:
            return "equalizer";
        case TYPE_REVERB:
            return "reverb";
        case TYPE_PATCH_BUS:
            return "patch-bus";
        case TYPE_MODULATION:
            return "modulation";
        // An id with no case here, such as 99, becomes "type 99", so an unknown type still gets a
        // readable label.
        default:
            return "type " + std::to_string(typeId);
    }
}

}  // namespace lantern
