#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_failure.h"
#include "app/commands.h"
#include "app/open_song.h"
#include "dsp/render_block.h"

namespace lantern::app {

namespace {

constexpr int SAMPLE_RATE = 44100;
// --until-end: the song is over once its last event has been delivered and the output has
// stayed below -90 dBFS for a second; a tail that never dies away is cut after ten minutes.
constexpr float SILENCE_LEVEL = 3.1622776e-5f;  // -90 dBFS
constexpr int64_t SILENCE_FRAMES = SAMPLE_RATE;
constexpr int64_t MAX_TAIL_FRAMES = 10 * 60 * SAMPLE_RATE;
// Frames per write; a whole number of blocks, so every render call renders exactly one block
// and the end of the song is noticed at the block that delivers its last event.
constexpr int CHUNK_FRAMES = 32 * RENDER_BLOCK;

struct RenderOptions {
    std::string song;
    std::string output;
    double seconds = 0.0;
    bool untilEnd = false;
    double start = 0.0;
    double tempo = 1.0;
    bool loop = false;
    std::string format;
};

std::string lowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The libsndfile format for the output's extension and --format. Wrong combinations are
// usage errors.
int soundFileFormat(const RenderOptions& options) {
    const std::string extension = lowerExtension(options.output);
    const bool flac = extension == "flac";
    if (!flac && extension != "wav") {
        throw CLI::ValidationError("--output", "the output must be a .wav or a .flac file");
    }
    const std::string format = options.format.empty() ? (flac ? "pcm24" : "float") : options.format;
    if (flac && format == "float") {
        throw CLI::ValidationError("--format",
                                   "FLAC stores whole-number samples: use pcm16 or pcm24");
    }
    const int container = flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV;
    if (format == "pcm16") return container | SF_FORMAT_PCM_16;
    if (format == "pcm24") return container | SF_FORMAT_PCM_24;
    return container | SF_FORMAT_FLOAT;
}

// The output file; any failure to write is reported with the file's name.
class SoundFile {
  public:
    SoundFile(const std::string& path, int format) : path_(path) {
        SF_INFO info{};
        info.samplerate = SAMPLE_RATE;
        info.channels = 2;
        info.format = format;
        file_ = sf_open(path.c_str(), SFM_WRITE, &info);
        if (file_ == nullptr) {
            throw CommandFailure("cannot write '" + path + "': " + sf_strerror(nullptr) +
                                 "; check that its folder exists and can be written to");
        }
        // Whole-number formats clip loud peaks instead of wrapping them around.
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    ~SoundFile() {
        if (file_ != nullptr) sf_close(file_);
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    void write(const float* interleaved, int64_t frames) {
        if (sf_writef_float(file_, interleaved, frames) != frames) {
            throw CommandFailure("cannot write '" + path_ + "': " + sf_strerror(file_) +
                                 "; is the disk full?");
        }
    }
    void close() {
        const int status = sf_close(file_);
        file_ = nullptr;
        if (status != 0) {
            throw CommandFailure("cannot finish '" + path_ + "': " + sf_error_number(status));
        }
    }

  private:
    std::string path_;
    SNDFILE* file_ = nullptr;
};

// Progress on stderr, only for a person watching a terminal.
class Progress {
  public:
    explicit Progress(double totalSeconds) : total_(totalSeconds), shown_(isatty(2) != 0) {}
    void update(int64_t frames) {
        const int64_t second = frames / SAMPLE_RATE;
        if (!shown_ || second == lastSecond_) return;
        lastSecond_ = second;
        if (total_ > 0.0) {
            std::fprintf(stderr, "\rrendering: %lld s of %.0f s", static_cast<long long>(second),
                         total_);
        } else {
            std::fprintf(stderr, "\rrendering: %lld s", static_cast<long long>(second));
        }
    }
    ~Progress() {
        if (shown_ && lastSecond_ >= 0) std::fprintf(stderr, "\r\033[K");
    }

  private:
    double total_;
    bool shown_;
    int64_t lastSecond_ = -1;
};

// Counts the frames after the song's last event and how long the output has been silent.
class EndWatch {
  public:
    // Looks at one rendered block; returns how many of its frames belong to the song (all
    // of them until the end is found).
    int framesToKeep(const float* interleaved, int frames, bool ended) {
        if (!ended) return frames;
        for (int i = 0; i < frames; ++i) {
            const bool quiet = std::fabs(interleaved[2 * i]) < SILENCE_LEVEL &&
                               std::fabs(interleaved[2 * i + 1]) < SILENCE_LEVEL;
            silent_ = quiet ? silent_ + 1 : 0;
            ++tail_;
            if (silent_ >= SILENCE_FRAMES || tail_ >= MAX_TAIL_FRAMES) {
                over_ = true;
                return i + 1;
            }
        }
        return frames;
    }
    bool over() const { return over_; }

  private:
    int64_t silent_ = 0;
    int64_t tail_ = 0;
    bool over_ = false;
};

void render(const RenderOptions& options) {
    if (options.loop && options.seconds <= 0.0) {
        throw CLI::ValidationError("--loop",
                                   "a looping song never ends: say how long with --seconds");
    }
    const int format = soundFileFormat(options);
    OpenedSong song = openSong(options.song);
    Sequencer& sequencer = *song.sequencer;
    sequencer.setLoop(options.loop);
    sequencer.setTempo(static_cast<float>(options.tempo));
    sequencer.seek(static_cast<float>(options.start));

    const bool fixedLength = options.seconds > 0.0;
    const int64_t wanted = std::llround(options.seconds * SAMPLE_RATE);
    SoundFile file(options.output, format);
    Progress progress(fixedLength ? options.seconds : sequencer.lengthSeconds() - options.start);
    EndWatch end;
    std::vector<float> chunk(2 * CHUNK_FRAMES);
    int64_t written = 0;
    while (fixedLength ? written < wanted : !end.over()) {
        int filled = 0;
        const int64_t room =
            fixedLength ? std::min<int64_t>(CHUNK_FRAMES, wanted - written) : CHUNK_FRAMES;
        while (filled < room && !end.over()) {
            const int n = static_cast<int>(std::min<int64_t>(RENDER_BLOCK, room - filled));
            float* block = chunk.data() + 2 * filled;
            sequencer.render(block, n);
            filled += fixedLength ? n : end.framesToKeep(block, n, sequencer.hasEnded());
        }
        file.write(chunk.data(), filled);
        written += filled;
        progress.update(written);
    }
    file.close();
}

}  // namespace

void addRenderCommand(CLI::App& app) {
    auto options = std::make_shared<RenderOptions>();
    CLI::App* command = app.add_subcommand(
        "render",
        "Render a song to a sound file, faster than real time. Without --seconds it stops once\n"
        "the last note has been played and the sound has died away.");
    addSongArgument(*command, options->song);
    command->add_option("-o,--output", options->output, "The sound file to write: .wav or .flac")
        ->required();
    CLI::Option* seconds =
        command->add_option("--seconds", options->seconds, "Render this many seconds")
            ->check(CLI::PositiveNumber);
    command
        ->add_flag("--until-end", options->untilEnd,
                   "Render until the song is over (the default without --seconds)")
        ->excludes(seconds);
    command->add_option("--start", options->start, "Start this many seconds into the song")
        ->check(CLI::NonNegativeNumber);
    command
        ->add_option("--tempo", options->tempo,
                     "Speed factor: 2 plays twice as fast, 0.5 half as fast")
        ->check(CLI::PositiveNumber);
    command->add_flag("--loop", options->loop,
                      "Start the song again when it is over (needs --seconds)");
    command
        ->add_option("--format", options->format,
                     "Sample format: float (32-bit, the default for WAV), pcm16 or pcm24 (the "
                     "default for FLAC)")
        ->check(CLI::IsMember({"float", "pcm16", "pcm24"}));
    command->callback([options] { render(*options); });
}

}  // namespace lantern::app
