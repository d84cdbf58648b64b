/*
 * Validates two texts and hands back a value only when the whole text fits. The pattern is scanned
 * by hand and comes back unchanged, fit for printf with one int argument. A range is checked in
 * stages, form first and then its bounds, so each kind of refusal sets its own message.
 */
#include "host/animation/frame_pattern.h"

#include <charconv>
#include <climits>

namespace vitrelle::host {

std::optional<std::string> FramePattern(const std::string &pattern) {
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '0') ++j;
        size_t digits = j;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') ++j;
        // At most two width digits may follow the optional zero: %05d passes, while %100d, %s and
        // a lone % at the end are refused.
        if (j - digits > 2 || j >= pattern.size() || (pattern[j] != 'd' && pattern[j] != 'i')) {
            return std::nullopt;
        }
        ++conversions;
        i = j;
    }
    if (conversions != 1) return std::nullopt;
    return pattern;
}

std::optional<FrameRange> ParseFrameRange(const std::string &text, std::string *error) {
    // The search starts at index 1 so a leading minus stays with the first number: -3-5 reads as
    // -3 and 5, then is refused as negative.
    const size_t dash = text.find('-', 1);
    auto number = [&](size_t from, size_t to, int64_t *value) {
        const char *end = text.data() + to;
        auto [at, failure] = std::from_chars(text.data() + from, end, *value);
        return from < to && failure == std::errc() && at == end && text[from] != '+';
    };
    FrameRange range;
    if (dash == std::string::npos || !number(0, dash, &range.first) ||
        !number(dash + 1, text.size(), &range.last)) {
        *error = "give the first and the last frame as A-B, such as 3-5";
        return std::nullopt;
    }
    if (range.first < 0 || range.last < 0) {
        *error = "frames are numbered from 0";
        return std::nullopt;
    }
    if (range.first > range.last) {
        *error = "the first frame is after the last";
        return std::nullopt;
    }
    // File names take the frame number as an int.
    if (range.last > INT_MAX) {
        *error = "frames are numbered up to " + std::to_string(INT_MAX);
        return std::nullopt;
    }
    // Both ends count, so 0-99999 is exactly 100000 frames and passes, while 0-100000 is refused.
    if (range.last - range.first >= kMaxFrames) {
        *error = "at most " + std::to_string(kMaxFrames) + " frames at once";
        return std::nullopt;
    }
    return range;
}

}  // namespace vitrelle::host
