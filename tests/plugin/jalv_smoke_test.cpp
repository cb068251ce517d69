#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <string>

#include "plugin/lv2_host.h"
#include "support/child_process.h"
#include "support/jack_server.h"
#include "support/jack_test_client.h"
#include "support/measure.h"
#include "support/temp_path.h"

namespace lantern::test {
namespace {

constexpr int64_t NOTE_AT = 22050;
constexpr int64_t AFTER_NOTE = 44100;

// The instrument under a real host: jalv runs it as a client of a JACK server with the dummy
// driver, and a note sent into its MIDI input (the pad of lantern's own song, on MIDI channel 4)
// comes out of its outputs.
TEST(Jalv, PlaysANoteUnderAJackServer) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a plugin built with a sanitizer cannot be loaded into jalv, which has none";
#endif
    JackServer server(256);
    ASSERT_TRUE(server.start()) << server.problem();

    // jalv reads commands from its input and quits when it ends, so the input is a pipe that
    // the test keeps open.
    const std::string input = tempPath("jalv-input");
    ::unlink(input.c_str());
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    const int keepOpen = ::open(input.c_str(), O_RDWR);
    ASSERT_GE(keepOpen, 0);

    const std::string client = "lantern-jalv-" + std::to_string(::getpid());
    ChildProcess::Environment environment = server.clientEnvironment();
    environment.emplace_back("LV2_PATH", std::string(LANTERN_LV2_DIR) + ":/usr/lib/lv2");
    ChildProcess jalv;
    ASSERT_TRUE(jalv.start({findProgram("jalv"), "-x", "-n", client, INSTRUMENT_URI}, environment,
                           tempPath("jalv.out"), input, tempPath("jalv.err")));

    JackTestClient tester;
    std::string problem;
    ASSERT_TRUE(tester.open(server.name(), problem)) << problem;
    ASSERT_TRUE(tester.connectTo(client, true)) << "jalv's ports did not appear";
    tester.record({{NOTE_AT, {0x94, 57, 100}}}, NOTE_AT + AFTER_NOTE);
    ASSERT_TRUE(tester.waitUntilRecorded(10.0));

    const std::span<const float> left(tester.left);
    EXPECT_LT(peak(left.first(NOTE_AT)), 1e-4);
    EXPECT_GT(rms(left.last(AFTER_NOTE / 2)), 3e-3);
    EXPECT_GT(rms(std::span<const float>(tester.right).last(AFTER_NOTE / 2)), 3e-3);

    EXPECT_EQ(jalv.stop(), 0);
    ::close(keepOpen);
}

}  // namespace
}  // namespace lantern::test
