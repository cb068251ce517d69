#include "instruments/poly_instrument.h"

#include "dsp/block_ops.h"
#include "dsp/render_block.h"
#include "dsp/signal_guard.h"
#include "engine/engine_context.h"

namespace lantern {

namespace {

constexpr float BYTE_SCALE = 0.007874016f;  // 1/127
constexpr int CONTROLLER_SUSTAIN = 64;
constexpr int CONTROLLER_ALL_NOTES_OFF = 123;

bool isKey(int key) {
    return key >= 0 && key < PolyInstrument::KEY_COUNT;
}

}  // namespace

PolyInstrument::PolyInstrument(EngineContext& context, Unit* parent, int32_t flags, int poolSize,
                               VoiceModeParams modeParams)
    : ProcessingUnit(context, parent, flags | VOICE_INSTRUMENT),
      poolSize_(poolSize),
      modeParams_(modeParams) {
    // Per-voice values 163..169 and the key pressure (7) are written for each voice.
    controls.controlCount += 7;
    active_.prev = active_.next = &active_;
    held_.prev = held_.next = &held_;
}

PolyInstrument::~PolyInstrument() = default;

void PolyInstrument::initialize() {
    Unit::initialize();
    ownedVoices_.reserve(static_cast<size_t>(poolSize_));
    voices_.reserve(static_cast<size_t>(poolSize_));
    renderList_.reserve(static_cast<size_t>(poolSize_));
    for (int i = 0; i < poolSize_; ++i) {
        ownedVoices_.push_back(createVoice());
        voices_.push_back(ownedVoices_.back().get());
    }
    setVoiceMode(VOICE_MODE_POLY, 16, STEAL_NEWEST);
}

void PolyInstrument::growPool(int size) {
    // Free voices follow the ones in use, so new ones go to the end.
    while (poolSize_ < size) {
        ownedVoices_.push_back(createVoice());
        voices_.push_back(ownedVoices_.back().get());
        ++poolSize_;
    }
    renderList_.reserve(static_cast<size_t>(poolSize_));
}

void PolyInstrument::reset() {
    Unit::reset();
    setVoiceMode(VOICE_MODE_RESET, 0, -1);
    sustain_ = 0;
}

void PolyInstrument::handleEvent(uint32_t message, int offset) {
    Unit::handleEvent(message, offset);
    const int d1 = (message >> 8) & 0xFF;
    const int d2 = (message >> 16) & 0xFF;
    switch (message & 0xF0) {
        case 0x80:
            noteOff(d1, d2);
            break;
        case 0x90:
            noteOn(d1, d2);
            break;
        case 0xA0:
            if (isKey(d1)) keys_[d1].pressure = d2 * BYTE_SCALE;
            break;
        case 0xB0:
            if (d1 == CONTROLLER_SUSTAIN) {
                sustain_ = d2;
            } else if (d1 == CONTROLLER_ALL_NOTES_OFF) {
                reset();
            }
            break;
        default:
            break;
    }
}

// Key numbers come from the song's data bytes; one outside the key table is not a MIDI key and
// is ignored.
int PolyInstrument::noteOn(int key, int velocity) {
    if (velocity == 0) return noteOff(key, 0);
    if (!isKey(key)) return 0;
    // The pool starts in the default mode; a song's first notes arrive before the first block
    // applies its own, which would then cut them.
    applyVoiceModeParams();
    KeyState& record = keys_[key];
    if (record.key != -1) return 0;
    record.key = key;
    record.next = held_.next;
    record.prev = &held_;
    held_.next->prev = &record;
    held_.next = &record;
    allocateVoice(record, key, velocity);
    ++heldKeys_;
    return 0;
}

int PolyInstrument::noteOff(int key, int velocity) {
    if (!isKey(key)) return 0;
    KeyState& record = keys_[key];
    if (record.key == -1) return 0;
    if (Voice* voice = record.voice) {
        voice->releaseVelocity = velocity;
        if (sustain_ != 0) {
            voice->state = VOICE_SUSTAINED_RELEASE;  // released when the pedal comes up
        } else if (voice->state == VOICE_SOUNDING) {
            if (isMonophonic(voiceMode_) && record.next != &held_) {
                // The voice goes back to the key pressed before this one; the key just
                // released still counts as held, so fingered modes glide.
                allocateVoice(*record.next, record.next->key, velocity);
            } else {
                voice->release();
            }
        }
    }
    record.prev->next = record.next;
    record.next->prev = record.prev;
    record.next = record.prev = nullptr;
    record.key = -1;
    --heldKeys_;
    return 0;
}

int PolyInstrument::prepareVoice(Voice& voice, float smoothing) {
    controls.setControl(CONTROL_VOICE_NOTE, voice.note * BYTE_SCALE);
    controls.setControl(CONTROL_VOICE_PITCH_RATIO, voice.pitchRatio);
    controls.setControl(CONTROL_VOICE_VELOCITY, voice.velocity * BYTE_SCALE);
    controls.setControl(CONTROL_VOICE_GLIDE_NOTE, voice.glideNote * BYTE_SCALE);
    controls.setControl(CONTROL_VOICE_GATE, voice.gate);
    controls.setControl(CONTROL_VOICE_RANDOM_AT_START, voice.randomAtStart);
    controls.setControl(CONTROL_VOICE_RANDOM_AT_RELEASE, voice.randomAtRelease);
    if (voice.key != nullptr) controls.setControl(CONTROL_KEY_PRESSURE, voice.key->pressure);
    if (voice.publishSources() != 0) updateModulation(false, voice.routeState, smoothing);
    return 0;
}

void PolyInstrument::applyVoiceModeParams() {
    setVoiceMode(params.getInt(modeParams_.mode), params.getInt(modeParams_.limit),
                 params.getInt(modeParams_.policy));
}

int PolyInstrument::process(float* const* inputs, float* const* outputs, int) {
    applyVoiceModeParams();
    ScratchScope frame(*context);
    const int channels = outputChannels();
    for (int c = 0; c < channels; ++c)
        blockFill(outputs[c], RENDER_BLOCK, TINY);
    int result = 0;
    if (attention_) {
        attention_ = false;
        result = restartVoices(inputs, outputs, channels);
    }
    const int rendered = renderVoices(inputs, outputs, channels);
    // Without a voice the outputs hold the near-silence fill, which needs no holding: an idle
    // instrument (most of a General MIDI set's, at any moment) costs only the fill.
    if (rendered == 0 && result == 0) return 0;
    holdOutputs(outputs, channels);
    return rendered != 0 ? rendered : result;
}

// Voices that restart or have ended play their old sound into the outputs once more, which
// then fade over the block: at this point the outputs hold nothing else.
int PolyInstrument::restartVoices(float* const* inputs, float* const* outputs, int channels) {
    int result = 0;
    for (Voice* voice = firstActive(); voice != nullptr; voice = nextActive(*voice)) {
        if (voice->pendingRestart == RESTART_NONE && voice->state != VOICE_FINISHING) continue;
        renderVoice(*voice, 1.0f, inputs, outputs);
        // A voice whose old sound ended during that last render still owes its new note.
        if (voice->pendingRestart != RESTART_NONE) {
            restart(*voice);
        } else {
            voice->state = VOICE_DONE;
        }
        result = channels;
    }
    for (int c = 0; c < channels; ++c) {
        float gain = 1.0f;
        for (int i = 0; i < RENDER_BLOCK; ++i) {
            outputs[c][i] *= gain;
            gain -= 1.0f / RENDER_BLOCK;
        }
    }
    return result;
}

void PolyInstrument::restart(Voice& voice) {
    voice.note = voice.pendingNote;
    voice.velocity = voice.pendingVelocity;
    const bool legatoMode =
        voiceMode_ == VOICE_MODE_MONO_LEGATO || voiceMode_ == VOICE_MODE_MONO_LEGATO_FINGERED;
    const bool legato = legatoMode || (voice.pendingRestart == RESTART_RETRIGGER &&
                                       voice.state == VOICE_SUSTAINED_RELEASE);
    if (!legato) voice.reset();
    voice.pendingRestart = RESTART_NONE;
    voice.state = VOICE_SOUNDING;
    voice.start(legato ? START_LEGATO : START_FULL);
}

// The list is made first and rendered after: what the list making does (releases, voices going
// back to the pool) touches no voice that renders before it.
int PolyInstrument::renderVoices(float* const* inputs, float* const* outputs, int channels) {
    renderList_.clear();
    for (Voice* voice = firstActive(); voice != nullptr;) {
        Voice* next = nextActive(*voice);
        if (voice->state == VOICE_SUSTAINED_RELEASE && sustain_ == 0 && voice->gateOff == 0) {
            voice->releaseVelocity = 0;
            voice->release();
        }
        if (voice->state == VOICE_DONE) {
            returnVoice(*voice);
        } else {
            renderList_.push_back(voice);
        }
        voice = next;
    }
    if (renderList_.empty()) return 0;
    renderVoiceList(renderList_.data(), static_cast<int>(renderList_.size()), inputs, outputs);
    return channels;
}

void PolyInstrument::renderVoiceList(Voice* const* voices, int count, float* const* inputs,
                                     float* const* outputs) {
    for (int v = 0; v < count; ++v)
        renderVoice(*voices[v], 0.0f, inputs, outputs);
}

// A voice that ran away has cleared its state, but its last block may be in the outputs: such a
// block is silenced. The others are held within the ceiling, so that the gains after the
// instrument cannot take what it gives beyond the largest float.
void PolyInstrument::holdOutputs(float* const* outputs, int channels) {
    for (int c = 0; c < channels; ++c) {
        float* out = outputs[c];
        if (!isBlockFinite(out, RENDER_BLOCK)) {
            blockFill(out, RENDER_BLOCK, TINY);
            continue;
        }
        for (int i = 0; i < RENDER_BLOCK; ++i)
            out[i] = holdWithinCeiling(out[i]);
    }
}

// Each voice renders inside a scratch frame of its own, so the blocks it borrows are free again
// for the next voice.
void PolyInstrument::renderVoice(Voice& voice, float smoothing, float* const* inputs,
                                 float* const* outputs) {
    ScratchScope voiceFrame(*context);
    prepareVoice(voice, smoothing);
    voice.render(inputs, outputs);
    voice.clearNonFiniteState();
}

}  // namespace lantern
