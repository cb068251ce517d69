/*
 * Plays one General MIDI channel through several child instruments, chosen per note by the current
 * program and the key. readExtra loads the entries (program, key range, identity word) and
 * resolves each to a child; rebuildInstrumentList keeps the distinct instruments and grows their
 * voice pools. handleEvent sends each note to the instrument picked at note-on, and keyOwner_
 * remembers it so the note-off and key pressure reach the same one. It keeps volume, expression,
 * pan and the registered bend range itself and broadcasts other channel messages. process renders
 * every distinct instrument into scratch blocks and mixes them into stereo with gains that glide
 * over the block.
 */
#include "instruments/program_select_instrument.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dsp/block_ops.h"
#include "dsp/render_block.h"
#include "engine/engine_context.h"
#include "engine/unit_reader.h"
#include "engine/unit_type_table.h"
#include "engine/unit_writer.h"
#include "instruments/poly_instrument.h"

namespace lantern {

namespace {

// Marks no registered parameter selected; dataEntry acts only when both halves are 0, so this
// value keeps data entry from touching the bend range.
constexpr int RPN_NONE = 127;
// Upper limit of the channel's bend range; 2400 cents is also the instruments' default full-wheel
// range.
constexpr int MAX_BEND_SEMITONES = 24;

// Controllers with a meaning of their own on a General MIDI channel.
enum Controller : int {
    CC_BANK_SELECT = 0,
    CC_DATA_ENTRY = 6,
    CC_VOLUME = 7,
    CC_PAN = 10,
    CC_EXPRESSION = 11,
    CC_BANK_SELECT_LSB = 32,
    CC_DATA_ENTRY_LSB = 38,
    CC_NRPN_LSB = 98,
    CC_NRPN_MSB = 99,
    CC_RPN_LSB = 100,
    CC_RPN_MSB = 101,
    CC_ALL_SOUND_OFF = 120,
    CC_RESET_ALL_CONTROLLERS = 121,
    CC_ALL_NOTES_OFF = 123,  // and the mode messages 124..127, which imply it
};

// Packs status 0xB0 in the low byte, the controller number in the second and the value in the
// third, the layout handleEvent unpacks.
uint32_t controlChange(int number, int value) {
    return 0xB0u | static_cast<uint32_t>(number) << 8 | static_cast<uint32_t>(value) << 16;
}

}  // namespace

ProgramSelectInstrument::ProgramSelectInstrument(EngineContext& context, Unit* parent)
    : ProcessingUnit(context, parent, 0) {
    params.resizeParams(PARAM_COUNT);
    // The channel's bend range in cents: 200 is 2 semitones.
    params.loadValue(PARAM_BEND_RANGE, 200);
    params.loadValue(PARAM_INSTRUMENT_BEND_RANGE, MAX_BEND_SEMITONES * 100);
    restoreStoredSettings();
}

void ProgramSelectInstrument::restoreStoredSettings() {
    program_ = std::clamp(params.getInt(PARAM_PROGRAM), 0, 127);
    // Split into semitones and cents: 250 gives 2 and 50.
    const int32_t range = std::clamp(params.getInt(PARAM_BEND_RANGE), 0, MAX_BEND_SEMITONES * 100);
    bendSemitones_ = range / 100;
    bendCents_ = range % 100;
    // Volume 100, full expression and centre pan.
    volume_ = 100;
    expression_ = 127;
    pan_ = 64;
    rpnMsb_ = RPN_NONE;
    rpnLsb_ = RPN_NONE;
    std::fill(std::begin(keyOwner_), std::end(keyOwner_), nullptr);
}

void ProgramSelectInstrument::reset() {
    Unit::reset();
    restoreStoredSettings();
    // The next process then takes its gains at once instead of gliding to them from old values.
    gainsStarted_ = false;
}

void ProgramSelectInstrument::readExtra(UnitReader& reader) {
    const int64_t at = reader.offset();
    const uint32_t count = reader.readU32();
    // The 64-bit product cannot overflow; each entry is four 32-bit fields, 16 bytes, and the
    // count is checked before any entry is read.
    if (count > MAX_ENTRIES || static_cast<int64_t>(count) * 16 > reader.remainingBytes()) {
        reader.failAt(at, "a program-select instrument lists " + std::to_string(count) +
                              " instruments; at most " + std::to_string(MAX_ENTRIES) +
                              " fit in the song");
    }
    entries_.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t entryAt = reader.offset();
        Entry entry;
        entry.program = reader.readI32();
        entry.lowKey = reader.readI32();
        entry.highKey = reader.readI32();
        entry.word = reader.readU32();
        const bool keysValid =
            entry.lowKey >= 0 && entry.lowKey <= entry.highKey && entry.highKey < KEYS;
        if (entry.program < 0 || entry.program > 127 || !keysValid) {
            reader.failAt(entryAt,
                          "a program-select entry names program " + std::to_string(entry.program) +
                              " over keys " + std::to_string(entry.lowKey) + ".." +
                              std::to_string(entry.highKey) + "; programs and keys run 0..127");
        }
        // An entry must name a processing instrument among this unit's children, and not another
        // program-select instrument.
        Unit* child = findChild(entry.word);
        const bool playable = child != nullptr && child->isProcessing() &&
                              child->category == CATEGORY_INSTRUMENT &&
                              child->typeId != TYPE_PROGRAM_SELECT;
        if (!playable) {
            reader.failAt(entryAt, "a program-select entry names no instrument of its own unit");
        }
        entry.instrument = static_cast<ProcessingUnit*>(child);
        entries_.push_back(entry);
    }
    rebuildInstrumentList();
    // Restoring the settings also clears keyOwner_, so no key still points at an instrument from
    // the old entries.
    restoreStoredSettings();
}

