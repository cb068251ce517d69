#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include <lantern/lantern.h>

#include "audio/level_trigger.h"
#include "dsp/render_block.h"
#include "song/sequencer.h"

namespace lantern::web {

// The player inside the page's AudioWorklet: the song it plays, one engine block per Web Audio
// render quantum, and the level triggers that run over every block. The worklet's JavaScript
// sends control calls between quanta and reads the block and the triggers' fires after each.
class BrowserPlayer {
  public:
    // A trigger that fired in the last block: its slot and the song time of the frame, seconds.
    struct Fire {
        int32_t slot;
        float time;
    };
    static constexpr int MAX_FIRES = 4 * LANTERN_MAX_TRIGGERS;

    BrowserPlayer();

    // Takes over the song; the triggers start afresh at its position.
    void setSong(std::unique_ptr<Sequencer> song);
    Sequencer* song() { return song_.get(); }
    // Moves the song and starts the triggers afresh there, as the device player does on a seek.
    void seek(float seconds);
    void setTempo(float factor);

    // Renders one block (silence without a song) into block() and runs the triggers over it.
    // Render path: no allocation.
    void renderBlock();
    // The last block: RENDER_BLOCK interleaved stereo frames.
    const float* block() const { return block_.data(); }
    std::span<const Fire> fires() const { return {fires_.data(), static_cast<size_t>(fireCount_)}; }

    // A free slot holding a copy of `settings` (its callback is the player's own), or -1 when
    // all are taken or the detector could not run with the settings (the page checks them
    // first, to say why).
    int addTrigger(const lantern_LevelTrigger& settings);
    void removeTrigger(int slot);

  private:
    static void recordFire(lantern_LevelTrigger* trigger, float time);
    void restartTriggers(int64_t position);
    int64_t blockStart() const;

    std::unique_ptr<Sequencer> song_;
    alignas(16) std::array<float, 2 * RENDER_BLOCK> block_{};
    std::array<lantern_LevelTrigger, LANTERN_MAX_TRIGGERS> triggers_{};
    std::array<bool, LANTERN_MAX_TRIGGERS> used_{};
    std::array<Fire, MAX_FIRES> fires_{};
    int fireCount_ = 0;
};

}  // namespace lantern::web
