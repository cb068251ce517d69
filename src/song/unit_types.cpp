#include "song/unit_types.h"

#include "engine/envelope_unit.h"
#include "instruments/patch_bus_instrument.h"
#include "instruments/subtractive_instrument.h"
#include "mixer/channel_unit.h"
#include "mixer/effect_bus.h"
#include "mixer/root_mixer.h"

namespace lantern {

const UnitTypeTable& standardUnitTypes() {
    static const UnitTypeRow rows[] = {
        {TYPE_ROOT_MIXER, CATEGORY_ROOT_MIXER, &createRootMixer},
        {TYPE_CHANNEL, CATEGORY_POSITIONAL | CATEGORY_INSTRUMENT, &createChannelUnit},
        {TYPE_PATCH_BUS, CATEGORY_INSTRUMENT, createPatchBusInstrument},
        {TYPE_ENVELOPE, CATEGORY_POSITIONAL, createEnvelopeUnit},
        {TYPE_DYNAMICS, CATEGORY_EFFECT, nullptr},
        {TYPE_EQUALIZER, CATEGORY_EFFECT, nullptr},
        {TYPE_SUBTRACTIVE, CATEGORY_INSTRUMENT, createSubtractiveInstrument},
        {TYPE_DISTORTION, CATEGORY_EFFECT, nullptr},
        {TYPE_WAVETABLE, CATEGORY_INSTRUMENT, nullptr},
        {TYPE_DELAY, CATEGORY_EFFECT, nullptr},
        {TYPE_REVERB, CATEGORY_EFFECT, nullptr},
        {TYPE_MODULATION, CATEGORY_EFFECT, nullptr},
        {TYPE_EFFECT_BUS, CATEGORY_POSITIONAL, &createEffectBus},
    };
    static const UnitTypeTable table(rows);
    return table;
}

}  // namespace lantern