// Writes the count and then each entry's fields in the order readExtra reads them back.
void ProgramSelectInstrument::writeExtra(UnitWriter& writer) const {
    writer.writeU32(static_cast<uint32_t>(entries_.size()));
    for (const Entry& entry : entries_) {
        writer.writeI32(entry.program);
        writer.writeI32(entry.lowKey);
        writer.writeI32(entry.highKey);
        writer.writeU32(entry.word);
    }
}

void ProgramSelectInstrument::addEntry(int program, int lowKey, int highKey, Unit* unit) {
    unit->markRecorded();
    // The identity is stored so that writeExtra can save it and readExtra find the child again.
    entries_.push_back({program, lowKey, highKey, unit->identity(), asProcessing(unit)});
    rebuildInstrumentList();
}

// Keeps each instrument once, in order of first appearance, so one shared by several entries
// renders and receives broadcasts only once.
void ProgramSelectInstrument::rebuildInstrumentList() {
    instruments_.clear();
    for (const Entry& entry : entries_) {
        if (std::find(instruments_.begin(), instruments_.end(), entry.instrument) ==
            instruments_.end()) {
            instruments_.push_back(entry.instrument);
        }
    }
    for (ProcessingUnit* instrument : instruments_) {
        if ((instrument->flags & VOICE_INSTRUMENT) != 0) {
            auto* poly = static_cast<PolyInstrument*>(instrument);
            // Voice instruments get their requested polyphony, held to 0..VOICES; growPool only
            // adds voices.
            poly->growPool(std::clamp(poly->requestedVoices(), 0, VOICES));
        }
    }
}

// The first entry covering the key with the current program wins; otherwise the first covering it
// under any program. With entries (program 0, keys 0..127) and (program 5, keys 36..60) under
// program 5, key 40 gets the second and key 70 falls back to the first. No covering entry gives
// null.
ProcessingUnit* ProgramSelectInstrument::instrumentFor(int key) const {
    ProcessingUnit* fallback = nullptr;
    for (const Entry& entry : entries_) {
        if (key < entry.lowKey || key > entry.highKey) continue;
        if (entry.program == program_) return entry.instrument;
        if (fallback == nullptr) fallback = entry.instrument;
    }
    return fallback;
}

void ProgramSelectInstrument::handleEvent(uint32_t message, int offset) {
    // Runs first, so the tracked pitch-bend control that scaleInstrumentBend reads already holds
    // this message.
    Unit::handleEvent(message, offset);
    const int status = static_cast<int>(message & 0xF0);
    // Masking to 7 bits keeps d1 within 0..127 as a key index.
    const int d1 = static_cast<int>((message >> 8) & 0x7F);
    const int d2 = static_cast<int>((message >> 16) & 0x7F);
    switch (status) {
        case 0x90:
            if (d2 > 0) {
                noteOn(d1, message, offset);
                break;
            }
            // A note-on with velocity 0 is a note-off and goes the same way.
            [[fallthrough]];
        case 0x80:
        case 0xA0:
            // Note-off and pressure go to the instrument that got the note-on, not the one the
            // current program picks, so a program change between them still ends the note.
            if (keyOwner_[d1] != nullptr) keyOwner_[d1]->handleEvent(message, offset);
            break;
        case 0xB0:
            controller(d1, d2, message, offset);
            break;
        case 0xC0:
            // Only later note-ons see the new program.
            program_ = d1;
            break;
        case 0xD0:
            broadcast(message, offset);
            break;
        case 0xE0:
            broadcast(message, offset);
            // The instruments have just received the raw wheel; it is rescaled to the channel's
            // range.
            scaleInstrumentBend();
            break;
        default:
            // System messages set global values, which the tracking above has done.
            break;
    }
}

