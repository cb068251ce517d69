/*
 * Loads parameter values into the two voice instruments so that every part of a voice does work
 * when rendered; the polyphony comes from the caller. The subtractive patch sets each of the four
 * oscillators from its index and both filters alike, then sets single values for glide, bend and
 * pan. The patch-bus patch routes bus sources into modulation slots and sets levels through one
 * table of parameter and value pairs.
 */
#include "support/busy_patches.h"

#include <utility>

namespace lantern::test {

void loadBusySubtractivePatch(SubtractiveInstrument& instrument, int polyphony) {
    UnitParams& p = instrument.params;
    for (int j = 0; j < 4; ++j) {
        // Waveforms cycle through 0, 1, 2, 0 across the four oscillators.
        p.loadValue(SUB_WAVEFORM + j, j % 3);
        p.loadValue(SUB_OSC_LEVEL + j, 100);
        // Coarse tunings of 0, 7, 14 and 21, and pulse thresholds of 0, 2500, 5000 and 7500, so no
        // two oscillators match.
        p.loadValue(SUB_OSC_COARSE + j, 7 * j);
        p.loadValue(SUB_PULSE_THRESHOLD + j, 2500 * j);
        p.loadValue(SUB_SWEEP + j, 30);
        p.loadValue(SUB_SWEEP_DECAY + j, 100);
    }
    // Sync is set only on the entry at offset 1.
    p.loadValue(SUB_SYNC + 1, 1);
    for (int f = 0; f < 2; ++f) {
        p.loadValue(SUB_CUTOFF + f, 600);
        p.loadValue(SUB_RESONANCE + f, 800);
        p.loadValue(SUB_CUTOFF_ENVELOPE + f, 300);
        p.loadValue(SUB_DRIVE + f, 50);
        p.loadValue(SUB_LOW_AMOUNT + f, 700);
        p.loadValue(SUB_BAND_AMOUNT + f, 300);
    }
    p.loadValue(SUB_GLIDE_TIME, 50);
    p.loadValue(SUB_BEND_UP, 200);
    p.loadValue(SUB_BEND_STEP_UP, 100);
    p.loadValue(SUB_PAN_1, -500);
    p.loadValue(SUB_PAN_2, 500);
    p.loadValue(SUB_POLYPHONY, polyphony);
}

void loadBusyPatchBusPatch(PatchBusInstrument& instrument, int polyphony) {
    // Entries at "+ 1" fill the slot after the named one; both slots of a pair take bus sources.
    const std::pair<int, int> values[] = {
        {PATCH_OSC1_RATE_A, BUS_ONE},
        {PATCH_OSC1_RATE_A + 1, BUS_KEY_FREQUENCY},
        {PATCH_OSC1_RATE_AMOUNT_A, 284},
        {PATCH_OSC2_RATE_A, BUS_OSCILLATOR_1},
        {PATCH_OSC2_RATE_A + 1, BUS_ENVELOPE_1 + 1},
        {PATCH_OSC2_RATE_AMOUNT_A, 20},
        {PATCH_OSC2_RATE_B, BUS_ONE},
        {PATCH_OSC2_RATE_B + 1, BUS_KEY_FREQUENCY},
        {PATCH_OSC2_RATE_AMOUNT_B, 568},
        {PATCH_FREQUENCY_SCALE, 10000},
        {PATCH_OSC1_LEVEL_MOD, BUS_ONE},
        {PATCH_OSC1_LEVEL, 400},
        {PATCH_RING_LEVEL_MOD, BUS_ENVELOPE_1 + 2},
        {PATCH_RING_LEVEL, 300},
        {PATCH_OSC2_LEVEL_MOD, BUS_ONE},
        {PATCH_OSC2_LEVEL, 200},
        {PATCH_EXTRA_1, BUS_FILTERED_NOISE},
        {PATCH_EXTRA_1 + 1, BUS_ENVELOPE_1 + 1},
        {PATCH_EXTRA_1_LEVEL, 500},
        {PATCH_EXTRA_2, BUS_SAMPLE_AND_HOLD},
        {PATCH_EXTRA_2 + 1, BUS_ONE},
        {PATCH_EXTRA_2_LEVEL, 100},
        {PATCH_MIX_GAIN_MOD, BUS_ONE},
        {PATCH_MIX_GAIN_MOD + 1, BUS_VELOCITY},
        {PATCH_MIX_GAIN, 1500},
        {PATCH_OUTPUT_GAIN_MOD_1, BUS_ENVELOPE_1},
        {PATCH_OUTPUT_GAIN_MOD_2, BUS_ONE},
        {PATCH_OUTPUT_GAIN_MOD_3, BUS_ONE},
        {PATCH_OUTPUT_GAIN, 800},
        {PATCH_AMPLITUDE_ENVELOPE, 1},
        {PATCH_NOISE_FILTER_MODE, FILTER_BAND_PASS},
        {PATCH_NOISE_CUTOFF, 200},
        {PATCH_NOISE_RESONANCE, 600},
        {PATCH_CUTOFF_ENVELOPE, 1},
        {PATCH_CUTOFF_ENVELOPE_AMOUNT, 300},
        {PATCH_HOLD_PERIOD, 50},
        {PATCH_HOLD_SOURCE, BUS_NOISE},
        {PATCH_POLYPHONY, polyphony},
    };
    // Values are loaded in table order, one parameter each.
    for (auto [param, value] : values)
        instrument.params.loadValue(param, value);
}

}  // namespace lantern::test
