/*
 * Runs the band-pass level detectors that hosts register. levelTriggerProblem checks the settings,
 * resetLevelTrigger clears the filter and envelope state, and runLevelTrigger filters each block,
 * follows its level and calls the host back. The state lives in the LevelTrigger record. It is
 * copied into locals for a block and written back at the end, so successive calls continue one
 * filter across block boundaries. The sample rate is fixed at 44100 here.
 */
#include "audio/level_trigger.h"

#include <cmath>
#include <utility>

#include "runtime/scalar_math.h"

namespace lantern {

namespace {

constexpr float SAMPLE_RATE = 44100.0f;
constexpr float INV_SAMPLE_RATE = 1.0f / 44100.0f;
constexpr float PI = 3.14159265f;

// The per-frame coefficient that closes 99.9 % of a step in `seconds`.
float smoothingFor(float seconds) {
    // For 0.01 s the step spans 441 frames and the coefficient is about 0.0155, so after 441
    // frames 0.999 of the step is closed.
    return static_cast<float>(1.0 - powF(0.001, 1.0 / (seconds * SAMPLE_RATE)));
}

// The band filter's frequency coefficient.
float bandCoefficient(float frequency) {
    // At 1000 Hz this gives 2 sin(0.0712), about 0.142.
    return 2.0f * std::sin(PI * frequency * INV_SAMPLE_RATE);
}

}  // namespace

std::string levelTriggerProblem(const LevelTrigger& t) {
    const std::pair<const char*, float> settings[] = {
        {"frequency", t.frequency},     {"q", t.q},
        {"expansion", t.expansion},     {"attackTime", t.attackTime},
        {"releaseTime", t.releaseTime}, {"threshold", t.threshold},
        {"holdTime", t.holdTime},       {"monitorGain", t.monitorGain}};
    for (const auto& [name, value] : settings) {
        // Non-finite values are rejected first, so the range checks below compare real numbers.
        if (!std::isfinite(value)) return std::string("the trigger's ") + name + " is not a number";
    }
    if (t.frequency <= 0.0f || t.frequency >= 0.5f * SAMPLE_RATE)
        return "the trigger's frequency must lie between 0 and 22050 Hz";
    if (t.attackTime < 0.0f || t.releaseTime < 0.0f)
        return "the trigger's attackTime and releaseTime must not be below 0";
    // Each state-variable stage keeps its states bounded only while f^2 + 2 f d < 4 (damping
    // d = 1/q); beyond that the band grows without end and soon turns the output to noise.
    const float f = bandCoefficient(t.frequency);
    // The negated test also rejects q at or below 0. At 1000 Hz, f is about 0.142, so q must
    // exceed about 0.072.
    if (!(t.q > 0.0f) || f * f + 2.0f * f / t.q >= 4.0f)
        return "a trigger at " + std::to_string(static_cast<int>(t.frequency)) +
               " Hz needs a higher q: its band filter would not be stable";
    return "";
}

void resetLevelTrigger(LevelTrigger& trigger, int64_t position) {
    trigger.low1 = trigger.low2 = trigger.band1 = trigger.band2 = 0.0f;
    trigger.spare = trigger.envelope = 0.0f;
    // The check in runLevelTrigger is strict (i > nextAllowed), so the first callback can come one
    // frame after `position` at the earliest.
    trigger.nextAllowed = position;
}

int64_t holdFrames(const LevelTrigger& trigger) {
    return truncToInt(trigger.holdTime * SAMPLE_RATE);
}

void runLevelTrigger(LevelTrigger& t, float* buffer, int frames, int64_t position) {
    // Rounds expansion to the nearest integer for non-negative values: 1.4 gives 1 and 1.6 gives
    // 2.
    const int32_t c = truncToInt(t.expansion + 0.5f);
    const float attack = smoothingFor(t.attackTime);
    const float release = smoothingFor(t.releaseTime);
    // The threshold in dB is scaled by c + 1: -20 with c = 0 gives 2·10^-2 = 0.02, and with c = 1
    // it gives 2·10^-4.
    const auto threshold = static_cast<float>(2.0 * powF(10.0, t.threshold * 0.1 * (c + 1)));
    const float f = bandCoefficient(t.frequency);
    const float damping = 1.0f / t.q;
    const int64_t hold = holdFrames(t);
    // Any positive monitorGain replaces the song with the band; otherwise the dry signal stays.
    const float dry = t.monitorGain > 0.0f ? 0.0f : 1.0f;
    const float wet = t.monitorGain;

    float low1 = t.low1, low2 = t.low2, band1 = t.band1, band2 = t.band2;
    float envelope = t.envelope;
    int64_t nextAllowed = t.nextAllowed;
    int64_t i = position;
    for (int n = 0; n < frames; ++n, ++i) {
        float& left = buffer[2 * n];
        float& right = buffer[2 * n + 1];
        const float x = left + right + 1e-15f;
        // The second stage filters the first stage's band output, which sharpens the band.
        low1 += f * band1;
        band1 += f * (x - low1 - damping * band1);
        low2 += f * band2;
        band2 += f * (band1 - low2 - damping * band2);
        left = left * dry + wet * band2;
        right = right * dry + wet * band2;

        const float level = std::fabs(band2);
        // Expansion pushes levels below 1 further down: level 0.5 with c = 1 gives 0.
        const float e = level + (level - 1.0f) * static_cast<float>(c);
        envelope += (e > envelope ? attack : release) * (e - envelope);
        // After a callback, frames up to i + hold are blocked. The reported time is i / 44100, so
        // frame 88200 reports 2.0 s.
        if (envelope > threshold && i > nextAllowed) {
            nextAllowed = i + hold;
            if (t.callback != nullptr) t.callback(&t, static_cast<float>(i) * INV_SAMPLE_RATE);
        }
    }
    t.low1 = low1;
    t.low2 = low2;
    t.band1 = band1;
    t.band2 = band2;
    t.envelope = envelope;
    t.nextAllowed = nextAllowed;
}

}  // namespace lantern
