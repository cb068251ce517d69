// The voice pool of PolyInstrument: voice modes, assignment of voices to keys, stealing and
// returning voices.

#include <algorithm>

#include "instruments/poly_instrument.h"

namespace lantern {

bool PolyInstrument::isMonophonic(int mode) {
    return mode >= VOICE_MODE_MONO_RETRIGGER && mode <= VOICE_MODE_MONO_RETRIGGER_FINGERED;
}

int PolyInstrument::setVoiceMode(int mode, int limit, int policy) {
    if (policy >= 0) stealPolicy_ = std::min(policy, static_cast<int>(STEAL_HIGHEST));
    if (mode != VOICE_MODE_RESET) {
        limit = isMonophonic(mode) ? 1 : std::clamp(limit, 1, poolSize_);
        if (mode == voiceMode_ && limit == voiceLimit_) return 0;
        voiceMode_ = mode;
        voiceLimit_ = limit;
    }
    resetPool();
    return 0;
}

// Every voice stops at once, without a fade.
void PolyInstrument::resetPool() {
    for (Voice* voice : voices_) {
        voice->state = VOICE_FREE;
        voice->key = nullptr;
    }
    for (KeyState& keyState : keys_) {
        keyState.voice = nullptr;
        keyState.key = -1;
    }
    active_.prev = active_.next = &active_;
    held_.prev = held_.next = &held_;
    heldKeys_ = 0;
    inUse_ = 0;
}

void PolyInstrument::allocateVoice(KeyState& keyState, int note, int velocity) {
    if (voiceMode_ == VOICE_MODE_SILENT) return;
    const int heldBefore = heldKeys_;
    Voice* bound = keyState.voice;
    Voice* assigned;
    if (bound != nullptr && voiceMode_ != VOICE_MODE_POLY_NO_RETRIGGER) {
        // Retrigger: the voice keeps its place and restarts with the new note at the next render.
        attention_ = true;
        bound->state = VOICE_SOUNDING;
        bound->pendingRestart = RESTART_RETRIGGER;
        bound->pendingNote = note;
        bound->pendingVelocity = velocity;
        assigned = bound;
    } else if (inUse_ < voiceLimit_) {
        assigned = &takeFreeVoice(keyState, note, velocity);
    } else {
        assigned = &stealVoice(keyState, note, velocity);
    }

    glideFromNote_ = lastNote_;
    lastNote_ = note;
    const bool fingered = voiceMode_ == VOICE_MODE_MONO_LEGATO_FINGERED ||
                          voiceMode_ == VOICE_MODE_MONO_RETRIGGER_FINGERED;
    if (fingered && heldBefore == 0) glideFromNote_ = note;
    assigned->glideNote = static_cast<float>(glideFromNote_);
}

Voice& PolyInstrument::takeFreeVoice(KeyState& keyState, int note, int velocity) {
    detach(keyState);  // mode 6: the key's old voice rings on unbound
    Voice& voice = *voices_[static_cast<size_t>(inUse_)];
    voice.index = inUse_;
    ++inUse_;
    appendActive(voice);
    bind(keyState, voice);
    voice.velocity = velocity;
    voice.note = note;
    voice.pendingRestart = RESTART_NONE;
    voice.reset();
    voice.state = VOICE_SOUNDING;
    voice.start(START_FULL);
    return voice;
}

// The stolen voice sounds its old note until the next render fades it out and restarts it.
Voice& PolyInstrument::stealVoice(KeyState& keyState, int note, int velocity) {
    attention_ = true;
    Voice& voice = chooseVictim(keyState.voice);
    unlinkActive(voice);
    appendActive(voice);
    if (voice.key != nullptr) voice.key->voice = nullptr;
    detach(keyState);
    bind(keyState, voice);
    voice.pendingNote = note;
    voice.pendingVelocity = velocity;
    voice.state = VOICE_SOUNDING;
    voice.pendingRestart = RESTART_STEAL;
    return voice;
}

// In order of preference: a voice that has ended, the key's own voice (mode 6), the oldest
// released voice, then the steal policy's choice among the rest.
Voice& PolyInstrument::chooseVictim(Voice* keysOwnVoice) const {
    for (Voice* voice = firstActive(); voice != nullptr; voice = nextActive(*voice)) {
        if (voice->state == VOICE_FINISHING) return *voice;
    }
    if (keysOwnVoice != nullptr) return *keysOwnVoice;
    Voice* lowest = firstActive();
    Voice* highest = lowest;
    for (Voice* voice = firstActive(); voice != nullptr; voice = nextActive(*voice)) {
        if (voice->gateOff != 0) return *voice;
        if (voice->note < lowest->note) lowest = voice;
        if (voice->note > highest->note) highest = voice;
    }
    switch (stealPolicy_) {
        case STEAL_OLDEST:
            return *firstActive();
        case STEAL_LOWEST:
            return *lowest;
        case STEAL_HIGHEST:
            return *highest;
        default:
            return *static_cast<Voice*>(active_.prev);
    }
}

void PolyInstrument::returnVoice(Voice& voice) {
    unlinkActive(voice);
    voice.state = VOICE_FREE;
    if (voice.key != nullptr) {
        voice.key->voice = nullptr;
        voice.key = nullptr;
    }
    // The voices in use stay in the first inUse entries: the last one in use fills the gap.
    const int32_t i = voice.index;
    --inUse_;
    Voice* moved = voices_[static_cast<size_t>(inUse_)];
    voices_[static_cast<size_t>(i)] = moved;
    moved->index = i;
    voices_[static_cast<size_t>(inUse_)] = &voice;
}

void PolyInstrument::appendActive(Voice& voice) {
    voice.prev = active_.prev;
    voice.next = &active_;
    active_.prev->next = &voice;
    active_.prev = &voice;
}

void PolyInstrument::unlinkActive(Voice& voice) {
    voice.prev->next = voice.next;
    voice.next->prev = voice.prev;
}

void PolyInstrument::bind(KeyState& keyState, Voice& voice) {
    keyState.voice = &voice;
    voice.key = &keyState;
}

void PolyInstrument::detach(KeyState& keyState) {
    if (keyState.voice == nullptr) return;
    keyState.voice->key = nullptr;
    keyState.voice = nullptr;
}

}  // namespace lantern
