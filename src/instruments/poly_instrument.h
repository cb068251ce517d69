#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/unit.h"
#include "instruments/voice.h"

namespace lantern {

// How an instrument assigns voices to keys (its voice-mode parameter).
enum VoiceMode : int32_t {
    VOICE_MODE_POLY = 0,                     // a key struck again retriggers its voice
    VOICE_MODE_MONO_RETRIGGER = 1,           // one voice; every note restarts it
    VOICE_MODE_MONO_LEGATO = 2,              // one voice; a new note continues it
    VOICE_MODE_MONO_LEGATO_FINGERED = 3,     // as 2, gliding only while another key is held
    VOICE_MODE_MONO_RETRIGGER_FINGERED = 4,  // as 1, gliding only while another key is held
    VOICE_MODE_SILENT = 5,                   // keys are tracked, no voice sounds
    VOICE_MODE_POLY_NO_RETRIGGER = 6,        // a key struck again gets another voice
    VOICE_MODE_RESET = 7,                    // not a mode: setVoiceMode only resets the pool
};

// Which sounding voice a new note takes when all voices are in use and none has ended or been
// released.
enum StealPolicy : int32_t {
    STEAL_NEWEST = 0,
    STEAL_OLDEST = 1,
    STEAL_LOWEST = 2,
    STEAL_HIGHEST = 3,
};

// The base of the voice instruments. It takes MIDI events from its channel, turns note-on and
// note-off into voice assignments on a fixed pool of voices, keeps the held keys, the sustain
// pedal and polyphonic pressure, and renders every voice in use each block: voices that restart
// or have ended first play their old sound once more under a one-block fade, then every voice
// renders at full level.
//
// A concrete instrument passes its pool size and the indices of its voice-mode, polyphony and
// steal-policy parameters to the constructor and creates its voices in createVoice. The pool
// follows those parameters at the start of every process call and before every note-on, so
// notes that arrive before the first block already get the song's voice mode. An instrument
// with per-block work of its own overrides process, does that work and then calls
// PolyInstrument::process. Before a voice
// renders, prepareVoice writes the voice's note data into control values 163..169 (and its
// key's pressure into 7) and evaluates the instrument's routes with the voice's own route
// state, so parameter reads during the voice's render see the values modulated for it.
//
// Nothing here allocates after initialize.
class PolyInstrument : public ProcessingUnit {
  public:
    static constexpr int KEY_COUNT = 128;

    // Indices of the integer parameters that set the voice pool.
    struct VoiceModeParams {
        int mode;
        int limit;
        int policy;
    };

    PolyInstrument(EngineContext& context, Unit* parent, int32_t flags, int poolSize,
                   VoiceModeParams modeParams);
    ~PolyInstrument() override;

    // Controller tracking and the envelopes first, then: note-off, note-on (velocity 0 is a
    // note-off), polyphonic pressure, controller 64 (any nonzero value is pedal down) and
    // controller 123 (cuts every voice at once and lifts the pedal).
    void handleEvent(uint32_t message, int offset) override;
    // Creates the voice pool.
    void initialize() override;
    // Silences and empties the pool at once and lifts the pedal.
    void reset() override;
    // Applies the voice-mode parameters, then the render loop. Returns the output channel
    // count when any voice rendered, else 0 (the outputs then hold only the near-silence fill).
    int process(float* const* inputs, float* const* outputs, int channel) override;

