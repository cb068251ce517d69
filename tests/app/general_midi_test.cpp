// Standard MIDI files played with lantern's General MIDI set, through the program itself.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/cli_support.h"
#include "support/loudness.h"
#include "support/measure.h"

namespace lantern::test {
namespace {

constexpr double RATE = 44100.0;
constexpr int TICKS_PER_SECOND = 960;  // 480 per beat at the default 120 bpm

// A format-0 standard MIDI file written event by event, at times in seconds.
class MidiScore {
  public:
    MidiScore& at(double seconds, std::initializer_list<uint8_t> message) {
        events_.push_back({static_cast<uint32_t>(std::lround(seconds * TICKS_PER_SECOND)), next_++,
                           std::vector<uint8_t>(message)});
        return *this;
    }
    MidiScore& note(int channel, double start, double length, int key, int velocity = 100) {
        at(start, {uint8_t(0x90 | channel), uint8_t(key), uint8_t(velocity)});
        return at(start + length, {uint8_t(0x80 | channel), uint8_t(key), 0});
    }
    MidiScore& control(double time, int channel, int number, int value) {
        return at(time, {uint8_t(0xB0 | channel), uint8_t(number), uint8_t(value)});
    }
    MidiScore& program(double time, int channel, int number) {
        return at(time, {uint8_t(0xC0 | channel), uint8_t(number)});
    }
    MidiScore& bend(double time, int channel, int value14) {
        return at(time, {uint8_t(0xE0 | channel), uint8_t(value14 & 0x7F), uint8_t(value14 >> 7)});
    }

    std::vector<uint8_t> file() const {
        std::vector<Event> sorted = events_;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Event& a, const Event& b) { return a.tick < b.tick; });
        std::vector<uint8_t> track;
        uint32_t last = 0;
        for (const Event& e : sorted) {
            varlen(track, e.tick - last);
            last = e.tick;
            track.insert(track.end(), e.bytes.begin(), e.bytes.end());
        }
        track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
        std::vector<uint8_t> out = {'M', 'T', 'h', 'd',  0,    0,   0,   6,   0,
                                    0,   0,   1,   0x01, 0xE0, 'M', 'T', 'r', 'k'};
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(track.size() >> shift));
        out.insert(out.end(), track.begin(), track.end());
        return out;
    }

  private:
    struct Event {
        uint32_t tick;
        int order;
        std::vector<uint8_t> bytes;
    };
    static void varlen(std::vector<uint8_t>& out, uint32_t value) {
        uint8_t groups[5];
        int n = 0;
        do {
            groups[n++] = value & 0x7F;
            value >>= 7;
        } while (value != 0);
        while (n > 1)
            out.push_back(groups[--n] | 0x80);
        out.push_back(groups[0]);
    }
    std::vector<Event> events_;
    int next_ = 0;
};

// Renders a score with the program's set (plus `extra` arguments); interleaved stereo.
std::vector<float> render(const MidiScore& score, const std::string& name,
                          std::vector<std::string> extra = {}) {
    const std::string midi = writeFile(name + ".mid", score.file());
    const std::string wav = tempPath(name + ".wav");
    std::vector<std::string> args = {"render", midi, "-o", wav};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramRun run = lantern(args);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    return readStereo(wav);
}

