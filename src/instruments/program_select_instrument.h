#pragma once

#include <cstdint>
#include <vector>

#include "engine/unit.h"

namespace lantern {

// The instrument of a channel that plays General MIDI: it holds one instrument for each program
// the channel uses (for a drum kit, one for each range of keys) and passes every note to the
// instrument of the channel's current program. Program changes switch the instrument for the
// notes that follow; notes already sounding finish on the instrument that started them.
//
// It also keeps the channel's General MIDI state that the instruments themselves do not:
// volume (7) and expression (11) as a gain, pan (10), the pitch-bend range set through
// registered parameter 0 with data entry (6, 38), reset all controllers (121), all sound off
// (120) and all notes off (123 to 127). Other controllers, pitch bend and channel pressure
// reach every instrument it holds, so an instrument switched to later already has the
// channel's pedal and wheels.
//
// The instruments are its children, created when the song loads; nothing here allocates after
// readExtra.
class ProgramSelectInstrument final : public ProcessingUnit {
  public:
    enum Param {
        PARAM_PROGRAM = 0,                // integer: the program before any program change
        PARAM_BEND_RANGE = 1,             // integer cents of a full wheel before any RPN 0
        PARAM_INSTRUMENT_BEND_RANGE = 2,  // integer cents the instruments bend at full wheel
        PARAM_COUNT = 3,
    };
    static constexpr int MAX_ENTRIES = 512;
    // Notes one instrument can sound at once here, when its polyphony asks for them; beyond
    // that its steal policy applies.
    static constexpr int VOICES = 64;
    static constexpr int KEYS = 128;

    // The instrument that plays `program` over keys lowKey..highKey.
    struct Entry {
        int32_t program = 0;
        int32_t lowKey = 0;
        int32_t highKey = KEYS - 1;
        uint32_t word = 0;  // the instrument's identity as stored
        ProcessingUnit* instrument = nullptr;
    };

    ProgramSelectInstrument(EngineContext& context, Unit* parent);

    void handleEvent(uint32_t message, int offset) override;
    // Cuts every note of every instrument and returns to the stored program and settings.
    void reset() override;
    // The entry list: a count, then program, low key, high key and reference of each entry.
    void readExtra(UnitReader& reader) override;
    void writeExtra(UnitWriter& writer) const override;
    int inputChannels(int offered) override;
    int outputChannels() override;
    int process(float* const* inputs, float* const* outputs, int channel) override;

    // For building trees in code: `unit` must be an instrument child of this unit.
    void addEntry(int program, int lowKey, int highKey, Unit* unit);
    const std::vector<Entry>& entries() const { return entries_; }

    int currentProgram() const { return program_; }
    int bendRangeCents() const { return bendSemitones_ * 100 + bendCents_; }

  private:
    // The instrument for a key: the entry of the current program that covers it, else the first
    // entry that covers it (a kit or program the set does not have plays the nearest thing it
    // has rather than nothing).
    ProcessingUnit* instrumentFor(int key) const;
    void noteOn(int key, uint32_t message, int offset);
    void controller(int number, int value, uint32_t message, int offset);
    void dataEntry(int number, int value);
    void resetControllers(int offset);
    void releaseAllNotes(int offset);
    void broadcast(uint32_t message, int offset);
    void scaleInstrumentBend();
    void rebuildInstrumentList();
    void restoreStoredSettings();
    // Left and right gains for the channel's volume, expression and pan.
    void targetGains(float& left, float& right) const;

    std::vector<Entry> entries_;
    std::vector<ProcessingUnit*> instruments_;  // each child instrument once, in entry order
    ProcessingUnit* keyOwner_[KEYS] = {};       // the instrument that started each key's note
    int32_t program_ = 0;
    int32_t volume_ = 100;
    int32_t expression_ = 127;
    int32_t pan_ = 64;
    int32_t rpnMsb_ = 127;  // 127, 127: no registered parameter selected
    int32_t rpnLsb_ = 127;
    int32_t bendSemitones_ = 2;
    int32_t bendCents_ = 0;
    float gainLeft_ = 0.0f;  // gains reached at the end of the last block
    float gainRight_ = 0.0f;
    bool gainsStarted_ = false;
};

Unit* createProgramSelectInstrument(EngineContext& context, Unit* parent);

}  // namespace lantern
