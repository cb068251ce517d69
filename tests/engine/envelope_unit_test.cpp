/*
 * Checks the envelope unit's stored record and the Envelope that plays it. The record holds a mode
 * word, a sustain word and points, and goes through UnitReader and UnitWriter. Helpers build a
 * definition straight from stored points, bind and start an Envelope at 44100, then step it a
 * given number of times. Each test then compares the output against worked step counts, at 44.1
 * steps per millisecond. An Envelope must be bound and started before it is stepped, released or
 * reheld.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/byte_stream.h"
#include "engine/engine_context.h"
#include "engine/envelope_unit.h"
#include "engine/song_format_error.h"
#include "engine/unit_reader.h"
#include "engine/unit_type_table.h"
#include "engine/unit_writer.h"

namespace lantern {
namespace {

// The record's sustain word for "no sustain point"; the sustain-word test shows what other words
// decode to.
constexpr uint32_t NO_SUSTAIN = EnvelopeRecord::NO_SUSTAIN;
// Derived from the time scale the 10 ms test checks: 44100 / 1000 = 44.1 steps per ms, so 10 ms is
// 441 steps.
constexpr int STEPS_PER_10_MS = 441;  // 10 ms at 44.1 steps per millisecond

// A one-row table holding only the envelope type, which is all a UnitReader needs here; static, so
// it outlives every reader built on it.
const UnitTypeTable& envelopeTypes() {
    static const UnitTypeRow rows[] = {{TYPE_ENVELOPE, CATEGORY_POSITIONAL, createEnvelopeUnit}};
    static const UnitTypeTable table(rows);
    return table;
}

// Makes a parentless envelope unit through its factory; the cast relies on that factory returning
// an EnvelopeUnit.
std::unique_ptr<EnvelopeUnit> newDefinition(EngineContext& context) {
    return std::unique_ptr<EnvelopeUnit>(
        static_cast<EnvelopeUnit*>(createEnvelopeUnit(context, nullptr)));
}

// Points in milliseconds and thousandths, as the instruments' songs store them.
std::unique_ptr<EnvelopeUnit> newDefinition(EngineContext& context,
                                            std::vector<StoredEnvelopePoint> points,
                                            uint32_t sustainWord = NO_SUSTAIN, uint32_t mode = 0) {
    auto definition = newDefinition(context);
    EnvelopeRecord record;
    record.modeWord = mode;
    record.sustainWord = sustainWord;
    record.points = std::move(points);
    // sustainIndex and loopStart are read back from the unit after this, so they follow the
    // sustain word given here.
    definition->setRecord(std::move(record));
    return definition;
}

// Starts at key 60 with gain 1.0 and rate 44100; returned by value, so each call gives envelope
// state of its own over the shared definition.
Envelope started(EnvelopeUnit& definition, int velocity = 100) {
    Envelope envelope;
    envelope.bind(definition);
    envelope.startEnvelope(60, velocity, 1.0f, 44100);
    return envelope;
}

// With n of 0 this returns output() without stepping, otherwise the value of the last step.
float steps(Envelope& envelope, int n) {
    float value = envelope.output();
    for (int i = 0; i < n; ++i)
        value = envelope.stepEnvelope();
    return value;
}

// Encodes each value as one 32-bit word in the writer's encoding, which the reader decodes the
// same way.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    UnitWriter writer;
    for (uint32_t v : values)
        writer.writeU32(v);
    return writer.bytes();
}

// Reads extra data the way the loader does at the end of an envelope record.
void readExtra(EnvelopeUnit& definition, const std::vector<uint8_t>& extra) {
    std::vector<uint8_t> bytes = words({0});  // the word a reading stream starts with
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    // The stream length is narrowed to int32_t, which the small test buffers fit.
    MemoryStream stream(STREAM_READ_MODE, bytes.data(), static_cast<int32_t>(bytes.size()));
    UnitReader reader(stream, envelopeTypes());
    definition.readExtra(reader);
}

TEST(EnvelopeRecord, DifferenceCodedThousandthTimesAndWritesTheSameBytesBack) {
    EngineContext context;
    auto definition = newDefinition(context);
    const auto bytes = words({static_cast<uint32_t>(-3), 0x10, 0xFFFF0001,  // count -3, bit 4
                              0, 0, 1, 5000, 1000, 0x01000000, 5000, 0, 0});
    readExtra(*definition, bytes);

    ASSERT_EQ(definition->pointCount(), 3);
    EXPECT_FLOAT_EQ(definition->points()[0].time, 0.0f);
    EXPECT_FLOAT_EQ(definition->points()[1].time, 5.0f);
    EXPECT_FLOAT_EQ(definition->points()[2].time, 10.0f);
    EXPECT_FLOAT_EQ(definition->points()[1].value, 1000.0f);
    EXPECT_EQ(definition->points()[0].shape, SHAPE_LINEAR);
    // The 0x01000000 in point 1's shape word is selector 1, which the parameter test shows to name
    // parameter 0.
    EXPECT_EQ(definition->points()[1].valueOffsetParam, 0);
    // The low half of 0xFFFF0001 names point 1.
    EXPECT_EQ(definition->sustainIndex(), 1);

    UnitWriter writer;
    definition->writeExtra(writer);
    // Writing back restores the negative count and the difference-coded times exactly.
    EXPECT_EQ(writer.bytes(), bytes);
}

TEST(EnvelopeRecord, SustainWordGivesSustainPointAndLoopStart) {
    struct Case {
        uint32_t sustainWord;
        int sustainIndex;
        int loopStart;
    };
    // The low half is the sustain point and the high half the loop start; 0xFFFF in the high half
    // gives -1, while no sustain point reports a loop start of 0.
    const Case cases[] = {
        {0xFFFF0003, 3, -1},
        {0x0000FFFF, -1, 0},
        {0x00010002, 2, 1},
        {0x00000009, -1, 0},  // names no point of the five: no sustain point
    };
    EngineContext context;
    for (const Case& c : cases) {
        auto definition =
            newDefinition(context, std::vector<StoredEnvelopePoint>(5), c.sustainWord);
        EXPECT_EQ(definition->sustainIndex(), c.sustainIndex) << std::hex << c.sustainWord;
        EXPECT_EQ(definition->loopStart(), c.loopStart) << std::hex << c.sustainWord;
    }
}

TEST(EnvelopeRecord, PointCountsThatDoNotFitTheBytesAreRejected) {
    // 3 and 0xFFFFFFFD (-3) each need three points; 0x80000000 and 0x7FFFFFFF are sizes whose byte
    // count would overflow.
    for (uint32_t count : {3u, 0xFFFFFFFDu, 0x80000000u, 0x7FFFFFFFu}) {
        EngineContext context;
        auto definition = newDefinition(context);
        // Room for two points only.
        const auto bytes = words({count, 0, NO_SUSTAIN, 0, 0, 1, 10, 1000, 0});
        EXPECT_THROW(readExtra(*definition, bytes), SongFormatError) << count;
    }
}

TEST(Envelope, TenMillisecondLinearAttackTakes441StepsAndHoldsUntilRelease) {
    EngineContext context;
    auto definition =
        newDefinition(context, {{0, 0, SHAPE_LINEAR}, {10, 1000, SHAPE_LINEAR}, {20, 0, 0}},
                      /*sustain*/ 1);
    Envelope envelope = started(*definition);
    // 44100 / 1000 computed in float, hence the trailing digits.
    EXPECT_FLOAT_EQ(envelope.timeScale(), 44.100002f);
    EXPECT_EQ(envelope.output(), 0.0f);

    // After 440 of the 441 steps the linear rise from 0 to 1.0 has not arrived; step 441 lands
    // exactly on 1.0.
    EXPECT_LT(steps(envelope, STEPS_PER_10_MS - 1), 0.999f);
    EXPECT_FLOAT_EQ(steps(envelope, 1), 1.0f);
    // Point 1 is the sustain point, so the value holds there for a full second and more.
    EXPECT_FLOAT_EQ(steps(envelope, 44100), 1.0f);
    EXPECT_FALSE(envelope.finished());

    envelope.releaseEnvelope(64);
    // Release runs the 10 ms fall from 1.0 to 0: 220 of 441 steps is about halfway; 441 more
    // passes the end and the envelope finishes.
    EXPECT_NEAR(steps(envelope, STEPS_PER_10_MS / 2), 0.5f, 0.01f);
    EXPECT_FALSE(envelope.finished());
    EXPECT_NEAR(steps(envelope, STEPS_PER_10_MS), 0.0f, 1e-6f);
    EXPECT_TRUE(envelope.finished());
}

