#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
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

std::string exampleSong() {
    const char* source = std::getenv("LANTERN_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/songs/example/example.json";
}

// The bytes a command writes to a pipe (popen's), as a pipe reader gets them.
std::string readThroughPipe(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string bytes;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        bytes.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return bytes;
}

uint32_t littleEndian32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// -o - and a FIFO get a stream that a reader can take as it comes: a WAV header first (with
// the length when --seconds gives it, else "unknown"), or bare floats with --format raw.
TEST(RenderCommand, StreamsToStandardOutputAPipeAndAFifo) {
    const std::string song = exampleSong();
    const std::string program = std::string(LANTERN_PROGRAM) + " render " + song;
    constexpr uint32_t frames = 44100;
    struct Case {
        std::string options;
        uint32_t dataSize;  // as the header says
        size_t headerBytes;
        uint32_t bytesPerFrame;
    } cases[] = {
        {" -o - --seconds 1", frames * 8, 44, 8},
        {" -o - --seconds 1 --format pcm16", frames * 4, 44, 4},
        {" -o - --until-end --start 9", 0xFFFFFFFFu, 44, 8},
        {" -o - --seconds 1 --format raw", 0, 0, 8},
    };
    for (const Case& c : cases) {
        const std::string bytes = readThroughPipe(program + c.options);
        ASSERT_GT(bytes.size(), c.headerBytes) << c.options;
        const size_t audio = bytes.size() - c.headerBytes;
        EXPECT_EQ(audio % c.bytesPerFrame, 0u) << c.options;
        if (c.headerBytes == 0) {
            EXPECT_EQ(audio, frames * c.bytesPerFrame) << c.options;
            continue;
        }
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        EXPECT_EQ(bytes.substr(36, 4), "data");
        EXPECT_EQ(littleEndian32(bytes, 40), c.dataSize) << c.options;
        if (c.dataSize != 0xFFFFFFFFu) {
            EXPECT_EQ(audio, c.dataSize) << c.options;
        }
    }

    // The same song through a FIFO, read by another process as libsndfile reads a file.
    const std::string fifo = tempPath("render_fifo.wav");
    const std::string copy = tempPath("from_fifo.wav");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    FILE* reader = popen(("cat " + fifo + " > " + copy).c_str(), "r");
    const ProgramRun run = lantern({"render", song, "-o", fifo, "--seconds", "1"});
    EXPECT_EQ(pclose(reader), 0);
    unlink(fifo.c_str());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const SoundFileContents streamed = readSoundFile(copy);
    EXPECT_EQ(streamed.frames(), frames);
    EXPECT_GT(test::peak(streamed.samples), 0.05);
}

// A patch's title and artist become the tags of FLAC, Ogg and Opus files; build names the score's
// channels that no instrument plays.
TEST(RenderCommand, CompressedFormatsCarryTheSongsTags) {
    const std::string score =
        std::filesystem::path(exampleSong()).replace_extension(".mid").string();
    const std::string patch = tempPath("tagged.json");
    std::ofstream(patch)
        << R"({"title": "Lanterns, retold", "artist": "the tests",
        "score": ")"
        << score << R"(", "channels": [{"index": 1, "instrument": {"type": "subtractive"}}]})";
    const ProgramRun built = lantern({"build", patch, "-o", tempPath("tagged.song")});
    ASSERT_EQ(built.exitStatus, 0) << built.err;
    EXPECT_NE(built.err.find("MIDI channels 0, 2,"), std::string::npos) << built.err;

    // Opus plays at 48 kHz only: the two seconds arrive as 96,000 frames.
    const struct {
        const char* name;
        int rate;
    } files[] = {{"tagged.flac", 44100},
                 {"tagged.ogg", 44100},
                 {"tagged.mp3", 44100},
                 {"tagged.opus", 48000}};
    for (const auto& [name, rate] : files) {
        const std::string output = tempPath(name);
        const ProgramRun run = lantern({"render", patch, "-o", output, "--seconds", "2"});
        ASSERT_EQ(run.exitStatus, 0) << name << ": " << run.err;
        SF_INFO info{};
        SNDFILE* file = sf_open(output.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << name << ": " << sf_strerror(nullptr);
        EXPECT_EQ(info.samplerate, rate) << name;
        EXPECT_NEAR(static_cast<double>(info.frames), 2.0 * rate, 2000.0) << name;
        if (std::string(name) != "tagged.mp3") {
            const char* title = sf_get_string(file, SF_STR_TITLE);
            const char* artist = sf_get_string(file, SF_STR_ARTIST);
            EXPECT_STREQ(title ? title : "", "Lanterns, retold") << name;
            EXPECT_STREQ(artist ? artist : "", "the tests") << name;
        }
        sf_close(file);
    }
}

// Too loud for 16 bits: the clipped samples are counted and the gain that avoids them is
// named; with that gain the peak sits just under full scale.
TEST(RenderCommand, ClippingIsReportedWithTheGainThatAvoidsIt) {
    const std::string output = tempPath("loud.wav");
    const std::vector<std::string> common = {"render",    exampleSong(), "-o",       output,
                                             "--seconds", "4",           "--format", "pcm16"};
    std::vector<std::string> loud = common;
    loud.insert(loud.end(), {"--gain", "24"});
    const ProgramRun clipped = lantern(loud);
    ASSERT_EQ(clipped.exitStatus, 0) << clipped.err;
    const std::regex report(R"(lantern: (\d+) samples were louder than full scale and were )"
                            R"(clipped; --gain (-?[0-9.]+) would avoid it\n)");
    std::smatch found;
    ASSERT_TRUE(std::regex_match(clipped.err, found, report)) << clipped.err;
    EXPECT_GT(std::stol(found[1]), 100);
    // Full scale in 16 bits reads back as 32767/32768.
    EXPECT_GT(test::toDb(test::peak(readSoundFile(output).samples)), -0.001);

    std::vector<std::string> fitted = common;
    fitted.insert(fitted.end(), {"--gain", found[2]});
    const ProgramRun clean = lantern(fitted);
    EXPECT_EQ(clean.err, "");
    const double peak = test::peak(readSoundFile(output).samples);
    EXPECT_LT(peak, 1.0);
    EXPECT_GT(test::toDb(peak), -0.15);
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