// The frames from `start` for `seconds`, interleaved, or mixed to mono.
std::vector<float> slice(const std::vector<float>& stereo, double start, double seconds) {
    const size_t from = 2 * static_cast<size_t>(start * RATE);
    const size_t to = std::min(stereo.size(), from + 2 * static_cast<size_t>(seconds * RATE));
    return {stereo.begin() + static_cast<std::ptrdiff_t>(std::min(from, to)),
            stereo.begin() + static_cast<std::ptrdiff_t>(to)};
}
std::vector<float> mono(const std::vector<float>& stereo) {
    std::vector<float> out(stereo.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    return out;
}

// General MIDI tuning: key 69 is A 440.
double keyFrequency(int key) {
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}
double levelDb(const std::vector<float>& signal) {
    return toDb(rms(signal));
}

// The pitch heard near a key: the power-weighted mean frequency of the Hann-windowed spectrum
// (a power-of-two window) over the four bins either side of the key's frequency. A single
// partial reads its own frequency; copies detuned evenly around the note, as in a chorus or a
// honky-tonk piano, read the note.
double pitchNear(const std::vector<float>& window, int key) {
    const std::vector<double> spectrum = magnitudeSpectrum(window);
    const double binHz = RATE / static_cast<double>(window.size());
    const long centre = std::lround(keyFrequency(key) / binHz);
    double weighted = 0.0, total = 0.0;
    for (long k = centre - 4; k <= centre + 4; ++k) {
        const double power = spectrum[static_cast<size_t>(k)] * spectrum[static_cast<size_t>(k)];
        weighted += power * static_cast<double>(k);
        total += power;
    }
    return weighted / total * binHz;
}

// Programs whose General MIDI sound has no pitch to tune: reverse cymbal, guitar fret noise,
// breath noise, seashore, bird tweet, helicopter, applause and gunshot.
const std::set<int> UNPITCHED = {119, 120, 121, 122, 123, 125, 126, 127};

TEST(GeneralMidi, EveryProgramSoundsAtItsPitchAndAtMatchedLoudness) {
    // Each program in turn, dry, plays keys 48, 60 and 72 for 0.9 s each, one a second; the
    // set's levels were matched on this same schedule (songs/general-midi/calibrate.py).
    constexpr int KEYS[] = {48, 60, 72};
    constexpr double SPAN = 3.0;
    constexpr size_t WINDOW = 32768;  // 0.74 s
    MidiScore score;
    score.control(0, 0, 91, 0);
    for (int p = 0; p < 128; ++p) {
        score.program(p * SPAN, 0, p);
        for (int i = 0; i < 3; ++i)
            score.note(0, p * SPAN + i + 0.001, 0.9, KEYS[i]);
    }
    const std::vector<float> out = render(score, "gm-programs");
    std::map<int, double> loudness;
    for (int p = 0; p < 128; ++p) {
        loudness[p] = integratedLoudness(slice(out, p * SPAN, SPAN));
        if (UNPITCHED.count(p) != 0) continue;
        for (int i = 0; i < 3; ++i) {
            std::vector<float> held = mono(slice(out, p * SPAN + i + 0.05, 0.8));
            held.resize(WINDOW);
            EXPECT_NEAR(cents(pitchNear(held, KEYS[i]), keyFrequency(KEYS[i])), 0.0, 5.0)
                << "program " << p << ", key " << KEYS[i];
        }
    }
    const auto [quietest, loudest] =
        std::minmax_element(loudness.begin(), loudness.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_LE(loudest->second - quietest->second, 6.0)
        << "program " << quietest->first << " at " << quietest->second << " LUFS, program "
        << loudest->first << " at " << loudest->second << " LUFS";
}

TEST(GeneralMidi, EveryDrumKeyStartsWithinFiveMilliseconds) {
    // Dry hits half a second apart, each after an all-sound-off that clears the one before.
    constexpr double SPAN = 0.5, LEAD = 0.25;
    MidiScore score;
    score.control(0, 9, 91, 0);
    for (int key = 35; key <= 81; ++key) {
        const double start = (key - 35) * SPAN;
        score.control(start + 0.1, 9, 120, 0).note(9, start + LEAD, 0.1, key);
    }
    const std::vector<float> out = mono(render(score, "gm-drums"));
    for (int key = 35; key <= 81; ++key) {
        const double start = (key - 35) * SPAN + 0.15;
        const std::vector<float> window(
            out.begin() + static_cast<std::ptrdiff_t>(start * RATE),
            out.begin() + static_cast<std::ptrdiff_t>((start + 0.3) * RATE));
        const double top = peak(window);
        ASSERT_GT(toDb(top), -50.0) << "key " << key << " makes no sound";
        const long onset = onsetIndex(window, 0.1 * top);
        EXPECT_NEAR(onset / RATE, LEAD - 0.15, 0.005) << "key " << key;
    }
}

TEST(GeneralMidi, ProgramChangeSwitchesTheInstrumentWhileEarlierNotesRingOn) {
    // A square lead (no even harmonics) holds key 57 from 0 to 2 s; a program change to a
    // sawtooth lead at 1 s and key 64 from 1 s: the new note has a strong second harmonic, the
    // held one keeps its sound until it is released.
    MidiScore score;
    score.control(0, 0, 91, 0).program(0, 0, 80).note(0, 0.001, 2.0, 57);
    score.program(1.0, 0, 81).note(0, 1.0, 1.5, 64);
    const std::vector<float> out = mono(render(score, "gm-program-change"));
    const std::vector<float> before(out.begin() + 22050, out.begin() + 22050 + 16384);
    const std::vector<float> during(out.begin() + 66150, out.begin() + 66150 + 16384);
    const double held = keyFrequency(57), added = keyFrequency(64);
    EXPECT_NEAR(toDb(toneAmplitude(during, held)), toDb(toneAmplitude(before, held)), 1.0);
    EXPECT_LT(toDb(toneAmplitude(during, 2 * held) / toneAmplitude(during, held)), -20.0);
    EXPECT_GT(toDb(toneAmplitude(during, 2 * added) / toneAmplitude(during, added)), -12.0);
    const std::vector<float> after(out.begin() + 2 * 44100 + 22050,
                                   out.begin() + 2 * 44100 + 22050 + 8192);
    EXPECT_LT(toDb(toneAmplitude(after, held)), toDb(toneAmplitude(before, held)) - 40.0);
}

// Controllers on one dry, sustained organ note: each case changes something at 1 s and compares
// the level after it with the level before.
struct ControllerCase {
    const char* what;
    std::vector<std::vector<int>> messages;  // data bytes after the status: controller or bend
    double expectedDb;                       // change of level (mono, or the side named below)
    int side;                                // -1 both sides mixed, 0 left, 1 right
};

TEST(GeneralMidi, ControllersChangeLevelAndPan) {
    // Volume and expression follow General MIDI's 40 log10(value / 127) dB.
    const double half = 40.0 * std::log10(64.0 / 127.0);
    const std::vector<ControllerCase> cases = {
        {"volume 127 to 64", {{7, 127}, {7, 64}}, half, -1},
        {"expression 127 to 64", {{11, 127}, {11, 64}}, half, -1},
        {"pan hard left silences the right", {{10, 64}, {10, 0}}, -60.0, 1},
        {"pan hard right silences the left", {{10, 64}, {10, 127}}, -60.0, 0},
        {"reset all controllers brings expression back",
         {{11, 20}, {121, 0}},
         -40.0 * std::log10(20.0 / 127.0),
         -1},
        {"all sound off", {{7, 100}, {120, 0}}, -60.0, -1},
    };
    for (const ControllerCase& c : cases) {
        SCOPED_TRACE(c.what);
        MidiScore score;
        score.program(0, 0, 19).control(0, 0, 91, 0);
        score.control(0, 0, c.messages[0][0], c.messages[0][1]);
        score.note(0, 0.001, 2.5, 60);
        for (size_t i = 1; i < c.messages.size(); ++i)
            score.control(1.0, 0, c.messages[i][0], c.messages[i][1]);
        const std::vector<float> out = render(score, "gm-controller");
        auto side = [&](double start) {
            const std::vector<float> part = slice(out, start, 0.5);
            return c.side < 0 ? mono(part) : channel(part, c.side);
        };
        const double change = levelDb(side(1.3)) - levelDb(side(0.4));
        if (c.expectedDb <= -60.0) {
            EXPECT_LT(change, c.expectedDb);
        } else {
            EXPECT_NEAR(change, c.expectedDb, 0.5);
        }
    }
}

TEST(GeneralMidi, PitchBendFollowsTheRangeOfRegisteredParameterZero) {
    // Full wheel up bends 2 semitones until RPN 0 sets 12; full wheel down then bends -12.
    MidiScore score;
    score.program(0, 0, 80).note(0, 0.001, 3.0, 60);
    score.bend(0.5, 0, 16383);
    for (auto [number, value] : {std::pair{101, 0}, {100, 0}, {6, 12}, {38, 0}})
        score.control(1.0, 0, number, value);
    score.bend(2.0, 0, 0);
    const std::vector<float> out = mono(render(score, "gm-bend"));
    auto pitchAt = [&](double start, int key) {
        const auto from = out.begin() + static_cast<std::ptrdiff_t>(start * RATE);
        return pitchNear({from, from + 16384}, key);
    };
    EXPECT_NEAR(cents(pitchAt(0.6, 62), keyFrequency(60)), 200.0, 5.0);
    EXPECT_NEAR(cents(pitchAt(1.5, 72), keyFrequency(60)), 1200.0, 5.0);
    EXPECT_NEAR(cents(pitchAt(2.3, 48), keyFrequency(60)), -1200.0, 5.0);
}

TEST(GeneralMidi, SustainHoldsAndAllNotesOffReleases) {
    // An organ note released at 0.5 s under the pedal still sounds at 1 s and stops when the
    // pedal lifts at 1.4 s; a held note stops at all notes off.
    MidiScore score;
    score.program(0, 0, 16).control(0, 0, 91, 0).control(0, 0, 64, 127);
    score.note(0, 0.001, 0.5, 60);
    score.control(1.4, 0, 64, 0);
    score.note(0, 2.5, 1.5, 67).control(3.0, 0, 123, 0);
    const std::vector<float> out = mono(render(score, "gm-sustain"));
    auto level = [&](double start) {
        return levelDb({out.begin() + static_cast<std::ptrdiff_t>(start * RATE),
                        out.begin() + static_cast<std::ptrdiff_t>((start + 0.2) * RATE)});
    };
    EXPECT_NEAR(level(1.0), level(0.2), 1.0);
    EXPECT_LT(level(2.0), level(0.2) - 50.0);
    EXPECT_GT(level(2.7), level(0.2) - 6.0);
    EXPECT_LT(level(3.5), level(2.7) - 50.0);
}

TEST(GeneralMidi, ReverbSendLengthensTheTail) {
    auto tail = [](int send, const char* name) {
        MidiScore score;
        score.program(0, 0, 80).control(0, 0, 91, send).note(0, 0.001, 0.5, 60);
        const std::vector<float> out = mono(render(score, name));
        return levelDb({out.begin() + static_cast<std::ptrdiff_t>(0.9 * RATE),
                        out.begin() + static_cast<std::ptrdiff_t>(1.2 * RATE)});
    };
    EXPECT_GT(tail(127, "gm-wet"), tail(0, "gm-dry") + 10.0);
}

TEST(GeneralMidi, SixteenChannelsWithDrumsRenderFiniteAndUnclipped) {
    // Every channel at full volume and velocity: chords on the melodic channels, a roll over
    // the whole kit on channel 10.
    MidiScore score;
    for (int ch = 0; ch < 16; ++ch) {
        score.control(0, ch, 7, 127);
        if (ch == 9) continue;
        score.program(0, ch, ch * 8 + 3);
        for (int k : {0, 4, 7, 12})
            score.note(ch, 0.01, 2.0, 48 + ch % 4 * 5 + k, 127);
    }
    for (int key = 35; key <= 81; ++key)
        score.note(9, (key - 35) * 0.04, 0.1, key, 127);
    const std::vector<float> out = render(score, "gm-sixteen");
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); }));
    EXPECT_LT(peak(out), 1.0);
    EXPECT_GT(toDb(peak(out)), -20.0);
}

