// Parameters of the envelope and of the three voice instruments.

#include "authoring/catalogue_tables.h"

namespace lantern::catalogue {

namespace {

// Lower bound of the full signed 32-bit range as a double, used where a whole parameter accepts
// any int32 (detune_seed, reset_oscillators); the value is exactly representable in a double.
constexpr double INT_MIN_D = -2147483648.0;

// Shared by the three polyphony entries, each ranging 1..64 with default 16, so the tables' upper
// bound matches the 64-voice case this text names.
constexpr std::string_view POLYPHONY_TEXT =
    "most voices sounding at once; the type has 16 voices (patch_bus) or 32, and 64 inside a "
    "program_select";
// Upper int32 bound, 2^31 - 1, the partner of INT_MIN_D.
constexpr double INT_MAX_D = 2147483647.0;

// ---- envelope -----------------------------------------------------------------------------

constexpr std::string_view VALUE_OFFSET_TEXT =
    "added to the value of every point whose value offset selector names it";
// Pairs with the 0.1 scale the time offsets use: 0.1 stored steps per ms makes one stored step 10
// ms, so the ±100000 ms range stores as ±10000 steps and 250 ms as 25.
constexpr std::string_view TIME_OFFSET_TEXT =
    "added, in steps of 10 ms, to the length of every segment that starts at a point whose time "
    "offset selector names it; value offset selectors 5..8 read these four as thousandths of "
    "full scale";

// Four value offsets come first, then four time offsets. The value offsets take real()'s default
// scale of 1000, so their ±2 full scale range stores as ±2000 steps and 0.25 full scale as 250.
// All eight default to 0, so no point or segment is shifted until one is set.
constexpr ParamInfo ENVELOPE[] = {
    real("value_offset_1", "full scale", -2, 2, 0, VALUE_OFFSET_TEXT),
    real("value_offset_2", "full scale", -2, 2, 0, VALUE_OFFSET_TEXT),
    real("value_offset_3", "full scale", -2, 2, 0, VALUE_OFFSET_TEXT),
    real("value_offset_4", "full scale", -2, 2, 0, VALUE_OFFSET_TEXT),
    real("time_offset_1", "ms", -100000, 100000, 0, TIME_OFFSET_TEXT, 0.1),
    real("time_offset_2", "ms", -100000, 100000, 0, TIME_OFFSET_TEXT, 0.1),
    real("time_offset_3", "ms", -100000, 100000, 0, TIME_OFFSET_TEXT, 0.1),
    real("time_offset_4", "ms", -100000, 100000, 0, TIME_OFFSET_TEXT, 0.1),
};

// ---- patch-bus oscillator and noise instrument ---------------------------------------------

constexpr NamedValue BUS_SIGNALS[] = {
    {0, "zero"},         {1, "one"},        {2, "envelope_1"}, {3, "envelope_2"},
    {4, "envelope_3"},   {5, "envelope_4"}, {6, "noise"},      {7, "filtered_noise"},
    {8, "osc1"},         {9, "osc2"},       {10, "ring"},      {11, "clipped_mix"},
    {12, "output"},      {13, "note"},      {14, "velocity"},  {15, "key_frequency"},
    {16, "sample_hold"},
};

// Builds a bus selector whose range is fixed at 0..16, the values of BUS_SIGNALS. Unlike choice(),
// it does not derive the bounds from the list, so a new signal also needs this 16 raised. The
// default is a signal number, e.g. 15 for key_frequency.
constexpr ParamInfo bus(std::string_view name, int32_t defaultSignal,
                        std::string_view description) {
    // The unit is empty and the scale 1, so a stored value is the signal number itself.
    return {name, ParamKind::BusSelector, "",          1.0,        0,
            16,   double(defaultSignal),  BUS_SIGNALS, description};
}

// Index 0 is none, so envelope_n has value n here; the amp_envelope default 1 names envelope_1.
constexpr NamedValue AMP_ENVELOPES[] = {
    {0, "none"}, {1, "envelope_1"}, {2, "envelope_2"}, {3, "envelope_3"}, {4, "envelope_4"},
};
// There is no none entry, so envelope_n has value n - 1, one less than in AMP_ENVELOPES. The
// cutoff_envelope default 1 therefore names envelope_2, not envelope_1.
constexpr NamedValue CUTOFF_ENVELOPES[] = {
    {0, "envelope_1"},
    {1, "envelope_2"},
    {2, "envelope_3"},
    {3, "envelope_4"},
};

// Used by all four rate amounts. The default 0.5689 for both A inputs is the factor this text
// gives, and the A sources default to key_frequency (15) and one (1), so input A follows the
// keyboard. Input B defaults to signal zero on both sources with amount 0.
constexpr std::string_view RATE_TEXT =
    "oscillator phase advance in cycles per sample at 1.0 on both signals, times the frequency "
    "scale; key_frequency times 0.5689 follows the keyboard (key 57 = 440 Hz)";

// Oscillator 1 tracks the keyboard and the mix passes it through envelope 1 by default.
constexpr ParamInfo PATCH_BUS[] = {
    bus("osc1_rate_a_source_1", 15, "first signal of oscillator 1's rate input A"),
    bus("osc1_rate_a_source_2", 1, "second signal of oscillator 1's rate input A"),
    bus("osc1_rate_b_source_1", 0, "first signal of oscillator 1's rate input B"),
    bus("osc1_rate_b_source_2", 0, "second signal of oscillator 1's rate input B"),
    bus("osc2_rate_a_source_1", 15, "first signal of oscillator 2's rate input A"),
    bus("osc2_rate_a_source_2", 1, "second signal of oscillator 2's rate input A"),
    bus("osc2_rate_b_source_1", 0, "first signal of oscillator 2's rate input B"),
    bus("osc2_rate_b_source_2", 0, "second signal of oscillator 2's rate input B"),
    bus("osc1_level_source", 1, "signal that scales oscillator 1 in the mix"),
    bus("ring_level_source", 1, "signal that scales the ring product in the mix"),
    bus("osc2_level_source", 1, "signal that scales oscillator 2 in the mix"),
    bus("mix_term1_source_1", 0, "first signal of extra mix term 1"),
    bus("mix_term1_source_2", 0, "second signal of extra mix term 1"),
    bus("mix_term2_source_1", 0, "first signal of extra mix term 2"),
    bus("mix_term2_source_2", 0, "second signal of extra mix term 2"),
    bus("mix_gain_source_1", 1, "first signal that scales the whole mix"),
    bus("mix_gain_source_2", 1, "second signal that scales the whole mix"),
    bus("mix_term3_source_1", 0, "first signal of extra mix term 3"),
    bus("mix_term3_source_2", 0, "second signal of extra mix term 3"),
    bus("output_gain_source_1", 2, "first signal that scales the voice output"),
    bus("post_clip_source_1", 0, "first signal of the term added after the soft clipper"),
    bus("post_clip_source_2", 0, "second signal of the term added after the soft clipper"),
    bus("output_gain_source_2", 14, "second signal that scales the voice output"),
    bus("output_gain_source_3", 1, "third signal that scales the voice output"),
    real("osc1_rate_a", "cycles/sample", -2, 2, 0.5689, RATE_TEXT),
    real("osc1_rate_b", "cycles/sample", -2, 2, 0, RATE_TEXT),
    real("osc2_rate_a", "cycles/sample", -2, 2, 0.5689, RATE_TEXT),
    real("osc2_rate_b", "cycles/sample", -2, 2, 0, RATE_TEXT),
    real("osc1_level", "", -4, 4, 0.5, "level of oscillator 1 in the mix"),
    real("ring_level", "", -4, 4, 0, "level of oscillator 1 times oscillator 2"),
    real("osc2_level", "", -4, 4, 0, "level of oscillator 2 in the mix"),
    real("mix_term1_level", "", -4, 4, 0, "level of extra mix term 1"),
    real("mix_term2_level", "", -4, 4, 0, "level of extra mix term 2"),
    real("mix_gain", "", -16, 16, 1, "gain of the mix before the soft clipper"),
    real("mix_term3_level", "", -4, 4, 0, "level of extra mix term 3"),
    real("output_gain", "", -4, 4, 1, "gain of the voice output"),
    real("post_clip_level", "", -4, 4, 0, "level of the term added after the soft clipper"),
    choice("amp_envelope", AMP_ENVELOPES, 1,
           "envelope whose end ends the voice; none: the voice ends at its note-off"),
    choice("noise_filter_mode", FILTER_MODES, 1, "filter on the noise source"),
    real("noise_cutoff", "", 0, 1, 0.5,
         "noise filter cutoff before modulation; 1 = 22,050 Hz (the filter runs at "
         "twice the sample rate)"),
    real("noise_resonance", "", 0.001, 1, 0.5, "noise filter resonance"),
    real("noise_third", "", 0, 1, 0, "third filter target, smoothed but without audible effect"),
    real("noise_resonance_compensation", "", 0, 1, 0, "gain lowered by this times the resonance"),
    choice("voice_mode", VOICE_MODES, 0, VOICE_MODE_TEXT),
    choice("cutoff_envelope", CUTOFF_ENVELOPES, 1, "envelope that modulates the noise cutoff"),
    real("cutoff_envelope_amount", "", -1, 1, 0, "noise cutoff change at envelope value 1"),
    bus("cutoff_source", 0, "signal that modulates the noise cutoff"),
    real("cutoff_source_amount", "", -1, 1, 0, "noise cutoff change at signal value 1"),
    whole("sample_hold_period", "samples", 0, 44100, 0,
          "the sample-and-hold takes a new value every (period + 1) samples"),
    bus("sample_hold_source", 6, "signal the sample-and-hold samples"),
    whole("polyphony", "voices", 1, 64, 16, POLYPHONY_TEXT),
    choice("steal_policy", STEAL_POLICIES, 1, STEAL_POLICY_TEXT),
    real("frequency_scale", "", 0, 100, 1, "multiplies all four rate amounts", 10000),
};

// ---- shared by the subtractive and the wavetable instrument --------------------------------

constexpr std::string_view BEND_STEP_DOWN_TEXT =
    "downward bends move in steps of this size (100: semitones); 0: whole cents";
// Both step texts are shared by the subtractive and wavetable tables, whose step entries range
// 0..4800 cents with default 0, meaning whole cents.
constexpr std::string_view BEND_STEP_UP_TEXT =
    "upward bends move in steps of this size (100: semitones); 0: whole cents";

// ---- four-oscillator subtractive instrument -----------------------------------------------

constexpr NamedValue SUBTRACTIVE_WAVEFORMS[] = {{0, "square"}, {1, "saw"}, {2, "half_saw"}};
// Value n names oscillator n and 0 means none; every oscillator's sync defaults to 0, so none is
// synced until one is set.
constexpr NamedValue SYNC_SOURCES[] = {
    {0, "none"}, {1, "osc1"}, {2, "osc2"}, {3, "osc3"}, {4, "osc4"},
};
// Read by filter2_settings, whose default 0 keeps filter 2 on its own entries.
constexpr NamedValue FILTER2_SETTINGS[] = {{0, "own"}, {1, "same_as_filter1"}};

// Oscillators 1 and 2 default to saw (1), oscillators 3 and 4 to square (0).
constexpr std::string_view WAVEFORM_TEXT =
    "square, saw, or half_saw (a sawtooth of half the height)";
// A decay of 0 keeps the sweep, but the sweep amounts also default to 0, so no oscillator sweeps
// until one is set.
constexpr std::string_view SWEEP_DECAY_TEXT =
    "time for the pitch sweep to fall to 1/1000; 0 keeps it";
// Sweep amounts use scale 10000, so ±96 semitones store as ±960000 steps and 0.5 semitone as 5000.
constexpr std::string_view SWEEP_TEXT = "pitch offset at note start, decaying over the sweep time";
constexpr std::string_view SYNC_TEXT = "oscillator whose half cycles reset this one's phase";
// Pulse widths use scale 10000, so the 0..1 cycle range stores as 0..10000 and a width of 0.25 as
// 2500.
constexpr std::string_view PULSE_TEXT =
    "part of the cycle held at the waveform's bottom value (pulse width)";
// At the default 0.5 the coefficient is 0.5^3 = 0.125; the range ends 0 and 1 give 0 and 1.
constexpr std::string_view CUTOFF_TEXT = "cutoff control; the coefficient is its cube";
// The default 1 adds no damping; 0.8 adds 1 - 0.8 = 0.2 times the band signal's square.
constexpr std::string_view BAND_DAMPING_TEXT =
    "damping that grows with the band signal's square: 1 = none, lower values add (1 - value)";

// Entries for filters 1 and 2 alternate setting by setting. The unused placeholders are named by
// their position (unused_2..unused_4 sit at positions 2..4), so inserting or removing an entry
// shifts every later position. The defaults give one saw at level 0.25 from oscillator 1, through
// filter 1's low-pass output at cutoff 0.5. Drive is 0, so the gain is 0 * 100 + 1 = 1, and
// routing is serial.
constexpr ParamInfo SUBTRACTIVE[] = {
    whole("fine_tune", "cents", -100, 100, 0, "instrument fine tune"),
    whole("coarse_tune", "semitones", -48, 48, 0, "instrument transpose"),
    unused("unused_2"),
    unused("unused_3"),
    unused("unused_4"),
    whole("bend_down", "cents", -4800, 4800, -200,
          "pitch change at the wheel's bottom; negative bends downward"),
    whole("bend_up", "cents", -4800, 4800, 200, "pitch change at the wheel's top"),
    whole("bend_down_step", "cents", 0, 4800, 0, BEND_STEP_DOWN_TEXT),
    whole("bend_up_step", "cents", 0, 4800, 0, BEND_STEP_UP_TEXT),
    real("glide_time", "s", 0, 30, 0, "time to glide to 1/1000 of the distance; 0 = no glide"),
    choice("osc1_waveform", SUBTRACTIVE_WAVEFORMS, 1, WAVEFORM_TEXT),
    choice("osc2_waveform", SUBTRACTIVE_WAVEFORMS, 1, WAVEFORM_TEXT),
    choice("osc3_waveform", SUBTRACTIVE_WAVEFORMS, 0, WAVEFORM_TEXT),
    choice("osc4_waveform", SUBTRACTIVE_WAVEFORMS, 0, WAVEFORM_TEXT),
    whole("osc1_coarse", "semitones", -48, 48, 0, "transpose of oscillator 1"),
    whole("osc2_coarse", "semitones", -48, 48, 0, "transpose of oscillator 2"),
    whole("osc3_coarse", "semitones", -48, 48, 0, "transpose of oscillator 3"),
    whole("osc4_coarse", "semitones", -48, 48, 0, "transpose of oscillator 4"),
    whole("osc1_fine", "cents", -100, 100, 0, "detune of oscillator 1"),
    whole("osc2_fine", "cents", -100, 100, 0, "detune of oscillator 2"),
    whole("osc3_fine", "cents", -100, 100, 0, "detune of oscillator 3"),
    whole("osc4_fine", "cents", -100, 100, 0, "detune of oscillator 4"),
    real("osc1_sweep_decay", "s", 0, 30, 0, SWEEP_DECAY_TEXT),
    real("osc2_sweep_decay", "s", 0, 30, 0, SWEEP_DECAY_TEXT),
    real("osc3_sweep_decay", "s", 0, 30, 0, SWEEP_DECAY_TEXT),
    real("osc4_sweep_decay", "s", 0, 30, 0, SWEEP_DECAY_TEXT),
    real("osc1_sweep", "semitones", -96, 96, 0, SWEEP_TEXT, 10000),
    real("osc2_sweep", "semitones", -96, 96, 0, SWEEP_TEXT, 10000),
    real("osc3_sweep", "semitones", -96, 96, 0, SWEEP_TEXT, 10000),
    real("osc4_sweep", "semitones", -96, 96, 0, SWEEP_TEXT, 10000),
    choice("osc1_sync", SYNC_SOURCES, 0, SYNC_TEXT),
    choice("osc2_sync", SYNC_SOURCES, 0, SYNC_TEXT),
    choice("osc3_sync", SYNC_SOURCES, 0, SYNC_TEXT),
    choice("osc4_sync", SYNC_SOURCES, 0, SYNC_TEXT),
    real("osc1_pulse_width", "cycle", 0, 1, 0, PULSE_TEXT, 10000),
    real("osc2_pulse_width", "cycle", 0, 1, 0, PULSE_TEXT, 10000),
    real("osc3_pulse_width", "cycle", 0, 1, 0, PULSE_TEXT, 10000),
    real("osc4_pulse_width", "cycle", 0, 1, 0, PULSE_TEXT, 10000),
    real("osc1_level", "", -4, 4, 0.25, "level of oscillator 1"),
    real("osc2_level", "", -4, 4, 0, "level of oscillator 2"),
    real("osc3_level", "", -4, 4, 0, "level of oscillator 3"),
    real("osc4_level", "", -4, 4, 0, "level of oscillator 4"),
    real("filter1_cutoff", "", 0, 1, 0.5, CUTOFF_TEXT),
    real("filter2_cutoff", "", 0, 1, 0.5, CUTOFF_TEXT),
    real("filter1_resonance", "", 0, 1, 0, "resonance; the damping is 1 minus this"),
    real("filter2_resonance", "", 0, 1, 0, "resonance; the damping is 1 minus this"),
    real("filter1_env_cutoff", "", -1, 1, 0, "envelope 2's effect on filter 1's cutoff control"),
    real("filter2_env_cutoff", "", -1, 1, 0, "envelope 2's effect on filter 2's cutoff control"),
    real("filter1_env_damping", "", -1, 1, 0, "envelope 2's effect on filter 1's damping"),
    real("filter2_env_damping", "", -1, 1, 0, "envelope 2's effect on filter 2's damping"),
    real("filter1_band_damping", "", 0, 1, 1, BAND_DAMPING_TEXT),
    real("filter2_band_damping", "", 0, 1, 1, BAND_DAMPING_TEXT),
    real("filter1_drive", "", 0, 10, 0, "drive into the soft clipper: gain = drive * 100 + 1"),
    real("filter2_drive", "", 0, 10, 0, "drive into the soft clipper: gain = drive * 100 + 1"),
    real("filter1_offset", "", -1, 1, 0, "offset before the drive: value * 100 is subtracted"),
    real("filter2_offset", "", -1, 1, 0, "offset before the drive: value * 100 is subtracted"),
    real("filter1_lowpass", "", -4, 4, 1, "low-pass output of filter 1"),
    real("filter2_lowpass", "", -4, 4, 0, "low-pass output of filter 2"),
    real("filter1_bandpass", "", -4, 4, 0, "band-pass output of filter 1"),
    real("filter2_bandpass", "", -4, 4, 0, "band-pass output of filter 2"),
    real("filter1_highpass", "", -4, 4, 0, "high-pass output of filter 1"),
    real("filter2_highpass", "", -4, 4, 0, "high-pass output of filter 2"),
    real("filter_routing", "", 0, 1, 0,
         "0 serial (filter 1 feeds filter 2, oscillators 3 and 4 go to filter 2), 1 parallel"),
    choice("filter2_settings", FILTER2_SETTINGS, 0,
           "own: filter 2 uses its own parameters; same_as_filter1: filter 1's"),
    real("filter1_pan", "", -1, 1, 0, "pan of filter 1's output, -1 left .. 1 right"),
    real("filter2_pan", "", -1, 1, 0, "pan of filter 2's output, -1 left .. 1 right"),
    choice("voice_mode", VOICE_MODES, 0, VOICE_MODE_TEXT),
    whole("polyphony", "voices", 1, 64, 16, POLYPHONY_TEXT),
    choice("steal_policy", STEAL_POLICIES, 1, STEAL_POLICY_TEXT),
};

// ---- wavetable instrument -------------------------------------------------------------------

constexpr NamedValue INTERPOLATIONS[] = {{0, "none"}, {1, "linear"}, {2, "cubic"}};
// Values 3 and 4 are parallel and serial with filter 2 linked, and filter_link_mask picks which
// settings the link covers; the default 0 uses filter 1 alone.
constexpr NamedValue FILTER_ROUTINGS[] = {
    {0, "filter1_only"},    {1, "parallel"},      {2, "serial"},
    {3, "parallel_linked"}, {4, "serial_linked"},
};
// Both LFOs default to 0, one LFO running for the whole instrument.
constexpr NamedValue LFO_SCOPES[] = {{0, "shared"}, {1, "per_voice"}};
// The default 0 is mono; stereo_detune works on the two groups of stereo.
constexpr NamedValue CHANNEL_LAYOUTS[] = {{0, "mono"}, {1, "stereo"}};

// Shared by the oscillator and LFO bank entries, each ranging 0..137. By this text the LFO default
// 8 is 2 * 4 + 0, waveform 4 (sine) in its full variant, while the oscillator default 0 is the
// full saw.
constexpr std::string_view WAVETABLE_TEXT =
    "wavetable bank: 2 * waveform + variant (variant 1 keeps only the first 10 harmonics); "
    "waveforms 0 saw, 1 square, 2 triangle, 3 pulse train, 4 sine, 5 fixed noise spectrum, "
    "6..62 spectra";
// The range is -1..1; any value below 0, even -0.01, also fixes the oscillator's frequency.
constexpr std::string_view PHASE_TEXT =
    "phase offset in cycles; a negative value also turns key tracking off (fixed frequency)";
// The range is 0..31 bits, and the default 0 keeps full resolution.
constexpr std::string_view RESOLUTION_TEXT =
    "table index resolution reduced by this many bits (a lo-fi effect)";
// The range is -1.5..1.5 and the default 0, so the oscillators start unchained.
constexpr std::string_view PHASE_MOD_TEXT =
    "phase modulation from the previous stage (noise for oscillator 1, oscillator 1 for 2, "
    "oscillator 2 for 3)";
// The range is -64..100: positive values go up to 100 Hz, negative ones up to 64 cycles per beat.
// Both LFOs default to 1 Hz.
constexpr std::string_view LFO_RATE_TEXT =
    "LFO rate in Hz; a negative value is cycles per beat of the song tempo";
// The range is 0..7 copies and the default 0.
constexpr std::string_view UNISON_TEXT = "number of detuned unison copies";
// The range is 0..10; the default 0 leaves the copies undetuned.
constexpr std::string_view SPREAD_TEXT =
    "total detune of the unison stack, as a fraction of the frequency times 10";
// The range is -4999..14999 with default 5000, the no-warp point.
constexpr std::string_view WARP_TEXT =
    "phase warp in ten-thousandths around 5000 (no warp); 7500 plays the first half of the table "
    "over three quarters of the cycle";
// At the default 0.7 with key tracking 0 the target is 0.49; with key tracking 1 at key 12 it is
// 0.49 * 2^1 = 0.98.
constexpr std::string_view WT_FILTER_CUTOFF_TEXT =
    "cutoff base: the target is value squared times 2^(key tracking * key / 12)";

// master_level multiplies seven levels: the three oscillators, the three ring products and the
// noise. noise_frequency defaults to 0.5, giving (0.5 / 2)^3 = 0.015625, and noise_damping to 1,
// giving 1^3 = 1. filter_link_mask tops out at 127, all seven bits set (1 + 2 + 4 + 8 + 16 + 32 +
// 64). unused_88 sits at position 88, so entries keep their positions.
constexpr ParamInfo WAVETABLE[] = {
    whole("fine_tune", "cents", -100, 100, 0, "instrument fine tune"),
    whole("coarse_tune", "semitones", -48, 48, 0, "instrument transpose"),
    whole("detune_seed", "", INT_MIN_D, INT_MAX_D, 0, "seed of the fixed detune"),
    real("fixed_detune", "semitones", -12, 12, 0, "detune drawn once from the detune seed"),
    real("random_detune", "semitones", 0, 12, 0, "random detune drawn for every note"),
    real("glide_time", "s", 0, 30, 0, "time to glide to 1/1000 of the distance; 0 = no glide"),
    whole("bend_down", "cents", -4800, 4800, -200,
          "pitch change at the wheel's bottom; negative bends downward"),
    whole("bend_up", "cents", -4800, 4800, 200, "pitch change at the wheel's top"),
    whole("bend_down_step", "cents", 0, 4800, 0, BEND_STEP_DOWN_TEXT),
    whole("bend_up_step", "cents", 0, 4800, 0, BEND_STEP_UP_TEXT),
    real("master_level", "", -4, 4, 1, "multiplies the seven mix levels"),
    real("osc1_level", "", -4, 4, 0.5, "level of oscillator 1"),
    real("osc2_level", "", -4, 4, 0, "level of oscillator 2"),
    real("osc3_level", "", -4, 4, 0, "level of oscillator 3"),
    real("ring_1x2_level", "", -4, 4, 0, "level of oscillator 1 times oscillator 2"),
    real("ring_2x3_level", "", -4, 4, 0, "level of oscillator 2 times oscillator 3"),
    real("ring_1x3_level", "", -4, 4, 0, "level of oscillator 1 times oscillator 3"),
    real("noise_level", "", -4, 4, 0, "level of the filtered noise"),
    real("noise_lowpass", "", -4, 4, 1, "low-pass output of the noise filter"),
    real("noise_bandpass", "", -4, 4, 0, "band-pass output of the noise filter"),
    real("noise_highpass", "", -4, 4, 0, "high-pass output of the noise filter"),
    real("noise_frequency", "", 0, 2, 0.5, "noise filter frequency: coefficient (value / 2)^3"),
    real("noise_damping", "", 0, 2, 1, "noise filter damping: coefficient value^3"),
    choice("osc1_interpolation", INTERPOLATIONS, 2, "table interpolation of oscillator 1"),
    choice("osc2_interpolation", INTERPOLATIONS, 2, "table interpolation of oscillator 2"),
    choice("osc3_interpolation", INTERPOLATIONS, 2, "table interpolation of oscillator 3"),
    whole("osc1_wavetable", "", 0, 137, 0, WAVETABLE_TEXT),
    whole("osc2_wavetable", "", 0, 137, 0, WAVETABLE_TEXT),
    whole("osc3_wavetable", "", 0, 137, 0, WAVETABLE_TEXT),
    whole("osc1_coarse", "semitones", -48, 48, 0, "transpose of oscillator 1"),
    whole("osc2_coarse", "semitones", -48, 48, 0, "transpose of oscillator 2"),
    whole("osc3_coarse", "semitones", -48, 48, 0, "transpose of oscillator 3"),
    whole("osc1_fine", "cents", -100, 100, 0, "detune of oscillator 1"),
    whole("osc2_fine", "cents", -100, 100, 0, "detune of oscillator 2"),
    whole("osc3_fine", "cents", -100, 100, 0, "detune of oscillator 3"),
    real("osc1_phase", "cycles", -1, 1, 0, PHASE_TEXT),
    real("osc2_phase", "cycles", -1, 1, 0, PHASE_TEXT),
    real("osc3_phase", "cycles", -1, 1, 0, PHASE_TEXT),
    real("osc1_sub_level", "", -4, 4, 0, "level of oscillator 1's sub-oscillator"),
    real("osc2_sub_level", "", -4, 4, 0, "level of oscillator 2's sub-oscillator"),
    real("osc3_sub_level", "", -4, 4, 0, "level of oscillator 3's sub-oscillator"),
    whole("osc1_resolution_shift", "bits", 0, 31, 0, RESOLUTION_TEXT),
    whole("osc2_resolution_shift", "bits", 0, 31, 0, RESOLUTION_TEXT),
    whole("osc3_resolution_shift", "bits", 0, 31, 0, RESOLUTION_TEXT),
    real("osc1_phase_mod", "", -1.5, 1.5, 0, PHASE_MOD_TEXT),
    real("osc2_phase_mod", "", -1.5, 1.5, 0, PHASE_MOD_TEXT),
    real("osc3_phase_mod", "", -1.5, 1.5, 0, PHASE_MOD_TEXT),
    real("osc1_feedback", "", -1.5, 1.5, 0, "self-feedback of oscillator 1"),
    real("osc2_feedback", "", -1.5, 1.5, 0, "self-feedback of oscillator 2"),
    real("osc3_feedback", "", -1.5, 1.5, 0, "self-feedback of oscillator 3"),
    choice("filter1_mode", FILTER_MODES, 1, "mode of filter 1"),
    choice("filter2_mode", FILTER_MODES, 1, "mode of filter 2"),
    real("filter1_gain", "", -4, 4, 1, "gain of filter 1"),
    real("filter2_gain", "", -4, 4, 1, "gain of filter 2"),
    real("filter1_cutoff", "", 0, 2, 0.7, WT_FILTER_CUTOFF_TEXT),
    real("filter2_cutoff", "", 0, 2, 0.7, WT_FILTER_CUTOFF_TEXT),
    real("filter1_key_tracking", "", -2, 2, 0, "cutoff follows the voice's pitch by this much"),
    real("filter2_key_tracking", "", -2, 2, 0, "cutoff follows the note number by this much"),
    real("filter1_resonance", "", 0.001, 1, 0.5, "resonance of filter 1"),
    real("filter2_resonance", "", 0.001, 1, 0.5, "resonance of filter 2"),
    real("filter1_third", "", 0, 1, 0, "third target, smoothed but without audible effect"),
    real("filter2_third", "", 0, 1, 0, "third target, smoothed but without audible effect"),
    real("filter1_resonance_compensation", "", 0, 1, 0, "gain lowered by this times resonance"),
    real("filter2_resonance_compensation", "", 0, 1, 0, "gain lowered by this times resonance"),
    choice("filter_routing", FILTER_ROUTINGS, 0,
           "filter1_only, parallel, serial, or either with filter 2 linked to filter 1"),
    whole("filter_link_mask", "bits", 0, 127, 0,
          "linked settings: 1 mode, 2 gain, 4 cutoff, 8 resonance, 16 third, 32 compensation, "
          "64 key tracking"),
    choice("lfo1_scope", LFO_SCOPES, 0, "LFO 1 runs once for the instrument or per voice"),
    choice("lfo2_scope", LFO_SCOPES, 0, "LFO 2 runs once for the instrument or per voice"),
    whole("lfo1_wavetable", "", 0, 137, 8, WAVETABLE_TEXT),
    whole("lfo2_wavetable", "", 0, 137, 8, WAVETABLE_TEXT),
    real("lfo1_rate", "Hz", -64, 100, 1, LFO_RATE_TEXT),
    real("lfo2_rate", "Hz", -64, 100, 1, LFO_RATE_TEXT),
    real("mix_feedback", "", -10, 10, 0, "the block's first output sample fed back into the mix"),
    real("osc1_feedback_phase", "cycles", -1, 1, 0,
         "phase offset of oscillator 1 per unit of "
         "fed-back output"),
    real("osc2_feedback_phase", "cycles", -1, 1, 0,
         "phase offset of oscillator 2 per unit of "
         "fed-back output"),
    real("osc3_feedback_phase", "cycles", -1, 1, 0,
         "phase offset of oscillator 3 per unit of "
         "fed-back output"),
    whole("osc1_unison", "copies", 0, 7, 0, UNISON_TEXT),
    whole("osc2_unison", "copies", 0, 7, 0, UNISON_TEXT),
    whole("osc3_unison", "copies", 0, 7, 0, UNISON_TEXT),
    real("osc1_unison_spread", "", 0, 10, 0, SPREAD_TEXT),
    real("osc2_unison_spread", "", 0, 10, 0, SPREAD_TEXT),
    real("osc3_unison_spread", "", 0, 10, 0, SPREAD_TEXT),
    choice("channels", CHANNEL_LAYOUTS, 0, "mono: one signal group; stereo: two, detuned apart"),
    real("stereo_detune", "semitones", -12, 12, 0,
         "the left group is detuned down and the right up by this much"),
    whole("reset_oscillators", "", INT_MIN_D, INT_MAX_D, 0,
          "nonzero: a voice reset also resets its oscillators"),
    choice("voice_mode", VOICE_MODES, 0, VOICE_MODE_TEXT),
    whole("polyphony", "voices", 1, 64, 16, POLYPHONY_TEXT),
    choice("steal_policy", STEAL_POLICIES, 1, STEAL_POLICY_TEXT),
    unused("unused_88"),
    whole("osc1_warp", "", -4999, 14999, 5000, WARP_TEXT),
    whole("osc2_warp", "", -4999, 14999, 5000, WARP_TEXT),
    whole("osc3_warp", "", -4999, 14999, 5000, WARP_TEXT),
};

// ---- program select -------------------------------------------------------------------------

constexpr ParamInfo PROGRAM_SELECT[] = {
    whole("program", "", 0, 127, 0,
          "the program that plays until the first program change (and again after a seek)"),
    whole("bend_range", "cents", 0, 2400, 200,
          "pitch bend of a full wheel until registered parameter 0 sets another"),
    whole("instrument_bend_range", "cents", 1, 2400, 2400,
          "pitch bend of a full wheel in the instruments it holds; the wheel they see is scaled "
          "by bend_range / instrument_bend_range"),
};

}  // namespace

// Each accessor returns a span over a namespace-scope constexpr array that lives for the whole
// program, so the span stays valid, and its size is the array's entry count. In the program-select
// table the defaults scale the wheel by 200 / 2400 = 1/12, and instrument_bend_range's minimum of
// 1 keeps that divisor nonzero.
std::span<const ParamInfo> programSelectParameters() {
    return PROGRAM_SELECT;
}
std::span<const ParamInfo> envelopeParameters() {
    return ENVELOPE;
}
// Patch-bus defaults take the output gain from envelope_1, velocity and one, and sample noise with
// period 0, a new value every sample. frequency_scale uses scale 10000, so 0..100 stores as
// 0..1,000,000.
std::span<const ParamInfo> patchBusParameters() {
    return PATCH_BUS;
}
// The subtractive table ends with the shared voice_mode, polyphony and steal_policy entries at
// positions 66..68.
std::span<const ParamInfo> subtractiveParameters() {
    return SUBTRACTIVE;
}
// The wavetable table's voice entries sit at 85..87, before unused_88 and the three warps.
std::span<const ParamInfo> wavetableParameters() {
    return WAVETABLE;
}

}  // namespace lantern::catalogue
