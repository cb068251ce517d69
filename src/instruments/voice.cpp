/*
 * Base voice steps: start sets the gate, draws randomAtStart, derives pitchRatio and has the owner
 * prepare the voice; release clears the gate and sets gateOff; finish marks the voice finishing
 * and asks the owner for attention.
 */
#include "instruments/voice.h"

#include "dsp/random.h"
#include "engine/envelope_unit.h"
#include "instruments/poly_instrument.h"
#include "runtime/scalar_math.h"

namespace lantern {

int Voice::reset() {
    gateOff = 0;
    return 0;
}

int Voice::start(int) {
    gate = 1.0f;
    randomAtStart = drawUnit(seed);
    // Semitones from note 57 over twelve: note 69 gives 2.0, note 45 gives 0.5.
    pitchRatio = static_cast<float>(powF(2.0, (note - 57) * static_cast<double>(0.0833333358f)));
    owner.prepareVoice(*this, 0.0f);
    gateOff = 0;
    return 0;
}

int Voice::release() {
    gate = 0.0f;
    randomAtRelease = drawUnit(seed);
    gateOff = 1;
    return 0;
}

void Voice::finish() {
    state = VOICE_FINISHING;
    owner.requestAttention();
}

int Voice::publishSources() {
    return 0;
}

void Voice::checkEnvelope(const Envelope& envelope) {
    if (envelope.finished()) finish();
}

}  // namespace lantern