TEST(Envelope, ShapesFollowTheirCurves) {
    struct Case {
        int shape;
        float atHalf;  // value after 220 of 441 steps from 0.2 towards 0.8
        float atEnd;
    };
    // 220 of 441 steps is just under half the 10 ms segment.
    const double half = 220.0 / 441.0;
    const Case cases[] = {
        {SHAPE_HOLD, 0.2f, 0.2f},
        {SHAPE_LINEAR, static_cast<float>(0.2 + 0.6 * half), 0.8f},
        {SHAPE_EXPONENTIAL_APPROACH, static_cast<float>(0.8 - 0.6 * std::pow(1e-6, half)), 0.8f},
        {SHAPE_EXPONENTIAL_RISE, static_cast<float>(0.2 + 0.6e-6 * std::pow(1e6, half)), 0.8f},
        {SHAPE_CONSTANT_RATIO, static_cast<float>(0.2 * std::pow(0.8 / 0.201, half)),
         static_cast<float>(0.2 * 0.8 / 0.201)},
    };
    EngineContext context;
    for (const Case& c : cases) {
        // Points hold 200 and 800 thousandths, so each segment starts at 0.2 and heads for 0.8.
        auto definition = newDefinition(context, {{0, 200, c.shape}, {10, 800, 0}, {20, 800, 0}});
        Envelope envelope = started(*definition);
        EXPECT_NEAR(steps(envelope, 220), c.atHalf, 1e-5f) << "shape " << c.shape;
        EXPECT_NEAR(steps(envelope, STEPS_PER_10_MS - 220), c.atEnd, 1e-5f) << "shape " << c.shape;
    }
}

