#pragma once

#include <string>

namespace lantern {

// Where a live session's sound goes, with the audio thread that drives its LiveSynth.
class LiveOutput {
  public:
    virtual ~LiveOutput() = default;
    // Stops the audio thread; the synth is not touched again once this returns.
    virtual void stop() = 0;
    // Set when the output went away while playing (the JACK server stopped); says why.
    virtual bool lost(std::string& why) const = 0;
    // The share of its period the audio thread spends rendering, in percent.
    virtual float load() const = 0;
};

}  // namespace lantern