void ProgramSelectInstrument::noteOn(int key, uint32_t message, int offset) {
    ProcessingUnit* instrument = instrumentFor(key);
    ProcessingUnit* previous = keyOwner_[key];
    // The key may still be held on the instrument of an earlier program; it lets go there, or
    // that instrument would keep the key down for good.
    if (previous != nullptr && previous != instrument) {
        // A note-off for that key with velocity 0.
        previous->handleEvent(0x80u | static_cast<uint32_t>(key) << 8, offset);
    }
    keyOwner_[key] = instrument;
    // A key no entry covers is dropped, and its owner stays null.
    if (instrument != nullptr) instrument->handleEvent(message, offset);
}

void ProgramSelectInstrument::controller(int number, int value, uint32_t message, int offset) {
    switch (number) {
        case CC_VOLUME:
            volume_ = value;
            break;
        case CC_EXPRESSION:
            expression_ = value;
            break;
        case CC_PAN:
            pan_ = value;
            break;
        case CC_BANK_SELECT:
        case CC_BANK_SELECT_LSB:
            // Banks beyond General MIDI's one are not part of the set.
            break;
        case CC_RPN_MSB:
            rpnMsb_ = value;
            break;
        case CC_RPN_LSB:
            rpnLsb_ = value;
            break;
        case CC_NRPN_MSB:
        case CC_NRPN_LSB:
            // Data entry then means a parameter of some other synthesizer.
            rpnMsb_ = RPN_NONE;
            rpnLsb_ = RPN_NONE;
            break;
        case CC_DATA_ENTRY:
        case CC_DATA_ENTRY_LSB:
            dataEntry(number, value);
            break;
        case CC_ALL_SOUND_OFF:
            // All sound off resets each instrument, cutting its voices at once.
            for (ProcessingUnit* instrument : instruments_)
                instrument->reset();
            break;
        case CC_RESET_ALL_CONTROLLERS:
            resetControllers(offset);
            break;
        default:
            // Controllers 123..127 release every owned key through an ordinary note-off, so a held
            // sustain pedal still holds the notes; other controllers go to every instrument.
            if (number >= CC_ALL_NOTES_OFF) {
                releaseAllNotes(offset);
            } else {
                broadcast(message, offset);
            }
            break;
    }
}

void ProgramSelectInstrument::dataEntry(int number, int value) {
    // Registered parameter 0 is the pitch-bend range: semitones, then cents.
    if (rpnMsb_ != 0 || rpnLsb_ != 0) return;
    // Controller 6 sets semitones and 38 cents: 2 then 50 gives a range of 2 semitones 50 cents.
    if (number == CC_DATA_ENTRY) {
        bendSemitones_ = std::min(value, MAX_BEND_SEMITONES);
    } else {
        bendCents_ = std::min(value, 99);
    }
    // At the top of the range cents are dropped, so the range never passes 2400 cents.
    if (bendSemitones_ == MAX_BEND_SEMITONES) bendCents_ = 0;
    scaleInstrumentBend();
}

void ProgramSelectInstrument::resetControllers(int offset) {
    // What a reset leaves alone (volume, pan, the bend range) is the channel's setup, not
    // controller state.
    expression_ = 127;
    rpnMsb_ = RPN_NONE;
    rpnLsb_ = RPN_NONE;
    // Pitch bend with MSB 64 and LSB 0, the wheel's centre; it is tracked here, sent to each
    // instrument, then rescaled.
    const uint32_t centre = 0xE0u | 64u << 16;
    Unit::handleEvent(centre, offset);
    broadcast(centre, offset);
    scaleInstrumentBend();
    // Channel pressure 0, then the modulation wheel and controllers 64..67 set to 0 both here and
    // in each instrument.
    broadcast(0xD0u, offset);
    for (int number : {1, 64, 65, 66, 67}) {
        Unit::handleEvent(controlChange(number, 0), offset);
        broadcast(controlChange(number, 0), offset);
    }
}

// keyOwner_ keeps its entries, so a later note-off for a key still reaches the same instrument.
void ProgramSelectInstrument::releaseAllNotes(int offset) {
    for (int key = 0; key < KEYS; ++key) {
        if (keyOwner_[key] != nullptr) {
            keyOwner_[key]->handleEvent(0x80u | static_cast<uint32_t>(key) << 8, offset);
        }
    }
}

