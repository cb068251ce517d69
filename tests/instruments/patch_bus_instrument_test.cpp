#include <gtest/gtest.h>

#include <cmath>
#include <span>

#include "instrument_rig.h"
#include "instruments/patch_bus_instrument.h"
#include "support/busy_patches.h"
#include "support/measure.h"

namespace lantern {
namespace {

using Rig = test::InstrumentRig<PatchBusInstrument>;

// The key's frequency as a fraction of key 127's, as the bus carries it.
double keyFraction(int key) {
    return std::pow(2.0, key / 12.0) * 0.00065177726;
}

void setAll(Rig& rig, std::initializer_list<int> params, int value) {
    for (int p : params)
        rig.set(p, value);
}

// Oscillator 1 at `rateAmount` thousandths of a cycle per sample times the key's fraction,
// mixed at level 0.5 and sent to the output at full gain. The note-off ends the voice.
void sinePatch(Rig& rig, int rateAmount = 284) {
    rig.set(PATCH_OSC1_RATE_A, BUS_ONE);
    rig.set(PATCH_OSC1_RATE_A + 1, BUS_KEY_FREQUENCY);
    rig.set(PATCH_OSC1_RATE_AMOUNT_A, rateAmount);
    rig.set(PATCH_FREQUENCY_SCALE, 10000);
    rig.set(PATCH_OSC1_LEVEL_MOD, BUS_ONE);
    rig.set(PATCH_OSC1_LEVEL, 500);
    setAll(rig,
           {PATCH_MIX_GAIN_MOD, PATCH_MIX_GAIN_MOD + 1, PATCH_OUTPUT_GAIN_MOD_1,
            PATCH_OUTPUT_GAIN_MOD_2, PATCH_OUTPUT_GAIN_MOD_3},
           BUS_ONE);
    rig.set(PATCH_MIX_GAIN, 1000);
    rig.set(PATCH_OUTPUT_GAIN, 1000);
    rig.set(PATCH_POLYPHONY, 16);
}

// A signal straight from one bus input into the mix (extra term 1) at `level` thousandths.
void busPatch(Rig& rig, int signal, int level) {
    sinePatch(rig);
    rig.set(PATCH_OSC1_LEVEL, 0);
    rig.set(PATCH_EXTRA_1, signal);
    rig.set(PATCH_EXTRA_1 + 1, BUS_ONE);
    rig.set(PATCH_EXTRA_1_LEVEL, level);
}

std::span<const float> after(const std::vector<float>& signal, size_t skip) {
    return std::span<const float>(signal).subspan(skip);
}

TEST(PatchBusInstrument, SineFollowsItsRateInputs) {
    struct Case {
        const char* what;
        int key;
        int velocity;
        int frequencyScale;
        bool rateFromVelocity;  // input B: 0.02 cycles per sample x velocity / 127
        double hz;
    };
    const double a = 0.284 * 44100.0;
    const Case cases[] = {
        {"key 69", 69, 100, 10000, false, a * keyFraction(69)},
        {"key 57", 57, 100, 10000, false, a * keyFraction(57)},
        {"half frequency scale", 69, 100, 5000, false, 0.5 * a * keyFraction(69)},
        {"velocity 127 on input B", 60, 127, 10000, true, 0.02 * 44100.0},
        {"velocity 64 on input B", 60, 64, 10000, true, 0.02 * 44100.0 * 64 / 127},
    };
    for (const Case& c : cases) {
        Rig rig(createPatchBusInstrument);
        sinePatch(rig);
        rig.set(PATCH_FREQUENCY_SCALE, c.frequencyScale);
        if (c.rateFromVelocity) {
            rig.set(PATCH_OSC1_RATE_AMOUNT_A, 0);
            rig.set(PATCH_OSC1_RATE_B, BUS_ONE);
            rig.set(PATCH_OSC1_RATE_B + 1, BUS_VELOCITY);
            rig.set(PATCH_OSC1_RATE_AMOUNT_B, 20);
        }
        rig.noteOn(c.key, c.velocity);
        rig.renderSeconds(0.25);
        const double measured =
            test::dominantFrequency(after(rig.leftOut, 512), c.hz * 0.8, c.hz * 1.25);
        EXPECT_NEAR(test::cents(measured, c.hz), 0.0, 1.0) << c.what;
    }
}

TEST(PatchBusInstrument, WithoutAmplitudeEnvelopeTheNoteOffEndsTheVoiceInOneFadedBlock) {
    Rig rig(createPatchBusInstrument);
    sinePatch(rig);
    rig.noteOn(69);
    rig.render(20);
    const double held = test::rms(after(rig.leftOut, 1024));
    rig.noteOff(69);
    rig.leftOut.clear();
    EXPECT_EQ(rig.block(), 1);
    const std::span<const float> last(rig.left.data(), RENDER_BLOCK);
    EXPECT_LT(test::peak(last.subspan(120)), 0.05);
    EXPECT_GT(test::rms(last.first(32)), 0.5 * held);
    EXPECT_EQ(rig.block(), 0);
    EXPECT_EQ(rig.instrument->inUse(), 0);
    EXPECT_EQ(test::peak(std::span<const float>(rig.left.data(), RENDER_BLOCK)), TINY);
}

TEST(PatchBusInstrument, AmplitudeEnvelopeEndsTheVoiceWhenItsReleaseIsOver) {
    Rig rig(createPatchBusInstrument);
    sinePatch(rig);
    rig.set(PATCH_AMPLITUDE_ENVELOPE, 1);
    rig.set(PATCH_OUTPUT_GAIN_MOD_1, BUS_ENVELOPE_1);
    // Up in 10 ms, hold, down in 50 ms after the release.
    test::setEnvelope(rig.instrument->envelopeDefinition(0),
                      {{0, 0, SHAPE_LINEAR}, {10, 1000, SHAPE_LINEAR}, {60, 0, 0}}, 1);
    rig.noteOn(69);
    rig.render(40);
    rig.noteOff(69);
    int blocksAfterRelease = 0;
    while (rig.block() != 0 && blocksAfterRelease < 1000)
        ++blocksAfterRelease;
    // 50 ms is 17.2 blocks; one more block plays the faded end.
    EXPECT_GE(blocksAfterRelease, 18);
    EXPECT_LE(blocksAfterRelease, 19);
}

TEST(PatchBusInstrument, NoiseFilterModesColourTheNoise) {
    struct Case {
        int mode;
        double low;  // bounds of rms(difference) / rms(signal); white noise gives sqrt(2)
        double high;
    };
    for (const Case c : {Case{FILTER_GAIN_ONLY, 1.35, 1.48}, Case{FILTER_LOW_PASS, 0.0, 0.4},
                         Case{FILTER_HIGH_PASS, 1.5, 2.0}}) {
        Rig rig(createPatchBusInstrument);
        busPatch(rig, BUS_FILTERED_NOISE, 300);
        rig.set(PATCH_NOISE_FILTER_MODE, c.mode);
        rig.set(PATCH_NOISE_CUTOFF, 100);
        rig.set(PATCH_NOISE_RESONANCE, 1);
        rig.noteOn(60);
        rig.renderSeconds(0.2);
        const auto signal = after(rig.leftOut, 2048);
        std::vector<float> difference(signal.size() - 1);
        for (size_t i = 1; i < signal.size(); ++i)
            difference[i - 1] = signal[i] - signal[i - 1];
        const double ratio = test::rms(difference) / test::rms(signal);
        EXPECT_GE(ratio, c.low) << "mode " << c.mode << ": " << ratio;
        EXPECT_LE(ratio, c.high) << "mode " << c.mode;
    }
}

TEST(PatchBusInstrument, SampleAndHoldUpdatesEveryPeriodPlusOneSamples) {
    Rig rig(createPatchBusInstrument);
    busPatch(rig, BUS_SAMPLE_AND_HOLD, 500);
    rig.set(PATCH_HOLD_PERIOD, 99);
    rig.set(PATCH_HOLD_SOURCE, BUS_NOISE);
    rig.noteOn(60);
    rig.render(20);
    std::vector<size_t> changes;
    for (size_t i = 1; i < rig.leftOut.size(); ++i) {
        if (rig.leftOut[i] != rig.leftOut[i - 1]) changes.push_back(i);
    }
    ASSERT_GT(changes.size(), 10u);
    for (size_t j = 1; j < changes.size(); ++j)
        EXPECT_EQ(changes[j] - changes[j - 1], 100u);
}

TEST(PatchBusInstrument, SoftClipperLimitsTheMixToFullScale) {
    Rig rig(createPatchBusInstrument);
    sinePatch(rig);
    rig.set(PATCH_OSC1_LEVEL, 20000);
    rig.noteOn(69);
    rig.render(20);
    const double p = test::peak(rig.leftOut);
    EXPECT_LE(p, 1.0 + 1e-6);
    EXPECT_GE(p, 0.999);
    // Driven twenty times over full scale, the sine spends most of its time at the limit.
    EXPECT_GT(test::rms(after(rig.leftOut, 128)), 0.9);
}

TEST(PatchBusInstrument, AMixThatFeedsBackSoundsAsOneThatDoesNot) {
    // When no selector reads the mix or the output, a voice mixes its samples after running its
    // sources; a silent extra term that reads the output makes it mix sample by sample instead.
    // Both must give the same bits, with envelopes moving and voices entering and leaving.
    std::vector<float> outputs[2];
    for (int feedback = 0; feedback < 2; ++feedback) {
        Rig rig(createPatchBusInstrument);
        test::loadBusyPatchBusPatch(*rig.instrument, 4);
        for (int j = 0; j < PatchBusVoice::ENVELOPES; ++j) {
            test::setEnvelope(rig.instrument->envelopeDefinition(j),
                              {{0, 0, SHAPE_LINEAR},
                               {5 + 7 * j, 1000 - 150 * j, SHAPE_LINEAR},
                               {40, 300, SHAPE_LINEAR},
                               {70, 0, 0}},
                              2);
        }
        if (feedback == 1) {
            rig.set(PATCH_EXTRA_3, BUS_OUTPUT);
            rig.set(PATCH_EXTRA_3 + 1, BUS_CLIPPED_MIX);
        }
        rig.noteOn(57);
        rig.noteOn(64, 70);
        rig.render(30);
        rig.noteOff(57);
        rig.noteOn(71, 110);
        rig.render(30);
        outputs[feedback] = rig.leftOut;
    }
    ASSERT_GT(test::rms(outputs[0]), 0.01);
    EXPECT_EQ(outputs[0], outputs[1]);
}

TEST(PatchBusInstrument, BusSelectorsOutsideTheBusReadTheNearestSignal) {
    Rig rig(createPatchBusInstrument);
    sinePatch(rig);
    rig.set(PATCH_OSC1_LEVEL_MOD, 1000);  // taken as bus 16, the sample-and-hold
    rig.set(PATCH_HOLD_SOURCE, -7);       // taken as bus 0
    rig.set(PATCH_CUTOFF_ENVELOPE, 12);
    rig.set(PATCH_AMPLITUDE_ENVELOPE, 99);  // taken as envelope 4, which has no points
    rig.noteOn(69);
    rig.render(4);
    EXPECT_LT(test::peak(rig.leftOut), 1e-6);
    EXPECT_EQ(rig.instrument->inUse(), 0);
}

}  // namespace
}  // namespace lantern
