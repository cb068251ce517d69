/*
 * Holds the table of every unit type and its parameters, and answers lookups on it. The catalogue
 * is built once, on first use, and kept for the rest of the program. Each lookup is a linear scan,
 * by type id, type name, parameter name or named value. The conversions turn natural values into
 * the stored 32-bit integers and back through each parameter's scale. nearestName offers a "did
 * you mean" word, chosen by an edit distance that counts swapped neighbours as one edit.
 */
#include "authoring/parameter_catalogue.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "authoring/catalogue_tables.h"
#include "engine/unit_type_table.h"

namespace lantern {

namespace {

// Each entry pairs a type id with the name a patch uses, a title, a description and its parameter
// list from the catalogue tables. This order is the order unitTypeCatalogue returns, and the name
// and id lookups return the first match in it.
std::vector<UnitTypeInfo> buildCatalogue() {
    using namespace catalogue;
    return {
        {TYPE_ROOT_MIXER, "mixer", "Root mixer",
         "The console: master volume, bus returns, the channel strips' MIDI channels, global "
         "tuning and the master effect chain.",
         rootMixerParameters()},
        {TYPE_CHANNEL, "channel", "Channel strip",
         "One instrument and up to 8 effects, a stereo widener, sends to the 8 buses, volume "
         "and pan.",
         channelParameters()},
        {TYPE_EFFECT_BUS, "bus", "Effect bus",
         "An auxiliary return: channels send into it, its effects process the sum.",
         effectBusParameters()},
        {TYPE_PATCH_BUS, "patch_bus", "Patch-bus oscillator and noise instrument",
         "Two sine oscillators, filtered noise, four envelopes and a sample-and-hold, wired "
         "through a bus of 17 signals; mono.",
         patchBusParameters()},
        {TYPE_SUBTRACTIVE, "subtractive", "Four-oscillator subtractive instrument",
         "Four square or saw oscillators with sync, pulse width and pitch sweep into two "
         "resonant filters with drive; two envelopes; stereo.",
         subtractiveParameters()},
        {TYPE_WAVETABLE, "wavetable", "Wavetable instrument",
         "Three band-limited wavetable oscillators with unison, sub-oscillator and phase "
         "modulation, filtered noise, two filters, four envelopes and two LFOs; mono or stereo.",
         wavetableParameters()},
        {TYPE_PROGRAM_SELECT, "program_select", "Program-select instrument",
         "The instruments of a General MIDI channel keyed by program (a drum kit's also by key "
         "range); passes each note to the instrument of the current program and keeps the "
         "channel's volume, expression, pan and pitch-bend range; stereo.",
         programSelectParameters()},
        {TYPE_ENVELOPE, "envelope", "Envelope",
         "A breakpoint envelope of an instrument; its eight parameters offset point values and "
         "segment times.",
         envelopeParameters()},
        {TYPE_DYNAMICS, "dynamics", "Dynamics processor",
         "Compressor or expander with a choice of detector and a lookahead delay; mono.",
         dynamicsParameters()},
        {TYPE_EQUALIZER, "equalizer", "Four-stage equalizer",
         "Four biquad stages in series or parallel with a dry/wet mix; mono.",
         equalizerParameters()},
        {TYPE_DISTORTION, "distortion", "Waveshaping distortion",
         "Fourteen shaping curves with tone filters before and after and optional noise; mono.",
         distortionParameters()},
        {TYPE_DELAY, "delay", "Tempo-synchronised stereo delay",
         "Left and right echoes in fractions of a beat with filtered, cross-mixable feedback; "
         "stereo.",
         delayParameters()},
        {TYPE_REVERB, "reverb", "Stereo reverb",
         "Eight combs and four all-passes per side with room size, damping, width and freeze; "
         "stereo.",
         reverbParameters()},
        {TYPE_MODULATION, "modulation", "Chorus, flanger and phaser",
         "A modulated delay line or an all-pass phaser with a wandering LFO; mono or stereo.",
         modulationParameters()},
    };
}

// Edits (insert, delete, replace, swap two neighbours) that turn a into b, kept in three rolling
// rows of b's length.
size_t editDistance(std::string_view a, std::string_view b) {
    // Three rows are kept because the neighbour-swap case looks two rows back. Memory grows with
    // b's length only, while time is (|a|+1)·(|b|+1) steps.
    std::vector<size_t> beforePrevious(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    // Row 0: turning the empty prefix of a into the first j characters of b takes j inserts.
    for (size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Column 0: turning i characters of a into the empty prefix of b takes i deletes.
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Delete, insert, or keep/replace; the last costs 0 when the two characters match.
            current[j] = std::min(
                {previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] != b[j - 1])});
            // Two swapped neighbours count as one edit: "ab" to "ba" gives 1 rather than 2
            // replacements.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], beforePrevious[j - 2] + 1);
            }
        }
        // After both swaps, previous holds the row just finished and beforePrevious the one before
        // it. current gets the oldest row, which the next pass overwrites.
        std::swap(beforePrevious, previous);
        std::swap(previous, current);
    }
    // After the swaps the last row sits in previous. When a is empty it is still row 0, so the
    // result is b's length.
    return previous[b.size()];
}

}  // namespace