void ProgramSelectInstrument::broadcast(uint32_t message, int offset) {
    for (ProcessingUnit* instrument : instruments_)
        instrument->handleEvent(message, offset);
}

void ProgramSelectInstrument::scaleInstrumentBend() {
    // The instruments bend by their own full-wheel range; the wheel they see is scaled so that
    // a full wheel moves the channel's range.
    const int32_t instrumentRange = params.getInt(PARAM_INSTRUMENT_BEND_RANGE);
    if (instrumentRange <= 0) return;
    // With a channel range of 200 cents and the default instrument range of 2400, scale is 1/12,
    // so a full wheel reaches the instruments as about 0.083.
    const float scale = static_cast<float>(bendRangeCents()) / static_cast<float>(instrumentRange);
    const float wheel = std::clamp(controls.getControl(CONTROL_PITCH_BEND), -1.0f, 1.0f);
    for (ProcessingUnit* instrument : instruments_)
        instrument->controls.setControl(CONTROL_PITCH_BEND, std::clamp(wheel * scale, -1.0f, 1.0f));
}

void ProgramSelectInstrument::targetGains(float& left, float& right) const {
    // General MIDI's recommended curve: volume and expression each give 40 log10(value / 127)
    // dB. Pan is constant power, at full level on both sides in the centre.
    const float volume = static_cast<float>(volume_) / 127.0f;
    const float expression = static_cast<float>(expression_) / 127.0f;
    // Volume 100 with full expression gives (100/127)^2, about 0.62.
    const float gain = volume * volume * expression * expression;
    const float position = std::clamp(static_cast<float>(pan_ - 64) / 63.0f, -1.0f, 1.0f);
    // Pan 64 gives angle pi/4, where cos and sin times sqrt 2 are both 1; pan 127 gives pi/2, all
    // right; pan 0 clamps to -1, all left.
    const float angle = (position + 1.0f) * 0.25f * 3.14159265f;
    left = gain * std::sqrt(2.0f) * std::cos(angle);
    right = gain * std::sqrt(2.0f) * std::sin(angle);
}

int ProgramSelectInstrument::inputChannels(int) {
    return 0;
}

int ProgramSelectInstrument::outputChannels() {
    return 2;
}

int ProgramSelectInstrument::process(float* const* inputs, float* const* outputs, int) {
    // With no instrument sounding the outputs keep this near-silence fill.
    blockFill(outputs[0], RENDER_BLOCK, TINY);
    blockFill(outputs[1], RENDER_BLOCK, TINY);
    float targetLeft, targetRight;
    targetGains(targetLeft, targetRight);
    if (!gainsStarted_) {
        gainLeft_ = targetLeft;
        gainRight_ = targetRight;
        gainsStarted_ = true;
    }
    // Gain changes glide over the block, so that volume and pan sweeps do not click.
    const float stepLeft = (targetLeft - gainLeft_) / RENDER_BLOCK;
    const float stepRight = (targetRight - gainRight_) / RENDER_BLOCK;

    // The same two scratch blocks serve every instrument in turn; without them the block stays
    // silent.
    float* source[2] = {acquireScratchBlock(RENDER_BLOCK, true),
                        acquireScratchBlock(RENDER_BLOCK, true)};
    if (source[0] == nullptr || source[1] == nullptr) return 0;
    int result = 0;
    for (ProcessingUnit* instrument : instruments_) {
        const int channels = instrument->outputChannels();
        // Only mono and stereo instruments are mixed; a mono one reads source[0] for both sides.
        if (channels < 1 || channels > 2) continue;
        // An instrument for which processInFrame returns 0 adds nothing.
        if (processInFrame(*instrument, inputs, source, 0) == 0) continue;
        const float* right = source[channels - 1];
        for (int i = 0; i < RENDER_BLOCK; ++i) {
            const float leftGain = gainLeft_ + stepLeft * static_cast<float>(i + 1);
            const float rightGain = gainRight_ + stepRight * static_cast<float>(i + 1);
            outputs[0][i] += source[0][i] * leftGain;
            outputs[1][i] += right[i] * rightGain;
        }
        result = 2;
    }
    // The gains end on their targets even when nothing rendered, so the next block glides from
    // there.
    gainLeft_ = targetLeft;
    gainRight_ = targetRight;
    return result;
}

Unit* createProgramSelectInstrument(EngineContext& context, Unit* parent) {
    return createUnitOf<ProgramSelectInstrument, TYPE_PROGRAM_SELECT, CATEGORY_INSTRUMENT, -1>(
        context, parent);
}

}  // namespace lantern
