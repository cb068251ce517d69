// The filters that run the channels of a stereo pair side by side in vector lanes must give the
// bits of the plain one-channel recurrence, written out here as the units have always computed
// it, for one channel and two, for a block and for counts beyond the lanes' chunk of frames.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/biquad_lanes.h"
#include "dsp/dc_blocker.h"
#include "dsp/level_follower.h"
#include "dsp/render_block.h"

namespace lantern {
namespace {

// One whole block, then two blocks plus 45 frames, so a run crosses block boundaries and ends with
// a remainder.
constexpr int COUNTS[] = {RENDER_BLOCK, 2 * RENDER_BLOCK + 45};

// Noise in -amplitude..amplitude, every seventh sample near-silent so that the flush to zero
// takes part.
std::vector<float> noise(int count, uint32_t seed, float amplitude) {
    std::vector<float> x(static_cast<size_t>(count));
    for (float& v : x) {
        // A linear congruential step that wraps modulo 2^32 through unsigned overflow.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 give a value in [0, 1), which is shifted and scaled to
        // [-amplitude, amplitude).
        v = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 2.0f * amplitude;
    }
    for (size_t i = 0; i < x.size(); i += 7)
        x[i] *= 1e-12f;
    return x;
}

// The reference section works in double, flushes the input first, and rounds both states to float
// after each sample. The lanes must reproduce exactly these roundings.
float plainSection(BiquadSection& s, float input) {
    const double x = flushTiny(static_cast<double>(input));
    const double y = s.b0 * x + s.z1;
    // z1 takes the old z2, so z1 has to be updated before z2 is overwritten.
    s.z1 = static_cast<float>(s.b1 * x - s.a1 * y + s.z2);
    s.z2 = static_cast<float>(s.b2 * x - s.a2 * y);
    return static_cast<float>(y);
}

// Stable sections of different shapes, with some state left from earlier blocks.
BiquadSection section(int k) {
    const BiquadSection table[] = {
        {0.2f, 0.4f, 0.2f, -0.9f, 0.3f, 0.01f, -0.02f},
        {1.1f, -1.8f, 0.75f, -1.85f, 0.9f, 0.0f, 0.0f},
        {0.5f, 0.0f, -0.5f, -1.2f, 0.6f, -0.3f, 0.1f},
        {0.98f, -1.96f, 0.98f, -1.95f, 0.955f, 0.2f, 0.05f},
        {3.0f, 0.5f, 0.25f, 0.4f, 0.1f, 0.0f, 0.7f},
        {0.01f, 0.02f, 0.01f, -1.97f, 0.971f, 0.001f, 0.0f},
        {-0.7f, 1.2f, -0.4f, 0.2f, -0.5f, 0.4f, -0.4f},
        {1.0f, -1.0f, 0.0f, -0.99f, 0.0f, 0.0f, 0.0f},
    };
    // The index wraps, so any k is valid. Channel 1 starts three entries later (3 * c + k), which
    // gives the two channels different sections.
    return table[k % 8];
}

void expectSameState(const BiquadSection& a, const BiquadSection& b, const char* what) {
    EXPECT_EQ(a.z1, b.z1) << what;
    EXPECT_EQ(a.z2, b.z2) << what;
}

TEST(BiquadLanes, SeriesAndAddedGiveThePlainRecurrenceBitForBit) {
    for (const bool added : {false, true}) {
        for (int channels = 1; channels <= 2; ++channels) {
            for (int stages = 1; stages <= MAX_BIQUAD_SECTIONS; ++stages) {
                for (int count : COUNTS) {
                    SCOPED_TRACE(testing::Message()
                                 << (added ? "added" : "series") << ", " << channels
                                 << " channel(s), " << stages << " stage(s), " << count);
                    // Both copies start identical: the code under test runs the lanes copy, and
                    // the loop below runs the plain copy, and their states are compared at the
                    // end.
                    BiquadSection lanes[2][MAX_BIQUAD_SECTIONS], plain[2][MAX_BIQUAD_SECTIONS];
                    BiquadChannels filters;
                    filters.channels = channels;
                    filters.stages = stages;
                    std::vector<float> in[2], out[2], expected[2];
                    for (int c = 0; c < channels; ++c) {
                        for (int k = 0; k < stages; ++k) {
                            lanes[c][k] = plain[c][k] = section(3 * c + k);
                            // The filters hold pointers, so a run updates these sections in place.
                            filters.section[c][k] = &lanes[c][k];
                        }
                        in[c] = noise(count, 11u + c, 0.8f);
                        // out and expected start as the same noise because the added form sums the
                        // stage outputs onto what the output already holds.
                        out[c] = expected[c] = noise(count, 23u + c, 0.3f);
                        for (int i = 0; i < count; ++i) {
                            float x = in[c][i];
                            float sum = expected[c][i];
                            for (int k = 0; k < stages; ++k) {
                                // Added feeds every stage the original input and sums their
                                // outputs. Series feeds each stage the output of the one before.
                                const float y = plainSection(plain[c][k], added ? in[c][i] : x);
                                sum += y;
                                x = y;
                            }
                            expected[c][i] = added ? sum : x;
                        }
                    }
                    // In series the output overwrites the input, as the equalizer runs it.
                    float* inputs[2] = {in[0].data(), in[1].data()};
                    float* outputs[2] = {out[0].data(), out[1].data()};
                    if (added) {
                        runBiquadsAdded(filters, inputs, outputs, count);
                    } else {
                        runBiquadsInSeries(filters, inputs, inputs, count);
                    }
                    for (int c = 0; c < channels; ++c) {
                        // Added results land in out, series results in in. Whole vectors are
                        // compared, so every float must match exactly.
                        EXPECT_EQ(added ? out[c] : in[c], expected[c]) << "channel " << c;
                        for (int k = 0; k < stages; ++k)
                            expectSameState(lanes[c][k], plain[c][k], "state");
                    }
                }
            }
        }
    }
}

TEST(BiquadLanes, AnOverflowingSectionReachesInfinityAsACastDoes) {
    // A float cast takes 1e39 to infinity; the equalizer relies on that to notice a runaway.
    for (int channels = 1; channels <= 2; ++channels) {
        // b0 of plus or minus 1e38 times an input of 10 gives plus or minus 1e39, past the float
        // maximum.
        BiquadSection sections[2] = {{1e38f, 0, 0, 0, 0, 0, 0}, {-1e38f, 0, 0, 0, 0, 0, 0}};
        BiquadChannels filters;
        filters.channels = channels;
        filters.stages = 1;
        filters.section[0][0] = &sections[0];
        filters.section[1][0] = &sections[1];
        // Only the first sample is nonzero, and the rest are zero-initialised.
        float left[4] = {10.0f}, right[4] = {10.0f};
        float* blocks[2] = {left, right};
        runBiquadsInSeries(filters, blocks, blocks, 4);
        EXPECT_EQ(left[0], INFINITY) << channels << " channel(s)";
        // With one channel the right block is never touched and keeps its 10.
        EXPECT_EQ(right[0], channels == 2 ? -INFINITY : 10.0f);
    }
}

// The reference scales the input by g before taking the difference, then computes y = in - inPrev
// + r * outPrev in double, flushes it and stores it as a float.
void plainDcBlocker(DcBlocker& s, std::vector<float>& x, double r, double g) {
    for (float& v : x) {
        s.inputPrev = s.input;
        s.input = static_cast<float>(v * g);
        s.outputPrev = s.output;
        const double y = (static_cast<double>(s.input) - s.inputPrev) + r * s.outputPrev;
        s.output = static_cast<float>(flushTiny(y));
        v = s.output;
    }
}

TEST(DcBlocker, EachChannelGivesThePlainRecurrenceBitForBit) {
    const float cutoff = 2.26757365e-05f, gain = 0.8f;
    // r is computed in double from the float constants. The gain passed to the reference is r *
    // gain, so in this recurrence the input is scaled by r as well.
    const double r = 1.0 - static_cast<double>(cutoff) * static_cast<double>(94.2477798f);
    for (int channels = 1; channels <= 2; ++channels) {
        for (int count : COUNTS) {
            // Nonzero starting state means history from earlier blocks feeds the first sample.
            DcBlocker lanes[2] = {{0.1f, 0.2f, -0.05f, 0.3f}, {-0.4f, 0.0f, 0.25f, -0.1f}};
            DcBlocker plain[2] = {lanes[0], lanes[1]};
            // Both channels get noise even when only one runs, and only the active channels are
            // checked.
            std::vector<float> x[2] = {noise(count, 5u, 1.0f), noise(count, 6u, 1.0f)};
            std::vector<float> expected[2] = {x[0], x[1]};
            for (int c = 0; c < channels; ++c)
                plainDcBlocker(plain[c], expected[c], r, r * gain);
            float* blocks[2] = {x[0].data(), x[1].data()};
            runDcBlockers(lanes, blocks, blocks, channels, count, cutoff, gain);
            for (int c = 0; c < channels; ++c) {
                SCOPED_TRACE(testing::Message()
                             << channels << " channel(s), " << count << ", channel " << c);
                EXPECT_EQ(x[c], expected[c]);
                EXPECT_EQ(lanes[c].inputPrev, plain[c].inputPrev);
                EXPECT_EQ(lanes[c].input, plain[c].input);
                EXPECT_EQ(lanes[c].outputPrev, plain[c].outputPrev);
                EXPECT_EQ(lanes[c].output, plain[c].output);
            }
        }
    }
}

// The level stays in double through the whole count and is stored as a float at its end.
float plainFollower(LevelFollower& s, const std::vector<float>& x) {
    const double c = s.rmsBlend;
    double level = s.level;
    for (float v : x) {
        // f is the scaled magnitude plus a small floor.
        const double f = s.inputGain * std::fabs(static_cast<double>(v)) + 9.99999972e-10;
        // g blends f towards f squared by rmsBlend: with c = 1 and f = 0.3, g = 0.3 + 0.3 * (-0.7)
        // = 0.09, and with c = 0, g = f.
        const double g = f + c * f * (f - 1.0);
        // The level moves towards g by the attack factor when g is above it and by the release
        // factor otherwise.
        level += (g > level ? s.attack : s.release) * (g - level);
    }
    s.level = static_cast<float>(level);
    const double stored = s.level;
    // The reading blends the stored level towards its square root by c, so c = 1 reads the root of
    // the mean square. It uses the float-rounded level, as the lanes do.
    return static_cast<float>(stored + (std::sqrt(stored) - stored) * c);
}

TEST(LevelFollower, EachChannelGivesThePlainRecurrenceBitForBit) {
    for (int channels = 1; channels <= 2; ++channels) {
        for (int count : COUNTS) {
            // A mean-square detector on the left, a peak detector with its own gain on the right.
            LevelFollower lanes[2] = {{0.99f, 0.001f, 0.02f, 1.0f, 0.7f},
                                      {0.5f, 0.01f, 0.3f, 0.0f, 1.3f}};
            LevelFollower plain[2] = {lanes[0], lanes[1]};
            const std::vector<float> x[2] = {noise(count, 7u, 0.5f), noise(count, 8u, 0.9f)};
            const float* sources[2] = {x[0].data(), x[1].data()};
            // One reading per channel, written by the run.
            float readings[2] = {};
            runLevelFollowers(lanes, sources, channels, count, readings);
            for (int c = 0; c < channels; ++c) {
                SCOPED_TRACE(testing::Message()
                             << channels << " channel(s), " << count << ", channel " << c);
                // plainFollower also advances plain[c], so the stored levels can be compared right
                // after.
                EXPECT_EQ(readings[c], plainFollower(plain[c], x[c]));
                EXPECT_EQ(lanes[c].level, plain[c].level);
            }
        }
    }
}

}  // namespace
}  // namespace lantern
