#include "mirror/unit_boxes.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#if defined(__SSE2__)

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
    return (lanes & (lanes >> 1) & 1) | ((lanes >> 1) & (lanes >> 2) & 2) | ((lanes >> 2) & (lanes >> 3) & 4) |
           ((lanes >> 3) & (lanes >> 4) & 8);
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

// --- SSE2: one box in a vector, a pixel's components in two --------------

struct Sse2Bounds {
    __m128d lowest;   // of the on-image test
    __m128d highest;  // the plan's size
    __m128d size;     // the source's
    bool sameSize;    // then a box inside the source has its centre on the image
};

// Floor for the lanes that can be inside, which lie in 0..2^31.
inline __m128d FloorInside(__m128d value) {
    return _mm_cvtepi32_pd(_mm_cvttpd_epi32(value));
}

inline int ClassifySse2(const Sse2Bounds &bounds, __m128d centre, Group *group, int pixel) {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d start = _mm_sub_pd(centre, _mm_set1_pd(0.5));
    const __m128d end = _mm_add_pd(start, one);
    const __m128d cell = FloorInside(start);
    const __m128d span = _mm_sub_pd(end, cell);
    __m128d inside = _mm_and_pd(_mm_cmpge_pd(start, _mm_setzero_pd()), _mm_cmplt_pd(end, bounds.size));
    inside = _mm_and_pd(inside, _mm_cmplt_pd(span, _mm_set1_pd(2.0)));
    if (!bounds.sameSize) {
        inside = _mm_and_pd(inside, _mm_and_pd(_mm_cmpge_pd(centre, bounds.lowest), _mm_cmple_pd(centre, bounds.highest)));
    }
    _mm_store_pd(group->centre + 2 * pixel, centre);
    _mm_store_pd(group->first + 2 * pixel, _mm_sub_pd(one, _mm_sub_pd(start, cell)));
    _mm_store_pd(group->second + 2 * pixel, _mm_sub_pd(span, one));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(group->cell + 2 * pixel), _mm_cvttpd_epi32(cell));
    return _mm_movemask_pd(inside) << (2 * pixel);
}

struct Halves {
    __m128d low;   // byte positions 0 and 1
    __m128d high;  // 2 and 3
};

inline void WidenPair(const uint8_t *pixels, Halves *first, Halves *second) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i shorts = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pixels)), zero);
    const __m128i a = _mm_unpacklo_epi16(shorts, zero);
    const __m128i b = _mm_unpackhi_epi16(shorts, zero);
    first->low = _mm_cvtepi32_pd(a);
    first->high = _mm_cvtepi32_pd(_mm_shuffle_epi32(a, 0xEE));
    second->low = _mm_cvtepi32_pd(b);
    second->high = _mm_cvtepi32_pd(_mm_shuffle_epi32(b, 0xEE));
}

// Row sums (first column, then second), each weighed by its row and added.
// The area is 1 and the total below 256, so it is the component as it is.
inline __m128i InsideSse2(const Group &group, int pixel, const uint8_t *pixels, ptrdiff_t stride) {
    const uint8_t *p = FirstPixel(group, pixel, pixels, stride);
    Halves t0, t1, b0, b1;
    WidenPair(p, &t0, &t1);
    WidenPair(p + stride, &b0, &b1);
    const __m128d wl = _mm_set1_pd(group.first[2 * pixel]);
    const __m128d wt = _mm_set1_pd(group.first[2 * pixel + 1]);
    const __m128d wr = _mm_set1_pd(group.second[2 * pixel]);
    const __m128d wb = _mm_set1_pd(group.second[2 * pixel + 1]);
    const __m128d topLow = _mm_add_pd(_mm_mul_pd(t0.low, wl), _mm_mul_pd(t1.low, wr));
    const __m128d topHigh = _mm_add_pd(_mm_mul_pd(t0.high, wl), _mm_mul_pd(t1.high, wr));
    const __m128d bottomLow = _mm_add_pd(_mm_mul_pd(b0.low, wl), _mm_mul_pd(b1.low, wr));
    const __m128d bottomHigh = _mm_add_pd(_mm_mul_pd(b0.high, wl), _mm_mul_pd(b1.high, wr));
    const __m128d low = _mm_add_pd(_mm_mul_pd(topLow, wt), _mm_mul_pd(bottomLow, wb));
    const __m128d high = _mm_add_pd(_mm_mul_pd(topHigh, wt), _mm_mul_pd(bottomHigh, wb));
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
}

