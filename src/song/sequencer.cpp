#include "song/sequencer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "dsp/render_block.h"
#include "engine/byte_stream.h"
#include "engine/song_format_error.h"
#include "engine/unit_reader.h"
#include "mixer/root_mixer.h"
#include "runtime/float_mode.h"
#include "runtime/scalar_math.h"
#include "song/song_file.h"

namespace lantern {

namespace {

constexpr int64_t NO_EVENT = EventTrack::NO_EVENT;
constexpr double SAMPLE_RATE = 44100.0;

// Sample positions stay far inside 64 bits, so adding blocks to them never overflows.
constexpr double POSITION_LIMIT = 4.0e18;

// Truncates toward zero like every conversion of the engine, but into 64 bits and clamped, so
// neither long songs nor extreme seeks or tempi overflow.
int64_t toSamples(double x) {
    if (std::isnan(x)) return 0;
    return static_cast<int64_t>(std::clamp(x, -POSITION_LIMIT, POSITION_LIMIT));
}

int64_t sampleTimeAt(int32_t tick, double samplesPerTick) {
    return toSamples(static_cast<double>(tick) * samplesPerTick);
}

int64_t sampleTimeOf(const EventTrack& track, int32_t index, double samplesPerTick) {
    return index < track.eventCount()
               ? sampleTimeAt(track.events[static_cast<size_t>(index)].tick, samplesPerTick)
               : NO_EVENT;
}

// How long a controller waits before it looks again whether the render has made room in a full
// command queue: a small part of a block.
constexpr auto FULL_QUEUE_WAIT = std::chrono::microseconds(100);

uint32_t readLittle32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t word = 0;
    for (size_t i = 0; i < 4; ++i)
        word |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    return word;
}

// The reset a seek sends to every channel: pitch bend to the centre, modulation wheel to 0,
// sustain pedal off.
constexpr uint32_t PITCH_BEND_CENTRE = 0x4000E0;
constexpr uint32_t MOD_WHEEL_ZERO = 0x01B0;
constexpr uint32_t SUSTAIN_OFF = 0x40B0;

// The first event whose sample time is at or after `position`; sample times grow with ticks,
// so a binary search finds it.
int32_t firstEventAtOrAfter(const EventTrack& track, int64_t position, double samplesPerTick) {
    const auto it = std::partition_point(
        track.events.begin(), track.events.end(),
        [&](const SongEvent& e) { return sampleTimeAt(e.tick, samplesPerTick) < position; });
    return static_cast<int32_t>(it - track.events.begin());
}

// Reads the unit tree behind the score. Its root must be the root mixer, and the song ends
// where the root's record ends.
std::unique_ptr<Unit> readUnitTree(const SongFile& file, const UnitTypeTable& types,
                                   EngineContext& context, uint32_t& headerWord) {
    const std::vector<uint8_t>& tree = file.unitTree;
    const int64_t streamOffset = static_cast<int64_t>(file.unitTreeOffset) + 4;
    MemoryStream stream(STREAM_READ_MODE, tree.data() + 4, static_cast<int32_t>(tree.size() - 4));
    UnitReader reader(stream, types, streamOffset);
    headerWord = reader.headerWord();

    const int64_t rootAt = reader.offset();
    if (tree.size() >= 12) {
        const int32_t type = static_cast<int32_t>(readLittle32(tree, 8) >> 24 & 0x7F);
        if (type != TYPE_ROOT_MIXER) {
            throw SongFormatError(rootAt, "the synthesizer's first unit has type " +
                                              std::to_string(type) +
                                              "; a song's unit tree starts with the root mixer "
                                              "(type 2)");
        }
    }
    std::unique_ptr<Unit> root(reader.readUnit(nullptr, nullptr, context));
    if (!root->isProcessing()) {
        throw SongFormatError(rootAt, "the root mixer of this song renders no audio");
    }
    if (!stream.atEnd()) {
        const int32_t extra = stream.size() - stream.tell();
        throw SongFormatError(
            reader.offset(),
            (extra == 1 ? std::string("1 byte follows") : std::to_string(extra) + " bytes follow") +
                " the end of the unit tree; the file is damaged or has data "
                "appended");
    }
    return root;
}

}  // namespace

