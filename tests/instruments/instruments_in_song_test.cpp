/*
 * Checks that a two-channel song built in code survives a write, read and rewrite with identical
 * bytes, and that each channel sounds while a note is held and sleeps once its voices end. The
 * song puts a subtractive instrument on channel 0 and a patch-bus instrument on channel 1.
 * buildSong makes the unit tree and load turns a written chunk back into a root. Player drives a
 * root the way a host would: packed MIDI words go into handleEvent, and each block runs a
 * modulation update before processInFrame. The loaded tree gets an EngineContext of its own.
 */
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <vector>

#include "engine/byte_stream.h"
#include "engine/unit_reader.h"
#include "engine/unit_writer.h"
#include "instrument_rig.h"
#include "instruments/patch_bus_instrument.h"
#include "instruments/subtractive_instrument.h"
#include "mixer/channel_unit.h"
#include "mixer/root_mixer.h"
#include "song/unit_types.h"
#include "support/measure.h"

namespace lantern {
namespace {

// A root whose channel 0 plays a type-12 sawtooth and channel 1 a type-43 sine, each channel
// listening to its own MIDI channel and sleeping when quiet.
std::unique_ptr<RootMixer> buildSong(EngineContext& context) {
    std::unique_ptr<RootMixer> root(static_cast<RootMixer*>(createRootMixer(context, nullptr)));
    root->params.loadValue(RootMixer::PARAM_MASTER_VOLUME, 1000);
    for (int c = 0; c < 2; ++c) {
        // Channel c gets mask 1 << c, that is 1 for channel 0 and 2 for channel 1; the second
        // test's status byte 0x90 | channel relies on this pairing.
        root->params.loadValue(RootMixer::PARAM_CHANNEL_MASK + c, 1 << c);
        ChannelUnit& channel = root->channel(c);
        channel.markRecorded();
        channel.params.loadValue(ChannelUnit::PARAM_VOLUME, 1000);
        channel.params.loadValue(ChannelUnit::PARAM_MODE, ChannelUnit::MODE_SLEEP_WHEN_QUIET);
        // Player::asleep derives its 0.00178 bound from this -550, so the two must change
        // together.
        channel.params.loadValue(ChannelUnit::PARAM_SLEEP_THRESHOLD, -550);
    }

    ChannelUnit& first = root->channel(0);
    auto* subtractive =
        static_cast<SubtractiveInstrument*>(createSubtractiveInstrument(context, &first));
    subtractive->instanceId = 1;
    first.setInstrument(subtractive);
    // Polyphony 8 and the envelope defined below are read back after the round trip in the first
    // test.
    for (auto [param, value] : {std::pair<int, int>{SUB_WAVEFORM, 1},
                                {SUB_OSC_LEVEL, 100},
                                {SUB_CUTOFF, 1000},
                                {SUB_LOW_AMOUNT, 1000},
                                {SUB_POLYPHONY, 8}})
        subtractive->params.loadValue(param, value);

    ChannelUnit& second = root->channel(1);
    auto* patchBus = static_cast<PatchBusInstrument*>(createPatchBusInstrument(context, &second));
    patchBus->instanceId = 2;
    second.setInstrument(patchBus);
    // Rate input A multiplies BUS_ONE by the key-frequency bus at 284 thousandths, and output gain
    // modulator 1 reads BUS_ENVELOPE_1, so the amplitude envelope set below shapes this channel's
    // level.
    for (auto [param, value] : {std::pair<int, int>{PATCH_OSC1_RATE_A, BUS_ONE},
                                {PATCH_OSC1_RATE_A + 1, BUS_KEY_FREQUENCY},
                                {PATCH_OSC1_RATE_AMOUNT_A, 284},
                                {PATCH_FREQUENCY_SCALE, 10000},
                                {PATCH_OSC1_LEVEL_MOD, BUS_ONE},
                                {PATCH_OSC1_LEVEL, 500},
                                {PATCH_MIX_GAIN_MOD, BUS_ONE},
                                {PATCH_MIX_GAIN_MOD + 1, BUS_ONE},
                                {PATCH_MIX_GAIN, 1000},
                                {PATCH_OUTPUT_GAIN_MOD_1, BUS_ENVELOPE_1},
                                {PATCH_OUTPUT_GAIN_MOD_2, BUS_ONE},
                                {PATCH_OUTPUT_GAIN_MOD_3, BUS_ONE},
                                {PATCH_OUTPUT_GAIN, 1000},
                                {PATCH_AMPLITUDE_ENVELOPE, 1},
                                {PATCH_POLYPHONY, 4}})
        patchBus->params.loadValue(param, value);

    // Amplitude envelopes: up in 5 ms, hold, down in 20 ms after the release.
    const std::vector<StoredEnvelopePoint> amplitude = {
        {0, 0, SHAPE_LINEAR}, {5, 1000, SHAPE_LINEAR}, {25, 0, 0}};
    // Both instruments get the same three-point definition 0; the round-trip test expects three
    // points there and none in definition 1.
    for (EnvelopeUnit* envelope :
         {&subtractive->envelopeDefinition(0), &patchBus->envelopeDefinition(0)}) {
        test::setEnvelope(*envelope, amplitude, 1);
        envelope->markRecorded();
    }
    return root;
}

// The first four bytes of chunk are skipped, and one unit is read with no parent through the
// standard type table; the cast assumes the stored top unit is a RootMixer.
std::unique_ptr<RootMixer> load(EngineContext& context, const std::vector<uint8_t>& chunk) {
    // The reader's stream starts after the magic.
    MemoryStream stream(STREAM_READ_MODE, chunk.data() + 4, static_cast<int32_t>(chunk.size() - 4));
    UnitReader reader(stream, standardUnitTypes());
    return std::unique_ptr<RootMixer>(
        static_cast<RootMixer*>(reader.readUnit(nullptr, nullptr, context)));
}

// Holds a root it does not own and two block-sized buffers; render keeps only the left side,
// appending RENDER_BLOCK samples per block, so render(40) returns 40 * RENDER_BLOCK floats.
struct Player {
    void send(int status, int d1, int d2) {
        // Status goes in the low byte, data 1 in the next and data 2 in the third; send(0x90, 69,
        // 100) gives 0x644590.
        root->handleEvent(static_cast<uint32_t>(status | d1 << 8 | d2 << 16), 0);
    }
    std::vector<float> render(int blocks) {
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b) {
            // The modulation update must come before each processInFrame call for the block to use
            // current parameters.
            root->updateModulation(true, nullptr, 0.0f);
            float* outputs[] = {left.data(), right.data()};
            processInFrame(*root, nullptr, outputs, 0);
            out.insert(out.end(), left.data(), left.data() + RENDER_BLOCK);
        }
        return out;
    }
    bool asleep(int channel) const {
        const ChannelUnit& c = root->channel(channel);
        return !c.active() && c.level() < 0.00178f;  // 10^(-550 x 0.005)
    }

