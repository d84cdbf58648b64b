// What the unit-box kernels (unit_boxes_*.cpp) share: the group of four
// pixels, the boxes near an edge and the fade and store of the results.
// Included by those files only, each built with its own target flags;
// everything here has internal linkage, so no instruction of one set leaks
// into code shared with another.
#ifndef VITRELLE_UNIT_BOXES_COMMON_H
#define VITRELLE_UNIT_BOXES_COMMON_H

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "mirror/unit_boxes.h"

namespace {

const double kEdgeTolerance = 1e-5;

// Four pixels of the run, each as a pair of lanes, x and y: the sample
// centres, and for a box inside the image two columns and two rows wide, its
// first column and row and the weights of its first and second column and row.
struct Group {
    alignas(32) double centre[8];
    alignas(32) double first[8];
    alignas(32) double second[8];
    alignas(32) int32_t cell[8];
    int inside;  // lane bits
};

// Pixels whose x and y lanes are both inside.
inline int PixelsInside(int lanes) {
    return (lanes & (lanes >> 1) & 1) | ((lanes >> 1) & (lanes >> 2) & 2) |
           ((lanes >> 2) & (lanes >> 3) & 4) | ((lanes >> 3) & (lanes >> 4) & 8);
}

inline __m128i WordLanes(uint32_t word) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(word)), zero), zero);
}

// A box near an edge takes SampleArea's own clipping; a centre off the image
// gives a transparent pixel.
inline __m128i OutsideLanes(const SpanCursor &cursor, const Group &group, int pixel) {
    const double x = group.centre[2 * pixel];
    const double y = group.centre[2 * pixel + 1];
    if (!(x >= -kEdgeTolerance && x <= cursor.width && y >= -kEdgeTolerance && y <= cursor.height)) {
        return _mm_setzero_si128();
    }
    return WordLanes(SampleArea(cursor.source, x, y, cursor.side, cursor.side));
}

// Two pixels' components (byte positions as lanes, 32 bits each) held to
// their alpha and scaled by the fade, as 16-bit lanes.
template <int Alpha>
inline __m128i FadePair(__m128i first, __m128i second, __m128i factor, bool scaled) {
    __m128i words = _mm_packs_epi32(first, second);
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, Alpha * 0x55), Alpha * 0x55);
    words = _mm_min_epi16(words, alpha);
    if (scaled) {
        words = _mm_srli_epi16(_mm_mullo_epi16(words, factor), 8);
    }
    return words;
}

// Writes the first count (1 to 4) of the group's pixels.
template <int Alpha>
inline void StoreGroup(uint8_t *out, int count, const __m128i pixels[4], __m128i factor, bool scaled) {
    const __m128i bytes = _mm_packus_epi16(FadePair<Alpha>(pixels[0], pixels[1], factor, scaled),
                                           FadePair<Alpha>(pixels[2], pixels[3], factor, scaled));
    if (count == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
    } else {
        alignas(16) uint8_t staged[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(staged), bytes);
        std::memcpy(out, staged, static_cast<size_t>(count) * 4);
    }
}

// The lanes past the run hold the sums that follow.
inline __m128d NextCentre(const Group &group, int count) {
    return _mm_load_pd(group.centre + 2 * count);
}

inline void EndPiece(SpanCursor *cursor, __m128d centre, int32_t pixels) {
    alignas(16) double last[2];
    _mm_store_pd(last, centre);
    cursor->x = last[0];
    cursor->y = last[1];
    cursor->next += static_cast<ptrdiff_t>(pixels) * 4;
    cursor->remaining -= pixels;
}

// The source pixel of a box's first column and row.
inline const uint8_t *FirstPixel(const Group &group, int pixel, const uint8_t *pixels, ptrdiff_t stride) {
    return pixels + static_cast<ptrdiff_t>(group.cell[2 * pixel + 1]) * stride +
           static_cast<ptrdiff_t>(group.cell[2 * pixel]) * 4;
}

// Per box, in lanes of x and y, with the steps of SampleArea for a 1 x 1 box:
// start = centre - 0.5, end = start + 1, cell = floor(start). The box lies in
// the source unclipped when start >= 0 and end < size, and covers two columns
// (rows) when floor(end) = cell + 1, that is end - cell < 2; end - cell is
// exact, and less 1 it is end - floor(end), the second weight.

// A kernel's sampler for each position of alpha.
typedef void (*AlphaSampler)(SpanCursor *cursor, int32_t pixels);

}  // namespace

#endif
