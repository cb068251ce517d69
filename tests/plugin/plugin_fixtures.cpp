/*
 * Builds the patch texts, the score file and the playback helpers that the plugin tests share.
 * Patches are JSON strings written to temporary paths, and writePatchWithScore puts one beside the
 * comparison score it names. scoreMessages compiles a patch, loads it into a Sequencer and turns
 * its scheduled events into MIDI bytes placed at the start of the 128-frame block that delivers
 * them. playThrough then feeds those to a PluginHost in blocks of cycling sizes, and
 * renderWithProgram gives the program's offline render to compare against.
 */
#include "plugin/plugin_fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "authoring/midi_file.h"
#include "authoring/song_compiler.h"
#include "song/sequencer.h"
#include "support/program_run.h"
#include "support/song_builder.h"
#include "support/temp_path.h"

namespace lantern::test {

namespace {

constexpr int64_t BLOCK = 128;

void writeText(const std::string& path, const std::string& text) {
    // The unnamed stream writes the text unchanged in binary mode and closes when the statement
    // ends.
    std::ofstream(path, std::ios::binary) << text;
}

// Notes that overlap on two channels, a mod-wheel move, a pitch bend, one message exactly on a
// block boundary; none in the first three blocks, where a restored instrument fades its
// patch in.
std::vector<uint8_t> comparisonScore() {
    SongBuilder score;
    score.note(0, 1000, 20000, 45, 100)
        .note(1, 2560, 30000, 60, 80)
        .event(6400, 0xB0, 1, 100)
        .note(1, 12345, 40000, 64, 70)
        .event(20000, 0xE1, 0, 80)
        .note(0, 30001, 15000, 52, 90)
        .note(0, 60000, 10000, 57, 110);
    return writeMidiFile(score.score());
}

}  // namespace

// std::to_string writes the tempo with six decimals, such as 120.000000, which is still a JSON
// number.
std::string twoStripPatch(double tempo) {
    return R"({
  "score": "notes.mid",
  "tempo": )" +
           std::to_string(tempo) +
           R"(,
  "channels": [
    {
      "index": 0, "volume": 0.8, "pan": -0.2,
      "instrument": {
        "type": "subtractive", "osc1_waveform": "saw", "osc1_level": 0.3,
        "filter1_cutoff": 0.4, "polyphony": 4,
        "envelopes": [{"points": [{"time": 0, "value": 0}, {"time": 4, "value": 1},
                                  {"time": 150, "value": 0.7},
                                  {"time": 250, "value": 0, "curve": "approach"}],
                       "sustain": 2}],
        "routes": [{"source": "mod_wheel", "target": "filter1_cutoff", "range": [0.3, 0.7]}]
      },
      "effects": [{"type": "delay", "mix": 0.5, "left_time": 0.5, "right_time": 0.25,
                   "left_feedback": 0.3, "right_feedback": 0.3}]
    },
    {
      "index": 1, "volume": 0.6, "pan": 0.3, "send_0": 0.4,
      "instrument": {
        "type": "subtractive", "osc1_waveform": "square", "osc1_level": 0.25, "polyphony": 4,
        "envelopes": [{"points": [{"time": 0, "value": 0}, {"time": 20, "value": 1},
                                  {"time": 300, "value": 0, "curve": "approach"}],
                       "sustain": 1}]
      }
    }
  ],
  "buses": [{"index": 0, "return": 0.8, "effects": [{"type": "reverb", "mix": 1, "room_size": 0.6}]}]
})";
}

std::string sawPatch(int transpose) {
    return R"({
  "mixer": {"transpose": )" +
           std::to_string(transpose) + R"(},
  "channels": [{
    "index": 0, "volume": 0.8,
    "instrument": {"type": "subtractive", "osc1_waveform": "saw", "osc1_level": 0.4,
                   "filter1_cutoff": 0.3, "polyphony": 2}
  }]
})";
}

void writeComparisonScore(const std::string& path) {
    const std::vector<uint8_t> score = comparisonScore();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(score.data()),
               static_cast<std::streamsize>(score.size()));
}