    RootMixer* root;
    AlignedArray<float> left{RENDER_BLOCK};
    AlignedArray<float> right{RENDER_BLOCK};
};

// The rewrite must match the first chunk byte for byte, and the loaded tree must keep both
// instrument types, polyphony 8 and the envelope point counts.
TEST(InstrumentsInSong, TreeIsWrittenLoadedAndWrittenAgainUnchanged) {
    EngineContext context;
    auto built = buildSong(context);
    const std::vector<uint8_t> chunk = writeUnitTreeChunk(*built, 0);

    // A second context makes the loaded tree depend only on the chunk, not on state left in the
    // first context.
    EngineContext loadContext;
    auto loaded = load(loadContext, chunk);
    EXPECT_EQ(writeUnitTreeChunk(*loaded, 0), chunk);
    auto* subtractive = dynamic_cast<SubtractiveInstrument*>(loaded->channel(0).instrument());
    ASSERT_NE(subtractive, nullptr);
    EXPECT_EQ(subtractive->params.getInt(SUB_POLYPHONY), 8);
    EXPECT_EQ(subtractive->envelopeDefinition(0).pointCount(), 3);
    EXPECT_EQ(subtractive->envelopeDefinition(1).pointCount(), 0);
    ASSERT_NE(dynamic_cast<PatchBusInstrument*>(loaded->channel(1).instrument()), nullptr);
}

// Each channel is tried with a fresh song. Key 69 is held for 40 blocks, and the first 2048
// samples are skipped before measuring so the 5 ms rise is past.
TEST(InstrumentsInSong, ChannelsSoundWhilePlayedAndSleepOnceTheirVoicesEnd) {
    for (int channel : {0, 1}) {
        EngineContext context;
        auto root = buildSong(context);
        Player player{root.get()};
        player.send(0x90 | channel, 69, 100);
        const std::vector<float> held = player.render(40);
        EXPECT_GT(test::rms(std::span<const float>(held).subspan(2048)), 0.05) << channel;
        EXPECT_FALSE(player.asleep(channel));

        player.send(0x80 | channel, 69, 0);
        player.render(20);  // the release and the last faded block
        // Within 20 blocks the 20 ms release has finished and the voice is gone, but the channel's
        // level may still be above the sleep bound.
        EXPECT_FALSE(root->channel(channel).active()) << channel;
        player.render(100);  // the channel's level detector decays
        EXPECT_TRUE(player.asleep(channel)) << channel;
        const std::vector<float> after = player.render(4);
        // Once asleep, four further blocks must stay below 1e-4.
        EXPECT_LT(test::peak(after), 1e-4) << channel;
    }
}

}  // namespace
}  // namespace lantern
