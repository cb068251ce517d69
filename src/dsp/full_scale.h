#pragma once

#include <cstdint>

namespace lantern {

// Limits samples to full scale (-1..+1) for outputs that cannot hold more (a sound card, an
// integer file): a louder sample becomes +-1, and one that is not a number becomes 0. Returns
// how many of the `count` samples had to change, so that the caller can tell the user.
int64_t clipToFullScale(float* samples, int64_t count);

}  // namespace lantern