TEST(Envelope, ShapesAboveFourContinueThePreviousCurve) {
    EngineContext context;
    auto definition =
        newDefinition(context, {{0, 200, SHAPE_LINEAR}, {10, 800, 9}, {20, 0, 0}, {30, 0, 0}});
    Envelope envelope = started(*definition);
    steps(envelope, STEPS_PER_10_MS);
    // Shape 9 keeps the linear slope of 0.6 per 441 steps past 0.8 instead of heading for point
    // 2's value of 0.
    EXPECT_NEAR(steps(envelope, 220), 0.8f + 0.6f * 220 / 441, 1e-5f);
}

TEST(Envelope, SegmentsStartedWhileSteppingEndOnTheirEndValue) {
    EngineContext context;
    // The 1 ms exponential rise starts in the middle of stepping, after a 1 ms hold.
    auto definition = newDefinition(
        context,
        {{0, 0, SHAPE_HOLD}, {1, 0, SHAPE_EXPONENTIAL_RISE}, {2, 1000, SHAPE_HOLD}, {3, 1000, 0}});
    Envelope envelope = started(*definition);
    float highest = 0.0f;
    for (int i = 1; i <= 200; ++i) {
        const float value = envelope.stepEnvelope();
        highest = std::max(highest, value);
        // 2 ms is 88.2 steps; step 88 is the last whole step before the rise's end and must
        // already read the end value, with no overshoot above 1.0 at any step.
        if (i == 88) {
            EXPECT_FLOAT_EQ(value, 1.0f);
        }
    }
    EXPECT_LE(highest, 1.0f);
}

TEST(Envelope, ZeroLengthSegmentsAreSkipped) {
    EngineContext context;
    auto definition = newDefinition(
        context,
        {{0, 0, SHAPE_LINEAR}, {10, 1000, SHAPE_LINEAR}, {10, -1000, SHAPE_LINEAR}, {20, 0, 0}});
    Envelope envelope = started(*definition);
    EXPECT_FLOAT_EQ(steps(envelope, STEPS_PER_10_MS), 1.0f);
    // The next step starts the segment from -1.0: the one of zero length left no trace.
    EXPECT_NEAR(steps(envelope, 1), -1.0f + 1.0f / STEPS_PER_10_MS, 1e-6f);
}

