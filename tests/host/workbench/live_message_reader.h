// A live frame's message read back as the page reads it.
#ifndef VITRELLE_TESTS_LIVE_MESSAGE_READER_H
#define VITRELLE_TESTS_LIVE_MESSAGE_READER_H

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "host/workbench/live_preview.h"

namespace vitrelle::host {

inline uint32_t Word(const std::vector<uint8_t> &message, size_t at) {
    return uint32_t(message[at]) | uint32_t(message[at + 1]) << 8 | uint32_t(message[at + 2]) << 16 |
           uint32_t(message[at + 3]) << 24;
}

// A live frame's message laid out as the page lays it: its pixels, and the
// base it leaves the page holding; nothing when it does not add up.
inline std::optional<std::vector<uint8_t>> Painted(const std::vector<uint8_t> &message,
                                                   std::vector<uint8_t> *base) {
    const size_t header = kLiveHeaderWords * 4;
    if (message.size() < header) return std::nullopt;
    const uint32_t width = Word(message, 4), height = Word(message, 8);
    const auto format = LiveFormat(Word(message, 28));
    const size_t bytes = size_t(width) * height * 4;
    size_t at = header;
    if (format == LiveFormat::kWhole) {
        if (message.size() != at + bytes) return std::nullopt;
        return std::vector<uint8_t>(message.begin() + at, message.end());
    }
    if (format == LiveFormat::kBaseAndSpans) {
        if (message.size() < at + bytes) return std::nullopt;
        base->assign(message.begin() + at, message.begin() + at + bytes);
        at += bytes;
    }
    if (base->size() != bytes || message.size() < at + size_t(height) * 4) return std::nullopt;
    std::vector<uint8_t> pixels = *base;
    size_t from = at + size_t(height) * 4;
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t span = Word(message, at + y * 4), first = span & 0xffff, end = span >> 16;
        if (first > end || end > width || message.size() < from + (end - first) * 4) return std::nullopt;
        std::memcpy(pixels.data() + (size_t(y) * width + first) * 4, message.data() + from,
                    (end - first) * 4);
        from += (end - first) * 4;
    }
    if (from != message.size()) return std::nullopt;
    return pixels;
}

}  // namespace vitrelle::host

#endif
