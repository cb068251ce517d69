// Parameters of the mixing console: root mixer, channel strip, effect bus.

#include "authoring/catalogue_tables.h"

namespace lantern::catalogue {

namespace {

// Works with the returns' -1..4 range: 0 leaves the bus inactive, a value below 0 keeps it active
// but unmixed, and a value above 0 mixes it at that level.
constexpr std::string_view RETURN_TEXT =
    "level at which the bus returns into the main mix; nonzero makes the bus active, a negative "
    "level keeps it active without mixing it";
// The return pans use scale 5000, so -1..1 stores as -5000..5000 and a pan of 0.5 as 2500.
constexpr std::string_view RETURN_PAN_TEXT =
    "constant-power pan of the bus return, -1 left .. 1 right";
// The 0..65535 range covers all 16 bits, and channel_i defaults to 1 << i. For example,
// channel_10_mask's 0x0400 = 1024 selects MIDI channel 10 alone, while 0 selects no channel.
constexpr std::string_view MASK_TEXT =
    "MIDI channels this channel strip listens to, one bit per channel (bit c = channel c)";

// The mask defaults give channel strip i MIDI channel i.
constexpr ParamInfo ROOT_MIXER[] = {
    real("master_volume", "", 0, 4, 1, "gain of the output stage"),
    unused("unused_1"),
    real("bus_0_return", "", -1, 4, 0, RETURN_TEXT),
    real("bus_1_return", "", -1, 4, 0, RETURN_TEXT),
    real("bus_2_return", "", -1, 4, 0, RETURN_TEXT),
    real("bus_3_return", "", -1, 4, 0, RETURN_TEXT),
    real("bus_4_return", "", -1, 4, 0, RETURN_TEXT),
    real("bus_5_return", "", -1, 4, 0, RETURN_TEXT),
    real("bus_6_return", "", -1, 4, 0, RETURN_TEXT),
    real("bus_7_return", "", -1, 4, 0, RETURN_TEXT),
    real("bus_0_return_pan", "", -1, 1, 0, RETURN_PAN_TEXT, 5000),
    real("bus_1_return_pan", "", -1, 1, 0, RETURN_PAN_TEXT, 5000),
    real("bus_2_return_pan", "", -1, 1, 0, RETURN_PAN_TEXT, 5000),
    real("bus_3_return_pan", "", -1, 1, 0, RETURN_PAN_TEXT, 5000),
    real("bus_4_return_pan", "", -1, 1, 0, RETURN_PAN_TEXT, 5000),
    real("bus_5_return_pan", "", -1, 1, 0, RETURN_PAN_TEXT, 5000),
    real("bus_6_return_pan", "", -1, 1, 0, RETURN_PAN_TEXT, 5000),
    real("bus_7_return_pan", "", -1, 1, 0, RETURN_PAN_TEXT, 5000),
    whole("master_effect_channel", "MIDI channel", 0, 15, 0,
          "MIDI channel whose messages reach the master effects"),
    whole("channel_0_mask", "bits", 0, 65535, 0x0001, MASK_TEXT),
    whole("channel_1_mask", "bits", 0, 65535, 0x0002, MASK_TEXT),
    whole("channel_2_mask", "bits", 0, 65535, 0x0004, MASK_TEXT),
    whole("channel_3_mask", "bits", 0, 65535, 0x0008, MASK_TEXT),
    whole("channel_4_mask", "bits", 0, 65535, 0x0010, MASK_TEXT),
    whole("channel_5_mask", "bits", 0, 65535, 0x0020, MASK_TEXT),
    whole("channel_6_mask", "bits", 0, 65535, 0x0040, MASK_TEXT),
    whole("channel_7_mask", "bits", 0, 65535, 0x0080, MASK_TEXT),
    whole("channel_8_mask", "bits", 0, 65535, 0x0100, MASK_TEXT),
    whole("channel_9_mask", "bits", 0, 65535, 0x0200, MASK_TEXT),
    whole("channel_10_mask", "bits", 0, 65535, 0x0400, MASK_TEXT),
    whole("channel_11_mask", "bits", 0, 65535, 0x0800, MASK_TEXT),
    whole("channel_12_mask", "bits", 0, 65535, 0x1000, MASK_TEXT),
    whole("channel_13_mask", "bits", 0, 65535, 0x2000, MASK_TEXT),
    whole("channel_14_mask", "bits", 0, 65535, 0x4000, MASK_TEXT),
    whole("channel_15_mask", "bits", 0, 65535, 0x8000, MASK_TEXT),
    whole("transpose", "semitones", -48, 48, 0, "global transpose of every instrument"),
    whole("fine_tune", "cents", -100, 100, 0, "global fine tune of every instrument"),
    whole("root_setting_2", "", -2147483648.0, 2147483647.0, 0,
          "tree-wide setting 2; no instrument asks for it"),
    whole("root_setting_3", "", -2147483648.0, 2147483647.0, 0,
          "tree-wide setting 3; no instrument asks for it"),
    whole("root_setting_4", "", -2147483648.0, 2147483647.0, 0,
          "tree-wide setting 4; no instrument asks for it"),
};

// The channel strip defaults to 1, sleep_when_quiet.
constexpr NamedValue PROCESSING_MODES[] = {
    {0, "always"},
    {1, "sleep_when_quiet"},
    {2, "off"},
};

constexpr std::string_view SEND_TEXT =
    "send level to the effect bus; positive: after the volume, negative: before it (a muted "
    "channel then keeps playing into the bus)";

// sleep_threshold uses scale 10, so -120..0 dB stores as -1200..0 and the default -55 dB as -550,
// while pan uses 5000 like the return pans. widener_delay picks the side by its sign: 100 delays
// the left side by 100 samples and -100 the right.
constexpr ParamInfo CHANNEL[] = {
    real("volume", "", 0, 4, 1, "output gain before the pan law; 0 mutes the channel"),
    real("pan", "", -1, 1, 0, "constant-power pan, -1 left .. 1 right", 5000),
    real("send_0", "", -4, 4, 0, SEND_TEXT),
    real("send_1", "", -4, 4, 0, SEND_TEXT),
    real("send_2", "", -4, 4, 0, SEND_TEXT),
    real("send_3", "", -4, 4, 0, SEND_TEXT),
    real("send_4", "", -4, 4, 0, SEND_TEXT),
    real("send_5", "", -4, 4, 0, SEND_TEXT),
    real("send_6", "", -4, 4, 0, SEND_TEXT),
    real("send_7", "", -4, 4, 0, SEND_TEXT),
    choice("processing_mode", PROCESSING_MODES, 1,
           "always; sleep_when_quiet (skip the instrument and effects until the next note-on once "
           "the output stays below the sleep threshold); off"),
    real("sleep_threshold", "dB", -120, 0, -55, "output level below which a quiet channel sleeps",
         10),
    whole("widener_delay", "samples", -8192, 8192, 0,
          "stereo widener: positive delays the left side, negative the right, 0 is off"),
    real("widener_damping", "", 0, 1, 0, "low-pass coefficient of the widener's delayed side"),
};

// The range is the same -1..4 as the returns; a negative value keeps the other bus active with
// this one without mixing it in.
constexpr std::string_view FROM_BUS_TEXT =
    "return from another bus into this one; nonzero makes that bus active with this one, "
    "positive levels are mixed in";

// One event channel, then eight from_bus entries, one for each of buses 0..7, the same count as
// the root mixer's returns.
constexpr ParamInfo EFFECT_BUS[] = {
    whole("event_channel", "MIDI channel", 0, 15, 0,
          "MIDI channel whose messages reach the bus's effects"),
    real("from_bus_0", "", -1, 4, 0, FROM_BUS_TEXT),
    real("from_bus_1", "", -1, 4, 0, FROM_BUS_TEXT),
    real("from_bus_2", "", -1, 4, 0, FROM_BUS_TEXT),
    real("from_bus_3", "", -1, 4, 0, FROM_BUS_TEXT),
    real("from_bus_4", "", -1, 4, 0, FROM_BUS_TEXT),
    real("from_bus_5", "", -1, 4, 0, FROM_BUS_TEXT),
    real("from_bus_6", "", -1, 4, 0, FROM_BUS_TEXT),
    real("from_bus_7", "", -1, 4, 0, FROM_BUS_TEXT),
};

}  // namespace

// In the root mixer, unused_1 sits at position 1, so entries keep their positions; the returns and
// return pans each run in bus order 0..7.
std::span<const ParamInfo> rootMixerParameters() {
    return ROOT_MIXER;
}
std::span<const ParamInfo> channelParameters() {
    return CHANNEL;
}
std::span<const ParamInfo> effectBusParameters() {
    return EFFECT_BUS;
}

}  // namespace lantern::catalogue