Sequencer::Sequencer() : blockLeft_(RENDER_BLOCK), blockRight_(RENDER_BLOCK) {}

Sequencer::~Sequencer() = default;

std::unique_ptr<Sequencer> Sequencer::load(std::span<const uint8_t> song,
                                           const UnitTypeTable& types) {
    if (song.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw SongFormatError(0, "the file is larger than 2 GB, far beyond any song");
    }
    SongFile file = parseSong(song);
    std::unique_ptr<Sequencer> s(new Sequencer());
    // Tempo-synchronised units read the tempo while the tree is built.
    s->context_.tempo = file.score.tempo;
    s->root_ = readUnitTree(file, types, s->context_, s->unitTreeHeaderWord_);
    s->processingRoot_ = asProcessing(s->root_.get());

    s->score_ = std::move(file.score);
    for (const ChannelScore& channel : s->score_.channels) {
        EventTrack track = channel.track();
        if (!track.events.empty())
            s->songTicks_ = std::max(s->songTicks_, track.events.back().tick);
        s->totalEvents_ += track.eventCount();
        s->tracks_.push_back(std::move(track));
    }
    s->secondsPerTick_ = s->score_.secondsPerTick;
    s->samplesPerTick_ = s->secondsPerTick_ * SAMPLE_RATE;
    s->requestedSamplesPerTick_ = s->samplesPerTick_;
    s->seekToSample(0, true);
    s->publishState();
    return s;
}

void Sequencer::setThreads(int threads, void (*prepareThread)()) {
    auto* mixer = dynamic_cast<RootMixer*>(root_.get());
    if (mixer == nullptr) return;
    // The strips leave the old workers before those stop.
    mixer->useWorkers(nullptr);
    workers_.reset();
    if (threads > 1) {
        workers_ = std::make_unique<WorkerPool>(threads, prepareThread);
        mixer->useWorkers(workers_.get());
    }
}

// A restart must leave something to deliver after its own block, or the song would restart
// again at once, without end.
bool Sequencer::canLoop() const {
    return sampleTimeAt(songTicks_, samplesPerTick_) > 0;
}

void Sequencer::seekToSample(int64_t position, bool cancelFade) {
    position_ = position;
    root_->reset();
    for (uint32_t channel = 0; channel < MIDI_CHANNELS; ++channel) {
        root_->handleEvent(PITCH_BEND_CENTRE | channel, 0);
        root_->handleEvent(MOD_WHEEL_ZERO | channel, 0);
        root_->handleEvent(SUSTAIN_OFF | channel, 0);
    }
    nextEventTime_ = NO_EVENT;
    for (EventTrack& track : tracks_) {
        track.nextIndex = firstEventAtOrAfter(track, position_, samplesPerTick_);
        track.nextTime = sampleTimeOf(track, track.nextIndex, samplesPerTick_);
        nextEventTime_ = std::min(nextEventTime_, track.nextTime);
    }
    if (cancelFade) {
        fadeGain_ = 1.0f;
        fadeFactor_ = 1.0f;
    }
}

void Sequencer::deliverDueEvents() {
    if (position_ < nextEventTime_) return;
    nextEventTime_ = NO_EVENT;
    for (EventTrack& track : tracks_) {
        while (track.nextTime <= position_) {
            root_->handleEvent(track.events[static_cast<size_t>(track.nextIndex)].message(), 0);
            ++track.nextIndex;
            track.nextTime = sampleTimeOf(track, track.nextIndex, samplesPerTick_);
        }
        nextEventTime_ = std::min(nextEventTime_, track.nextTime);
    }
}

void Sequencer::startBlock() {
    framesLeft_ = RENDER_BLOCK;
    position_ += RENDER_BLOCK;
    deliverDueEvents();
    // The restart comes in the block that delivered the last events, and the song's events at
    // time 0 come with it. It is no seek by the listener, so a fade keeps running.
    if (loop_ && nextEventTime_ == NO_EVENT && canLoop()) {
        seekToSample(0, false);
        deliverDueEvents();
    }
    root_->updateModulation(true, nullptr, 0.0f);
    float* outputs[2] = {blockLeft_.data(), blockRight_.data()};
    processInFrame(*processingRoot_, nullptr, outputs, 0);
}

