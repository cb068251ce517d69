#pragma once

#include <cstdint>
#include <string>

#include <lantern/lantern.h>

namespace lantern {

// A band-pass level detector registered by a host (the record is the host's; see lantern.h).
using LevelTrigger = lantern_LevelTrigger;

// Why a detector with these settings could not run (a setting that is not a number, a band at
// or above half the sample rate, a band filter too sharp to stay stable, a time below zero),
// or "" when it can.
std::string levelTriggerProblem(const LevelTrigger& trigger);

// Clears the detector state for a fresh start at device position `position`.
void resetLevelTrigger(LevelTrigger& trigger, int64_t position);

// Runs the detector over `frames` interleaved stereo frames whose first frame is at device
// position `position`: two cascaded state-variable band-pass stages feed an envelope follower,
// and the callback fires, at most once per hold time, while the envelope is above the threshold.
// The band is also monitored into the buffer as the trigger's monitorGain asks.
void runLevelTrigger(LevelTrigger& trigger, float* buffer, int frames, int64_t position);

// Hold frames of a trigger's settings, for keeping holds sensible across position jumps.
int64_t holdFrames(const LevelTrigger& trigger);

}  // namespace lantern
