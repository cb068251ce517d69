#include "mixer/channel_unit.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "dsp/block_ops.h"
#include "dsp/render_block.h"
#include "engine/engine_context.h"
#include "mixer/pan_law.h"
#include "mixer/root_mixer.h"
#include "mixer/unit_chain.h"
#include "runtime/scalar_math.h"

namespace lantern {

namespace {

constexpr float FOLLOWER_ATTACK = 0.99f;
constexpr float FOLLOWER_RELEASE = 0.001f;

}  // namespace

ChannelUnit::ChannelUnit(EngineContext& context, Unit* parent)
    : ProcessingUnit(context, parent, FAMILY_FLAGS | POSITIONAL_ID), blocks_(4 * RENDER_BLOCK) {
    params.resizeParams(PARAM_COUNT);
}

bool ChannelUnit::muted() const {
    if (params.getInt(PARAM_VOLUME) != 0) return false;
    for (int bus = 0; bus < RootMixer::BUSES; ++bus) {
        if (params.getInt(PARAM_SEND + bus) < 0) return false;
    }
    return true;
}

void ChannelUnit::handleEvent(uint32_t message, int offset) {
    Unit::handleEvent(message, offset);
    if (instrument_.unit == nullptr || muted()) return;
    // Any note-on wakes the channel, also one with velocity 0.
    if ((message & 0xF0) == 0x90) active_ = 1;
    instrument_.unit->handleEvent(message, offset);
    effects_.forwardEvent(message, offset);
}

void ChannelUnit::readExtra(UnitReader& reader) {
    instrument_ = readChildReference(reader, *this, ChildKind::INSTRUMENT);
    effects_.read(reader, *this);
}

void ChannelUnit::writeExtra(UnitWriter& writer) const {
    writeChildReference(writer, instrument_);
    effects_.write(writer);
}

void ChannelUnit::setInstrument(Unit* unit) {
    instrument_ = makeChildReference(*this, unit, ChildKind::INSTRUMENT);
}

int ChannelUnit::inputChannels(int offered) {
    return instrument_.unit != nullptr ? instrument_.unit->inputChannels(offered) : 0;
}

int ChannelUnit::outputChannels() {
    return 2;
}

void ChannelUnit::wakeOnParameterChanges(int mode) {
    // Both flags are consumed on every block.
    const bool modeChanged = params.consumeChanged(PARAM_MODE);
    const bool volumeChanged = params.consumeChanged(PARAM_VOLUME);
    if (modeChanged && mode != MODE_OFF) active_ = 1;
    if (volumeChanged && params.getInt(PARAM_VOLUME) > 0) active_ = 1;
}

bool ChannelUnit::asleep(float threshold, int mode) const {
    return active_ == 0 && threshold > peak_ && mode == MODE_SLEEP_WHEN_QUIET;
}

int ChannelUnit::process(float* const* inputs, float* const* outputs, int channel) {
    if (channel != MIX_MODE) {
        blockFill(outputs[0], RENDER_BLOCK, TINY);
        blockFill(outputs[1], RENDER_BLOCK, TINY);
    }
    const int channels = renderSignal(inputs);
    if (channels != 0) mixSignal(*enclosingRootMixer(*this), outputs);
    return channels;
}

int ChannelUnit::renderSignal(float* const* inputs) {
    signalChannels_ = 0;
    const float threshold =
        static_cast<float>(powF(10.0, params.getInt(PARAM_SLEEP_THRESHOLD) * 0.005));
    const int mode = params.getInt(PARAM_MODE);
    wakeOnParameterChanges(mode);

    ProcessingUnit* instrument = instrument_.unit;
    if (instrument == nullptr || mode == MODE_OFF || asleep(threshold, mode)) return 0;
    // The strip carries at most a stereo pair; an instrument that claims more cannot be run.
    const int sourceChannels = instrument->outputChannels();
    if (sourceChannels < 1 || sourceChannels > 2) return 0;
    if (enclosingRootMixer(*this) == nullptr) return 0;

    // Two source blocks even for a mono instrument: the chain and the widener may turn the
    // signal stereo and then need the second one.
    float* current[2] = {blocks_.data(), blocks_.data() + RENDER_BLOCK};
    float* other[2] = {blocks_.data() + 2 * RENDER_BLOCK, blocks_.data() + 3 * RENDER_BLOCK};
    blockFill(current[0], RENDER_BLOCK, TINY);
    blockFill(current[1], RENDER_BLOCK, TINY);
    active_ = muted() ? 0 : processInFrame(*instrument, inputs, current, 0) != 0;
    if (asleep(threshold, mode)) return 0;

    int channels =
        processChain(effects_.units(), EffectSlots::SLOTS, sourceChannels, current, other);
    if (params.getInt(PARAM_WIDENER_DELAY) != 0) channels = widen(current, channels);
    signal_[0] = current[0];
    signal_[1] = current[1];
    signalChannels_ = channels;
    return channels;
}

void ChannelUnit::mixSignal(RootMixer& root, float* const* outputs) {
    if (signalChannels_ == 0) return;
    sendToBuses(root, signal_, signalChannels_);
    const PanGains gains = panGains(params.getFloat(PARAM_VOLUME), params.getFloat(PARAM_PAN));
    measureLevel(signal_, signalChannels_, gains.left, gains.right);
    addPanned(signal_, signalChannels_, gains, outputs);
}

bool ChannelUnit::rendersInOrder() const {
    return instrument_.unit != nullptr && instrument_.unit->subtreeTouchesSharedState();
}

int ChannelUnit::widen(float** signal, int channels) {
    const int32_t w = params.getInt(PARAM_WIDENER_DELAY);
    const bool delayLeft = w > 0;
    // Unsigned, so that any stored value is a well-defined delay modulo the ring size.
    const uint32_t delay = delayLeft ? static_cast<uint32_t>(w) : 0u - static_cast<uint32_t>(w);
    // Beyond -1..1 the low-pass would grow without bound and soon feed infinities into the mix.
    const float k = std::clamp(params.getFloat(PARAM_WIDENER_DAMPING), -1.0f, 1.0f);
    const float* source = delayLeft ? signal[0] : signal[channels - 1];
    // A mono signal keeps its undelayed copy and gets the delayed one in its second block.
    float* delayed = channels == 1 || !delayLeft ? signal[1] : signal[0];

    // Each frame is read before it is written, so source and destination may be one block.
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        const float x = source[i];
        const float out = ring_[(writeIndex_ - delay) & (RING_SIZE - 1)];
        dampState_ = x + (dampState_ - x) * k;
        ring_[writeIndex_] = dampState_;
        writeIndex_ = (writeIndex_ + 1) & (RING_SIZE - 1);
        delayed[i] = out;
    }
    if (channels == 1 && delayLeft) std::swap(signal[0], signal[1]);
    return 2;
}

