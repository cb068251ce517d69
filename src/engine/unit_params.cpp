/*
 * Keeps a unit's integer parameters and their float copies side by side, with a per-index override
 * that counts only while its stamp equals the owner's generation. setValue and copyToOverride go
 * through the owner's validateParameter under a per-index guard and raise change flags, while
 * loadValue bypasses both for the reader.
 */
#include "engine/unit_params.h"

#include "engine/unit.h"

namespace lantern {

// Replaces every array, so earlier values, overrides and flags are lost; with stamps at 0 and the
// owner's generation starting at 1, no override is active afterwards.
void UnitParams::resizeParams(int count) {
    values_ = AlignedArray<int32_t>(count);
    floatValues_ = AlignedArray<float>(count);
    overrideValues_ = AlignedArray<int32_t>(count);
    overrideFloatValues_ = AlignedArray<float>(count);
    overrideStamp_ = AlignedArray<int32_t>(count);
    writeGuard_ = AlignedArray<int32_t>(count);
    changed_ = AlignedArray<int32_t>(count);
    count_ = count;
}

UnitParams::UnitParams(Unit& owner) : owner_(owner), generation_(&owner.generation) {}

void UnitParams::setValue(int index, int32_t value) {
    if (!inRange(index) || writeGuard_[index] != 0) return;
    ++writeGuard_[index];
    value = owner_.validateParameter(index, value);
    --writeGuard_[index];
    // Compares against the base value, so an active override neither blocks the write nor counts
    // as a change.
    if (value == values_[index]) return;
    values_[index] = value;
    floatValues_[index] = thousandths(value);
    changed_[index] = 1;
}

void UnitParams::copyToOverride(int source, int target) {
    if (!inRange(source) || !inRange(target) || writeGuard_[target] != 0) return;
    ++writeGuard_[target];
    int32_t value = owner_.validateParameter(target, getInt(source));
    --writeGuard_[target];
    if (value == overrideValues_[target] && overrideActive(target)) return;
    overrideStamp_[target] = owner_.generation;
    overrideValues_[target] = value;
    overrideFloatValues_[target] = thousandths(value);
    changed_[target] = 1;
}

void UnitParams::loadValue(int index, int32_t value) {
    values_[index] = value;
    floatValues_[index] = thousandths(value);
}

bool UnitParams::consumeChanged(int index) {
    bool was = changed_[index] != 0;
    changed_[index] = 0;
    return was;
}

}  // namespace lantern
