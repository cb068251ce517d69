/*
 * Lays the host's tempo and per-strip gain and pan over each song's own mix. The setters only
 * record values and mark a change. beforeBlock runs at engine block starts: it reads a new song's
 * stored strip values as its base and writes the scaled values into the playing song and the one
 * fading out. Because every write starts from the base, the patch's values stay the reference
 * however often the controls move.
 */
#include "plugin/lv2/host_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mixer/channel_unit.h"

namespace lantern::lv2 {

namespace {

// A channel strip's pan parameter in thousandths: 0.1 x value is the position -0.5..0.5.
constexpr double PAN_FULL_SWING = 10000.0;
// The largest offset from centre: a host pan of +1 adds 5000 to the base, and the sum is clamped
// to -5000..5000.
constexpr double PAN_LIMIT = PAN_FULL_SWING / 2;

// Rounds base times gain and clamps it to the int32 range; for example, base 800 at gain 0.5 gives
// 400, and gain 0 silences the strip.
int32_t scaled(int32_t base, float gain) {
    const double value = std::round(static_cast<double>(base) * gain);
    return static_cast<int32_t>(std::clamp(value, double{std::numeric_limits<int32_t>::min()},
                                           double{std::numeric_limits<int32_t>::max()}));
}

// Base 1000 with pan 0.5 gives 1000 + 2500 = 3500; with pan 1 it gives 6000, which is clamped to
// 5000.
int32_t moved(int32_t basePan, float pan) {
    return static_cast<int32_t>(
        std::clamp(std::round(basePan + pan * PAN_LIMIT), -PAN_LIMIT, PAN_LIMIT));
}

RootMixer& rootMixer(Sequencer& song) {
    // A song loads only with a root mixer at its root.
    return static_cast<RootMixer&>(song.root());
}

}  // namespace

void HostSettings::setTempo(float beatsPerMinute) {
    // The negated comparison also rejects NaN, and an unchanged tempo leaves changed_ clear so the
    // song's values are not rewritten.
    if (!(beatsPerMinute > 0.0f) || !std::isfinite(beatsPerMinute) || beatsPerMinute == tempo_)
        return;
    tempo_ = beatsPerMinute;
    changed_ = true;
}

void HostSettings::setStrip(int strip, float gain, float pan) {
    const auto i = static_cast<size_t>(strip);
    // Strips are set every cycle, so only a real change raises the flag.
    if (gain == stripGain_[i] && pan == stripPan_[i]) return;
    stripGain_[i] = gain;
    stripPan_[i] = pan;
    changed_ = true;
}

void HostSettings::beforeBlock(Sequencer& playing, Sequencer* fadingOut) {
    // A different address means a song was swapped in; in the very first block playing_ is still
    // null.
    if (&playing != playing_) {
        // The song fading out is the one that played until now, or, when the swap came in the
        // very first block, one no setting has touched yet.
        fadingBase_ =
            fadingOut != nullptr && fadingOut != playing_ ? readBase(*fadingOut) : playingBase_;
        playingBase_ = readBase(playing);
        playing_ = &playing;
        // Applied at once, so the new song's first block already carries the settings.
        applyTo(playing, playingBase_);
    }
    if (!changed_) return;
    changed_ = false;
    applyTo(playing, playingBase_);
    // The fading song keeps its own base, so its strips follow the controls while it fades.
    if (fadingOut != nullptr) applyTo(*fadingOut, fadingBase_);
}

HostSettings::MixBase HostSettings::readBase(Sequencer& song) {
    const RootMixer& root = rootMixer(song);
    MixBase base;
    for (int i = 0; i < STRIPS; ++i) {
        const ChannelUnit& strip = root.channel(i);
        base.volume[static_cast<size_t>(i)] = strip.params.storedValue(ChannelUnit::PARAM_VOLUME);
        base.pan[static_cast<size_t>(i)] = strip.params.storedValue(ChannelUnit::PARAM_PAN);
    }
    return base;
}

void HostSettings::applyTo(Sequencer& song, const MixBase& base) const {
    // tempo_ stays 0 until the host reports a tempo, and until then the song's own tempo is kept.
    if (tempo_ > 0.0f) song.context().tempo = tempo_;
    RootMixer& root = rootMixer(song);
    for (int i = 0; i < STRIPS; ++i) {
        const auto s = static_cast<size_t>(i);
        ChannelUnit& strip = root.channel(i);
        // Always computed from the base, never from the current value, so applying again does not
        // compound the gain.
        strip.params.setValue(ChannelUnit::PARAM_VOLUME, scaled(base.volume[s], stripGain_[s]));
        strip.params.setValue(ChannelUnit::PARAM_PAN, moved(base.pan[s], stripPan_[s]));
    }
}

}  // namespace lantern::lv2
