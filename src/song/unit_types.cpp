#include "song/unit_types.h"

#include "effects/distortion_unit.h"
#include "effects/dynamics_unit.h"
#include "effects/equalizer_unit.h"
#include "effects/modulation_unit.h"
#include "effects/reverb_unit.h"
#include "effects/stereo_delay_unit.h"
#include "mixer/channel_unit.h"
#include "mixer/effect_bus.h"
#include "mixer/root_mixer.h"

namespace lantern {

const UnitTypeTable& standardUnitTypes() {
    static const UnitTypeRow rows[] = {
        {TYPE_ROOT_MIXER, CATEGORY_ROOT_MIXER, &createRootMixer},
        {TYPE_CHANNEL, CATEGORY_POSITIONAL | CATEGORY_INSTRUMENT, &createChannelUnit},
        {TYPE_PATCH_BUS, CATEGORY_INSTRUMENT, nullptr},
        {TYPE_ENVELOPE, CATEGORY_POSITIONAL, nullptr},
        {TYPE_DYNAMICS, CATEGORY_EFFECT,
         &createUnitOf<DynamicsUnit, TYPE_DYNAMICS, CATEGORY_EFFECT, 0>},
        {TYPE_EQUALIZER, CATEGORY_EFFECT,
         &createUnitOf<EqualizerUnit, TYPE_EQUALIZER, CATEGORY_EFFECT, 0>},
        {TYPE_SUBTRACTIVE, CATEGORY_INSTRUMENT, nullptr},
        {TYPE_DISTORTION, CATEGORY_EFFECT,
         &createUnitOf<DistortionUnit, TYPE_DISTORTION, CATEGORY_EFFECT, 0>},
        {TYPE_WAVETABLE, CATEGORY_INSTRUMENT, nullptr},
        {TYPE_DELAY, CATEGORY_EFFECT,
         &createUnitOf<StereoDelayUnit, TYPE_DELAY, CATEGORY_EFFECT, 0>},
        {TYPE_REVERB, CATEGORY_EFFECT, &createUnitOf<ReverbUnit, TYPE_REVERB, CATEGORY_EFFECT, 0>},
        {TYPE_MODULATION, CATEGORY_EFFECT,
         &createUnitOf<ModulationUnit, TYPE_MODULATION, CATEGORY_EFFECT, 0>},
        {TYPE_EFFECT_BUS, CATEGORY_POSITIONAL, &createEffectBus},
    };
    static const UnitTypeTable table(rows);
    return table;
}

}  // namespace lantern
