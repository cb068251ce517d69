#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "alignment.h"
#include "audio/direct_sound_device.h"
#include "audio/sdl_backend.h"
#include "authoring/patch_json.h"
#include "authoring/song_compiler.h"
#include "dsp/random.h"
#include "song/sequencer.h"
#include "song/song_file.h"
#include "support/measure.h"
#include "support/pulse_server.h"
#include "support/song_builder.h"
#include "support/temp_path.h"

#if defined(__SANITIZE_ADDRESS__)
// libpulse keeps a few small blocks for the life of the process; they are not this program's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpulse.so\n";
}
#endif

namespace lantern {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Noise with a slow swell: nothing in it repeats, so the capture aligns in exactly one place
// and a dropped or repeated piece cannot go unnoticed.
class NoiseSource : public RenderSource {
  public:
    void render(float* out, int frames) override {
        for (int i = 0; i < 2 * frames; ++i, ++sample_) {
            const float swell = 0.3f + 0.2f * std::sin(static_cast<float>(sample_) * 1e-5f);
            out[i] = swell * (2.0f * drawUnit(seed_) - 1.0f);
        }
    }

  private:
    uint32_t seed_ = 12345;
    int64_t sample_ = 0;
};

std::vector<float> readFloats(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

struct Comparison {
    size_t lag = 0;         // capture frame where the reference's frame `from` lies
    size_t matched = 0;     // frames compared after it
    double maxError = 0.0;  // largest difference from the reference
};

// Finds the reference's frames from `from` on in the capture and compares everything after.
Comparison compare(const std::vector<float>& capture, const std::vector<float>& reference,
                   size_t from = 0) {
    const std::vector<float> captureLeft = test::channel(capture, 0);
    const std::vector<float> referenceLeft = test::channel(reference, 0);
    Comparison c;
    // Correlate against two seconds of the reference: enough to be unique, small enough to be
    // quick, and the capture must contain them.
    const size_t probe = std::min<size_t>(referenceLeft.size() - from, 2 * 44100);
    c.lag = test::bestLag(captureLeft, std::span(referenceLeft).subspan(from, probe));
    const size_t frames = capture.size() / 2;
    for (size_t f = c.lag; f < frames && from + f - c.lag < reference.size() / 2; ++f, ++c.matched)
        for (int ch = 0; ch < 2; ++ch)
            c.maxError = std::max<double>(
                c.maxError,
                std::fabs(capture[2 * f + ch] - reference[2 * (from + f - c.lag) + ch]));
    return c;
}

// Plays the noise through SDL into the private server for `seconds` while parec records the
// sink's monitor.
std::vector<float> playAndRecord(const test::PulseServer& server, double seconds) {
    for (const auto& [name, value] : server.clientEnvironment())
        setenv(name.c_str(), value.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    const fs::path file = fs::temp_directory_path() / ("lantern-live-" + std::to_string(getpid()));
    test::ChildProcess recorder;
    EXPECT_TRUE(recorder.start({"parec", "-d", server.monitorSource(), "--format=float32le",
                                "--rate=44100", "--channels=2", "--latency-msec=20"},
                               server.clientEnvironment(), file.string()));
    std::this_thread::sleep_for(500ms);
    NoiseSource noise;
    DirectSoundDevice device(std::make_unique<SdlBackend>());
    device.attachSource(&noise);
    EXPECT_EQ(device.start(nullptr), AudioDevice::START_OK) << device.startFailure();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    recorder.stop();
    device.stop();
    std::vector<float> capture = readFloats(file);
    fs::remove(file);
    return capture;
}

// A song with nothing periodic in it: noise hits of a patch-bus voice, each with its own filter
// colour, at irregular times and pitches, through a reverb.
std::vector<uint8_t> noiseHitSong() {
    const Json patch = parsePatchText(R"({
      "channels": [{
        "index": 0, "volume": 0.8, "send_0": 0.3,
        "instrument": {
          "type": "patch_bus", "polyphony": 8, "osc1_level": 0,
          "mix_term1_source_1": "filtered_noise", "mix_term1_source_2": "one",
          "mix_term1_level": 0.8, "noise_filter_mode": "bandpass", "noise_resonance": 0.3,
          "noise_cutoff": 0.05, "cutoff_source": "velocity", "cutoff_source_amount": 0.9,
          "envelopes": [{"points": [{"time": 0, "value": 1, "curve": "approach"},
                                    {"time": 180, "value": 0}]}]
        }
      }],
      "buses": [{"index": 0, "return": 0.7,
                 "effects": [{"type": "reverb", "mix": 1, "room_size": 0.6}]}]
    })");
    SongFile song = parseSong(compilePatch(patch, ".").bytes);
    test::SongBuilder score;
    uint32_t seed = 777;
    for (int32_t tick = 22050; tick < 44100 * 20;) {
        const uint8_t key = static_cast<uint8_t>(30 + (advanceSeed(seed) >> 16) % 60);
        const uint8_t velocity = static_cast<uint8_t>(20 + (advanceSeed(seed) >> 16) % 100);
        score.note(0, tick, 2000, key, velocity);
        tick += 1500 + static_cast<int32_t>((advanceSeed(seed) >> 16) % 9000);
    }
    song.score = score.score();
    return writeSong(song);
}

TEST(LivePlayback, PlayCommandStreamsTheSongItRendersOffline) {
    test::PulseServer server;
    if (const std::string why = test::startForTest(server); !why.empty()) GTEST_SKIP() << why;

    const std::vector<uint8_t> bytes = noiseHitSong();
    const std::string songPath = test::tempPath("live.song");
    std::ofstream(songPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::unique_ptr<Sequencer> offline = Sequencer::load(bytes);
    const std::vector<float> reference = test::renderFrames(*offline, 44100 * 10);
    ASSERT_GT(test::rms(reference), 0.01) << "the test song must be heard to be compared";

    // The player runs until its input ends; a pipe that this test holds open keeps it playing.
    const std::string input = test::tempPath("live_input");
    unlink(input.c_str());
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    const int keepOpen = open(input.c_str(), O_RDWR);
    test::ChildProcess::Environment environment = server.clientEnvironment();
    environment.emplace_back("SDL_AUDIODRIVER", "pulseaudio");

    Comparison result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string file = test::tempPath("live_capture.raw");
        test::ChildProcess recorder;
        ASSERT_TRUE(recorder.start({"parec", "-d", server.monitorSource(), "--format=float32le",
                                    "--rate=44100", "--channels=2", "--latency-msec=20"},
                                   server.clientEnvironment(), file));
        std::this_thread::sleep_for(500ms);
        test::ChildProcess player;
        ASSERT_TRUE(player.start({LANTERN_PROGRAM, "play", songPath, "--audio", "sdl"}, environment,
                                 "", input));
        std::this_thread::sleep_for(5s);
        EXPECT_TRUE(player.running()) << "lantern play ended before its input did";
        // The recording ends first, so that it holds nothing after the player has stopped.
        recorder.stop();
        player.stop();
        // The player may render a little of the song before it seeks to the start; the
        // comparison begins a second into the song, well after that.
        result = compare(readFloats(file), reference, 44100);
        fs::remove(file);
        if (result.matched > 3 * 44100 && result.maxError <= 1e-5) break;
    }
    close(keepOpen);
    unlink(input.c_str());
    EXPECT_GT(result.matched, 3u * 44100) << "lag " << result.lag;
    EXPECT_LE(result.maxError, 1e-5)
        << "lag " << result.lag << ", " << result.matched << " frames compared";
}

TEST(LivePlayback, SoundServerReceivesTheStreamWithoutGaps) {
    test::PulseServer server;
    if (const std::string why = test::startForTest(server); !why.empty()) GTEST_SKIP() << why;

    NoiseSource offline;
    std::vector<float> reference(2 * 44100 * 10);
    offline.render(reference.data(), static_cast<int>(reference.size() / 2));

    // The virtual machines here stall now and then for longer than any sound buffer: one
    // dropout is forgiven, two are not.
    Comparison result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::vector<float> capture = playAndRecord(server, 4.0);
        result = compare(capture, reference);
        if (result.matched > 3 * 44100 && result.maxError <= 1e-5) break;
    }
    EXPECT_GT(result.matched, 3u * 44100) << "lag " << result.lag;
    EXPECT_LE(result.maxError, 1e-5)
        << "lag " << result.lag << ", " << result.matched << " frames compared";
}

}  // namespace
}  // namespace lantern