void Sequencer::copyOut(float* interleaved, int frames) {
    const int first = RENDER_BLOCK - framesLeft_;
    const float* left = blockLeft_.data() + first;
    const float* right = blockRight_.data() + first;
    float gain = fadeGain_;
    for (int i = 0; i < frames; ++i) {
        interleaved[2 * i] = left[i] * gain;
        interleaved[2 * i + 1] = right[i] * gain;
        gain *= fadeFactor_;
    }
    fadeGain_ = gain;
    framesLeft_ -= frames;
}

void Sequencer::render(float* interleaved, int frames) {
    setFloatMode();
    renderThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    while (frames > 0) {
        takeCommands();
        if (framesLeft_ == 0) startBlock();
        const int n = std::min(frames, framesLeft_);
        copyOut(interleaved, n);
        interleaved += 2 * n;
        frames -= n;
    }
    publishState();
}

void Sequencer::applyPendingCalls() {
    takeCommands();
    publishState();
}

void Sequencer::takeCommands() {
    Command command;
    while (commands_.pop(command)) {
        apply(command);
        taken_ = command.sequence;
    }
}

void Sequencer::apply(const Command& command) {
    switch (command.kind) {
        case Command::Kind::SEEK:
            seekToSample(command.position, true);
            break;
        case Command::Kind::SET_TEMPO: {
            // The same tick keeps its place: sample positions scale with old factor / new
            // factor.
            const int64_t position = toSamples(static_cast<double>(position_) *
                                               static_cast<double>(tempoFactor_) / command.factor);
            tempoFactor_ = command.factor;
            samplesPerTick_ = command.samplesPerTick;
            seekToSample(position, true);
            break;
        }
        case Command::Kind::FADE_OUT:
            if (fadeFactor_ < 1.0f) break;
            fadeGain_ = 1.0f;
            fadeFactor_ = command.factor;
            break;
        case Command::Kind::SET_LOOP:
            loop_ = command.loop;
            break;
    }
}

// The values go out before the count of commands taken, so a controller that sees the count
// also sees the state those commands left.
void Sequencer::publishState() {
    publishedPosition_.store(position_, std::memory_order_relaxed);
    publishedEnded_.store(nextEventTime_ == NO_EVENT, std::memory_order_relaxed);
    publishedFadeGain_.store(fadeGain_, std::memory_order_relaxed);
    publishedTaken_.store(taken_, std::memory_order_release);
}

bool Sequencer::commandsPending() const {
    return publishedTaken_.load(std::memory_order_acquire) < issued_;
}

// Where no event is left at or after `position`, as a seek there finds it.
bool Sequencer::endedAt(int64_t position) const {
    return totalEvents_ == 0 || sampleTimeAt(songTicks_, requestedSamplesPerTick_) < position;
}

// Once the render has taken every command, what it publishes is the truth again.
void Sequencer::expect(std::optional<int64_t> position, bool gainReset) {
    if (!commandsPending()) {
        expectedPosition_.reset();
        expectedGainReset_ = false;
    }
    if (position) expectedPosition_ = position;
    expectedGainReset_ = expectedGainReset_ || gainReset;
}

void Sequencer::submit(Command command) {
    command.sequence = ++issued_;
    const bool renderingHere =
        renderThread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    while (!commands_.push(command)) {
        if (renderingHere)
            takeCommands();
        else
            std::this_thread::sleep_for(FULL_QUEUE_WAIT);
    }
    if (renderingHere) {
        takeCommands();
        publishState();
    }
}

int64_t Sequencer::framesAt(double seconds) {
    return toSamples(SAMPLE_RATE * seconds);
}

void Sequencer::seek(float seconds) {
    const Command command{.kind = Command::Kind::SEEK, .position = framesAt(seconds)};
    expect(command.position, true);
    requestedFade_ = false;
    submit(command);
}

