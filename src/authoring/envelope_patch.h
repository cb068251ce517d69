#pragma once

#include <string>

#include "authoring/patch_json.h"
#include "authoring/patch_layout.h"

namespace lantern {

class Unit;

// An instrument's envelope definition in a patch: its points (time in ms, value -1..1, curve
// and offset selectors), sustain point, loop and release behaviour, its eight parameters and
// routes, and the stored form of its points.

// Fills the envelope (a unit of type 1) from its patch object, whose keys are among `keys`.
// Throws PatchError.
void applyEnvelope(const Json& object, const std::string& where, Unit& envelope,
                   std::span<const std::string_view> keys = patch_keys::ENVELOPE);
// The envelope an instrument gets when the patch does not describe it: a 5 ms attack to full
// level, held while the key is down, and a 200 ms release.
void applyDefaultEnvelope(Unit& envelope);
// The patch object of an envelope definition.
Json envelopeJson(const Unit& envelope);

}  // namespace lantern
