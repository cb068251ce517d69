#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/lv2_host.h"

namespace lantern::test {

// A patch of two strips, a tempo-synchronised delay on the first and a reverb bus fed by the
// second, with a mod-wheel route: the parts of a synthesizer that carry state from block to
// block. It names its score, `notes.mid`, beside it.
std::string twoStripPatch(double tempo = 120.0);

// A saw through a low-pass on strip 0, with everything else at rest; `transpose` moves every
// note by semitones.
std::string sawPatch(int transpose = 0);

// A MIDI message for the instrument at a frame counted from the start of the stream.
struct TimedMidi {
    uint32_t frame;
    std::vector<uint8_t> bytes;
};

// Writes the score of notes, controller and pitch bend that the comparisons play.
void writeComparisonScore(const std::string& path);

// A folder of its own holding `patch.json` and the score `notes.mid` of the notes, controller
// and pitch bend that the comparison plays. Returns the patch's path.
std::string writePatchWithScore(const std::string& folder, const std::string& patchText);
std::string writePatch(const std::string& name, const std::string& patchText);

// The score's messages, each at the start of the 128-frame block in which the sequencer
// delivers it: the block whose end reaches its sample time.
std::vector<TimedMidi> scoreMessages(const std::string& patchPath);

// `lantern render` of a patch, interleaved stereo.
std::vector<float> renderWithProgram(const std::string& patchPath, double seconds);

// Runs `host` over `frames` in host blocks whose sizes cycle through `blocks`, sending each
// message in the block that holds its frame; interleaved stereo.
std::vector<float> playThrough(PluginHost& host, const std::vector<TimedMidi>& messages,
                               uint32_t frames, const std::vector<uint32_t>& blocks);

// A note of `key` on channel 0 held for `frames` in blocks of 256; the left output.
std::vector<float> holdNote(PluginHost& host, uint8_t key, uint32_t frames);

}  // namespace lantern::test
