#include "audio/sdl_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "audio/direct_sound_device.h"
#include "test_sources.h"

namespace lantern {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<float> readFloats(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// SDL's disk driver stands for a sound card: it takes from the callback as fast as it can and
// writes exactly what it received to a file.
TEST(SdlBackend, DiskDriverReceivesEveryRenderedFrameInOrder) {
    const fs::path file = fs::temp_directory_path() / ("lantern-disk-" + std::to_string(getpid()));
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);

    constexpr int frames = 200 * AudioDevice::BLOCK_FRAMES;
    // The first block is heard at once, not after a pass of the looping buffer (eight blocks);
    // SDL itself may add a silent period or two before the first one comes.
    constexpr int loopSilence = 8 * AudioDevice::BLOCK_FRAMES;
    test::CountingSource source;
    {
        DirectSoundDevice device(std::make_unique<SdlBackend>());
        device.attachSource(&source);
        ASSERT_EQ(device.start(nullptr), AudioDevice::START_OK) << device.startFailure();
        // A block is written only once SDL has taken the one eight blocks before it: when ten
        // more than wanted are rendered, the wanted ones are in the file.
        const int renders = frames / AudioDevice::BLOCK_FRAMES + 10;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (source.rendered.load() < renders && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        device.stop();
    }
    const std::vector<float> received = readFloats(file);
    fs::remove(file);

    // The source's frame 0 is silent too; frame 1 is the first that is not.
    const auto firstSound =
        std::find_if(received.begin(), received.end(), [](float x) { return x != 0.0f; });
    const long start = (firstSound - received.begin()) / 2 - 1;
    EXPECT_LT(start, loopSilence);
    EXPECT_EQ(start % AudioDevice::BLOCK_FRAMES, 0) << "silence comes in whole periods";
    ASSERT_GE(received.size(), 2u * (start + frames));
    const std::vector<float> expected = test::CountingSource::expected(0, frames);
    const auto [want, got] =
        std::mismatch(expected.begin(), expected.end(), received.begin() + 2 * start);
    EXPECT_EQ(want, expected.end()) << "first difference at sample " << (want - expected.begin())
                                    << ": " << *got << " where " << *want << " was rendered";
}

}  // namespace
}  // namespace lantern
