#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "app/cli_support.h"
#include "support/measure.h"
#include "support/song_builder.h"

namespace lantern {
namespace {

using test::lantern;
using test::ProgramRun;
using test::tempPath;
using test::writeFile;

struct SoundFileContents {
    int format = 0;
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> samples;  // interleaved
    int64_t frames() const { return static_cast<int64_t>(samples.size()) / 2; }
};

SoundFileContents readSoundFile(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    SoundFileContents contents;
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return contents;
    }
    contents.format = info.format;
    contents.channels = info.channels;
    contents.sampleRate = info.samplerate;
    contents.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, contents.samples.data(), info.frames);
    sf_close(file);
    return contents;
}

// Ticks are samples: a note from the start to one second in.
std::string mixerOnlySong() {
    return writeFile("mixer.song", test::SongBuilder().note(0, 0, 44100, 60, 100).build());
}

struct FormatCase {
    const char* output;
    const char* format;  // empty: the default
    int expected;
};

TEST(RenderCommand, WritesTheRequestedLengthInEachFormat) {
    const std::string song = mixerOnlySong();
    const FormatCase cases[] = {
        {"out.wav", "", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"out16.wav", "pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"out24.WAV", "pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"out.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"out16.flac", "pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    };
    for (const FormatCase& c : cases) {
        std::vector<std::string> args = {"render",           song,        "-o",
                                         tempPath(c.output), "--seconds", "1.5"};
        if (*c.format) args.insert(args.end(), {"--format", c.format});
        const ProgramRun run = lantern(args);
        ASSERT_EQ(run.exitStatus, 0) << c.output << ": " << run.err;
        EXPECT_TRUE(run.err.empty()) << "no progress unless stderr is a terminal: " << run.err;

        const SoundFileContents wav = readSoundFile(tempPath(c.output));
        EXPECT_EQ(wav.format, c.expected) << c.output;
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.sampleRate, 44100);
        EXPECT_EQ(wav.frames(), 66150) << c.output;
        // A mixer with no instruments: its near-silence, far below -120 dBFS.
        EXPECT_LT(test::toDb(test::peak(wav.samples)), -120.0) << c.output;
    }
}

// The last event is delivered with the block that reaches its sample time; the file then ends
// after one second (44100 frames) below -90 dBFS, counted from that block's first frame.
TEST(RenderCommand, UntilEndStopsOneQuietSecondAfterTheLastEvent) {
    const std::string song = mixerOnlySong();
    const std::string empty = writeFile("empty.song", test::SongBuilder().build());
    struct Case {
        std::string song;
        std::vector<std::string> options;
        int64_t frames;
    } cases[] = {
        {song, {}, 344 * 128 + 44100},                   // event at 44100: block 344
        {song, {"--until-end"}, 344 * 128 + 44100},      //
        {song, {"--tempo", "2"}, 172 * 128 + 44100},     // event at 22050: block 172
        {song, {"--start", "0.25"}, 258 * 128 + 44100},  // 33075 samples after 11025
        {empty, {}, 44100},                              // over before it starts
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render", c.song, "-o", tempPath("end.wav")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramRun run = lantern(args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(readSoundFile(tempPath("end.wav")).frames(), c.frames)
            << (c.options.empty() ? "" : c.options[0]);
    }
}

TEST(RenderCommand, UnwritableOutputFailsWithOneLine) {
    const ProgramRun run =
        lantern({"render", mixerOnlySong(), "-o", "/no/such/folder/out.wav", "--seconds", "1"});
    EXPECT_EQ(run.exitStatus, 1);
    ASSERT_EQ(run.errLines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find("/no/such/folder/out.wav"), std::string::npos);
}

}  // namespace
}  // namespace lantern