std::string writePatchWithScore(const std::string& folder, const std::string& patchText) {
    // An existing folder is used as it is, and its two files are then overwritten.
    const std::string dir = tempPath(folder);
    ::mkdir(dir.c_str(), 0755);
    writeComparisonScore(dir + "/notes.mid");
    writeText(dir + "/patch.json", patchText);
    return dir + "/patch.json";
}

std::string writePatch(const std::string& name, const std::string& patchText) {
    const std::string path = tempPath(name);
    writeText(path, patchText);
    return path;
}

std::vector<TimedMidi> scoreMessages(const std::string& patchPath) {
    const std::unique_ptr<Sequencer> song = Sequencer::load(compilePatchFile(patchPath).bytes);
    std::vector<TimedMidi> messages;
    for (const ScheduledEvent& e : song->scheduledEvents()) {
        // Rounds down to the block whose end reaches the time: 128 gives 127 / 128 = 0, frame 0;
        // 129 gives block 1, frame 128; 1000 gives frame 896; times of zero or less go to frame 0.
        const int64_t block = e.sampleTime <= 0 ? 0 : (e.sampleTime - 1) / BLOCK;
        // The message packs the status in its low byte and the data bytes in bits 8 to 15 and 16
        // to 23, each cut to seven bits.
        const uint8_t status = e.message & 0xFF;
        std::vector<uint8_t> bytes{status, static_cast<uint8_t>(e.message >> 8 & 0x7F)};
        // Statuses 0xC0 to 0xDF, program change and channel pressure, carry one data byte; every
        // other status gets a second.
        if ((status & 0xE0) != 0xC0) bytes.push_back(static_cast<uint8_t>(e.message >> 16 & 0x7F));
        messages.push_back({static_cast<uint32_t>(block * BLOCK), bytes});
    }
    // The sort is stable, so events that round to the same block keep the sequencer's order.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const TimedMidi& a, const TimedMidi& b) { return a.frame < b.frame; });
    return messages;
}

std::vector<float> renderWithProgram(const std::string& patchPath, double seconds) {
    const std::string wav = tempPath("render.wav");
    const ProgramRun run = runProgram(
        LANTERN_PROGRAM, {"render", patchPath, "-o", wav, "--seconds", std::to_string(seconds)});
    // A failing run is recorded but the file is still tried, so a read failure below names the
    // file.
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    // When the render cannot be opened, the test fails and the caller gets no samples to compare.
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << wav;
        return {};
    }
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

std::vector<float> playThrough(PluginHost& host, const std::vector<TimedMidi>& messages,
                               uint32_t frames, const std::vector<uint32_t>& blocks) {
    std::vector<float> out;
    out.reserve(2 * frames);
    size_t next = 0;
    for (uint32_t done = 0, call = 0; done < frames; ++call) {
        // The call count cycles through the sizes, and the last block is cut to what remains:
        // 88200 frames in blocks of 1000 ends with a block of 200.
        const uint32_t n = std::min(blocks[call % blocks.size()], frames - done);
        // Messages must be sorted by frame; each one is sent once, at its offset within the block
        // that holds it.
        for (; next < messages.size() && messages[next].frame < done + n; ++next) {
            host.sendMidi(messages[next].frame - done, messages[next].bytes);
        }
        host.run(n);
        for (uint32_t i = 0; i < n; ++i) {
            out.push_back(host.left()[i]);
            out.push_back(host.right()[i]);
        }
        done += n;
    }
    return out;
}

std::vector<float> holdNote(PluginHost& host, uint8_t key, uint32_t frames) {
    std::vector<float> left;
    host.sendMidi(0, {0x90, key, 100});
    // Frames are taken in whole blocks of 256, so asking for 300 yields 512 samples.
    for (uint32_t done = 0; done < frames; done += 256) {
        host.run(256);
        left.insert(left.end(), host.left(), host.left() + 256);
    }
    return left;
}

}  // namespace lantern::test
