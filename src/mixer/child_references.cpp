/*
 * Turns the identity words a container stores for its slots into child units, both when a song is
 * read and when a tree is built in code, and writes the words back as they were stored. Lookup
 * searches only the owner's own children and requires a processing unit of the slot's category. A
 * read word that finds no child leaves the slot empty but keeps the word. EffectSlots remembers
 * whether its list was plain or counted, so write reproduces what read consumed, and set moves to
 * the counted form when the plain one cannot name a slot.
 */
#include "mixer/child_references.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "engine/unit.h"
#include "engine/unit_reader.h"
#include "engine/unit_type_table.h"
#include "engine/unit_writer.h"

namespace lantern {

namespace {

// The child must also be a processing unit, because both resolve and makeChildReference cast it to
// ProcessingUnit.
bool isKind(const Unit& unit, ChildKind kind) {
    const int32_t category = kind == ChildKind::INSTRUMENT ? CATEGORY_INSTRUMENT : CATEGORY_EFFECT;
    return unit.isProcessing() && unit.category == category;
}

const char* kindName(ChildKind kind) {
    return kind == ChildKind::INSTRUMENT ? "an instrument" : "an effect";
}

// Used only for error messages; 16 characters hold the prefix, eight digits and the terminator.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// `at` is the reader offset from before the word was read, so a failure is reported at the word
// itself.
ChildReference resolve(const UnitReader& reader, int64_t at, const Unit& owner, uint32_t word,
                       ChildKind kind) {
    Unit* child = owner.findChild(word);
    // An unknown word is not an error: the slot stays empty and keeps the word for writing back.
    if (child == nullptr) return {word, nullptr};
    if (!isKind(*child, kind)) {
        reader.failAt(at, "the reference " + hex(word) + " names a unit of type " +
                              std::to_string(child->typeId) + ", which cannot be used as " +
                              kindName(kind));
    }
    return {word, static_cast<ProcessingUnit*>(child)};
}

}  // namespace

ChildReference readChildReference(UnitReader& reader, const Unit& owner, ChildKind kind) {
    // The offset is taken first because readU32 moves past the word.
    const int64_t at = reader.offset();
    return resolve(reader, at, owner, reader.readU32(), kind);
}

void writeChildReference(UnitWriter& writer, const ChildReference& reference) {
    writer.writeU32(reference.word);
}

ChildReference makeChildReference(const Unit& owner, Unit* unit, ChildKind kind) {
    if (unit == nullptr) return {};
    // The identity check also rejects a unit whose identity a sibling shares, since reading the
    // word back would find the other unit.
    if (unit->parent() != &owner || owner.findChild(unit->identity()) != unit) {
        throw std::invalid_argument(
            "a slot can only hold a child of its own unit that no sibling "
            "shares an identity with");
    }
    if (!isKind(*unit, kind)) {
        throw std::invalid_argument(std::string("this slot holds ") + kindName(kind) +
                                    ", not a unit of type " + std::to_string(unit->typeId));
    }
    unit->markRecorded();
    return {unit->identity(), static_cast<ProcessingUnit*>(unit)};
}

void EffectSlots::read(UnitReader& reader, const Unit& owner) {
    const int64_t at = reader.offset();
    const int32_t first = reader.readI32();
    // First word -8 gives the counted form with 8 references; first word 5 gives the plain form of
    // 4, with 5 as slot 0's reference.
    counted_ = first < 0;
    if (first < -SLOTS) {
        // Negated in 64 bits so that the most negative int32 still prints as a positive count.
        reader.failAt(at, "an effect chain lists " + std::to_string(-static_cast<int64_t>(first)) +
                              " effects; it has room for " + std::to_string(SLOTS));
    }
    storedCount_ = counted_ ? -first : PLAIN_COUNT;
    // The plain form has no count: the word just read is its first reference.
    for (int slot = 0; slot < SLOTS; ++slot) {
        // Slots at or past storedCount_ get word 0, which write skips. Slot 0 of a plain list
        // resolves the word already read, at its own position.
        const ChildReference reference = slot >= storedCount_ ? ChildReference{}
                                         : slot == 0 && !counted_
                                             ? resolve(reader, at, owner, first, ChildKind::EFFECT)
                                             : readChildReference(reader, owner, ChildKind::EFFECT);
        words_[slot] = reference.word;
        units_[slot] = reference.unit;
    }
}

void EffectSlots::write(UnitWriter& writer) const {
    // The count is written only for the counted form, followed by exactly storedCount_ words, so a
    // list that was read is written back unchanged.
    if (counted_) writer.writeI32(-storedCount_);
    for (int slot = 0; slot < storedCount_; ++slot)
        writer.writeU32(words_[slot]);
}

void EffectSlots::set(const Unit& owner, int slot, Unit* unit) {
    if (slot < 0 || slot >= SLOTS) {
        throw std::invalid_argument("effect slot " + std::to_string(slot) + " does not exist");
    }
    const ChildReference reference = makeChildReference(owner, unit, ChildKind::EFFECT);
    // A plain list names 4 effects, and a negative first word would read as a count.
    const bool plainCanHoldIt =
        slot < PLAIN_COUNT && (slot != 0 || static_cast<int32_t>(reference.word) >= 0);
    // Setting slot 5 of a list stored as -3, or a slot the plain form cannot hold, makes the list
    // store all 8 slots from then on.
    if (slot >= storedCount_ || (!counted_ && !plainCanHoldIt)) convertToCountedForm();
    words_[slot] = reference.word;
    units_[slot] = reference.unit;
}

void EffectSlots::convertToCountedForm() {
    // Slots beyond the stored list already hold word 0.
    storedCount_ = SLOTS;
    counted_ = true;
}

void EffectSlots::forwardEvent(uint32_t message, int offset) const {
    // units_ includes empty slots, which are skipped.
    for (ProcessingUnit* effect : units_) {
        if (effect != nullptr) effect->handleEvent(message, offset);
    }
}

}  // namespace lantern