// A set of one's own: one sine program and a one-drum kit serve every program and key.
std::string sineSet() {
    const std::string sine = R"({"type": "wavetable", "osc1_wavetable": 8})";
    const std::string set = R"({"mixer": {"transpose": -12}, "channels": [
        {"index": 0, "instrument": {"type": "program_select",
                                    "programs": [{"program": 0, "instrument": )" +
                            sine + R"(}]}},
        {"index": 9, "instrument": {"type": "program_select",
                                    "programs": [{"program": 0, "keys": [35, 81], "instrument": )" +
                            sine + R"(}]}}]})";
    return writeFile("gm-own-set.json", {set.begin(), set.end()});
}

TEST(GeneralMidi, CommandsTakeMidiFilesAndOtherSets) {
    MidiScore score;
    score.program(0, 2, 40).note(2, 0.0, 0.5, 60).note(9, 0.0, 0.5, 36);
    const std::string midi = writeFile("gm-commands.mid", score.file());
    const ProgramRun built = lantern({"build", midi, "-o", tempPath("gm-commands.song")});
    EXPECT_EQ(built.exitStatus, 0) << built.err;
    const ProgramRun info = lantern({"info", midi});
    EXPECT_EQ(info.exitStatus, 0) << info.err;
    EXPECT_NE(info.out.find("program_select"), std::string::npos) << info.out;

    const std::vector<float> out = mono(render(score, "gm-own-set", {"--set", sineSet()}));
    EXPECT_NEAR(
        cents(pitchNear({out.begin() + 4410, out.begin() + 4410 + 8192}, 60), keyFrequency(60)),
        0.0, 5.0);

    const std::string noDrums = R"({"channels": [{"index": 0, "instrument":
        {"type": "program_select", "programs": []}}]})";
    const ProgramRun refused = lantern(
        {"render", midi, "--set", writeFile("gm-no-drums.json", {noDrums.begin(), noDrums.end()}),
         "-o", tempPath("gm-refused.wav")});
    EXPECT_EQ(refused.exitStatus, 1);
    ASSERT_EQ(refused.errLines().size(), 1u) << refused.err;
    EXPECT_NE(refused.err.find("channel 9"), std::string::npos) << refused.err;
}

TEST(GeneralMidi, MalformedMidiFilesGiveOneLineAndExitOne) {
    const std::vector<uint8_t> good = MidiScore().note(0, 0, 0.5, 60).file();
    std::vector<uint8_t> truncated(good.begin(), good.end() - 6);
    std::vector<uint8_t> longTrack = good;
    longTrack[21] = 0x7F;  // a track length past the end of the file
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"not a MIDI file", {'R', 'I', 'F', 'F', 0, 0, 0, 0}},
        {"empty", {}},
        {"truncated track", truncated},
        {"track longer than the file", longTrack},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        const std::string path = writeFile("gm-bad.mid", bytes);
        for (const char* command : {"render", "info"}) {
            std::vector<std::string> args = {command, path};
            if (std::string(command) == "render") {
                args.insert(args.end(), {"-o", tempPath("gm-bad.wav")});
            }
            const ProgramRun run = lantern(args);
            EXPECT_EQ(run.exitStatus, 1);
            ASSERT_EQ(run.errLines().size(), 1u) << run.err;
            EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
        }
    }
}

}  // namespace

