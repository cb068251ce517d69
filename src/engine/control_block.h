#pragma once

#include <cstdint>
#include <vector>

#include "runtime/memory.h"

namespace lantern {

class EngineContext;
class UnitParams;

// Control indices with fixed meanings. MIDI data bytes become values byte * (1/127).
enum ControlIndex : int32_t {
    CONTROL_ZERO = 0,
    CONTROL_ONE = 1,
    CONTROL_PITCH_BEND = 2,        // -1..+1
    CONTROL_MOD_WHEEL = 3,         // controller 1
    CONTROL_SUSTAIN = 4,           // controller 64; 0 after controller 123
    CONTROL_VOLUME = 5,            // controller 7
    CONTROL_EXPRESSION = 6,        // controller 11
    CONTROL_KEY_PRESSURE = 7,      // polyphonic pressure (per voice in instruments)
    CONTROL_CHANNEL_PRESSURE = 8,  // channel pressure
    CONTROL_NOTE_ON_KEY = 24,
    CONTROL_NOTE_OFF_KEY = 25,
    CONTROL_NOTE_ON_VELOCITY = 26,
    CONTROL_NOTE_OFF_VELOCITY = 27,
    CONTROL_NOTE_ON_RANDOM = 28,
    CONTROL_NOTE_OFF_RANDOM = 29,
    CONTROL_GATE = 30,
    CONTROL_ALTERNATOR = 31,
    CONTROL_MOD_WHEEL_TOGGLE = 32,
    CONTROL_SUSTAIN_PRESS_BIT0 = 33,
    CONTROL_SUSTAIN_PRESS_BIT1 = 34,
    CONTROL_CONTROLLER_BASE = 35,  // controller c at 35 + c
    CONTROL_VOICE_NOTE = 163,      // per-voice values written before a voice's routes run
    CONTROL_VOICE_PITCH_RATIO = 164,
    CONTROL_VOICE_VELOCITY = 165,
    CONTROL_VOICE_GLIDE_NOTE = 166,
    CONTROL_VOICE_RANDOM_AT_START = 167,
    CONTROL_VOICE_RANDOM_AT_RELEASE = 168,
    CONTROL_VOICE_GATE = 169,
    CONTROL_TYPE_BASE = 170,  // 170..217: values published by particular unit types
    BASE_CONTROL_COUNT = 218,
    GLOBAL_CONTROL_BASE = 0x10000,  // 0x10000 + k names global value k
};

// Route sources at and above this value are generators, not control indices.
enum RouteKind : int32_t {
    ROUTE_STEPPED_RANDOM = 0x20001,
    ROUTE_GLIDING_RANDOM = 0x20002,
    ROUTE_QUANTISE = 0x20003,
    ROUTE_POWER = 0x20004,
    ROUTE_OSCILLATOR = 0x20005,
    ROUTE_PUBLISH = 0x20006,
    ROUTE_SMOOTHER = 0x20007,
};

// Publishing routes may write only these global values.
constexpr int32_t PUBLISH_FIRST = GLOBAL_CONTROL_BASE + 32;
constexpr int32_t PUBLISH_LAST = GLOBAL_CONTROL_BASE + 47;

// One modulation route: ten stored words and the run-time state of its generator.
struct ModRoute {
    int32_t source = 0;       // control index or RouteKind
    int32_t amount = 0;       // control index of the scale H; the global to write for publish
    int32_t target = -1;      // parameter index; negative disables the route
    int32_t bias = 0;         // all gains in 1/10000
    int32_t keepGain = 0;     // weight of the value accumulated by earlier routes
    int32_t signalGain = 0;   // weight of this route's signal
    int32_t productGain = 0;  // weight of accumulated value * signal
    int32_t shape = 0;        // curvature, or a generator's rate / period / steps / exponent
    int32_t rangeMin = 0;     // parameter value (thousandths) for output 0.0
    int32_t rangeMax = 0;     // parameter value for output 1.0

    int32_t countdown = 0;
    float phase = 0.0f;
    float glideCoef = 0.0f;
    float current = 0.0f;
    float goal = 0.0f;
};

// A unit's control values (the modulation sources), its MIDI tracking state and its routes.
class ControlBlock {
  public:
    static constexpr int MAX_ROUTES = 128;

    // Every constructor in a unit's class chain adds the room it needs before bindControls.
    int controlCount = 0;
    std::vector<ModRoute> routes;  // evaluation order

    // MIDI tracking state of the default event handler.
    int32_t heldNotes = 0;  // note-ons minus note-offs; may go below zero
    float noteAlternator = 0.0f;
    int32_t lastModWheel = 0;
    int32_t lastSustain = 0;
    int32_t modWheelToggle = 0;
    int32_t sustainPressCount = 0;

    // Allocates the control values (all 0) on the given context.
    void bindControls(EngineContext& context);
    // Evaluates on `context` from now on, keeping the values.
    void moveTo(EngineContext& context) { context_ = &context; }

    float getControl(int32_t index) const;
    void setControl(int32_t index, float value);

    // Turns a MIDI message (status | d1 << 8 | d2 << 16 | d3 << 24) into control values.
    void trackEvent(uint32_t message);

    // Both passes of route evaluation; results are written through params.setValue. `state`
    // holds one smoothed output per route; `smoothing` is already resolved (never 0).
    void evaluateRoutes(UnitParams& params, float* state, float smoothing);

    // Whether `index` names one of this block's values or a global value.
    bool isValidControlIndex(int32_t index) const;

    // Whether evaluating the routes draws from the song's random generator, or writes or reads
    // the global values that routes publish: such evaluations in different units depend on the
    // order in which they run.
    bool touchesSharedState() const;

  private:
    float routeSignal(ModRoute& route, float acc, float h);

    EngineContext* context_ = nullptr;
    AlignedArray<float> values_;
};

}  // namespace lantern
