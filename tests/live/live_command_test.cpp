/*
 * Live tests that run real JACK servers, the ALSA sequencer and the lantern program as a child
 * process. The first test counts heap allocations inside JACK's process thread while port MIDI, a
 * message from another thread and a song swap all arrive. The other tests start `lantern live`
 * with various devices, stop it in various ways, and check its exit status, its exact error lines
 * and the take it records. The helpers find the example patch through LANTERN_SOURCE_DIR and read
 * whole files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "authoring/midi_file.h"
#include "authoring/song_compiler.h"
#include "live/alsa_midi_input.h"
#include "live/held_input.h"
#include "live/jack_live_output.h"
#include "support/allocation_counter.h"
#include "support/child_process.h"
#include "support/jack_server.h"
#include "support/jack_test_client.h"
#include "support/measure.h"
#include "support/temp_path.h"

namespace lantern {
namespace {

using namespace std::chrono_literals;
using test::JackTestClient;

std::string examplePatch() {
    // When the variable is unset, the patch is looked up under the current directory.
    const char* sources = std::getenv("LANTERN_SOURCE_DIR");
    return std::string(sources ? sources : ".") + "/songs/example/example.json";
}

std::unique_ptr<Sequencer> exampleSong() {
    return Sequencer::load(compilePatchFile(examplePatch()).bytes);
}

std::string readText(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The JACK callback of a live session, with port MIDI, messages from another thread and a song
// swap, counted in JACK's own process thread.
TEST(JackSession, TheProcessCallbackAllocatesNothing) {
    test::JackServer server(100);
    ASSERT_TRUE(server.start()) << server.problem();
    // JACK_DEFAULT_SERVER is set here, in this process, so the in-process client finds this test's
    // server and not a default one.
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);

    LiveSynth synth(exampleSong(), false);
    LiveFeed feed;
    // The callback captures nothing, so the player and the counters reach it through the void
    // pointer. The counters are atomic because the process thread writes them and the test thread
    // reads them.
    struct Counted {
        JackMidiPlayer player;
        std::atomic<size_t> allocations{0};
        std::atomic<int> cycles{0};
    } counted{{synth, feed}};
    JackClient client;
    ASSERT_TRUE(client.open("lt", true)) << client.failure();
    ASSERT_TRUE(client.start(
        [](const JackCycle& cycle, void* self) {
            auto& c = *static_cast<Counted*>(self);
            // The counter is made anew for each cycle, so it sees only what player.process
            // allocates.
            test::AllocationCounter counter;
            c.player.process(cycle);
            c.allocations += counter.count();
            ++c.cycles;
        },
        &counted, false));

    JackTestClient tester;
    std::string problem;
    ASSERT_TRUE(tester.open(server.name(), problem)) << problem;
    ASSERT_TRUE(tester.connectTo("lt", true));
    // Port MIDI: a note on channel 0, then a note on channel 2 with a controller and its note off.
    tester.record({{100, {0x90, 36, 120}},
                   {5000, {0x92, 57, 90}},
                   {5001, {0xB2, 1, 64}},
                   {20000, {0x82, 57, 0}}},
                  44100);
    // The message from another thread and the swap land while the server is already cycling.
    std::this_thread::sleep_for(300ms);
    const uint8_t fromAnotherThread[] = {0x91, 45, 100};
    feed.receive(fromAnotherThread, 0.3);
    synth.replaceSong(exampleSong());
    ASSERT_TRUE(tester.waitUntilRecorded(20.0));
    // The client is closed before the counters are read, so the process thread no longer writes
    // them.
    client.close();

    // Periods are 100 frames at 44,100 Hz, so 400 cycles are 40,000 frames, about 0.91 s of
    // processing.
    EXPECT_GT(counted.cycles.load(), 400);
    EXPECT_EQ(counted.allocations.load(), 0u);
    EXPECT_GT(test::peak(tester.left), 0.05f) << "the notes were not heard";
    // A retired song comes back only once the process thread has taken up the new one.
    EXPECT_NE(synth.takeRetired(), nullptr) << "the swap did not happen";
}

TEST(LiveCommand, AServerThatStopsEndsLiveWithOneLineAndTheTakeKept) {
    test::JackServer server(256);
    ASSERT_TRUE(server.start()) << server.problem();
    test::HeldInput input;
    const std::string take = test::tempPath("stopped.mid");
    const std::string errors = test::tempPath("stopped.err");
    // The old take is removed first, so the stat below proves that this run wrote it.
    std::remove(take.c_str());
    test::ChildProcess lantern;
    ASSERT_TRUE(lantern.start({LANTERN_PROGRAM, "live", examplePatch(), "--audio", "jack", "--name",
                               "lt", "--record", take},
                              server.clientEnvironment(), "", input.path(), errors));
    JackTestClient tester;
    std::string problem;
    ASSERT_TRUE(tester.open(server.name(), problem)) << problem;
    ASSERT_TRUE(tester.connectTo("lt", true));
    // A single note, so the take line must read "1 MIDI message", in the singular.
    tester.record({{0, {0x90, 60, 100}}}, 4410);
    ASSERT_TRUE(tester.waitUntilRecorded(10.0));

    // lantern is still connected when its server goes away.
    server.stop();
    EXPECT_EQ(lantern.wait(5000), 1);
    EXPECT_EQ(readText(errors),
              "lantern: recorded 1 MIDI message to " + take +
                  "\nlantern: the JACK server stopped while lantern was playing\n");
    struct stat written {};
    EXPECT_EQ(stat(take.c_str(), &written), 0);
}

// One line and exit status 1 for each way a live session cannot start here.
TEST(LiveCommand, LiveThatCannotStartSaysWhyInOneLine) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    std::vector<Case> cases = {
        {{"--audio", "jack"},
         "lantern: no JACK server is running: start one (jackd, or PipeWire's JACK) first\n"},
        {{"--audio", "null", "--midi", "jack"},
         "lantern: MIDI from JACK (--midi jack) needs JACK audio: add --audio jack\n"},
    };
    // These two messages arise only where /dev/snd/seq is absent, so they are checked only on such
    // a machine.
    if (!AlsaMidiInput::sequencerPresent()) {
        cases.push_back(
            {{},
             "lantern: no JACK server is running and this machine has no ALSA sequencer "
             "(/dev/snd/seq), so there is no MIDI input to play from: start JACK (or PipeWire's "
             "JACK), or play without MIDI input with --midi none\n"});
        cases.push_back({{"--audio", "null", "--midi", "alsa"},
                         "lantern: this machine has no ALSA sequencer (/dev/snd/seq is missing "
                         "or not accessible): take MIDI from JACK with --midi jack, or play "
                         "without it with --midi none\n"});
    } else {
        std::printf("The cases without an ALSA sequencer are skipped: this machine has one.\n");
    }
    // No JackServer ever uses this name, so no server is found. LANTERN_AUDIO is set empty so that
    // an inherited value does not choose the device.
    const test::ChildProcess::Environment noServer = {
        {"JACK_DEFAULT_SERVER", "lantern-test-none-" + std::to_string(getpid())},
        {"LANTERN_AUDIO", ""}};
    for (const Case& c : cases) {
        const std::string errors = test::tempPath("cannot_start.err");
        std::vector<std::string> command = {LANTERN_PROGRAM, "live", examplePatch()};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        test::ChildProcess lantern;
        ASSERT_TRUE(lantern.start(command, noServer, "", "", errors));
        EXPECT_EQ(lantern.wait(10000), 1) << c.message;
        EXPECT_EQ(readText(errors), c.message);
    }
}

// On the null device, with the score playing and no MIDI input: SIGTERM ends the session as q
// does, and the (empty) take is still written.
TEST(LiveCommand, SigtermOnTheNullDeviceStillWritesTheTake) {
    test::HeldInput input;
    const std::string take = test::tempPath("sigterm.mid");
    const std::string errors = test::tempPath("sigterm.err");
    std::remove(take.c_str());
    test::ChildProcess lantern;
    ASSERT_TRUE(lantern.start({LANTERN_PROGRAM, "live", examplePatch(), "--audio", "null", "--midi",
                               "none", "--with-score", "--record", take},
                              {}, "", input.path(), errors));
    // The session gets time to start before it is signalled.
    std::this_thread::sleep_for(500ms);
    // If lantern has already exited, its error output explains why.
    ASSERT_TRUE(lantern.running()) << readText(errors);
    kill(lantern.pid(), SIGTERM);
    // Exit status 0 here, where a stopped server gives 1.
    EXPECT_EQ(lantern.wait(5000), 0);
    // With no input the count is 0, and the line uses the plural "messages".
    EXPECT_EQ(readText(errors), "lantern: recorded 0 MIDI messages to " + take + "\n");
    std::ifstream file(take, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    // The take must still parse as a MIDI file, one with no events.
    EXPECT_EQ(readMidiFile(bytes).score.eventCount(), 0u);
}

TEST(LiveCommand, AlsaSequencerInputReachesTheTake) {
    if (!AlsaMidiInput::sequencerPresent())
        GTEST_SKIP() << "this machine has no ALSA sequencer (" << AlsaMidiInput::SEQUENCER_DEVICE
                     << ")";
    test::HeldInput input;
    const std::string take = test::tempPath("alsa.mid");
    std::remove(take.c_str());
    test::ChildProcess lantern;
    ASSERT_TRUE(lantern.start({LANTERN_PROGRAM, "live", examplePatch(), "--audio", "null", "--midi",
                               "alsa", "--name", "lantern-alsa-test", "--record", take},
                              {}, "", input.path()));
    // A keyboard of our own on the sequencer, connected to lantern's port once it is there.
    RtMidiOut keyboard(RtMidi::LINUX_ALSA, "lantern-alsa-keyboard");
    bool connected = false;
    // The loop polls up to 100 times, 50 ms apart, about 5 s, for the port that lantern names
    // after --name.
    for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
        for (unsigned port = 0; port < keyboard.getPortCount() && !connected; ++port) {
            if (keyboard.getPortName(port).find("lantern-alsa-test:midi_in") != std::string::npos) {
                keyboard.openPort(port);
                connected = true;
            }
        }
        if (!connected) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(connected) << "lantern's sequencer port did not appear";
    const std::vector<std::vector<unsigned char>> notes = {{0x90, 60, 100}, {0x80, 60, 0}};
    for (const auto& note : notes) {
        std::vector<unsigned char> message = note;
        keyboard.sendMessage(&message);
        // The 100 ms between the sends sets the gap that is checked at the end.
        std::this_thread::sleep_for(100ms);
    }
    // The last message gets time to arrive before lantern is stopped.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(lantern.stop(), 0);
    std::ifstream file(take, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    ASSERT_FALSE(bytes.empty()) << "no take was written";
    const EventChunk score = readMidiFile(bytes).score;
    ASSERT_EQ(score.channels.size(), 1u);
    const std::vector<SongEvent> events = score.channels[0].track().events;
    ASSERT_EQ(events.size(), 2u);
    // The status is packed in the low byte and the first data byte above it, so 0x3C90 is a note
    // on for channel 0, key 60.
    EXPECT_EQ(events[0].message() & 0xFFFF, 0x3C90u);
    // tick times secondsPerTick gives seconds: the note off must fall about 0.1 s after the start
    // of the take, within 20 ms.
    EXPECT_NEAR(events[1].tick * score.secondsPerTick, 0.1, 0.02);
}

}  // namespace
}  // namespace lantern