std::span<const UnitTypeInfo> unitTypeCatalogue() {
    // Function-local static: built on the first call, and the returned span stays valid for the
    // rest of the program.
    static const std::vector<UnitTypeInfo> types = buildCatalogue();
    return types;
}

const UnitTypeInfo* findUnitType(int32_t typeId) {
    for (const UnitTypeInfo& type : unitTypeCatalogue()) {
        // Returns the first entry with this id, or nullptr when none has it.
        if (type.typeId == typeId) return &type;
    }
    return nullptr;
}

const UnitTypeInfo* findUnitType(std::string_view name) {
    for (const UnitTypeInfo& type : unitTypeCatalogue()) {
        if (type.name == name) return &type;
    }
    return nullptr;
}

// Index into type.params; -1 when no name matches, so callers must check it before indexing.
int findParameter(const UnitTypeInfo& type, std::string_view name) {
    for (size_t i = 0; i < type.params.size(); ++i) {
        if (type.params[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

std::optional<int32_t> toStored(const ParamInfo& param, double natural) {
    // With scale 1000, 0.25 gives 250 and 0.0004 rounds to 0.
    const double stored = std::round(natural * param.scale);
    // Written as a negated "inside" test so that NaN, which fails every comparison, also gives
    // nullopt. The bounds are the int32 limits, so the cast below cannot overflow.
    if (!(stored >= -2147483648.0 && stored <= 2147483647.0)) return std::nullopt;
    return static_cast<int32_t>(stored);
}

double toNatural(const ParamInfo& param, int32_t stored) {
    // Plain division, no rounding: stored 250 with scale 1000 gives 0.25.
    return stored / param.scale;
}

bool inRange(const ParamInfo& param, int32_t stored) {
    // Named kinds accept only a listed value, whatever their min and max say.
    if (param.kind == ParamKind::Enumeration || param.kind == ParamKind::BusSelector) {
        return findNamedValue(param, stored) != nullptr;
    }
    const double natural = toNatural(param, stored);
    // Both bounds are inclusive and in natural units.
    return natural >= param.min && natural <= param.max;
}

int32_t defaultStored(const ParamInfo& param) {
    // A default that does not fit in 32 bits falls back to 0.
    return toStored(param, param.defaultValue).value_or(0);
}

const NamedValue* findNamedValue(const ParamInfo& param, std::string_view name) {
    for (const NamedValue& v : param.values) {
        if (v.name == name) return &v;
    }
    return nullptr;
}

const NamedValue* findNamedValue(const ParamInfo& param, int32_t value) {
    for (const NamedValue& v : param.values) {
        if (v.value == value) return &v;
    }
    return nullptr;
}

std::string nearestName(std::string_view word, std::span<const std::string_view> candidates) {
    // Beyond about half the word's length a suggestion is more confusing than helpful.
    const size_t farthest = std::max<size_t>(2, word.size() / 2);
    std::string_view best;
    size_t bestDistance = SIZE_MAX;
    for (std::string_view candidate : candidates) {
        // The distance is at least the difference in length: a word far longer than every
        // candidate (a mistake, or a hostile file) is not compared at all.
        const size_t lengthGap = word.size() > candidate.size() ? word.size() - candidate.size()
                                                                : candidate.size() - word.size();
        if (lengthGap > farthest) continue;
        const size_t d = editDistance(word, candidate);
        // Strict less-than: among equally close candidates, the first one listed wins.
        if (d < bestDistance) {
            bestDistance = d;
            best = candidate;
        }
    }
    // best stays empty when the length gap skipped every candidate, or when there were no
    // candidates.
    if (best.empty() || bestDistance > farthest) return {};
    return std::string(best);
}

}  // namespace lantern
