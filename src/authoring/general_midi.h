#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "authoring/patch_json.h"
#include "authoring/song_compiler.h"
#include "song/event_chunk.h"

namespace lantern {

// General MIDI's drum channel (channel 10, counting from 1).
constexpr int GENERAL_MIDI_DRUM_CHANNEL = 9;

// A General MIDI set is a patch: channel 0 holds a program_select instrument with the melodic
// programs, channel 9 one with the drum kit, and its mixer and buses (reverb, chorus) are those
// of every song made with it. Each MIDI channel of a file gets a copy of one of the two strips
// holding only the programs that channel plays. Throws PatchError for a set without them.
Json generalMidiPatch(const Json& set, const EventChunk& score);

// Reads a standard MIDI file and compiles it with a set. `name` is how messages call the file;
// a file that is no standard MIDI file throws InputFileError naming it.
CompiledSong compileGeneralMidi(std::span<const uint8_t> midi, const std::string& name,
                                const Json& set);

}  // namespace lantern
