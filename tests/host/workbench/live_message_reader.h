// A live frame's message read back as the page reads it.
#ifndef VITRELLE_TESTS_LIVE_MESSAGE_READER_H
#define VITRELLE_TESTS_LIVE_MESSAGE_READER_H

#include <libdeflate.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "host/workbench/live_packing.h"
#include "host/workbench/live_preview.h"

namespace vitrelle::host {

// Reads a live message back into pixels, so that tests can compare them with the rendered frame. A
// packed message goes through Unpacked first and its result through Painted; an unpacked one goes
// straight to Painted. Both read header and span table with Word, which takes four bytes, lowest
// first, and checks no bounds, so the size has to be checked before it. The base passed to Painted
// lasts from message to message.
inline uint32_t Word(const std::vector<uint8_t> &message, size_t at) {
    return uint32_t(message[at]) | uint32_t(message[at + 1]) << 8 | uint32_t(message[at + 2]) << 16 |
           uint32_t(message[at + 3]) << 24;
}

// A packed message unpacked as the page's worker unpacks it: the zlib stream
// inflated, then each run of pixels added up again; nothing when it does not add up.
inline std::optional<std::vector<uint8_t>> Unpacked(const std::vector<uint8_t> &message) {
    const size_t header = kLiveHeaderWords * 4;
    if (message.size() < header || Word(message, kLivePackedWord * 4) != 1) return std::nullopt;
    std::vector<uint8_t> out(message.begin(), message.begin() + header);
    // The word after the packed flag holds the length of the body once inflated.
    out.resize(header + Word(message, (kLivePackedWord + 1) * 4));
    libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
    // With no place given for the actual size, libdeflate reports success only if the output is
    // filled exactly, so a wrong length fails too.
    const auto result = libdeflate_zlib_decompress(inflater, message.data() + header, message.size() - header,
                                                   out.data() + header, out.size() - header, nullptr);
    libdeflate_free_decompressor(inflater);
    if (result != LIBDEFLATE_SUCCESS) return std::nullopt;
    const size_t width = Word(out, 4), height = Word(out, 8);
    const auto format = LiveFormat(Word(out, 28));
    auto addUp = [&out](size_t at, size_t pixels) {
        // The first pixel stands as it is and each later one is a difference, channel by channel,
        // from the pixel before. Sums wrap at 256: 250 followed by 10 gives 4.
        for (size_t i = 4; i < pixels * 4; ++i) out[at + i] = uint8_t(out[at + i] + out[at + i - 4]);
    };
    size_t at = header;
    if (format != LiveFormat::kSpans) {
        for (size_t y = 0; y < height; ++y) addUp(at + y * width * 4, width);
        at += width * height * 4;
    }
    if (format != LiveFormat::kWhole) {
        size_t from = at + height * 4;
        for (size_t y = 0; y < height; ++y) {
            // The low half is the first column and the high half the one after the last:
            // 0x00140005 covers columns 5 to 19, 15 pixels.
            const uint32_t span = Word(out, at + y * 4), pixels = (span >> 16) - (span & 0xffff);
            addUp(from, pixels);
            from += size_t(pixels) * 4;
        }
    }
    return out;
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
    // The new base is stored first, and then the spans that follow it are laid over it as for
    // kSpans.
    if (format == LiveFormat::kBaseAndSpans) {
        if (message.size() < at + bytes) return std::nullopt;
        base->assign(message.begin() + at, message.begin() + at + bytes);
        at += bytes;
    }
    // A message of spans alone needs a base of the same size from an earlier one.
    if (base->size() != bytes || message.size() < at + size_t(height) * 4) return std::nullopt;
    // Painted on a copy, so the base stays clean for the next message.
    std::vector<uint8_t> pixels = *base;
    size_t from = at + size_t(height) * 4;
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t span = Word(message, at + y * 4), first = span & 0xffff, end = span >> 16;
        // Checked before the copy, which would otherwise run past the row or the message. An empty
        // span, first equal to end, is valid.
        if (first > end || end > width || message.size() < from + (end - first) * 4) return std::nullopt;
        std::memcpy(pixels.data() + (size_t(y) * width + first) * 4, message.data() + from,
                    (end - first) * 4);
        from += (end - first) * 4;
    }
    // Bytes left over mean that table and pixels disagree.
    if (from != message.size()) return std::nullopt;
    return pixels;
}

}  // namespace vitrelle::host

#endif
