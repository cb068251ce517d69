/*
 * Wraps a Sequencer for the browser: renderBlock renders RENDER_BLOCK frames and runs each used
 * level trigger over them, and triggers that fire are listed in fires_ through recordFire, at most
 * MAX_FIRES per block. Triggers occupy fixed slots. Whenever the song position jumps (new song,
 * seek, tempo change, or a loop) every trigger is reset to the new position.
 */
#include "browser_player.h"

#include <algorithm>

namespace lantern::web {

BrowserPlayer::BrowserPlayer() {
    // recordFire finds the player through userData.
    for (lantern_LevelTrigger& trigger : triggers_)
        trigger.userData = this;
}

void BrowserPlayer::setSong(std::unique_ptr<Sequencer> song) {
    song_ = std::move(song);
    restartTriggers(blockStart());
}

void BrowserPlayer::seek(float seconds) {
    if (!song_) return;
    song_->seek(seconds);
    restartTriggers(blockStart());
}

void BrowserPlayer::setTempo(float factor) {
    if (!song_) return;
    song_->setTempo(factor);
    restartTriggers(blockStart());
}

// The song position of the next block's first frame.
int64_t BrowserPlayer::blockStart() const {
    return song_ ? song_->position() : 0;
}

void BrowserPlayer::restartTriggers(int64_t position) {
    for (lantern_LevelTrigger& trigger : triggers_)
        resetLevelTrigger(trigger, position);
}

void BrowserPlayer::renderBlock() {
    // The fire list holds only the latest block's fires.
    fireCount_ = 0;
    if (!song_) {
        block_.fill(0.0f);
        return;
    }
    const int64_t expected = blockStart();
    song_->render(block_.data(), RENDER_BLOCK);
    // A looping song that restarts jumps back; the triggers' holds would count from the end.
    const int64_t start = song_->position() - RENDER_BLOCK;
    if (start != expected) restartTriggers(start);
    for (int slot = 0; slot < LANTERN_MAX_TRIGGERS; ++slot) {
        if (used_[slot]) runLevelTrigger(triggers_[slot], block_.data(), RENDER_BLOCK, start);
    }
}

void BrowserPlayer::recordFire(lantern_LevelTrigger* trigger, float time) {
    auto* player = static_cast<BrowserPlayer*>(trigger->userData);
    // Fires past MAX_FIRES in one block are dropped.
    if (player->fireCount_ == MAX_FIRES) return;
    // The slot is the trigger's offset within triggers_.
    const auto slot = static_cast<int32_t>(trigger - player->triggers_.data());
    player->fires_[player->fireCount_++] = {slot, time};
}

int BrowserPlayer::addTrigger(const lantern_LevelTrigger& settings) {
    const auto free = std::find(used_.begin(), used_.end(), false);
    // -1 when every slot is used or the settings are rejected.
    if (free == used_.end() || !levelTriggerProblem(settings).empty()) return -1;
    const auto slot = static_cast<int>(free - used_.begin());
    lantern_LevelTrigger& trigger = triggers_[slot];
    trigger = settings;
    // userData and callback are overwritten so fires always reach this player's list.
    trigger.userData = this;
    trigger.callback = recordFire;
    resetLevelTrigger(trigger, blockStart());
    used_[slot] = true;
    return slot;
}

void BrowserPlayer::removeTrigger(int slot) {
    // Out-of-range slots are ignored; the trigger is only marked unused, and addTrigger rewrites
    // and resets it on reuse.
    if (slot >= 0 && slot < LANTERN_MAX_TRIGGERS) used_[slot] = false;
}

}  // namespace lantern::web
