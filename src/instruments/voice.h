#pragma once

#include <cstdint>

#include "engine/control_block.h"
#include "runtime/memory.h"

namespace lantern {

class Envelope;
class PolyInstrument;
class Voice;

// Where a voice is in its life.
enum VoiceState : int32_t {
    VOICE_FREE = 0,               // in the free part of the pool
    VOICE_SOUNDING = 1,           // assigned to a note (also after its release, while it rings)
    VOICE_SUSTAINED_RELEASE = 2,  // its key went up while the sustain pedal was down
    VOICE_FINISHING = 3,          // ended; plays one last faded block
    VOICE_DONE = 4,               // faded out; goes back to the pool in the same process call
};

// Why a voice restarts at the next render (Voice::pendingRestart).
enum PendingRestart : int32_t {
    RESTART_NONE = 0,
    RESTART_RETRIGGER = 1,  // its own key was struck again while it sounded
    RESTART_STEAL = 2,      // it was taken over for another key
};

// How Voice::start begins a note.
enum StartKind : int32_t {
    START_FULL = 1,    // from scratch
    START_LEGATO = 2,  // continuing the running sound
};

// One MIDI key of an instrument. Held keys form a list, most recently pressed first.
struct KeyState {
    KeyState* next = nullptr;  // towards keys pressed earlier
    KeyState* prev = nullptr;
    // The voice sounding this key; it stays set after the key goes up, for as long as that
    // voice sounds the key, so that striking the key again retriggers it.
    Voice* voice = nullptr;
    int32_t key = -1;  // the key number while held, -1 while up
    // Last polyphonic aftertouch, 0..1; kept across notes.
    float pressure = 0.0f;
};

// Links of an instrument's list of voices in use. The list's sentinel is a bare VoiceLink.
struct VoiceLink {
    VoiceLink* prev = nullptr;
    VoiceLink* next = nullptr;
};

// One note's worth of sound. An instrument creates a fixed pool of voices once; the pool
// assigns them to keys (PolyInstrument). Concrete voices add their synthesis state and override
// the operations below, calling the base versions where these say so.
class Voice : public VoiceLink, public ZeroedObject {
  public:
    explicit Voice(PolyInstrument& owner) : owner(owner) {}
    virtual ~Voice() = default;
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // Prepares a fresh start: concrete voices bind their envelopes and clear their state.
    // The base clears gateOff.
    virtual int reset();
    // Begins sounding `note` at `velocity` (restartKind is a StartKind). The base sets the
    // gate, draws randomAtStart, computes pitchRatio and has the owner prepare the voice;
    // concrete voices call it first and then start their envelopes.
    virtual int start(int restartKind);
    // The note-off. Concrete voices release their envelopes first and then call the base,
    // which clears the gate and draws randomAtRelease.
    virtual int release();
    // The voice has ended: it plays one last faded block and goes back to the pool.
    virtual void finish();
    // Writes the voice's own sources (envelope values, pitch) into the owner's control values;
    // returns nonzero when the owner shall then evaluate its routes for this voice.
    virtual int publishSources();
    // Ends the voice once its amplitude envelope has finished.
    virtual void checkEnvelope(const Envelope& envelope);
    // Adds one block of the voice into the instrument's outputs; inputs are not used.
    virtual int render(float* const* inputs, float* const* outputs) = 0;
    // Clears the synthesis state that went infinite or NaN, so that the voice goes on from
    // silence, and tells whether it had to. Stable formulas keep every setting in its range
    // finite; this catches what stored values far outside them can still do. The instrument
    // asks after every render.
    virtual bool clearNonFiniteState() { return false; }

    PolyInstrument& owner;
    int32_t index = 0;        // position in the owner's pool while in use
    KeyState* key = nullptr;  // the key sounded, or none when detached
    int32_t state = VOICE_FREE;
    int32_t note = 0;         // MIDI key 0..127
    float pitchRatio = 0.0f;  // 2^((note - 57) / 12)
    int32_t velocity = 0;
    int32_t releaseVelocity = 0;  // 0 when the sustain pedal released the voice
    int32_t pendingNote = 0;      // taken over at the next restart
    int32_t pendingVelocity = 0;
    int32_t pendingRestart = RESTART_NONE;
    int32_t gateOff = 0;     // 1 once released, 0 after start
    uint32_t seed = 0;       // the voice's own random generator
    float glideNote = 0.0f;  // the note a glide starts from; instruments move it towards `note`
    float gate = 0.0f;
    float randomAtStart = 0.0f;    // drawn at every start, 0..1
    float randomAtRelease = 0.0f;  // drawn at every release, 0..1
    // Smoothed outputs of the owner's routes as evaluated for this voice.
    float routeState[ControlBlock::MAX_ROUTES] = {};
};

}  // namespace lantern
