#pragma once

#include <cstdint>

namespace lantern {

class ProcessingUnit;
class Unit;
class UnitReader;
class UnitWriter;

// What a container may run from one of its slots. Anything else in a slot would be run as audio
// code it is not, so a song that puts it there is refused.
enum class ChildKind { INSTRUMENT, EFFECT };

// A container's reference to one of its own children as the song stores it: the child's identity
// word, resolved among the container's children only. The word is kept as stored, also when it
// names no child (the slot is then empty), so that the record is written back unchanged.
struct ChildReference {
    uint32_t word = 0;
    ProcessingUnit* unit = nullptr;
};

// Reads one reference word and resolves it. A word that names a child of the wrong kind is a
// SongFormatError at that word.
ChildReference readChildReference(UnitReader& reader, const Unit& owner, ChildKind kind);
void writeChildReference(UnitWriter& writer, const ChildReference& reference);

// The reference to `unit` (null: an empty slot, word 0) for building trees in code. The unit must
// be a child of `owner` of the right kind that its identity finds again; it is marked for writing.
// Throws std::invalid_argument otherwise.
ChildReference makeChildReference(const Unit& owner, Unit* unit, ChildKind kind);

// The effect chain of a container: 8 slots and the reference list they were stored as. A stored
// list holds 4 references, or, when its first word is negative, that many references after it
// (songs use -8 and 8 references). Lists built in code use the -8 form.
class EffectSlots {
  public:
    static constexpr int SLOTS = 8;

    // A count above 8 is a SongFormatError.
    void read(UnitReader& reader, const Unit& owner);
    void write(UnitWriter& writer) const;

    // Puts `unit` (an effect child of `owner`, or null to empty the slot) into a slot, keeping the
    // stored list able to name it.
    void set(const Unit& owner, int slot, Unit* unit);

    ProcessingUnit* operator[](int slot) const { return units_[slot]; }
    ProcessingUnit* const* units() const { return units_; }

    // Passes an event to each effect, slot 0 first.
    void forwardEvent(uint32_t message, int offset) const;

  private:
    static constexpr int PLAIN_COUNT = 4;

    void convertToCountedForm();

    ProcessingUnit* units_[SLOTS] = {};
    uint32_t words_[SLOTS] = {};
    int storedCount_ = SLOTS;
    bool counted_ = true;  // stored with a leading negative count
};

}  // namespace lantern
