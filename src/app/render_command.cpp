/*
 * Adds the "render" subcommand, which renders a song to a sound file faster than real time. render
 * first picks the container and sample encoding, then opens the song and sets threads, loop, tempo
 * and start on its sequencer. It then fills chunks one render block at a time, applies the gain
 * and counts clipping with OutputLevel, writes through SoundFileWriter and reports progress. With
 * --seconds exactly that many frames are written. Otherwise EndWatch cuts the output once the song
 * has ended and died away. renderReportingFailures turns the writer's runtime errors into
 * CommandFailure.
 */
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_failure.h"
#include "app/commands.h"
#include "app/open_song.h"
#include "app/option_checks.h"
#include "authoring/output_file.h"
#include "dsp/full_scale.h"
#include "dsp/render_block.h"
#include "runtime/worker_pool.h"

namespace lantern::app {

namespace {

// The rate used to turn --seconds into frames, to measure the silent second and to count progress
// seconds.
constexpr int SAMPLE_RATE = 44100;
// --until-end: the song is over once its last event has been delivered and the output has
// stayed below -90 dBFS for a second; a tail that never dies away is cut after ten minutes.
constexpr float SILENCE_LEVEL = 3.1622776e-5f;  // -90 dBFS
// One second of frames: 44100.
constexpr int64_t SILENCE_FRAMES = SAMPLE_RATE;
// 10 · 60 · 44100 = 26,460,000 frames after the last event.
constexpr int64_t MAX_TAIL_FRAMES = 10 * 60 * SAMPLE_RATE;
// Frames per write; a whole number of blocks, so every render call renders exactly one block
// and the end of the song is noticed at the block that delivers its last event.
constexpr int CHUNK_FRAMES = 32 * RENDER_BLOCK;

struct RenderOptions {
    std::string song;
    std::string output;
    // 0 means no fixed length: render until the song is over.
    double seconds = 0.0;
    bool untilEnd = false;
    double start = 0.0;
    double tempo = 1.0;
    bool loop = false;
    double gainDb = 0.0;
    int threads = WorkerPool::machineThreads();
    std::string format;
};

std::string lowerExtension(const std::string& path) {
    // The last dot counts only if no '/' follows it, so "out.d/song" has no extension. "Song.WAV"
    // gives "wav", and "song." gives "".
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The container by the output's extension ("-" is WAV on standard output) and --format. Wrong
// combinations are usage errors.
SoundFileFormat soundFileFormat(const RenderOptions& options) {
    // For example, "-" or "mix.WAV" gives "wav", and "mix" with no extension gives "".
    const std::string extension = options.output == "-" ? "wav" : lowerExtension(options.output);
    SoundFileFormat format;
    // Raw returns before the extension is looked at, so any output name is accepted with it.
    if (options.format == "raw") {
        format.container = SoundContainer::RAW;
        return format;
    }
    if (extension == "flac")
        format.container = SoundContainer::FLAC;
    else if (extension == "ogg" || extension == "oga")
        format.container = SoundContainer::OGG_VORBIS;
    else if (extension == "mp3")
        format.container = SoundContainer::MP3;
    else if (extension == "opus")
        format.container = SoundContainer::OGG_OPUS;
    else if (extension != "wav")
        throw CLI::ValidationError(
            "--output",
            "the output must be .wav, .flac, .ogg, .opus or .mp3, or - (standard output)");
    const bool lossy = format.container == SoundContainer::OGG_VORBIS ||
                       format.container == SoundContainer::OGG_OPUS ||
                       format.container == SoundContainer::MP3;
    // Lossy containers refuse every --format value, including the ones that would otherwise be
    // defaults.
    if (lossy && !options.format.empty())
        throw CLI::ValidationError("--format",
                                   "Ogg, Opus and MP3 files choose their own sample format");
    // Defaults: FLAC gets pcm24, and WAV or "-" gets float.
    const std::string encoding =
        options.format.empty() ? (format.container == SoundContainer::FLAC ? "pcm24" : "float")
                               : options.format;
    if (format.container == SoundContainer::FLAC && encoding == "float")
        throw CLI::ValidationError("--format",
                                   "FLAC stores whole-number samples: use pcm16 or pcm24");
    // Only "float" can reach the last branch, since the validator and the raw return leave nothing
    // else.
    format.encoding = encoding == "pcm16"   ? SampleEncoding::PCM16
                      : encoding == "pcm24" ? SampleEncoding::PCM24
                                            : SampleEncoding::FLOAT;
    return format;
}

// The gain, and what whole-number formats had to clip: how many samples and how loud the
// loudest was, for the gain that would have avoided it.
class OutputLevel {
  public:
    OutputLevel(double gainDb, bool clips)
        : gainDb_(gainDb),
          gain_(static_cast<float>(std::pow(10.0, gainDb / 20.0))),
          clips_(clips) {}

    void apply(float* interleaved, int64_t frames) {
        const int64_t count = 2 * frames;
        for (int64_t i = 0; i < count; ++i) {
            interleaved[i] *= gain_;
            // The peak is taken after the gain and before clipping, so it is the true loudest
            // output level.
            peak_ = std::max(peak_, std::fabs(interleaved[i]));
        }
        // Only formats that clipsAtFullScale marks are clipped and counted; float output keeps its
        // overs.
        if (clips_) clipped_ += clipToFullScale(interleaved, count);
    }

    // One line for the user when samples were clipped, else "".
    std::string report() const {
        if (clipped_ == 0) return "";
        // Rounded down to a tenth of a decibel, so that the suggestion really avoids clipping.
        const double headroom = std::floor((gainDb_ - 20.0 * std::log10(peak_)) * 10.0) / 10.0;
        char text[200];
        std::snprintf(text, sizeof text,
                      "%lld samples were louder than full scale and were clipped; --gain %.1f "
                      "would avoid it",
                      static_cast<long long>(clipped_), headroom);
        return text;
    }

  private:
    double gainDb_;
    float gain_;
    bool clips_;
    float peak_ = 0.0f;
    int64_t clipped_ = 0;
};

// Progress on stderr, only for a person watching a terminal.
class Progress {
  public:
    // Only when standard error is a terminal.
    explicit Progress(double totalSeconds) : total_(totalSeconds), shown_(isatty(2) != 0) {}
    void update(int64_t frames) {
        const int64_t second = frames / SAMPLE_RATE;
        // Prints at most once per whole second of output.
        if (!shown_ || second == lastSecond_) return;
        lastSecond_ = second;
        // The total can be 0 or less when --start lies at or past the song's length; then only
        // seconds done are shown.
        if (total_ > 0.0) {
            std::fprintf(stderr, "\rrendering: %lld s of %.0f s", static_cast<long long>(second),
                         total_);
        } else {
            std::fprintf(stderr, "\rrendering: %lld s", static_cast<long long>(second));
        }
    }
    ~Progress() {
        // Clears the progress line only if something was printed.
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
        // Until the last event is delivered, nothing is counted and every frame is kept.
        if (!ended) return frames;
        for (int i = 0; i < frames; ++i) {
            const bool quiet = std::fabs(interleaved[2 * i]) < SILENCE_LEVEL &&
                               std::fabs(interleaved[2 * i + 1]) < SILENCE_LEVEL;
            // Both channels must be below the level; any louder frame starts the silent count
            // again.
            silent_ = quiet ? silent_ + 1 : 0;
            ++tail_;
            if (silent_ >= SILENCE_FRAMES || tail_ >= MAX_TAIL_FRAMES) {
                over_ = true;
                // The frame that completes the count is kept and the rest of the block is dropped:
                // if the count reaches 44100 at frame 10, 11 frames are kept.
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
    // Without --seconds a looping song would never stop, so this is refused as a usage error.
    if (options.loop && options.seconds <= 0.0) {
        throw CLI::ValidationError("--loop",
                                   "a looping song never ends: say how long with --seconds");
    }
    // The output format is checked before the song is opened, so a bad file name fails first.
    const SoundFileFormat format = soundFileFormat(options);
    OpenedSong song = openSong(options.song);
    Sequencer& sequencer = *song.sequencer;
    sequencer.setThreads(options.threads);
    sequencer.setLoop(options.loop);
    sequencer.setTempo(static_cast<float>(options.tempo));
    sequencer.seek(static_cast<float>(options.start));

    const bool fixedLength = options.seconds > 0.0;
    // For example, 2.5 s gives 110,250 frames.
    const int64_t wanted = std::llround(options.seconds * SAMPLE_RATE);
    // With an unknown length the writer is told 0.
    const int64_t expected = fixedLength ? wanted : 0;
    std::unique_ptr<SoundFileWriter> file =
        SoundFileWriter::open(options.output, format, {song.title, song.artist}, expected);
    OutputLevel level(options.gainDb, clipsAtFullScale(format));
    // For --until-end, the total is the song's length minus the start.
    Progress progress(fixedLength ? options.seconds : sequencer.lengthSeconds() - options.start);
    EndWatch end;
    // Interleaved stereo: two floats per frame.
    std::vector<float> chunk(2 * CHUNK_FRAMES);
    int64_t written = 0;
    while (fixedLength ? written < wanted : !end.over()) {
        int filled = 0;
        const int64_t room =
            fixedLength ? std::min<int64_t>(CHUNK_FRAMES, wanted - written) : CHUNK_FRAMES;
        while (filled < room && !end.over()) {
            // A block shorter than RENDER_BLOCK happens only in that shortened last chunk, since
            // CHUNK_FRAMES is a whole number of blocks.
            const int n = static_cast<int>(std::min<int64_t>(RENDER_BLOCK, room - filled));
            float* block = chunk.data() + 2 * filled;
            sequencer.render(block, n);
            // In --until-end the chunk may stop part-filled once the end is found; only the filled
            // frames are written.
            filled += fixedLength ? n : end.framesToKeep(block, n, sequencer.hasEnded());
        }
        level.apply(chunk.data(), filled);
        file->write(chunk.data(), filled);
        written += filled;
        progress.update(written);
    }
    // Called only after the loop, when every frame has been written.
    file->finish();
    if (const std::string clipping = level.report(); !clipping.empty())
        std::fprintf(stderr, "lantern: %s\n", clipping.c_str());
}

// The catch order matters: CLI11's errors derive from std::runtime_error, so they are rethrown
// first to stay usage errors, as are CommandFailures.
void renderReportingFailures(const RenderOptions& options) {
    try {
        render(options);
    } catch (const CLI::Error&) {
        throw;
    } catch (const CommandFailure&) {
        throw;
    } catch (const std::runtime_error& e) {
        // The sound file writer's failures, which name the file.
        throw CommandFailure(e.what());
    }
}

}  // namespace

void addRenderCommand(CLI::App& app) {
    auto options = std::make_shared<RenderOptions>();
    CLI::App* command = app.add_subcommand(
        "render",
        "Render a song to a sound file, faster than real time. Without --seconds it stops once\n"
        "the last note has been played and the sound has died away.");
    addSongArgument(*command, options->song);
    command
        ->add_option(
            "-o,--output", options->output,
            "The sound file to write: .wav, .flac, .ogg (Vorbis), .opus (at 48 kHz) or .mp3, "
            "chosen by its extension; - writes WAV (or raw floats) to standard output")
        ->required();
    // Kept so that --until-end can exclude it.
    CLI::Option* seconds =
        command->add_option("--seconds", options->seconds, "Render this many seconds")
            ->check(numberRange(0, 24 * 3600, false));
    command
        ->add_flag("--until-end", options->untilEnd,
                   "Render until the song is over (the default without --seconds)")
        ->excludes(seconds);
    command
        ->add_option("--start", options->start,
                     "Start this far into the song: seconds (90) or minutes and seconds (1:30)")
        ->transform(songTime());
    command
        ->add_option("--tempo", options->tempo,
                     "Speed factor: 2 plays twice as fast, 0.5 half as fast")
        ->check(numberRange(0, 100, false));
    command->add_flag("--loop", options->loop,
                      "Start the song again when it is over (needs --seconds)");
    command
        ->add_option("--format", options->format,
                     "Sample format: float (32-bit, the default for WAV), pcm16 or pcm24 (the "
                     "default for FLAC), or raw (headerless 32-bit floats, little-endian)")
        ->check(oneOf({"float", "pcm16", "pcm24", "raw"}));
    command->add_option("--gain", options->gainDb, "Change the level by this many decibels")
        ->check(numberRange(-100, 100));
    command
        ->add_option("--threads", options->threads,
                     "Render the mixer's 16 channels on this many processor cores at once (the "
                     "default: all of this machine's, at most 16); the sound is the same for "
                     "every count")
        ->check(wholeNumberRange(1, WorkerPool::MAX_THREADS));
    command->callback([options] { renderReportingFailures(*options); });
}

}  // namespace lantern::app
