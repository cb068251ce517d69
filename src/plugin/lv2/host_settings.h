#pragma once

#include <array>
#include <cstdint>

#include "live/live_synth.h"
#include "mixer/root_mixer.h"

namespace lantern::lv2 {

// What the host sets on top of the patch: its tempo, and gains and pans on the patch's channel
// strips. The patch's own values are the base, so controls at 0 dB and centre leave it as
// written. Applied to the songs themselves at engine block starts, so a song swapped in
// mid-cycle never plays a block without them. Audio thread only.
class HostSettings final : public LiveSynth::BlockObserver {
  public:
    static constexpr int STRIPS = RootMixer::CHANNELS;

    // Beats per minute for the tempo-synchronised units, from the host's transport.
    void setTempo(float beatsPerMinute);
    // A gain on a strip's volume and a move of its pan (-1 fully left .. +1 fully right).
    void setStrip(int strip, float gain, float pan);

    void beforeBlock(Sequencer& playing, Sequencer* fadingOut) override;

  private:
    // The patch's mix as it was built, before any setting touched it.
    struct MixBase {
        std::array<int32_t, STRIPS> volume{};
        std::array<int32_t, STRIPS> pan{};
    };

    static MixBase readBase(Sequencer& song);
    void applyTo(Sequencer& song, const MixBase& base) const;

    float tempo_ = 0.0f;  // 0 until the host tells
    std::array<float, STRIPS> stripGain_ = filled(1.0f);
    std::array<float, STRIPS> stripPan_ = filled(0.0f);
    bool changed_ = false;

    // The song that played in the last block and the bases of it and the one fading out. A new
    // song is recognised by its address: the one it replaces is still alive, fading out.
    Sequencer* playing_ = nullptr;
    MixBase playingBase_;
    MixBase fadingBase_;

    static constexpr std::array<float, STRIPS> filled(float value) {
        std::array<float, STRIPS> a{};
        a.fill(value);
        return a;
    }
};

}  // namespace lantern::lv2
