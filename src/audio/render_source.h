#pragma once

namespace lantern {

// What a device plays: the song's sequencer in the player, a test signal in tests.
class RenderSource {
  public:
    virtual ~RenderSource() = default;
    // Overwrites `frames` interleaved stereo frames. Streaming thread only.
    virtual void render(float* interleaved, int frames) = 0;
};

}  // namespace lantern
