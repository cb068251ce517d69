/*
 * Keeps a unit's control values, turns MIDI messages into them and evaluates the modulation routes
 * into parameter values. Indices below GLOBAL_CONTROL_BASE address the unit's own array, while
 * higher ones address the song's global values. bindControls must run before any other call,
 * because it sets the context and allocates the values. Route evaluation takes two passes over the
 * context's accFlag and accValue arrays. The first pass chains each route's signal into a
 * per-target accumulator. The second pass smooths, range-maps and writes each target once,
 * clearing its flag.
 */
#include "engine/control_block.h"

#include <cmath>

#include "dsp/random.h"
#include "dsp/render_block.h"
#include "engine/engine_context.h"
#include "engine/unit_params.h"
#include "runtime/scalar_math.h"

namespace lantern {

namespace {

// These literals are floats widened to double, so they carry float rounding.
constexpr double BYTE_SCALE = 0.00787401572f;           // 1/127
constexpr double FOURTEEN_BIT_SCALE = 0.000122077763f;  // 1/8191.5
constexpr double SHAPE_SCALE = 9.99999975e-05f;         // 1/10000

// Controller number -> control index; 0 = no dedicated index.
constexpr uint8_t controllerMap(int controller) {
    switch (controller) {
        case 1:
            return 3;
        case 2:
            return 22;
        case 4:
            return 21;
        case 5:
            return 23;
        case 7:
            return 5;
        case 11:
            return 6;
        case 71:
            return 10;
        case 72:
            return 12;
        case 73:
            return 11;
        case 74:
            return 9;
        default:
            return controller >= 41 && controller <= 48 ? controller - 41 + 13 : 0;
    }
}

float byteValue(int byte) {
    return static_cast<float>(byte * BYTE_SCALE);
}

}  // namespace

void ControlBlock::bindControls(EngineContext& context) {
    context_ = &context;
    // The array is sized by controlCount, which the constructors must have raised by now.
    // Rebinding replaces any earlier values with zeros.
    values_ = AlignedArray<float>(controlCount);
}

float ControlBlock::getControl(int32_t index) const {
    // The index is not checked here. isValidControlIndex tells whether it names a value.
    if (index < GLOBAL_CONTROL_BASE) return values_[index];
    return context_->song().globalValues[index - GLOBAL_CONTROL_BASE];
}

void ControlBlock::setControl(int32_t index, float value) {
    if (index < GLOBAL_CONTROL_BASE) {
        values_[index] = value;
    } else {
        context_->song().globalValues[index - GLOBAL_CONTROL_BASE] = value;
    }
}

bool ControlBlock::isValidControlIndex(int32_t index) const {
    if (index >= 0 && index < controlCount) return true;
    return index >= GLOBAL_CONTROL_BASE &&
           index < GLOBAL_CONTROL_BASE + EngineContext::GLOBAL_VALUES;
}

// Checks each route's source for a random generator or a publish. It also checks the source and
// amount for the publishable global range.
bool ControlBlock::touchesSharedState() const {
    const auto published = [](int32_t index) {
        return index >= PUBLISH_FIRST && index <= PUBLISH_LAST;
    };
    for (const ModRoute& route : routes) {
        if (route.source == ROUTE_STEPPED_RANDOM || route.source == ROUTE_GLIDING_RANDOM ||
            route.source == ROUTE_PUBLISH || published(route.source) || published(route.amount))
            return true;
    }
    return false;
}

void ControlBlock::trackEvent(uint32_t message) {
    const uint32_t status = message & 0xF0;
    const int d1 = (message >> 8) & 0xFF;
    const int d2 = (message >> 16) & 0xFF;
    // The channel nibble is dropped from the status. d3 is used only by the 0xF0 branch, where the
    // 14-bit value times 1/8191.5 times 0.5 gives about 0..1.
    const int d3 = (message >> 24) & 0xFF;
    uint32_t& seed = context_->song().randomSeed;

    // A note-on with velocity 0 counts as a note-off. The gate closes only when the held count
    // reaches exactly zero.
    if (status == 0x80 || (status == 0x90 && d2 == 0)) {
        values_[CONTROL_NOTE_OFF_KEY] = byteValue(d1);
        values_[CONTROL_NOTE_OFF_VELOCITY] = byteValue(d2);
        values_[CONTROL_NOTE_OFF_RANDOM] = drawUnit(seed);
        if (--heldNotes == 0) values_[CONTROL_GATE] = 0.0f;
    } else if (status == 0x90) {
        values_[CONTROL_NOTE_ON_KEY] = byteValue(d1);
        values_[CONTROL_NOTE_ON_VELOCITY] = byteValue(d2);
        values_[CONTROL_NOTE_ON_RANDOM] = drawUnit(seed);
        values_[CONTROL_ALTERNATOR] = noteAlternator;
        values_[CONTROL_GATE] = 1.0f;
        ++heldNotes;
        // The value stored is the one before the flip, so the first note sees 0, the next 1, and
        // so on.
        noteAlternator = 1.0f - noteAlternator;
    } else if (status == 0xA0) {
        values_[CONTROL_KEY_PRESSURE] = byteValue(d2);
    } else if (status == 0xB0) {
        // MIDI controller numbers stop at 127; a larger one would name no control value.
        if (d1 > 127) return;
        if (d1 == 1) {
            // The toggle flips only on an upward crossing of 64. Going from 30 to 70 flips it,
            // while going from 70 to 90 does not.
            if (lastModWheel < 64 && d2 >= 64) {
                modWheelToggle = 1 - modWheelToggle;
                values_[CONTROL_MOD_WHEEL_TOGGLE] = static_cast<float>(modWheelToggle);
            }
            lastModWheel = d2;
        } else if (d1 == 64) {
            values_[CONTROL_SUSTAIN] = byteValue(d2);
            if (lastSustain < 64 && d2 >= 64) {
                // The press count cycles 0..3 and is exposed as two bits. The third press gives 3,
                // so both bits are 1.
                sustainPressCount = (sustainPressCount + 1) % 4;
                values_[CONTROL_SUSTAIN_PRESS_BIT0] = static_cast<float>(sustainPressCount & 1);
                values_[CONTROL_SUSTAIN_PRESS_BIT1] = static_cast<float>(sustainPressCount >> 1);
            }
            lastSustain = d2;
        } else if (d1 == 123) {
            values_[CONTROL_SUSTAIN] = 0.0f;
        }
        // Since d1 is at most 127, the raw copy lands at 35..162, just below the per-voice values.
        setControl(CONTROL_CONTROLLER_BASE + d1, byteValue(d2));
        if (uint8_t mapped = controllerMap(d1)) setControl(mapped, byteValue(d2));
    } else if (status == 0xD0) {
        values_[CONTROL_CHANNEL_PRESSURE] = byteValue(d1);
    } else if (status == 0xE0) {
        // The bend value 0 gives -1 and 16383 gives +1, while 8192 gives about 0.00006.
        values_[CONTROL_PITCH_BEND] =
            static_cast<float>((d2 * 128 + d1) * FOURTEEN_BIT_SCALE - 1.0);
    } else if (status == 0xF0) {
        // The song sets a global value directly: d1 names it, d2 and d3 carry 14 bits.
        setControl(GLOBAL_CONTROL_BASE + d1,
                   static_cast<float>((d3 * 128 + d2) * FOURTEEN_BIT_SCALE * 0.5));
    }
}

float ControlBlock::routeSignal(ModRoute& route, float acc, float h) {
    // e is the shape in ten-thousandths.
    const double e = route.shape * SHAPE_SCALE;
    switch (route.source) {
        case ROUTE_STEPPED_RANDOM:
        case ROUTE_GLIDING_RANDOM: {
            const int32_t c = route.countdown;
            // The countdown drops on every call, so a fresh route, starting at 0, draws on its
            // first call.
            route.countdown = c - 1;
            if (c <= 0) {
                // (|1-j| + j + 1)/2 is max(j, 1). Shape 0 gives j = 500 and a 500-call period.
                const double j = (e + 0.5) * 1000.0;
                const int32_t period = truncToInt((std::fabs(1.0 - j) + j + 1.0) * 0.5);
                route.countdown = period;
                const uint32_t drawn = drawWord(context_->song().randomSeed);
                // Gliding uses 1 - 0.1^(1/period), so after one period 90% of the distance to the
                // goal is covered. Stepped jumps straight to the goal.
                route.glideCoef = route.source == ROUTE_STEPPED_RANDOM
                                      ? 1.0f
                                      : static_cast<float>(1.0 - powF(0.1, 1.0 / period));
                // The glide starts from the previous goal, not from wherever the glide had
                // reached.
                route.current = route.goal;
                route.goal = static_cast<float>(flushTiny(drawn * 0.999999881 * DRAW_SCALE + 1e-7));
            }
            route.current = static_cast<float>(route.current +
                                               (static_cast<double>(route.goal) - route.current) *
                                                   route.glideCoef);
            return static_cast<float>(static_cast<double>(route.current) * h);
        }
        case ROUTE_QUANTISE: {
            // Shape 0 gives 1 step. Shape 500 gives 6 steps, so acc 0.4 becomes trunc(2.4)/6 = 1/3
            // before scaling by h.
            const int32_t steps = truncToInt(std::fabs(e) * 100.0 + 1.0);
            return static_cast<float>(
                h * flushTiny(static_cast<double>(truncToInt(acc * static_cast<double>(steps))) /
                              steps));
        }
        case ROUTE_POWER:
            // Shape 1000 gives exponent 1, a plain acc * h.
            return static_cast<float>(flushTiny(powF(acc, 10.0 * e)) * h);
        // Phase in [0,1) is mapped to l in -1..1 and then to a parabola m that peaks at ±1 when l
        // = ±0.5. The 0.225 term bends it towards a sine: at l = 0.25 it gives 0.708. Each call
        // advances the phase by |e| * 1280 * invSampleRate.
        case ROUTE_OSCILLATOR: {
            const double p = route.phase;
            const double f = p - truncToInt(p);
            const double l = 2.0 * f - 1.0;
            const double m = 4.0 * l * (1.0 - std::fabs(l));
            const double q = p + std::fabs(e) * 1280.0 * context_->invSampleRate;
            route.phase = static_cast<float>(q - truncToInt(q));
            return static_cast<float>(h * (m + 0.225 * (m * std::fabs(m) - m)));
        }
        // A one-pole towards acc * h with coefficient |e|, so shape 10000 follows immediately. The
        // result is returned without a further h.
        case ROUTE_SMOOTHER: {
            const double f = flushTiny(
                route.current + std::fabs(e) * (static_cast<double>(acc) * h - route.current));
            route.current = static_cast<float>(f);
            return route.current;
        }
        // Here the source is a control index. Shape 0 leaves y linear, and shape 10000 gives y^5,
        // so y = 0.5 becomes 0.03125.
        default: {
            const double x = flushTiny(static_cast<double>(getControl(route.source)));
            const double y = x * h;
            const double y4 = (y * y) * (y * y);
            return static_cast<float>(flushTiny(y * (1.0 + e * (y4 - 1.0))));
        }
    }
}

void ControlBlock::evaluateRoutes(UnitParams& params, float* state, float smoothing) {
    // The constants are rewritten before every evaluation, so routes reading indices 0 and 1 see 0
    // and 1.
    values_[CONTROL_ZERO] = 0.0f;
    values_[CONTROL_ONE] = 1.0f;
    int32_t* accFlag = context_->accFlag;
    float* accValue = context_->accValue;

    // First pass: each route's signal joins the chain of routes before it on the same target.
    float u = 0.0f;
    for (ModRoute& route : routes) {
        // A publish route writes u, the chain value of the route last evaluated, whatever its
        // target. If no route has run yet, it writes 0.
        if (route.source == ROUTE_PUBLISH) {
            if (route.amount >= PUBLISH_FIRST && route.amount <= PUBLISH_LAST) {
                setControl(route.amount, u);
            }
            continue;
        }
        if (route.target < 0) continue;
        const int32_t t = route.target;
        // The first route on a target sees acc = 1, not 0, so keepGain and productGain act on 1.
        const float acc = accFlag[t] ? accValue[t] : 1.0f;
        const float f = routeSignal(route, acc, getControl(route.amount));
        accFlag[t] = 1;
        // With signalGain 10000 and the other gains 0, u equals f.
        u = static_cast<float>(0.0001 * (route.bias + static_cast<double>(route.keepGain) * acc +
                                         static_cast<double>(route.signalGain) * f +
                                         static_cast<double>(route.productGain) * acc * f));
        accValue[t] = u;
    }

    // Second pass: the first route of each chain smooths the chain's value in its own state
    // slot, maps it into its range and writes the parameter.
    int i = 0;
    for (const ModRoute& route : routes) {
        const int32_t t = route.target;
        // The first route of a target clears its flag, so later routes on the same target skip
        // this. i counts every route, disabled and publish ones included, so state needs
        // routes.size() slots.
        if (t >= 0 && accFlag[t]) {
            // Smoothing 1 takes the chain value as it is.
            const float w = static_cast<float>(
                state[i] + (static_cast<double>(accValue[t]) - state[i]) * smoothing);
            state[i] = w;
            accFlag[t] = 0;
            const double lo = route.rangeMin;
            const double hi = route.rangeMax;
            // When rangeMin ≤ rangeMax, the absolute-value form clamps x to [lo, hi], and the +0.5
            // makes the truncation round. With lo 0, hi 1000 and w 0.3337, x is 334.2 and 334 is
            // written, while w 1.2 writes 1000.
            const double x = lo + 0.5 + w * (hi - lo);
            params.setValue(t, truncToInt(0.5 * (lo + hi + std::fabs(x - lo) - std::fabs(x - hi))));
        }
        ++i;
    }
}

}  // namespace lantern
