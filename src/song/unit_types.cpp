/*
 * Builds the table of unit types a song may hold, once, on first use. Each row pairs a type id
 * with its category flags and the factory that builds the unit. Effects share the templated
 * createUnitOf, instantiated with their class, their id, CATEGORY_EFFECT and 0. Every other type
 * has its own create function.
 */
#include "song/unit_types.h"

#include "effects/distortion_unit.h"
#include "effects/dynamics_unit.h"
#include "effects/equalizer_unit.h"
#include "effects/modulation_unit.h"
#include "effects/reverb_unit.h"
#include "effects/stereo_delay_unit.h"
#include "engine/envelope_unit.h"
#include "instruments/patch_bus_instrument.h"
#include "instruments/program_select_instrument.h"
#include "instruments/subtractive_instrument.h"
#include "instruments/wavetable_instrument.h"
#include "mixer/channel_unit.h"
#include "mixer/effect_bus.h"
#include "mixer/root_mixer.h"

namespace lantern {

namespace {

// Effects have no construction of their own beyond the shared factory; parameter 0 switches
// each of them on and off.
template <typename T, int32_t TYPE_ID>
constexpr UnitFactory effectFactory = &createUnitOf<T, TYPE_ID, CATEGORY_EFFECT, 0>;

}  // namespace

const UnitTypeTable& standardUnitTypes() {
    // The rows and the table are function-local statics. Both are built on the first call, and
    // every later call returns the same table. Channel units carry two flags at once: positional
    // and instrument.
    static const UnitTypeRow rows[] = {
        {TYPE_ROOT_MIXER, CATEGORY_ROOT_MIXER, &createRootMixer},
        {TYPE_CHANNEL, CATEGORY_POSITIONAL | CATEGORY_INSTRUMENT, &createChannelUnit},
        {TYPE_PATCH_BUS, CATEGORY_INSTRUMENT, createPatchBusInstrument},
        {TYPE_ENVELOPE, CATEGORY_POSITIONAL, createEnvelopeUnit},
        {TYPE_DYNAMICS, CATEGORY_EFFECT, effectFactory<DynamicsUnit, TYPE_DYNAMICS>},
        {TYPE_EQUALIZER, CATEGORY_EFFECT, effectFactory<EqualizerUnit, TYPE_EQUALIZER>},
        {TYPE_SUBTRACTIVE, CATEGORY_INSTRUMENT, createSubtractiveInstrument},
        {TYPE_DISTORTION, CATEGORY_EFFECT, effectFactory<DistortionUnit, TYPE_DISTORTION>},
        {TYPE_WAVETABLE, CATEGORY_INSTRUMENT, createWavetableInstrument},
        {TYPE_DELAY, CATEGORY_EFFECT, effectFactory<StereoDelayUnit, TYPE_DELAY>},
        {TYPE_REVERB, CATEGORY_EFFECT, effectFactory<ReverbUnit, TYPE_REVERB>},
        {TYPE_MODULATION, CATEGORY_EFFECT, effectFactory<ModulationUnit, TYPE_MODULATION>},
        {TYPE_EFFECT_BUS, CATEGORY_POSITIONAL, &createEffectBus},
        {TYPE_PROGRAM_SELECT, CATEGORY_INSTRUMENT, createProgramSelectInstrument},
    };
    // rows is static, so it lives as long as table, whatever the table keeps of it.
    static const UnitTypeTable table(rows);
    return table;
}

}  // namespace lantern