    virtual int noteOn(int key, int velocity);
    virtual int noteOff(int key, int velocity);
    // Applies a voice mode (VoiceMode), a voice limit (clamped to 1..poolSize, 1 in the
    // monophonic modes) and a steal policy (clamped to 0..3; negative leaves it). A new mode
    // or limit resets the pool, cutting every voice; a new policy does not.
    virtual int setVoiceMode(int mode, int limit, int policy);
    // Publishes the voice's values and evaluates the routes for it. Smoothing 1.0 sets the
    // route outputs to their targets at once; 0.0 selects the default.
    virtual int prepareVoice(Voice& voice, float smoothing);
    virtual std::unique_ptr<Voice> createVoice() = 0;
    // Renders `count` voices into the outputs, in this order, as renderVoice does one by one
    // (which is what the base does). An instrument whose voices run side by side overrides it;
    // each voice's routes must still be evaluated just before that voice reads its parameters.
    virtual void renderVoiceList(Voice* const* voices, int count, float* const* inputs,
                                 float* const* outputs);
    // Evaluates the voice's routes, renders it into the outputs and clears a runaway state.
    void renderVoice(Voice& voice, float smoothing, float* const* inputs, float* const* outputs);

    // Adds voices until the pool holds `size`, for an owner that lets one instrument play more
    // notes than its type does elsewhere. It allocates: only while the song loads.
    void growPool(int size);
    int poolSize() const { return poolSize_; }
    // The voice limit the instrument's polyphony parameter asks for.
    int requestedVoices() const { return params.getInt(modeParams_.limit); }

    // Assigns a voice to a key that has just been pressed (or, in the monophonic modes, to the
    // held key a voice returns to): retriggers the key's voice, takes a free one or steals one.
    void allocateVoice(KeyState& keyState, int note, int velocity);
    // Gives a Done voice back to the pool.
    void returnVoice(Voice& voice);

    // A voice needs the restart pass of the next render.
    void requestAttention() { attention_ = true; }

    int inUse() const { return inUse_; }
    int voiceLimit() const { return voiceLimit_; }
    int stealPolicy() const { return stealPolicy_; }
    int heldKeys() const { return heldKeys_; }
    int sustain() const { return sustain_; }
    // Pool entry i; entries below inUse() are the voices in use.
    Voice& voice(int i) { return *voices_[static_cast<size_t>(i)]; }
    KeyState& keyState(int key) { return keys_[key]; }
    // The voices in use, in the order they were last assigned (oldest first); null at the end.
    Voice* firstActive() const { return activeAfter(&active_); }
    Voice* nextActive(const Voice& voice) const { return activeAfter(&voice); }

  private:
    Voice* activeAfter(const VoiceLink* link) const {
        return link->next == &active_ ? nullptr : static_cast<Voice*>(link->next);
    }
    static bool isMonophonic(int mode);
    void applyVoiceModeParams();

    // The pool.
    void resetPool();
    Voice& takeFreeVoice(KeyState& keyState, int note, int velocity);
    Voice& stealVoice(KeyState& keyState, int note, int velocity);
    Voice& chooseVictim(Voice* keysOwnVoice) const;
    void appendActive(Voice& voice);
    static void unlinkActive(Voice& voice);
    static void bind(KeyState& keyState, Voice& voice);
    static void detach(KeyState& keyState);

    // The render loop.
    int restartVoices(float* const* inputs, float* const* outputs, int channels);
    void restart(Voice& voice);
    int renderVoices(float* const* inputs, float* const* outputs, int channels);
    static void holdOutputs(float* const* outputs, int channels);

    int32_t sustain_ = 0;
    int32_t heldKeys_ = 0;
    bool attention_ = false;
    int32_t glideFromNote_ = 0;
    int32_t lastNote_ = 0;
    int32_t poolSize_;
    VoiceModeParams modeParams_;
    int32_t inUse_ = 0;
    int32_t voiceLimit_ = 0;
    int32_t voiceMode_ = VOICE_MODE_POLY;
    int32_t stealPolicy_ = STEAL_NEWEST;
    VoiceLink active_;
    std::vector<std::unique_ptr<Voice>> ownedVoices_;
    std::vector<Voice*> voices_;      // in use first, then free
    std::vector<Voice*> renderList_;  // the voices of the block being rendered; pool-sized
    KeyState keys_[KEY_COUNT];
    KeyState held_;  // sentinel of the held-key list
};

}  // namespace lantern