void Sequencer::setTempo(float factor) {
    const double samplesPerTick = secondsPerTick_ * SAMPLE_RATE / static_cast<double>(factor);
    if (!(factor > 0.0f) || !std::isfinite(samplesPerTick)) return;
    // The render scales the position it has reached when it takes the command; until then the
    // position it last reported stands in.
    expect(
        toSamples(static_cast<double>(position()) * static_cast<double>(requestedTempo_) / factor),
        true);
    requestedFade_ = false;
    requestedTempo_ = factor;
    requestedSamplesPerTick_ = samplesPerTick;
    submit({.kind = Command::Kind::SET_TEMPO, .factor = factor, .samplesPerTick = samplesPerTick});
}

void Sequencer::fadeOut(float seconds) {
    const float factor =
        seconds > 0.0f ? static_cast<float>(powF(0.001, context_.invSampleRate / seconds)) : 0.0f;
    if (requestedFade_) return;
    requestedFade_ = factor < 1.0f;
    expect(std::nullopt, true);
    submit({.kind = Command::Kind::FADE_OUT, .factor = factor});
}

void Sequencer::setLoop(bool loop) {
    requestedLoop_ = loop;
    expect(std::nullopt, false);
    submit({.kind = Command::Kind::SET_LOOP, .loop = loop});
}

std::vector<ScheduledEvent> Sequencer::scheduledEvents() const {
    const double samplesPerTick = requestedSamplesPerTick_;
    // The walk of render's dispatch from a seek to 0, jumping straight to the block that
    // delivers the next event.
    std::vector<int32_t> next(tracks_.size());
    int64_t nextTime = NO_EVENT;
    for (size_t k = 0; k < tracks_.size(); ++k) {
        next[k] = firstEventAtOrAfter(tracks_[k], 0, samplesPerTick);
        if (next[k] < tracks_[k].eventCount()) {
            nextTime = std::min(
                nextTime,
                sampleTimeAt(tracks_[k].events[static_cast<size_t>(next[k])].tick, samplesPerTick));
        }
    }
    std::vector<ScheduledEvent> events;
    events.reserve(static_cast<size_t>(totalEvents_));
    int64_t position = 0;
    while (nextTime != NO_EVENT) {
        position = std::max(position + RENDER_BLOCK,
                            (nextTime + RENDER_BLOCK - 1) / RENDER_BLOCK * RENDER_BLOCK);
        nextTime = NO_EVENT;
        for (size_t k = 0; k < tracks_.size(); ++k) {
            const std::vector<SongEvent>& trackEvents = tracks_[k].events;
            for (; next[k] < tracks_[k].eventCount(); ++next[k]) {
                const SongEvent& e = trackEvents[static_cast<size_t>(next[k])];
                const int64_t time = sampleTimeAt(e.tick, samplesPerTick);
                if (time > position) {
                    nextTime = std::min(nextTime, time);
                    break;
                }
                events.push_back({e.message(), time});
            }
        }
    }
    return events;
}

int Sequencer::extractEvents(std::vector<EventListEntry>& list, float timeOffset) {
    const std::vector<ScheduledEvent> events = scheduledEvents();
    list.clear();
    list.reserve(events.size());
    for (const ScheduledEvent& e : events) {
        list.push_back(
            {e.message, static_cast<float>(e.sampleTime) * context_.invSampleRate - timeOffset});
    }
    seek(0.0f);
    return static_cast<int>(list.size());
}

bool Sequencer::hasEnded() const {
    if (commandsPending() && expectedPosition_) return endedAt(*expectedPosition_);
    return publishedEnded_.load(std::memory_order_relaxed);
}

float Sequencer::fadeGain() const {
    if (commandsPending() && expectedGainReset_) return 1.0f;
    return publishedFadeGain_.load(std::memory_order_relaxed);
}

float Sequencer::tempoFactor() const {
    return requestedTempo_;
}

float Sequencer::lengthSeconds() const {
    return static_cast<float>(static_cast<double>(songTicks_) * requestedSamplesPerTick_ *
                              context_.invSampleRate);
}

int Sequencer::eventCount() const {
    return totalEvents_;
}

bool Sequencer::looping() const {
    return requestedLoop_;
}

int64_t Sequencer::position() const {
    if (commandsPending() && expectedPosition_) return *expectedPosition_;
    return publishedPosition_.load(std::memory_order_relaxed);
}

}  // namespace lantern