void ChannelUnit::sendToBuses(RootMixer& root, float* const* signal, int channels) {
    const float volume = params.getFloat(PARAM_VOLUME);
    for (int bus = 0; bus < RootMixer::BUSES; ++bus) {
        float send = params.getFloat(PARAM_SEND + bus);
        if (send == 0.0f || !root.busActive(bus)) continue;
        if (send > 0.0f) send *= volume;
        root.mixIntoBus(bus, signal, channels, std::fabs(send));
    }
}

void ChannelUnit::measureLevel(float* const* signal, int channels, float gainLeft,
                               float gainRight) {
    for (int k = 0; k < channels; ++k) {
        LevelFollower& follower = followers_[k];
        follower.attack = FOLLOWER_ATTACK;
        follower.release = FOLLOWER_RELEASE;
        follower.rmsBlend = 1.0f;
        follower.inputGain = k == 0 ? gainLeft : gainRight;
    }
    float levels[2];
    runLevelFollowers(followers_, signal, channels, RENDER_BLOCK, levels);
    peak_ = 0.0f;
    for (int k = 0; k < channels; ++k) {
        // A NaN gain (a pan beyond the field: that side receives nothing) or a non-finite signal
        // would leave the detector stuck at NaN and the channel awake forever; it reads silence.
        if (!std::isfinite(levels[k])) {
            followers_[k].level = 0.0f;
            levels[k] = 0.0f;
        }
        peak_ = std::max(peak_, std::clamp(levels[k], 0.0f, 1.0f));
    }
}

Unit* createChannelUnit(EngineContext& context, Unit* parent) {
    return createUnitOf<ChannelUnit, TYPE_CHANNEL, CATEGORY_POSITIONAL | CATEGORY_INSTRUMENT,
                        ChannelUnit::PARAM_VOLUME>(context, parent);
}

}  // namespace lantern
