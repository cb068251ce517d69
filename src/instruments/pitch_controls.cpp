/*
 * Turns pitch-control parameters into pitch values: bendSemitones maps a wheel position to a bend
 * held to whole cents and steps, and glideTowards moves a glide note a fixed share of its
 * remaining distance once per render block.
 */
#include "instruments/pitch_controls.h"

#include <cstdint>

#include "dsp/render_block.h"
#include "runtime/scalar_math.h"

namespace lantern {

double bendSemitones(float wheel, const UnitParams& params, int first) {
    const bool up = wheel >= 0.0f;
    const double cents = up ? wheel * static_cast<double>(params.getInt(first + 1))
                            : -(wheel * static_cast<double>(params.getInt(first)));
    const int64_t step = params.getInt(up ? first + 3 : first + 2);
    const int64_t whole = truncToInt(cents);
    // For wheel 0.5 and 250 upward cents, cents is 125; a step of 50 gives 125 / 50 * 50 = 100, a
    // bend of 1.0 semitone.
    return static_cast<double>(step == 0 ? whole : whole / step * step) * 0.01;
}

float glideTowards(float glideNote, int note, const UnitParams& params, int param,
                   float sampleRate) {
    // A negative time would make the share grow past 1 and the glide note swing ever wider.
    const float seconds = params.getFloat(param);
    const double share =
        params.getInt(param) <= 0
            ? 1.0
            : 1.0 - powF(0.001, RENDER_BLOCK / (static_cast<double>(sampleRate) * seconds));
    return static_cast<float>(glideNote + (note - static_cast<double>(glideNote)) * share);
}

}  // namespace lantern
