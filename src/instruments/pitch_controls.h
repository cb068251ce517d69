#pragma once

#include "engine/unit_params.h"

namespace lantern {

// Pitch-wheel bend in semitones. Four parameters starting at `first` set it, in this order:
// cents for a full downward wheel (applied as -wheel x value, so a negative amount bends down),
// cents for a full upward wheel, and the step in cents the downward and the upward bend move in.
// The bend is truncated to whole cents and then to whole steps; a step of 0 leaves whole cents.
double bendSemitones(float wheel, const UnitParams& params, int first);

// A voice's glide note one block further towards its note. The glide time (float seconds, the
// parameter `param`) is the time after which 1/1000 of the distance is left; 0 or less jumps to
// the note at once.
float glideTowards(float glideNote, int note, const UnitParams& params, int param,
                   float sampleRate);

}  // namespace lantern
