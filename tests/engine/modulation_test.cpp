/*
 * Checks a unit's modulation controls. Messages passed to handleEvent set control values: keys,
 * velocities, gate, controllers, bend, pressure and globals. updateModulation then evaluates the
 * unit's route list into its integer parameters. The fixture makes one plain unit of eight
 * parameters and evaluates with the unit's own route state. Results are checked against worked
 * numbers for smoothing, route chains, random and oscillator sources, and the shaping stages that
 * follow them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/random.h"
#include "engine/engine_context.h"
#include "engine/unit.h"
#include "test_units.h"

namespace lantern {
namespace {

// Status goes in the low byte and the data bytes above it: message(0x93, 60, 100) is 0x00643C93.
uint32_t message(int status, int d1, int d2, int d3 = 0) {
    return static_cast<uint32_t>(status | d1 << 8 | d2 << 16 | d3 << 24);
}

// A full-amount route with signal gain 10000, which the tests treat as 1.0, mapping the result
// onto rangeMin..rangeMax; 0.5 maps to 500 with the default range.
ModRoute route(int32_t source, int32_t target, int32_t rangeMin = 0, int32_t rangeMax = 1000) {
    ModRoute r;
    r.source = source;
    r.amount = CONTROL_ONE;
    r.target = target;
    r.signalGain = 10000;
    r.rangeMin = rangeMin;
    r.rangeMax = rangeMax;
    return r;
}

class Modulation : public ::testing::Test {
  protected:
    EngineContext context;
    std::unique_ptr<Unit> unit = test::makePlain(context);
    float control(int index) { return unit->controls.getControl(index); }
    // true evaluates with the unit's own routeState. At smoothing 0 each evaluation moves halfway
    // to the target; at 1 it jumps there.
    void evaluate(float smoothing = 0.0f) { unit->updateModulation(true, nullptr, smoothing); }
};

TEST_F(Modulation, NotesTrackKeysVelocitiesGateAndAlternator) {
    unit->handleEvent(message(0x93, 60, 100), 0);
    EXPECT_FLOAT_EQ(control(CONTROL_NOTE_ON_KEY), 60 / 127.0f);
    EXPECT_FLOAT_EQ(control(CONTROL_NOTE_ON_VELOCITY), 100 / 127.0f);
    EXPECT_EQ(control(CONTROL_GATE), 1.0f);
    EXPECT_EQ(control(CONTROL_ALTERNATOR), 0.0f);
    uint32_t seed = 0;
    // The note-on random value equals the first draw from seed 0.
    EXPECT_FLOAT_EQ(control(CONTROL_NOTE_ON_RANDOM), drawUnit(seed));

    unit->handleEvent(message(0x90, 62, 90), 0);
    // The alternator flips on each note-on: 0 for the first, 1 for the second.
    EXPECT_EQ(control(CONTROL_ALTERNATOR), 1.0f);
    unit->handleEvent(message(0x90, 60, 0), 0);  // note-on with velocity 0 is a note-off
    EXPECT_FLOAT_EQ(control(CONTROL_NOTE_OFF_KEY), 60 / 127.0f);
    EXPECT_EQ(control(CONTROL_GATE), 1.0f);  // one note still held
    unit->handleEvent(message(0x80, 62, 64), 0);
    EXPECT_EQ(control(CONTROL_GATE), 0.0f);
    EXPECT_FLOAT_EQ(control(CONTROL_NOTE_OFF_VELOCITY), 64 / 127.0f);
}

TEST_F(Modulation, NoteOffWithoutHeldNoteGoesNegativeAndLeavesTheGate) {
    // A note-off with nothing held drops the count to -1 and leaves the gate as it was.
    unit->handleEvent(message(0x80, 60, 0), 0);
    EXPECT_EQ(unit->controls.heldNotes, -1);
    EXPECT_EQ(control(CONTROL_GATE), 0.0f);
    unit->handleEvent(message(0x90, 60, 100), 0);
    // The note-on brings the count back only to 0, yet the gate opens; the following note-off
    // returns it to -1 without closing the gate.
    EXPECT_EQ(unit->controls.heldNotes, 0);
    EXPECT_EQ(control(CONTROL_GATE), 1.0f);
    unit->handleEvent(message(0x80, 60, 0), 0);
    EXPECT_EQ(unit->controls.heldNotes, -1);
    EXPECT_EQ(control(CONTROL_GATE), 1.0f);
}

TEST_F(Modulation, ControllersPitchBendPressureAndGlobals) {
    unit->handleEvent(message(0xB0, 74, 127), 0);
    // Controller 74 is mirrored into control 9 as well as its own slot; 45 goes to control 17.
    EXPECT_EQ(control(9), 1.0f);
    EXPECT_EQ(control(CONTROL_CONTROLLER_BASE + 74), 1.0f);
    unit->handleEvent(message(0xB0, 45, 127), 0);
    EXPECT_EQ(control(17), 1.0f);
    unit->handleEvent(message(0xB0, 20, 127), 0);  // unmapped: only its own slot
    EXPECT_EQ(control(CONTROL_CONTROLLER_BASE + 20), 1.0f);
    unit->handleEvent(message(0xB0, 200, 127), 0);  // not a controller: ignored, nothing written
    EXPECT_EQ(control(CONTROL_CONTROLLER_BASE + 127), 0.0f);

    unit->handleEvent(message(0xE0, 0, 64), 0);
    // Bend is 14 bits, lsb in data 1 and msb in data 2, mapped as v / 16383 * 2 - 1. The centre,
    // 8192, gives 16384 / 16383 - 1, about 0.000061; 0 gives -1 and 16383 gives 1.
    EXPECT_NEAR(control(CONTROL_PITCH_BEND), 0.000061, 1e-6);
    unit->handleEvent(message(0xE0, 0, 0), 0);
    EXPECT_FLOAT_EQ(control(CONTROL_PITCH_BEND), -1.0f);
    unit->handleEvent(message(0xE0, 127, 127), 0);
    EXPECT_NEAR(control(CONTROL_PITCH_BEND), 1.0f, 1e-6);

    unit->handleEvent(message(0xA0, 60, 127), 0);
    EXPECT_EQ(control(CONTROL_KEY_PRESSURE), 1.0f);
    unit->handleEvent(message(0xD0, 127, 0), 0);
    EXPECT_EQ(control(CONTROL_CHANNEL_PRESSURE), 1.0f);

    // Message 0xF3 writes global 5 from a 14-bit value, 0x3FFF, which comes out as 1.0.
    unit->handleEvent(message(0xF3, 5, 0x7F, 0x7F), 0);
    EXPECT_NEAR(context.globalValues[5], 1.0f, 1e-6);
}

TEST_F(Modulation, ModWheelToggleAndSustainPressCounter) {
    unit->handleEvent(message(0xB0, 1, 100), 0);
    EXPECT_EQ(control(CONTROL_MOD_WHEEL_TOGGLE), 1.0f);
    // The toggle flips only on a rise from 0, so a second raised value changes nothing, while 0
    // then 64 flips it back.
    unit->handleEvent(message(0xB0, 1, 120), 0);  // still up: no new toggle
    EXPECT_EQ(control(CONTROL_MOD_WHEEL_TOGGLE), 1.0f);
    unit->handleEvent(message(0xB0, 1, 0), 0);
    unit->handleEvent(message(0xB0, 1, 64), 0);
    EXPECT_EQ(control(CONTROL_MOD_WHEEL_TOGGLE), 0.0f);

    for (int press = 1; press <= 5; ++press) {
        unit->handleEvent(message(0xB0, 64, 127), 0);
        unit->handleEvent(message(0xB0, 64, 0), 0);
        // Presses of controller 64 are counted mod 4 into two bits: after press 5 they read 1 and
        // 0.
        EXPECT_EQ(control(CONTROL_SUSTAIN_PRESS_BIT0), (press % 4) & 1);
        EXPECT_EQ(control(CONTROL_SUSTAIN_PRESS_BIT1), ((press % 4) >> 1) & 1);
    }
    unit->handleEvent(message(0xB0, 64, 127), 0);
    // Controller 123 clears the sustain control.
    unit->handleEvent(message(0xB0, 123, 0), 0);
    EXPECT_EQ(control(CONTROL_SUSTAIN), 0.0f);
}

TEST_F(Modulation, ModWheelRouteMovesHalfwayEachEvaluation) {
    unit->controls.routes.push_back(route(CONTROL_MOD_WHEEL, 2));
    unit->handleEvent(message(0xB0, 1, 64), 0);
    const double target = 64 / 127.0;
    double w = 0.0;
    for (int i = 0; i < 4; ++i) {
        evaluate();
        // Mirrors halfway smoothing: w closes half the gap to 64/127 each time. The parameter
        // rounds 0.5 + w * 1000 down.
        w += (target - w) * 0.5;
        EXPECT_EQ(unit->params.getInt(2), static_cast<int>(0.5 + w * 1000)) << i;
    }
    evaluate(1.0f);  // smoothing 1 jumps to the target
    EXPECT_EQ(unit->params.getInt(2), static_cast<int>(0.5 + target * 1000));
}

TEST_F(Modulation, RoutesOnOneTargetChainAndTheFirstApplies) {
    unit->handleEvent(message(0xB0, 1, 127), 0);   // 1.0
    unit->handleEvent(message(0xB0, 74, 127), 0);  // 1.0
    ModRoute first = route(CONTROL_MOD_WHEEL, 1, 0, 4000);
    // 1.0 times gain 0.25 gives 0.25 for the chain's first stage.
    first.signalGain = 2500;
    ModRoute second = route(9, 1, 0, 1000);  // its own range is ignored
    // keepGain 10000 keeps the 0.25 before it and adds 0.5 times control 9, giving 0.75. The first
    // route's range, 0 to 4000, maps that to 3000.
    second.keepGain = 10000;
    second.signalGain = 5000;
    unit->controls.routes = {first, second};
    evaluate(1.0f);
    EXPECT_EQ(unit->params.getInt(1), 3000);  // (0.25 + 0.5) mapped on 0..4000
    // The chain's result is stored in the first route's slot; the second slot stays 0.
    EXPECT_EQ(unit->routeState[0], 0.75f);
    EXPECT_EQ(unit->routeState[1], 0.0f);
}

TEST_F(Modulation, DisabledRouteKeepsItsStateSlotAndNegativeRangeTruncates) {
    // Target -1 disables the route but it still owns state slot 0.
    ModRoute disabled = route(CONTROL_ONE, -1);
    ModRoute zero = route(CONTROL_ZERO, 4, -1000, 1000);
    unit->controls.routes = {disabled, zero};
    unit->routeState[1] = 0.7f;
    evaluate(1.0f);
    EXPECT_EQ(unit->routeState[1], 0.0f);  // slot 1 belongs to the second route
    EXPECT_EQ(unit->routeState[0], 0.0f);
    // Zero maps to -1000, and 0.5 + -1000 = -999.5 truncates toward zero to -999.
    EXPECT_EQ(unit->params.getInt(4), -999);
}

TEST_F(Modulation, ShapeBendsAPlainRoute) {
    unit->handleEvent(message(0xB0, 1, 127), 0);
    ModRoute r = route(CONTROL_MOD_WHEEL, 0, 0, 100000);
    // The route sees the second wheel value, 64, not 127; shape 10000 raises 64/127 to the fifth
    // power before the range is applied.
    r.shape = 10000;  // y^5
    unit->handleEvent(message(0xB0, 1, 64), 0);
    unit->controls.routes = {r};
    evaluate(1.0f);
    EXPECT_EQ(unit->params.getInt(0), static_cast<int>(0.5 + std::pow(64 / 127.0, 5) * 100000));
}

TEST_F(Modulation, SteppedRandomChangesOnEvaluations1And502And1003) {
    ModRoute r = route(ROUTE_STEPPED_RANDOM, 0, 0, 1000000);
    unit->controls.routes = {r};
    std::vector<int> changes;
    int last = unit->params.getInt(0);
    for (int evaluation = 1; evaluation <= 1100; ++evaluation) {
        evaluate(1.0f);
        if (unit->params.getInt(0) != last) changes.push_back(evaluation);
        last = unit->params.getInt(0);
    }
    // With shape 0 a new random value is drawn on the first evaluation and every 501st after it.
    EXPECT_EQ(changes, (std::vector<int>{1, 502, 1003}));
}

TEST_F(Modulation, GlidingRandomCoversNinetyPercentInItsPeriod) {
    ModRoute r = route(ROUTE_GLIDING_RANDOM, 0, 0, 1000000);
    r.shape = -4900;  // period trunc(max(1, 0.01 * 1000)) = 10
    unit->controls.routes = {r};
    evaluate(1.0f);  // the first target arrives; glide from 0
    // goal is the random target drawn on that first evaluation; current starts gliding from 0
    // toward it.
    const float goal = unit->controls.routes[0].goal;
    for (int i = 1; i < 10; ++i)
        evaluate(1.0f);
    // After the first evaluation and nine more, ten in all, the glide has covered 90% of the way
    // to goal.
    EXPECT_NEAR(unit->controls.routes[0].current, goal * 0.9, 1e-4);
}

TEST_F(Modulation, OscillatorRunsAtTenTimesShapeHertz) {
    ModRoute r = route(ROUTE_OSCILLATOR, 0, 0, 1000000);
    r.shape = 10000;  // 10 Hz at one evaluation per block
    r.bias = 5000;    // output 0.5 + 0.5 * signal
    r.signalGain = 5000;
    unit->controls.routes = {r};
    // 44100 / 128 / 10 = 34.45 blocks per 10 Hz cycle, truncated to 34; a quarter is 8
    // evaluations.
    const int blocksPerCycle = static_cast<int>(44100.0 / 128.0 / 10.0);
    evaluate(1.0f);
    // 0.5 + 0.5 * 0 on the 0..1000000 range.
    EXPECT_EQ(unit->params.getInt(0), 500000);  // phase 0 gives 0
    for (int i = 0; i < blocksPerCycle / 4; ++i)
        evaluate(1.0f);
    EXPECT_LT(unit->params.getInt(0), 100000);  // about a quarter cycle later: -sin near -1
}

TEST_F(Modulation, QuantisePowerAndSmootherShapeTheChain) {
    unit->handleEvent(message(0xB0, 1, 88), 0);  // 0.693
    ModRoute base = route(CONTROL_MOD_WHEEL, 0, 0, 1000000);
    ModRoute quantise = route(ROUTE_QUANTISE, 0);
    // N = 4: 0.693 * 4 = 2.77, truncated to 2, gives 2 / 4 = 0.5.
    quantise.shape = 350;  // N = trunc(0.035 * 100 + 1) = 4 steps
    unit->controls.routes = {base, quantise};
    evaluate(1.0f);
    EXPECT_EQ(unit->params.getInt(0), 500000);  // trunc(0.693 * 4) / 4

    ModRoute power = route(ROUTE_POWER, 0);
    power.shape = 2000;  // exponent 2
    // Replacing the route list keeps the same unit; base still reads the wheel at 88/127.
    unit->controls.routes = {base, power};
    evaluate(1.0f);
    const double x = 88 / 127.0;
    EXPECT_NEAR(unit->params.getInt(0), x * x * 1000000, 2);

    ModRoute smoother = route(ROUTE_SMOOTHER, 0);
    smoother.shape = 5000;
    unit->controls.routes = {base, smoother};
    // Smoother 5000 moves halfway per evaluation: 0.5x, then 0.75x.
    evaluate(1.0f);
    EXPECT_NEAR(unit->params.getInt(0), 0.5 * x * 1000000, 2);
    evaluate(1.0f);
    EXPECT_NEAR(unit->params.getInt(0), 0.75 * x * 1000000, 2);
}

TEST_F(Modulation, PublishedValuesReachOtherUnits) {
    unit->handleEvent(message(0xB0, 1, 127), 0);
    ModRoute source = route(CONTROL_MOD_WHEEL, 0);
    source.signalGain = 2500;  // output 0.25
    ModRoute publish;
    publish.source = ROUTE_PUBLISH;
    // A publish route's amount names the global slot, 32 here, that receives the chain's current
    // output.
    publish.amount = GLOBAL_CONTROL_BASE + 32;
    unit->controls.routes = {source, publish};
    evaluate(1.0f);
    EXPECT_FLOAT_EQ(context.globalValues[32], 0.25f);

    auto reader = test::makePlain(context);
    reader->controls.routes = {route(GLOBAL_CONTROL_BASE + 32, 0)};
    // A second unit reads global 32 as a route source: 0.25 on the default range gives 250.
    reader->updateModulation(true, nullptr, 1.0f);
    EXPECT_EQ(reader->params.getInt(0), 250);
}

TEST_F(Modulation, AnExplicitStateArrayKeepsItsOwnHistory) {
    unit->handleEvent(message(0xB0, 1, 127), 0);
    unit->controls.routes = {route(CONTROL_MOD_WHEEL, 0)};
    float voiceState[ControlBlock::MAX_ROUTES] = {};
    // false with an explicit array writes route history there: halfway smoothing gives 0.5, and
    // the unit's own slot stays 0.
    unit->updateModulation(false, voiceState, 0.0f);
    EXPECT_EQ(voiceState[0], 0.5f);
    EXPECT_EQ(unit->routeState[0], 0.0f);
}

}  // namespace
}  // namespace lantern
