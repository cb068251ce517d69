/*
 * Stresses a Player whose NullBackend streams on its own thread while the test thread makes random
 * control calls for four seconds. Taps, triggers, songs, seeks, tempo, fades and queries are
 * chosen by a seeded generator, so every run repeats the same sequence of calls. The file-level
 * tap counter proves that taps were actually called, and test::longestBlockGapNs, reset just after
 * play, measures the longest pause between rendered blocks. Triggers are owned by the test and
 * removed from the player before the device closes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "audio/null_backend.h"
#include "audio/player.h"
#include "noise_root.h"
#include "support/song_builder.h"

namespace lantern {
namespace {

using namespace std::chrono_literals;

// Relaxed ordering is enough because only the final count is read, after the device has closed.
std::atomic<int> tapCalls{0};
void countingTap(float*, int, void*) {
    tapCalls.fetch_add(1, std::memory_order_relaxed);
}
// Writes the last sample of the interleaved stereo block, so a buffer shorter than 2 * frames
// floats would show up under AddressSanitizer.
void silentTap(float* buffer, int frames, void*) {
    buffer[2 * frames - 1] = 0.0f;
}
void ignoreFire(lantern_LevelTrigger*, float) {}

// Two notes of the same key, the second starting 2000 after the first ends and at half the
// velocity; the two songs built from it differ in key and length (3000 and 9000).
std::vector<uint8_t> song(uint8_t key, int32_t length) {
    return test::SongBuilder()
        .note(0, 0, length, key, 100)
        .note(0, length + 2000, length, key, 50)
        .build(test::noiseTypes());
}

// The streaming thread renders in real time while this thread throws every control at it:
// nothing may race (the ThreadSanitizer build runs this), a removed trigger is freed at once
// (AddressSanitizer would see a late call), and the render never waits for the controls for
// more than a block's duration.
TEST(PlayerStress, ControlsHammerTheRunningStream) {
    Player::Settings settings;
    settings.backend = [] { return std::make_unique<NullBackend>(); };
    settings.types = &test::noiseTypes();
    Player player(settings);
    ASSERT_EQ(player.openDevice(nullptr), LANTERN_OK);
    const std::vector<uint8_t> songs[] = {song(60, 3000), song(64, 9000)};
    ASSERT_EQ(player.loadSong(songs[0]), LANTERN_OK);
    player.play(1, 0.5f);
    // Reset after play so that the setup before streaming is not counted as a gap.
    test::longestBlockGapNs.store(0);

    // A fixed seed of 7 makes every run issue the same sequence of operations.
    std::mt19937 random(7);
    std::vector<std::unique_ptr<LevelTrigger>> triggers;
    std::vector<EventListEntry> events;
    int operations = 0;
    const auto end = std::chrono::steady_clock::now() + 4s;
    while (std::chrono::steady_clock::now() < end) {
        // Cases 0 to 11 each get one of the 13 outcomes; the default branch takes the remaining
        // value 12, the read-only queries.
        switch (random() % 13) {
            case 0:
                player.play(static_cast<int>(random() % 2), 0.5f);
                break;
            case 1:
                player.seek(static_cast<float>(random() % 100) * 0.01f);
                break;
            case 2:
                player.setTempo(0.5f + static_cast<float>(random() % 100) * 0.015f);
                break;
            case 3:
                player.fadeOut(static_cast<float>(random() % 3));
                break;
            case 4:
                player.addTap(random() % 2 ? &countingTap : &silentTap, nullptr);
                break;
            case 5:
                player.removeTap(random() % 2 ? &countingTap : &silentTap);
                break;
            case 6: {
                auto trigger = std::make_unique<LevelTrigger>();
                trigger->frequency = 500.0f + static_cast<float>(random() % 5000);
                trigger->q = 2.0f;
                trigger->attackTime = trigger->releaseTime = 0.01f;
                trigger->threshold = -20.0f;
                trigger->holdTime = 0.0f;
                trigger->callback = &ignoreFire;
                // A trigger the player refuses, for example when its table is full, is not kept
                // and is freed when this scope ends, since it was never registered.
                if (player.addTrigger(trigger.get()) == LANTERN_OK)
                    triggers.push_back(std::move(trigger));
                break;
            }
            case 7:
                if (!triggers.empty()) {
                    player.removeTrigger(triggers.back().get());
                    triggers.pop_back();  // freed: the stream must not touch it again
                }
                break;
            case 8:
                player.loadSong(songs[random() % 2]);
                break;
            case 9:
                player.listEvents(events, 0.0f);
                break;
            case 10:
                player.togglePlaying();
                break;
            case 11:
                player.setPaused(random() % 2 == 0);
                player.isPaused();
                break;
            default:
                player.getPosition();
                player.getMeter(static_cast<int>(random() % 3));
                player.hasEnded();
                break;
        }
        ++operations;
        // The short sleep every 64 operations lets the stream thread take the locks it needs
        // between bursts of calls.
        if (operations % 64 == 0) std::this_thread::sleep_for(1ms);
    }
    // Every trigger still registered is removed before the device closes and before the vector
    // frees them.
    for (const auto& trigger : triggers)
        player.removeTrigger(trigger.get());
    player.closeDevice();

    EXPECT_GT(operations, 1000);
    EXPECT_GT(tapCalls.load(), 0);
    // The duration of one block in nanoseconds, e.g. 1024 frames at 44100 Hz is about 23.2 ms,
    // which is the bound no gap between renders may reach.
    const double blockNs = 1e9 * AudioDevice::BLOCK_FRAMES / 44100.0;
    EXPECT_LT(test::longestBlockGapNs.load(), blockNs)
        << "a render waited " << test::longestBlockGapNs.load() / 1e6 << " ms between blocks";
}

}  // namespace
}  // namespace lantern
