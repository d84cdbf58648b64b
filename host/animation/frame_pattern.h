// The texts that name an animation's frames: a file name pattern and a range.
#ifndef VITRELLE_FRAME_PATTERN_H
#define VITRELLE_FRAME_PATTERN_H

#include <cstdint>
#include <optional>
#include <string>

namespace vitrelle::host {

// Frames one animation renders at most.
inline constexpr int kMaxFrames = 100000;

// The pattern's one integer conversion (%d, %5d, %05d, %i ...), as a printf format; nullopt when
// it has none, more than one, or any other conversion.
std::optional<std::string> FramePattern(const std::string &pattern);

// Frames first to last of an animation, both included.
struct FrameRange {
    int64_t first = 0;
    int64_t last = 0;
};

// "A-B" as given to --range; nullopt with *error for a malformed, negative or reversed range.
std::optional<FrameRange> ParseFrameRange(const std::string &text, std::string *error);

}  // namespace vitrelle::host

#endif