TEST(Envelope, LoopsFromTheSustainPointWhileHeld) {
    EngineContext context;
    // 1 ms segments of 44 steps: rise to 1.0, then fall to 0 again and again while held.
    auto definition = newDefinition(
        context, {{0, 0, SHAPE_LINEAR}, {1, 1000, SHAPE_LINEAR}, {2, 0, SHAPE_LINEAR}, {3, 0, 0}},
        /*sustain 2, loop start 1*/ 0x00010002, ENVELOPE_LOOP);
    Envelope envelope = started(*definition);
    steps(envelope, 44);
    for (int cycle = 0; cycle < 20; ++cycle) {
        // 22 of the 44 steps of the fall from 1.0 to 0 gives 0.5.
        EXPECT_NEAR(steps(envelope, 22), 0.5f, 0.001f) << cycle;
        EXPECT_NEAR(steps(envelope, 22), 0.0f, 1e-6f) << cycle;
    }
    envelope.releaseEnvelope(0);
    // After release, 88 steps, two segments of 44, run past the last point.
    steps(envelope, 2 * 44);
    EXPECT_TRUE(envelope.finished());
}

TEST(Envelope, LoopOfZeroLengthHoldsAtTheSustainPoint) {
    EngineContext context;
    auto definition =
        newDefinition(context, {{0, 0, 0}, {0, 500, 0}, {0, 1000, SHAPE_LINEAR}, {10, 0, 0}},
                      0x00000002, ENVELOPE_LOOP);
    Envelope envelope = started(*definition);  // returns instead of looping forever
    EXPECT_FLOAT_EQ(steps(envelope, 1000), 1.0f);
    envelope.releaseEnvelope(0);
    EXPECT_NEAR(steps(envelope, STEPS_PER_10_MS), 0.0f, 1e-6f);
}

TEST(Envelope, IgnoreReleaseModeKeepsHolding) {
    for (uint32_t mode : {0u, static_cast<uint32_t>(ENVELOPE_IGNORE_RELEASE)}) {
        EngineContext context;
        auto definition = newDefinition(
            context, {{0, 1000, SHAPE_HOLD}, {1, 1000, SHAPE_LINEAR}, {2, 0, 0}}, 1, mode);
        Envelope envelope = started(*definition);
        steps(envelope, 100);
        envelope.releaseEnvelope(0);
        const float after = steps(envelope, 1000);
        EXPECT_EQ(after, mode == 0 ? 0.0f : 1.0f) << mode;
        EXPECT_EQ(envelope.finished(), mode == 0) << mode;
    }
}

TEST(Envelope, ReleaseBeforeTheSustainPointGlidesThereFirst) {
    EngineContext context;
    auto definition = newDefinition(
        context,
        {{0, 0, SHAPE_LINEAR}, {100, 1000, SHAPE_LINEAR}, {110, 500, SHAPE_LINEAR}, {120, 0, 0}}, 2,
        ENVELOPE_RELEASE_TO_SUSTAIN);
    Envelope envelope = started(*definition);
    // 441 steps is 10 ms of the 100 ms rise, about 0.1.
    const float before = steps(envelope, 441);  // a tenth of the way up
    envelope.releaseEnvelope(0);
    // The release glides from the current value to the sustain point's 0.5 over 128 steps: 64
    // steps give the midpoint.
    EXPECT_NEAR(steps(envelope, 64), (before + 0.5f) / 2, 1e-5f);
    EXPECT_NEAR(steps(envelope, 64), 0.5f, 1e-5f);
    // Then the 10 ms fall from point 2 to point 3 reaches 0, but the envelope is not finished
    // until the step after.
    EXPECT_NEAR(steps(envelope, STEPS_PER_10_MS), 0.0f, 1e-5f);
    EXPECT_FALSE(envelope.finished());
    steps(envelope, 1);
    EXPECT_TRUE(envelope.finished());
}

TEST(Envelope, ReholdGlidesBackToTheSustainPointAndHolds) {
    EngineContext context;
    auto definition = newDefinition(
        context, {{0, 1000, SHAPE_HOLD}, {1, 1000, SHAPE_LINEAR}, {11, 0, 0}}, /*sustain*/ 1);
    Envelope envelope = started(*definition);
    steps(envelope, 100);
    envelope.releaseEnvelope(0);
    // 220 steps into the 10 ms fall from 1.0 is about 0.5.
    EXPECT_NEAR(steps(envelope, 220), 0.5f, 0.01f);
    envelope.reholdEnvelope();
    // Rehold glides back to the sustain point's 1.0 within 128 steps and holds it there with no
    // end.
    EXPECT_NEAR(steps(envelope, 128), 1.0f, 1e-5f);
    EXPECT_NEAR(steps(envelope, 10000), 1.0f, 1e-5f);
    EXPECT_FALSE(envelope.finished());
}

