/*
 * Shrinks a binary live message by replacing pixels with differences and compressing everything
 * after the header with zlib. PackLiveMessage reads the size and format from the header, walks the
 * payload in the layout LiveMessage wrote, and runs Difference over each row or span. It works on
 * a copy of the payload, so each check that fails can still hand back the untouched message.
 */
#include "host/workbench/live_packing.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>

#include "host/workbench/live_preview.h"

namespace vitrelle::host {

namespace {

uint32_t WordAt(const uint8_t *at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void PutWordAt(uint8_t *at, uint32_t word) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(word >> (8 * i));
}

// Backwards, so that each byte loses the pixel before it as it was.
void Difference(uint8_t *run, size_t pixels) {
    // Stops at byte 4, so the first pixel stays as it is. A channel of 10, 12, 15 becomes 10, 2,
    // 3, and wraps modulo 256 where it falls.
    for (size_t i = pixels * 4; i-- > 4;) run[i] = uint8_t(run[i] - run[i - 4]);
}

// Only level 1: the frame is to go out within its frame's time.
constexpr int kLevel = 1;

}  // namespace

std::vector<uint8_t> PackLiveMessage(const std::vector<uint8_t> &message) {
    constexpr size_t header = kLiveHeaderWords * 4;
    if (message.size() < header) return message;
    const size_t width = WordAt(message.data() + 4), height = WordAt(message.data() + 8);
    const auto format = LiveFormat(WordAt(message.data() + 28));
    std::vector<uint8_t> payload(message.begin() + header, message.end());
    const size_t row = width * 4;
    size_t at = 0;
    if (format == LiveFormat::kWhole || format == LiveFormat::kBaseAndSpans) {
        if (payload.size() < height * row) return message;
        for (size_t y = 0; y < height; ++y) Difference(payload.data() + y * row, width);
        at = height * row;
    }
    if (format != LiveFormat::kWhole) {
        if (payload.size() < at + height * 4) return message;
        // The span table itself is not differenced; the pixels start after its four bytes per row.
        size_t pixels = at + height * 4;
        for (size_t y = 0; y < height; ++y) {
            // The bytes 03 00 07 00 give first 3 and end 7: four pixels, 16 bytes.
            const uint32_t span = WordAt(payload.data() + at + y * 4), first = span & 0xffff,
                           end = span >> 16;
            if (end < first || end > width || payload.size() < pixels + size_t(end - first) * 4)
                return message;
            Difference(payload.data() + pixels, end - first);
            pixels += size_t(end - first) * 4;
        }
    }
    const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(kLevel), libdeflate_free_compressor);
    if (!compressor) return message;
    const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), payload.size());
    std::vector<uint8_t> packed(header + bound);
    std::memcpy(packed.data(), message.data(), header);
    const size_t size = libdeflate_zlib_compress(compressor.get(), payload.data(), payload.size(),
                                                 packed.data() + header, bound);
    // Zero means that the stream did not fit or failed.
    if (size == 0) return message;
    packed.resize(header + size);
    // The header travels unpacked, so the reader can find this mark and the unpacked length before
    // inflating.
    PutWordAt(packed.data() + kLivePackedWord * 4, 1);
    PutWordAt(packed.data() + (kLivePackedWord + 1) * 4, uint32_t(payload.size()));
    return packed;
}

}  // namespace vitrelle::host