template <int Alpha>
void SampleSse2(SpanCursor *cursor, int32_t pixels) {
    const ImageBuffer &source = *cursor->source;
    const ptrdiff_t stride = static_cast<ptrdiff_t>(source.width) * 4;
    const Sse2Bounds bounds = {_mm_set1_pd(-kEdgeTolerance), _mm_set_pd(cursor->height, cursor->width),
                               _mm_set_pd(source.height, source.width),
                               cursor->width == source.width && cursor->height == source.height};
    const __m128i factor = _mm_set1_epi16(static_cast<short>(cursor->factor));
    const bool scaled = cursor->factor != 256;
    // The centres are running sums, as the box-by-box loop forms them, x and
    // y side by side; taken in this loop, the additions, each waiting for the
    // last, overlap with the work on the pixels before.
    const __m128d step = _mm_set_pd(cursor->stepY, cursor->stepX);
    __m128d centre = _mm_set_pd(cursor->y, cursor->x);
    uint8_t *out = cursor->next;
    for (int32_t done = 0; done < pixels; done += 4, out += 16) {
        const int count = pixels - done < 4 ? pixels - done : 4;
        Group group;
        int lanes = 0;
#pragma GCC unroll 4
        for (int pixel = 0; pixel < 4; ++pixel) {
            lanes |= ClassifySse2(bounds, centre, &group, pixel);
            centre = _mm_add_pd(centre, step);
        }
        const int inside = PixelsInside(lanes);
        __m128i results[4];
        for (int pixel = 0; pixel < 4; ++pixel) {
            results[pixel] = ((inside >> pixel) & 1) != 0 ? InsideSse2(group, pixel, source.pixels, stride)
                                                           : OutsideLanes(*cursor, group, pixel);
        }
        StoreGroup<Alpha>(out, count, results, factor, scaled);
        if (count < 4) {
            centre = NextCentre(group, count);
        }
    }
    EndPiece(cursor, centre, pixels);
}

// --- AVX2: two boxes in a vector, a pixel's components in one -------------

struct Avx2Bounds {
    __m256d lowest;
    __m256d highest;
    __m256d size;
    bool sameSize;
};

__attribute__((target("avx2"))) inline int ClassifyAvx2(const Avx2Bounds &bounds, __m256d centres, Group *group,
                                                        int pixel) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d start = _mm256_sub_pd(centres, _mm256_set1_pd(0.5));
    const __m256d end = _mm256_add_pd(start, one);
    const __m256d cell = _mm256_floor_pd(start);
    const __m256d span = _mm256_sub_pd(end, cell);
    __m256d inside = _mm256_and_pd(_mm256_cmp_pd(start, _mm256_setzero_pd(), _CMP_GE_OQ),
                                   _mm256_cmp_pd(end, bounds.size, _CMP_LT_OQ));
    inside = _mm256_and_pd(inside, _mm256_cmp_pd(span, _mm256_set1_pd(2.0), _CMP_LT_OQ));
    if (!bounds.sameSize) {
        inside = _mm256_and_pd(inside, _mm256_and_pd(_mm256_cmp_pd(centres, bounds.lowest, _CMP_GE_OQ),
                                                     _mm256_cmp_pd(centres, bounds.highest, _CMP_LE_OQ)));
    }
    _mm256_store_pd(group->centre + 2 * pixel, centres);
    _mm256_store_pd(group->first + 2 * pixel, _mm256_sub_pd(one, _mm256_sub_pd(start, cell)));
    _mm256_store_pd(group->second + 2 * pixel, _mm256_sub_pd(span, one));
    _mm_store_si128(reinterpret_cast<__m128i *>(group->cell + 2 * pixel), _mm256_cvttpd_epi32(cell));
    return _mm256_movemask_pd(inside) << (2 * pixel);
}

__attribute__((target("avx2"))) inline __m256d WidenAvx2(const uint8_t *pixel) {
    int32_t word;
    std::memcpy(&word, pixel, 4);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
}

__attribute__((target("avx2"))) inline __m128i InsideAvx2(const Group &group, int pixel, const uint8_t *pixels,
                                                          ptrdiff_t stride) {
    const uint8_t *p = FirstPixel(group, pixel, pixels, stride);
    const __m256d wl = _mm256_broadcast_sd(group.first + 2 * pixel);
    const __m256d wt = _mm256_broadcast_sd(group.first + 2 * pixel + 1);
    const __m256d wr = _mm256_broadcast_sd(group.second + 2 * pixel);
    const __m256d wb = _mm256_broadcast_sd(group.second + 2 * pixel + 1);
    const __m256d top = _mm256_add_pd(_mm256_mul_pd(WidenAvx2(p), wl), _mm256_mul_pd(WidenAvx2(p + 4), wr));
    const __m256d bottom =
        _mm256_add_pd(_mm256_mul_pd(WidenAvx2(p + stride), wl), _mm256_mul_pd(WidenAvx2(p + stride + 4), wr));
    return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(top, wt), _mm256_mul_pd(bottom, wb)));
}

