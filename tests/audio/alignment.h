#pragma once

#include <cstddef>
#include <span>

namespace lantern::test {

// The lag at which `capture` best matches `reference` (capture[lag + n] ~ reference[n]), found
// by cross-correlation. Both are mono signals; the lag lies in [0, capture.size()).
size_t bestLag(std::span<const float> capture, std::span<const float> reference);

}  // namespace lantern::test
