// A played frame's message made smaller for the page: the pixels, taken in
// by the browser at a few tens of megabytes a second, are what holds a
// playing timeline back at large sizes, and a photo's pixels shrink to
// about half once each is given as its difference from the one before it.
#ifndef VITRELLE_LIVE_PACKING_H
#define VITRELLE_LIVE_PACKING_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vitrelle::host {

// Header words of a packed message: 1, then the length of what follows the
// header once unpacked.
inline constexpr size_t kLivePackedWord = 18;

// The message of LiveMessage with what follows its header packed: each run
// of pixels (a row of a whole frame or of a base, a row's span) given byte
// by byte as its difference from the same byte of the pixel before it in the
// run, then all of it as one zlib stream. The message as it was when it does
// not add up.
std::vector<uint8_t> PackLiveMessage(const std::vector<uint8_t> &message);

}  // namespace vitrelle::host

#endif
