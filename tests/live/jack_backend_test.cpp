#include "audio/jack_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "audio/player.h"
#include "authoring/song_compiler.h"
#include "support/jack_server.h"
#include "support/jack_test_client.h"
#include "support/song_builder.h"

namespace lantern {
namespace {

std::vector<uint8_t> exampleSongBytes() {
    const char* sources = std::getenv("LANTERN_SOURCE_DIR");
    return compilePatchFile(std::string(sources ? sources : ".") + "/songs/example/example.json")
        .bytes;
}

// The player's device on JACK (as LANTERN_AUDIO=jack gives it to host programs) plays the song
// as the offline render does.
TEST(JackBackend, ThePlayersDevicePlaysTheSongThroughJack) {
    test::JackServer server(256);
    ASSERT_TRUE(server.start()) << server.problem();
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    setenv("LANTERN_JACK_NAME", "lp", 1);

    test::JackTestClient tester;
    std::string problem;
    ASSERT_TRUE(tester.open(server.name(), problem)) << problem;
    const std::vector<uint8_t> song = exampleSongBytes();
    std::unique_ptr<Sequencer> offline = Sequencer::load(song);
    constexpr int FRAMES = 2 * 44100;
    const std::vector<float> reference = test::renderFrames(*offline, FRAMES);

    // A cycle the loaded machine ran late spoils a recording; the song is then played again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Player::Settings settings;
        settings.backend = [] { return std::make_unique<JackBackend>(); };
        Player player(settings);
        ASSERT_EQ(player.openDevice(nullptr), 0) << lastPlayerError();
        ASSERT_TRUE(tester.connectTo("lp", false));
        tester.record({}, FRAMES);
        ASSERT_EQ(player.loadSong(song), 0);
        ASSERT_EQ(player.play(1, 0.0f), 0);
        ASSERT_TRUE(tester.waitUntilRecorded(20.0));
        EXPECT_EQ(player.closeDevice(), 0);
        if (tester.xruns() == 0) break;
    }

    // The song starts with a kick: align its first sound with the offline render's.
    const auto loud = [](float x) { return std::abs(x) > 1e-6f; };
    const auto heard = std::find_if(tester.left.begin(), tester.left.end(), loud);
    ASSERT_NE(heard, tester.left.end()) << "nothing was heard";
    size_t referenceOnset = 0;
    while (!loud(reference[2 * referenceOnset]))
        ++referenceOnset;
    const size_t lag = static_cast<size_t>(heard - tester.left.begin()) - referenceOnset;
    float error = 0.0f;
    for (size_t i = lag; i < static_cast<size_t>(FRAMES); ++i) {
        error = std::max({error, std::abs(tester.left[i] - reference[2 * (i - lag)]),
                          std::abs(tester.right[i] - reference[2 * (i - lag) + 1])});
    }
    EXPECT_LE(error, 1e-5f) << "lag " << lag << ", late cycles " << tester.xruns();
}

// Once the server has gone, the device's streaming thread ends instead of waiting for a cursor
// that no longer moves.
TEST(JackBackend, AStoppedServerEndsTheStream) {
    test::JackServer server(256);
    ASSERT_TRUE(server.start()) << server.problem();
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    AudioDevice device(std::make_unique<JackBackend>());
    ASSERT_EQ(device.start(nullptr), AudioDevice::START_OK) << device.startFailure();
    server.stop();
    for (int wait = 0; wait < 200 && device.threadState() != AudioDevice::THREAD_ENDED; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(device.threadState(), AudioDevice::THREAD_ENDED);
    EXPECT_EQ(device.stop(), 0);
}

}  // namespace
}  // namespace lantern
