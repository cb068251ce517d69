#pragma once

#include <cstdint>

#include "runtime/memory.h"

namespace lantern {

class EngineContext;
class ProcessingUnit;

// A processing scope. Scratch blocks borrowed while a frame is the innermost open one go back to
// the pool when that frame closes. Frames nest strictly; ScratchScope opens and closes one.
struct ScratchFrame {
    EngineContext* context = nullptr;
    ScratchFrame* previous = nullptr;
};

struct ScratchSlot {
    ScratchFrame* owner = nullptr;  // null: free
    float* data = nullptr;          // SCRATCH_CAPACITY floats, 16-byte aligned
};

// The record every unit of one song shares: sample rate, tempo, the scratch-block pool, the
// global control values and the state of route evaluation. Each loaded song owns its own
// context, so two songs never share mutable state and a second song starts from the same
// state as the first.
class EngineContext {
  public:
    static constexpr int SCRATCH_SLOTS = 64;
    // Every slot holds the largest block any unit asks for (a voice's 512-float work area), so
    // borrowing never allocates.
    static constexpr int SCRATCH_CAPACITY = 512;
    static constexpr int GLOBAL_VALUES = 1024;
    // Route targets are parameter indices; the accumulator has one entry per possible index.
    static constexpr int ROUTE_TARGETS = 2048;

    EngineContext();
    // A lane of `song`'s context for a part of its tree that renders on a thread of its own: its
    // own scratch pool, frames and route accumulators, the song's rates, global values and
    // random generator.
    explicit EngineContext(EngineContext& song);
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    float sampleRate = 44100.0f;
    float invSampleRate = 2.26757365e-05f;  // 1/44100 rounded to float, bits 0x37BE37C6
    float tempo = 0.0f;                     // song tempo in beats per minute

    void openFrame(ScratchFrame& frame);
    void closeFrame(ScratchFrame& frame);

    // The most blocks one unit holds at a time, counting the frames it opens inside its own
    // process (a stereo wavetable voice: signal and spare per group and the amplitude, plus a
    // frame block per group while its sources render: seven). A unit's blocks go back when its
    // frames close, so at any moment only the units on one path from the root down hold blocks,
    // and a song that loaded nests units at most UnitReader::MAX_DEPTH deep, the root included.
    // The pool covers that path (checked where the pool is made), which is why callers take the
    // block they ask for without a check.
    static constexpr int MAX_BLOCKS_PER_UNIT = 8;

    // Lends the lowest free slot to the innermost open frame; every request for at most
    // SCRATCH_CAPACITY floats is met (see MAX_BLOCKS_PER_UNIT). With fillTiny the first `count`
    // floats are set to the engine's near-silence; otherwise the block keeps whatever it last
    // held.
    float* acquireScratchBlock(int count, bool fillTiny);
    int slotsInUse() const { return slotsInUse_; }

    // The context that holds the song-wide values below: this one, or the song's for a lane.
    EngineContext& song() const { return *song_; }
    // A lane takes the song's tempo again, which a host may change between blocks.
    void followSongTempo() { tempo = song_->tempo; }

    float globalValues[GLOBAL_VALUES] = {};

    // The shared random generator of the default event handler and the random route
    // generators.
    uint32_t randomSeed = 0;

    // Carries each route chain's value from the first pass of an evaluation to the second; all
    // clear again when an evaluation ends.
    int32_t accFlag[ROUTE_TARGETS] = {};
    float accValue[ROUTE_TARGETS] = {};

  private:
    EngineContext* song_ = this;
    ScratchSlot slots_[SCRATCH_SLOTS];
    AlignedArray<float> scratchStorage_;
    ScratchFrame* frameTop_ = nullptr;
    int slotsInUse_ = 0;
};

// Opens a frame on construction and closes it on destruction.
class ScratchScope {
  public:
    explicit ScratchScope(EngineContext& context) : context_(context) {
        context_.openFrame(frame_);
    }
    ~ScratchScope() { context_.closeFrame(frame_); }
    ScratchScope(const ScratchScope&) = delete;
    ScratchScope& operator=(const ScratchScope&) = delete;

  private:
    EngineContext& context_;
    ScratchFrame frame_;
};

// The one way a processing unit is run: its `process` inside a frame of its own, so that the
// scratch blocks it borrows are returned when it is done.
int processInFrame(ProcessingUnit& unit, float* const* inputs, float* const* outputs, int channel);

}  // namespace lantern
