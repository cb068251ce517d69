#pragma once

#include <cstdint>

#include "runtime/memory.h"

namespace lantern {

class Unit;

// A unit's parameters: integers in thousandths, as the song stores them, with float copies
// (value * 0.001) for audio code. An index can carry a temporary override that holds only while
// the owner's generation stays the same. Writes go through the owner's validateParameter, are
// guarded against re-entry for the same index, and raise a change flag that the unit clears.
class UnitParams {
  public:
    explicit UnitParams(Unit& owner);

    // Sizes the block once, from the unit type's constructor; all values start at 0.
    void resizeParams(int count);
    int count() const { return count_; }

    int32_t getInt(int index) const {
        return overrideActive(index) ? overrideValues_[index] : values_[index];
    }
    float getFloat(int index) const {
        return overrideActive(index) ? overrideFloatValues_[index] : floatValues_[index];
    }

    // The write of the modulation routes: validated, change-flagged, ignored out of range or
    // while the same index is being written further up the stack.
    void setValue(int index, int32_t value);
    // Makes the effective value of `source` the override of `target` for this generation.
    void copyToOverride(int source, int target);
    // The loader's write: no validation, no change flag.
    void loadValue(int index, int32_t value);

    // The stored (base) value, ignoring any override.
    int32_t storedValue(int index) const { return values_[index]; }

    bool changed(int index) const { return changed_[index] != 0; }
    // Returns whether the index had changed and clears its flag.
    bool consumeChanged(int index);

  private:
    // Read for every parameter audio code fetches, so it stays inline: the owner's generation
    // is reached through a pointer because Unit is not complete here.
    bool overrideActive(int index) const { return overrideStamp_[index] == *generation_; }
    bool inRange(int index) const { return index >= 0 && index < count_; }

    Unit& owner_;
    const int32_t* generation_;
    AlignedArray<int32_t> values_;
    AlignedArray<float> floatValues_;
    AlignedArray<int32_t> overrideValues_;
    AlignedArray<float> overrideFloatValues_;
    AlignedArray<int32_t> overrideStamp_;
    AlignedArray<int32_t> writeGuard_;
    AlignedArray<int32_t> changed_;
    int count_ = 0;
};

// value * 0.001 the way the parameter block computes it: in double, rounded to float once.
inline float thousandths(int32_t value) {
    return static_cast<float>(value * static_cast<double>(0.001f));
}

}  // namespace lantern
