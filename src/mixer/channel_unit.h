#pragma once

#include <cstdint>

#include "dsp/level_follower.h"
#include "engine/unit.h"
#include "engine/unit_type_table.h"
#include "mixer/child_references.h"
#include "runtime/memory.h"

namespace lantern {

class RootMixer;

// A channel strip of the root mixer: an instrument and up to 8 effects, then a stereo widener,
// sends to the 8 effect buses, volume and constant-power pan into the mix. In mode 1 it sleeps
// while it is quiet and has seen no note-on, skipping its instrument and effects entirely.
class ChannelUnit final : public ProcessingUnit {
  public:
    enum Param {
        PARAM_VOLUME = 0,            // float; integer 0 mutes (unless a send is pre-volume)
        PARAM_PAN = 1,               // float * 0.1 = p in -0.5..0.5
        PARAM_SEND = 2,              // 2..9, float: > 0 post-volume, < 0 pre-volume of |s|
        PARAM_MODE = 10,             // integer, a Mode
        PARAM_SLEEP_THRESHOLD = 11,  // integer: linear level 10^(0.005 * value)
        PARAM_WIDENER_DELAY = 12,    // integer samples: > 0 delays the left, < 0 the right
        PARAM_WIDENER_DAMPING = 13,  // float: low-pass coefficient of the delayed signal
        PARAM_COUNT = 14,
    };
    enum Mode { MODE_ALWAYS = 0, MODE_SLEEP_WHEN_QUIET = 1, MODE_OFF = 2 };

    // The channel argument with which the root mixer runs a channel: add into its mix blocks.
    // With any other channel argument the channel overwrites its two output blocks instead, so a
    // caller gets the channel's own output without having to clear the blocks first.
    static constexpr int MIX_MODE = -1;
    // The type-family bits of a channel's flag word; nothing tests them.
    static constexpr int32_t FAMILY_FLAGS = 0x1C0000;

    ChannelUnit(EngineContext& context, Unit* parent);

    void handleEvent(uint32_t message, int offset) override;
    void readExtra(UnitReader& reader) override;
    int inputChannels(int offered) override;
    int outputChannels() override;
    int process(float* const* inputs, float* const* outputs, int channel) override;
    void writeExtra(UnitWriter& writer) const override;

    // process in two steps, so that the root mixer can render strips side by side and then mix
    // them in channel order. renderSignal runs the instrument, the effects and the widener into
    // the strip's own blocks and returns the signal's channel count, 0 when the strip is silent
    // this block; it touches nothing outside the strip. mixSignal then sends that signal to the
    // buses and adds it, panned, into the outputs.
    int renderSignal(float* const* inputs);
    void mixSignal(RootMixer& root, float* const* outputs);

    // Whether rendering the strip draws from the song's random generator or touches published
    // values: the instrument's routes run while its voices render. Such strips keep their
    // channel order among themselves.
    bool rendersInOrder() const;

    ProcessingUnit* instrument() const { return instrument_.unit; }
    const EffectSlots& effects() const { return effects_; }
    // For building trees in code: the unit must be a child of this channel of the right kind.
    void setInstrument(Unit* unit);
    void setEffect(int slot, Unit* unit) { effects_.set(*this, slot, unit); }

    // Muted: volume 0 and no pre-volume send that would keep the channel audible on a bus.
    bool muted() const;
    bool active() const { return active_ != 0; }
    // The larger of the two side levels (RMS-like, 0..1) of the last block the channel measured.
    float level() const { return peak_; }

  private:
    static constexpr int RING_SIZE = 8192;

    void wakeOnParameterChanges(int mode);
    bool asleep(float threshold, int mode) const;
    // Returns the signal's channel count afterwards (always 2).
    int widen(float** signal, int channels);
    void sendToBuses(RootMixer& root, float* const* signal, int channels);
    void measureLevel(float* const* signal, int channels, float gainLeft, float gainRight);

    ChildReference instrument_;
    EffectSlots effects_;
    // Two blocks where the signal starts and two the effects write into; signal_ points at the
    // pair that holds the rendered signal, signalChannels_ of it.
    AlignedArray<float> blocks_;
    float* signal_[2] = {};
    int signalChannels_ = 0;
    LevelFollower followers_[2];
    float peak_ = 0.0f;
    int32_t active_ = 1;  // a note-on, a settings change or instrument output keeps it running
    float dampState_ = 0.0f;
    uint32_t writeIndex_ = 0;
    float ring_[RING_SIZE] = {};
};

Unit* createChannelUnit(EngineContext& context, Unit* parent);

}  // namespace lantern