TEST(Envelope, AdvanceReturnsTheBlocksPeak) {
    EngineContext context;
    auto definition =
        newDefinition(context, {{0, 0, SHAPE_LINEAR}, {1, 1000, SHAPE_LINEAR}, {50, 0, 0}});
    Envelope advanced = started(*definition);
    Envelope stepped = started(*definition);
    // Within the 128-step block the 1 ms attack peaks at 1.0, and that peak is what
    // advanceEnvelope returns.
    EXPECT_FLOAT_EQ(advanced.advanceEnvelope(128), 1.0f);
    // The test expects a slope of 1/128 per step, from a start of 0.
    EXPECT_FLOAT_EQ(advanced.outputSlope(), 1.0f / 128);
    // Stepping ends the block already falling from the peak.
    EXPECT_LT(steps(stepped, 128), 0.97f);
    // Later blocks end where stepping ends.
    EXPECT_NEAR(advanced.advanceEnvelope(128), steps(stepped, 128), 1e-5f);
}

TEST(Envelope, WithoutPointsOutputsZeroAndIsFinished) {
    EngineContext context;
    auto definition = newDefinition(context, {});
    Envelope envelope = started(*definition);
    EXPECT_TRUE(envelope.finished());
    // Neither stepping nor advancing nor release produces anything but 0.
    EXPECT_EQ(steps(envelope, 10), 0.0f);
    EXPECT_EQ(envelope.advanceEnvelope(128), 0.0f);
    envelope.releaseEnvelope(0);
    EXPECT_EQ(steps(envelope, 10), 0.0f);
}

TEST(Envelope, ParametersOffsetPointValuesAndSegmentTimes) {
    EngineContext context;
    // Point 1: value offset by parameter 0 (selector 1), and the segment before it is lengthened
    // by parameter 4 x 10 ms (selector 1). Point 2 uses value selector 15, taken as 8.
    const int32_t offsets = 0x11000000;
    auto definition = newDefinition(context,
                                    {{0, 0, SHAPE_LINEAR | offsets},
                                     {10, 500, SHAPE_LINEAR | 0x01000000},
                                     {20, 900, SHAPE_HOLD | 0x0F000000},
                                     {30, 0, 0}},
                                    NO_SUSTAIN);
    // Parameter 0 adds 300 to point 1's 500, giving 0.8. Parameter 4 at 1 adds 10 ms, so the first
    // segment takes 20 ms, 882 steps. Parameter 7, read by selector 8 (selector n names parameter
    // n - 1), adds 700 to point 2.
    definition->params.loadValue(0, 300);
    definition->params.loadValue(4, 1);
    definition->params.loadValue(7, 700);
    Envelope envelope = started(*definition);
    EXPECT_LT(steps(envelope, 2 * STEPS_PER_10_MS - 1), 0.8f);
    // Step 882 of the lengthened segment lands on 0.8.
    EXPECT_FLOAT_EQ(steps(envelope, 1), 0.8f);
    // 900 + 700 is limited to full scale.
    EXPECT_NEAR(steps(envelope, STEPS_PER_10_MS), 1.0f, 1e-6f);
}

TEST(Envelope, RoutesRunForEachInstanceWithItsOwnNote) {
    EngineContext context;
    auto definition =
        newDefinition(context, {{0, 0, SHAPE_LINEAR | 0x01000000}, {1, 0, 0x01000000}}, 1);
    ModRoute velocityToOffset;
    velocityToOffset.source = CONTROL_VOICE_VELOCITY;
    velocityToOffset.amount = CONTROL_ONE;
    velocityToOffset.target = 0;
    // Signal gain 10000 passes velocity at full scale onto parameter 0, over a range of 0 to 1000.
    velocityToOffset.signalGain = 10000;
    velocityToOffset.rangeMin = 0;
    velocityToOffset.rangeMax = 1000;
    definition->controls.routes.push_back(velocityToOffset);

    // The loud envelope starts first but is stepped after the quiet one, so a shared result from
    // the last start would show up here.
    Envelope loud = started(*definition, 127);
    Envelope quiet = started(*definition, 0);
    const float quietHold = steps(quiet, 100);
    const float loudHold = steps(loud, 100);
    EXPECT_GT(loudHold, 0.5f);
    EXPECT_LT(quietHold, 0.01f);
}

}  // namespace
}  // namespace lantern
