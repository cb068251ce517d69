// Parameters of the six effects.

#include "authoring/catalogue_tables.h"

namespace lantern::catalogue {

namespace {

// ---- dynamics -------------------------------------------------------------------------------

constexpr NamedValue DETECTORS[] = {{0, "peak"}, {1, "rms"}, {2, "peak_proportional_release"}};

// Nine entries. Example: amount 0.25 gives wet 0.25 and dry 0.75. The default threshold 0.25 is
// about -12 dB, and the default slope 0.5 compresses.
constexpr ParamInfo DYNAMICS[] = {
    real("amount", "", 0, 1, 1, "wet weight; the dry signal gets 1 - amount; 0 switches off"),
    choice("detector", DETECTORS, 0, "level detector"),
    real("threshold", "", 0.001, 10, 0.25, "linear amplitude where the gain curve bends"),
    real("slope", "", 0, 10, 0.5,
         "below 1 compresses above the threshold; 1 or more expands below it"),
    real("attack", "s", 0, 10, 0.005, "time for the detector to close 99.9% of a rise"),
    real("release", "s", 0, 10, 0.2, "time for the detector to close 99.9% of a fall"),
    real("output_gain", "", 0, 16, 1, "gain of the processed part"),
    real("lookahead", "ms", 0, 1486, 0, "delay of the signal against the detector", 10),
    real("input_gain", "", 0, 16, 1, "gain before the detector and the delay"),
};

// ---- equalizer ------------------------------------------------------------------------------

constexpr NamedValue TOPOLOGIES[] = {{0, "serial"}, {1, "parallel"}};
// Twenty-five types whose values run 0 to 24 in list order; 0 (off) is the default of every stage.
constexpr NamedValue STAGE_TYPES[] = {
    {0, "off"},
    {1, "gain"},
    {2, "lowpass_butterworth"},
    {3, "highpass_butterworth"},
    {4, "low_shelf_first_order"},
    {5, "high_shelf_first_order"},
    {6, "lowpass"},
    {7, "highpass"},
    {8, "bandpass"},
    {9, "peak"},
    {10, "low_shelf"},
    {11, "peaking"},
    {12, "high_shelf"},
    {13, "lowpass_cookbook"},
    {14, "highpass_cookbook"},
    {15, "bandpass_peak_q"},
    {16, "bandpass_unity"},
    {17, "notch"},
    {18, "allpass"},
    {19, "resonator"},
    {20, "lowpass_alternate"},
    {21, "peak_boost"},
    {22, "peak_cut"},
    {23, "low_shelf_second_order"},
    {24, "low_shelf_second_order_inverse"},
};

// Shared by the four stage entries so they read alike.
constexpr std::string_view STAGE_TYPE_TEXT = "filter type of the stage; off skips it";
constexpr std::string_view STAGE_GAIN_TEXT = "gain of the stage (shelves, peaks, plain gain)";

// Twenty entries, grouped by kind rather than by stage: types at positions 4 to 7, frequencies 8
// to 11, gains 12 to 15, Q 16 to 19. The two placeholders are named after their zero-based
// positions and keep later entries where they are. Default frequencies of 100, 500, 2000 and 8000
// Hz spread the stages apart.
constexpr ParamInfo EQUALIZER[] = {
    real("mix", "", 0, 1, 1, "weight of the filtered signal; 0 switches off"),
    choice("topology", TOPOLOGIES, 0, "stages in series or in parallel"),
    unused("unused_2"),
    unused("unused_3"),
    choice("stage1_type", STAGE_TYPES, 0, STAGE_TYPE_TEXT),
    choice("stage2_type", STAGE_TYPES, 0, STAGE_TYPE_TEXT),
    choice("stage3_type", STAGE_TYPES, 0, STAGE_TYPE_TEXT),
    choice("stage4_type", STAGE_TYPES, 0, STAGE_TYPE_TEXT),
    whole("stage1_frequency", "Hz", 1, 22050, 100, "corner or centre frequency of stage 1"),
    whole("stage2_frequency", "Hz", 1, 22050, 500, "corner or centre frequency of stage 2"),
    whole("stage3_frequency", "Hz", 1, 22050, 2000, "corner or centre frequency of stage 3"),
    whole("stage4_frequency", "Hz", 1, 22050, 8000, "corner or centre frequency of stage 4"),
    real("stage1_gain", "dB", -96, 96, 0, STAGE_GAIN_TEXT, 100),
    real("stage2_gain", "dB", -96, 96, 0, STAGE_GAIN_TEXT, 100),
    real("stage3_gain", "dB", -96, 96, 0, STAGE_GAIN_TEXT, 100),
    real("stage4_gain", "dB", -96, 96, 0, STAGE_GAIN_TEXT, 100),
    real("stage1_q", "", 0.01, 100, 0.71, "quality factor of stage 1", 100),
    real("stage2_q", "", 0.01, 100, 0.71, "quality factor of stage 2", 100),
    real("stage3_q", "", 0.01, 100, 0.71, "quality factor of stage 3", 100),
    real("stage4_q", "", 0.01, 100, 0.71, "quality factor of stage 4", 100),
};

// ---- distortion -----------------------------------------------------------------------------

constexpr NamedValue CURVES[] = {
    {0, "wide_clip"},    {1, "hard_clip"},    {2, "arctan"},     {3, "sine"},
    {4, "rational"},     {5, "power_arctan"}, {6, "soft_knee"},  {7, "saturate"},
    {8, "asymmetric"},   {9, "cubic"},        {10, "quantizer"}, {11, "sample_hold"},
    {12, "exponential"}, {13, "atanh"},
};

// Example: 0.5 gives a low-pass at 0.25 times half the sample rate, and 1.5 a high-pass at the
// same 0.25; at 44100 Hz both sit at 5512.5 Hz. The maximum 2 puts the high-pass at half the rate.
constexpr std::string_view TONE_TEXT =
    "1 = no filter; below 1 a low-pass at value^2 * half the sample rate; above 1 a high-pass "
    "at (value - 1)^2 * half the sample rate";

// Twenty-four entries: twelve in use and twelve placeholders, each named after its zero-based
// position (unused_12 to unused_23). Default curve 1 is hard_clip. Noise at defaults: frequency 1
// gives coefficient 2 sin(0.157), about 0.31, and damping 5 gives 1 - 0.5 = 0.5; noise_amount 10
// adds noise at 1.0.
constexpr ParamInfo DISTORTION[] = {
    real("mix", "", 0, 1, 1, "weight of the distorted signal; 0 switches off"),
    real("drive", "", -100, 100, 1, "input multiplier of most curves"),
    real("output_gain", "", -16, 16, 1, "multiplier of the curve output"),
    real("bias", "", -10, 10, 0,
         "offset before the curve; for sample_hold the hold period in samples"),
    real("shape", "", -10, 10, 0,
         "curve parameter of power_arctan, saturate, asymmetric, cubic "
         "and quantizer"),
    choice("curve", CURVES, 1, "shaping curve"),
    real("pre_tone", "", 0, 2, 1, TONE_TEXT),
    real("post_tone", "", 0, 2, 1, TONE_TEXT),
    real("noise_colour", "", 0, 1, 0, "0 low-passed noise, 1 band-passed noise"),
    real("noise_amount", "", 0, 10, 0, "added noise, times 0.1; 0 = none"),
    real("noise_frequency", "", 0, 10, 1, "noise filter frequency: coefficient 2 sin(0.157 value)"),
    real("noise_damping", "", 0, 10, 5, "noise filter damping = 1 - 0.1 value"),
    unused("unused_12"),
    unused("unused_13"),
    unused("unused_14"),
    unused("unused_15"),
    unused("unused_16"),
    unused("unused_17"),
    unused("unused_18"),
    unused("unused_19"),
    unused("unused_20"),
    unused("unused_21"),
    unused("unused_22"),
    unused("unused_23"),
};

// ---- tempo-synchronised delay --------------------------------------------------------------

constexpr ParamInfo DELAY[] = {
    real("mix", "", 0, 4, 0.5, "level of the echoes; the dry signal always passes; 0 switches off"),
    real("left_feedback", "", -2, 2, 0.4, "gain of the filtered left echo fed back"),
    real("right_feedback", "", -2, 2, 0.4, "gain of the filtered right echo fed back"),
    real("left_lowpass", "", 0, 1, 1, "one-pole coefficient in the left feedback; 1 = open"),
    real("right_lowpass", "", 0, 1, 1, "one-pole coefficient in the right feedback; 1 = open"),
    real("left_shelf", "", -1, 1, 0, "pole of the left feedback shelf; 0 = no effect"),
    real("right_shelf", "", -1, 1, 0, "pole of the right feedback shelf; 0 = no effect"),
    real("left_time", "beats", 0, 64, 0.75, "left delay time", 1024),
    real("right_time", "beats", 0, 64, 0.5, "right delay time", 1024),
    real("cross_mix", "", 0, 1, 0, "0 sides apart, 0.5 both get the average, 1 ping-pong"),
    real("tap_level", "", -4, 4, 0, "unfiltered echoes added to the output"),
};

// ---- reverb ---------------------------------------------------------------------------------

constexpr ParamInfo REVERB[] = {
    real("mix", "", 0, 1, 0.3, "wet = 3 * mix, dry = 2 * (1 - mix); 0 switches off"),
    real("room_size", "", 0, 1, 0.5, "comb feedback = 0.7 + 0.28 * room size"),
    real("damping", "", 0, 1, 0.5, "high-frequency damping of the tail"),
    real("width", "", -1, 1, 1, "1 full stereo, 0 mono, -1 sides swapped"),
    real("freeze", "", 0, 1, 0, "0.5 or more holds the tail and lets nothing new in"),
};

// ---- chorus, flanger, phaser ---------------------------------------------------------------

constexpr NamedValue MODULATION_MODES[] = {
    {0, "none"}, {1, "delay"}, {2, "phaser"}, {3, "summing_linear"}, {4, "summing_cubic"},
};
// Value 1, stereo, is the default in MODULATION.
constexpr NamedValue STEREO_LAYOUTS[] = {{0, "mono"}, {1, "stereo"}};

// Fifteen entries; several mean different things by mode, as their texts say. Base and depth are
// in units of 2048 samples: the defaults 0.01 and 0.005 are about 20.5 and 10.2 samples, and the
// maximum 2 is 4096. The default wander_smoothing 1 gives coefficient 0.1.
constexpr ParamInfo MODULATION[] = {
    real("mix", "", 0, 1, 0.5, "crossfade from dry to the effect; 0 switches off"),
    choice("mode", MODULATION_MODES, 1,
           "delay (chorus, flanger, vibrato), phaser, or a summing delay with linear or cubic "
           "interpolation"),
    whole("phaser_stages", "", 1, 24, 4, "number of all-pass stages of the phaser"),
    real("base", "", 0, 2, 0.01,
         "delay modes: base delay in units of 2048 samples; phaser: bottom of the sweep"),
    real("depth", "", 0, 2, 0.005,
         "delay modes: modulation depth in units of 2048 samples; phaser: width of the sweep"),
    real("rate", "Hz", 0, 50, 0.5, "LFO rate"),
    real("rate_wander", "", 0, 100, 0, "random change of the LFO rate (delay modes)"),
    real("wander_smoothing", "", 0, 10, 1, "smoothing of the random signal: coefficient value/10"),
    real("blend", "", -4, 4, 1, "weight of the node signal (phaser: of the input)"),
    real("feed_forward", "", -4, 4, 1,
         "weight of the modulated tap (phaser: of the all-pass output)"),
    real("fixed_feedback", "", -1, 1, 0,
         "feedback from the unmodulated tap (phaser: of the all-pass output)"),
    real("tap_feedback", "", -1, 1, 0, "feedback from the modulated tap (delay modes)"),
    real("amplitude_modulation", "", -4, 4, 0, "wet signal times (1 + value * dry input)"),
    choice("stereo", STEREO_LAYOUTS, 1,
           "mono: each side alike; stereo: the right LFO half a cycle from the left"),
    real("lfo_phase_feedback", "", -1, 1, 0, "the LFO's output added to its own phase"),
};

}  // namespace

// Each of these returns a span over a constexpr table with static storage, so it stays valid for
// the whole program; its size is the entry count, nine here.
std::span<const ParamInfo> dynamicsParameters() {
    return DYNAMICS;
}
// Twenty entries, its two placeholders included.
std::span<const ParamInfo> equalizerParameters() {
    return EQUALIZER;
}
// Twenty-four entries, the placeholders included, so the span's size is not the count of
// parameters in use.
std::span<const ParamInfo> distortionParameters() {
    return DISTORTION;
}
// Eleven entries; the left and right times default to different lengths, 0.75 and 0.5 beats, and
// each feedback ranges from -2 to 2.
std::span<const ParamInfo> delayParameters() {
    return DELAY;
}
// Five entries. At the default mix 0.3, wet = 0.9 and dry = 1.4; room_size 0.5 gives comb feedback
// 0.84, and the largest, 1, gives 0.98.
std::span<const ParamInfo> reverbParameters() {
    return REVERB;
}
std::span<const ParamInfo> modulationParameters() {
    return MODULATION;
}

}  // namespace lantern::catalogue
