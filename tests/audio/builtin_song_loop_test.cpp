#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "alignment.h"
#include "song/sequencer.h"
#include "support/measure.h"
#include "support/pulse_server.h"
#include "support/song_builder.h"
#include "support/temp_path.h"

namespace lantern {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int RATE = 44100;
constexpr float LEAD_IN = 3.0f;  // seconds played before the song's end

template <typename T>
std::vector<T> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<T> out(bytes.size() / sizeof(T));
    std::copy_n(bytes.data(), out.size() * sizeof(T), reinterpret_cast<char*>(out.data()));
    return out;
}

// The song the program carries, as the build compiled it next to the program.
std::vector<uint8_t> builtinSong() {
    return readFile<uint8_t>(fs::path(LANTERN_PROGRAM).parent_path() / "brittle-lanterns.song");
}

// The built-in song played offline the way `lantern play - --start S` plays it, looping, with
// the frame at which the Sequencer restarted it.
struct LoopReference {
    std::vector<float> frames;  // interleaved stereo
    size_t restart = 0;         // first frame of the second pass
};

LoopReference renderAcrossTheRestart(const std::vector<uint8_t>& bytes, float start,
                                     float seconds) {
    const std::unique_ptr<Sequencer> song = Sequencer::load(bytes);
    song->setLoop(true);
    song->seek(start);
    LoopReference reference;
    reference.frames.resize(2 * static_cast<size_t>(seconds * RATE));
    int64_t position = song->position();
    for (size_t frame = 0; frame + 128 <= reference.frames.size() / 2; frame += 128) {
        song->render(&reference.frames[2 * frame], 128);
        if (song->position() < position && reference.restart == 0) reference.restart = frame;
        position = song->position();
    }
    return reference;
}

// The largest step from one sample to the next in frames [from, to) of either side.
double largestStep(const std::vector<float>& stereo, size_t from, size_t to) {
    double step = 0.0;
    for (size_t f = std::max<size_t>(from, 1); f < to && f < stereo.size() / 2; ++f)
        for (int side = 0; side < 2; ++side)
            step =
                std::max<double>(step, std::fabs(stereo[2 * f + side] - stereo[2 * f - 2 + side]));
    return step;
}

// Started near its end, the built-in song runs into its loop restart: the sound server receives
// its last seconds and then its beginning exactly as the Sequencer renders that path offline,
// with nothing in between, and the restart comes without a click.
TEST(LivePlayback, BuiltinSongLoopsBackToItsStartWithoutAClick) {
    test::PulseServer server;
    if (const std::string why = test::startForTest(server); !why.empty()) GTEST_SKIP() << why;

    const std::vector<uint8_t> bytes = builtinSong();
    ASSERT_FALSE(bytes.empty()) << "the compiled song lies next to " << LANTERN_PROGRAM;
    const float start = Sequencer::load(bytes)->lengthSeconds() - LEAD_IN;
    const LoopReference reference = renderAcrossTheRestart(bytes, start, LEAD_IN + 4.0f);
    ASSERT_GT(reference.restart, 0u) << "the song did not loop";
    // From a second before the restart to three seconds after it.
    const size_t from = reference.restart - RATE;
    const size_t frames = 4 * RATE;
    const std::vector<float> referenceLeft = test::channel(reference.frames, 0);
    ASSERT_GT(test::rms(std::span(referenceLeft).subspan(reference.restart, 3 * RATE)), 0.003)
        << "the song's beginning must be heard to be compared";
    // The second pass is the song's beginning, as the song sounds when it starts fresh: the same
    // level, window by window, both sides together. (Not the same samples: oscillators run on
    // from their last notes, and effects and route generators, the random pan of the bells among
    // them, keep their phases across a restart.)
    const std::vector<float> fresh = test::renderFrames(*Sequencer::load(bytes), 3 * RATE);
    constexpr size_t WINDOW = 2 * RATE / 5;  // 200 ms of interleaved samples
    for (size_t w = 0; w + WINDOW <= fresh.size(); w += WINDOW) {
        const double secondPass =
            test::rms(std::span(reference.frames).subspan(2 * reference.restart + w, WINDOW));
        const double firstPass = test::rms(std::span(fresh).subspan(w, WINDOW));
        EXPECT_NEAR(test::toDb(secondPass), test::toDb(firstPass), 2.0)
            << static_cast<double>(w) / (2 * RATE) << " s in";
    }

    const std::string input = test::tempPath("loop_input");
    unlink(input.c_str());
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    const int keepOpen = open(input.c_str(), O_RDWR);
    test::ChildProcess::Environment environment = server.clientEnvironment();
    environment.emplace_back("SDL_AUDIODRIVER", "pulseaudio");

    double largestError = 0.0, step = 0.0;
    size_t lag = 0;
    // The virtual machines here stall now and then for longer than any sound buffer: one
    // dropout is forgiven, two are not.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string file = test::tempPath("loop_capture.raw");
        test::ChildProcess recorder;
        ASSERT_TRUE(recorder.start({"parec", "-d", server.monitorSource(), "--format=float32le",
                                    "--rate=44100", "--channels=2", "--latency-msec=20"},
                                   server.clientEnvironment(), file));
        std::this_thread::sleep_for(500ms);
        test::ChildProcess player;
        ASSERT_TRUE(player.start(
            {LANTERN_PROGRAM, "play", "-", "--start", std::to_string(start), "--audio", "sdl"},
            environment, "", input));
        std::this_thread::sleep_for(std::chrono::duration<double>(LEAD_IN + 4.0));
        EXPECT_TRUE(player.running()) << "lantern play ended before its input did";
        recorder.stop();  // first, so that the recording holds nothing after the player
        player.stop();
        const std::vector<float> capture = readFile<float>(file);
        fs::remove(file);

        lag = test::bestLag(test::channel(capture, 0),
                            std::span(referenceLeft).subspan(from, frames));
        largestError = lag + frames <= capture.size() / 2 ? 0.0 : 1.0;
        for (size_t f = 0; f < frames && lag + f < capture.size() / 2; ++f)
            for (int side = 0; side < 2; ++side)
                largestError = std::max<double>(largestError,
                                                std::fabs(capture[2 * (lag + f) + side] -
                                                          reference.frames[2 * (from + f) + side]));
        step = largestStep(capture, lag + RATE - RATE / 2, lag + RATE + RATE / 2);
        if (largestError <= 1e-5) break;
    }
    close(keepOpen);
    unlink(input.c_str());
    EXPECT_LE(largestError, 1e-5) << "capture frame " << lag << " holds the reference's frame "
                                  << from;
    EXPECT_LE(step, 0.5) << "around the restart";
}

}  // namespace
}  // namespace lantern
