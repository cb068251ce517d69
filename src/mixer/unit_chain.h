#pragma once

namespace lantern {

class ProcessingUnit;

// Runs up to `count` unit slots in series over one block, adapting mono and stereo between them:
// a mono unit on a stereo signal runs once per channel (channel index 0, then 1), a stereo unit
// on a mono signal gets the mono block on both inputs, and a mono-input stereo-output unit on a
// stereo signal gets the average of the two channels. Empty slots, switched-off units and
// combinations that fit none of these are skipped; a unit that writes nothing leaves the signal
// as it was.
//
// `current` holds the signal in its first `channels` (1 or 2) blocks and `other` gives the blocks
// a unit writes into; both must hold two blocks even for a mono signal. Written output is taken
// over by exchanging the pointers of the two pairs, never by copying, so on return `current`
// holds the signal. Returns its channel count.
int processChain(ProcessingUnit* const* units, int count, int channels, float** current,
                 float** other);

}  // namespace lantern