template <int Alpha>
__attribute__((target("avx2"))) void SampleAvx2(SpanCursor *cursor, int32_t pixels) {
    const ImageBuffer &source = *cursor->source;
    const ptrdiff_t stride = static_cast<ptrdiff_t>(source.width) * 4;
    const Avx2Bounds bounds = {_mm256_set1_pd(-kEdgeTolerance),
                               _mm256_set_pd(cursor->height, cursor->width, cursor->height, cursor->width),
                               _mm256_set_pd(source.height, source.width, source.height, source.width),
                               cursor->width == source.width && cursor->height == source.height};
    const __m128i factor = _mm_set1_epi16(static_cast<short>(cursor->factor));
    const bool scaled = cursor->factor != 256;
    const __m128d step = _mm_set_pd(cursor->stepY, cursor->stepX);
    __m128d centre = _mm_set_pd(cursor->y, cursor->x);
    uint8_t *out = cursor->next;
    for (int32_t done = 0; done < pixels; done += 4, out += 16) {
        const int count = pixels - done < 4 ? pixels - done : 4;
        Group group;
        const __m128d c1 = _mm_add_pd(centre, step);
        const __m128d c2 = _mm_add_pd(c1, step);
        const __m128d c3 = _mm_add_pd(c2, step);
        int lanes = ClassifyAvx2(bounds, _mm256_set_m128d(c1, centre), &group, 0);
        lanes |= ClassifyAvx2(bounds, _mm256_set_m128d(c3, c2), &group, 2);
        centre = _mm_add_pd(c3, step);
        const int inside = PixelsInside(lanes);
        __m128i results[4];
        if (inside == 15) {
#pragma GCC unroll 4
            for (int pixel = 0; pixel < 4; ++pixel) {
                results[pixel] = InsideAvx2(group, pixel, source.pixels, stride);
            }
        } else {
            for (int pixel = 0; pixel < 4; ++pixel) {
                results[pixel] = ((inside >> pixel) & 1) != 0 ? InsideAvx2(group, pixel, source.pixels, stride)
                                                               : OutsideLanes(*cursor, group, pixel);
            }
        }
        StoreGroup<Alpha>(out, count, results, factor, scaled);
        if (count < 4) {
            centre = NextCentre(group, count);
        }
    }
    EndPiece(cursor, centre, pixels);
}

typedef void (*UnitSampler)(SpanCursor *cursor, int32_t pixels);

const UnitSampler kSse2Samplers[4] = {SampleSse2<0>, SampleSse2<1>, SampleSse2<2>, SampleSse2<3>};
const UnitSampler kAvx2Samplers[4] = {SampleAvx2<0>, SampleAvx2<1>, SampleAvx2<2>, SampleAvx2<3>};

}  // namespace

int32_t BestUnitBoxKernel() {
    static const int32_t best = UnitBoxKernelRuns(SPAN_KERNEL_AVX2) ? SPAN_KERNEL_AVX2 : SPAN_KERNEL_SSE2;
    return best;
}

bool UnitBoxKernelRuns(int32_t kernel) {
    if (kernel == SPAN_KERNEL_AVX2) {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }
    return kernel == SPAN_KERNEL_SSE2;
}

void SampleUnitBoxes(SpanCursor *cursor, int32_t pixels) {
    if (pixels > cursor->remaining) {
        pixels = cursor->remaining;
    }
    if (pixels <= 0) {
        return;
    }
    const unsigned alpha = cursor->source->alphaChannel & 3u;
    if (cursor->kernel == SPAN_KERNEL_AVX2) {
        kAvx2Samplers[alpha](cursor, pixels);
    } else {
        kSse2Samplers[alpha](cursor, pixels);
    }
}

#else

int32_t BestUnitBoxKernel() {
    return SPAN_KERNEL_BOXES;
}

bool UnitBoxKernelRuns(int32_t kernel) {
    return kernel == SPAN_KERNEL_BOXES;
}

void SampleUnitBoxes(SpanCursor *, int32_t) {
}

#endif