// Opus files hold 48,000 frames a second: the rate is converted, not relabelled, so key 69
// still sounds at 440 Hz, as loud as in the WAV file.
TEST(GeneralMidi, OpusFilesKeepPitchAndLevel) {
    MidiScore score;
    score.note(0, 0.0, 2.0, 69);
    const std::string set = sineSet();
    const std::vector<float> wav = mono(render(score, "gm-opus", {"--set", set}));
    const std::string opus = tempPath("gm-opus.opus");
    const ProgramRun run =
        lantern({"render", tempPath("gm-opus.mid"), "--set", set, "-o", opus, "--seconds", "2"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    SF_INFO info{};
    SNDFILE* file = sf_open(opus.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 48000);
    std::vector<float> stereo(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, stereo.data(), info.frames);
    sf_close(file);
    const std::vector<float> converted = mono(stereo);

    constexpr size_t WINDOW = 16384;
    const std::span<const float> before(wav.data() + 22050, WINDOW);
    const std::span<const float> after(converted.data() + 24000, WINDOW);
    EXPECT_NEAR(cents(dominantFrequency(after, 400.0, 480.0, 48000.0), 440.0), 0.0, 2.0);
    EXPECT_NEAR(toDb(toneAmplitude(after, 440.0, 48000.0) / toneAmplitude(before, 440.0)), 0.0,
                0.5);
}

}  // namespace lantern::test
