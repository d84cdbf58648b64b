// The unit-box kernel with AVX2: two boxes in a vector, a pixel's components
// in one. Built with that target flag; called only where the processor has it.
#include "mirror/unit_boxes_common.h"

namespace {

// Each limit repeats as lanes x, y, x, y, so one comparison serves two pixels. When sameSize is
// set, a box inside the source has its centre on the image too, and lowest and highest go unused.
struct Avx2Bounds {
    __m256d lowest;
    __m256d highest;
    __m256d size;
    bool sameSize;
};

// Tests and weighs two boxes, pixel and pixel + 1, and returns their lane bits shifted to their
// place in the group. The aligned stores need pixel to be 0 or 2. For a centre at 3.25, start is
// 2.75, end 3.75, cell 2 and span 1.75, so column 2 weighs 0.25 and column 3 weighs 0.75.
inline int ClassifyAvx2(const Avx2Bounds &bounds, __m256d centres, Group *group, int pixel) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d start = _mm256_sub_pd(centres, _mm256_set1_pd(0.5));
    const __m256d end = _mm256_add_pd(start, one);
    const __m256d cell = _mm256_floor_pd(start);
    const __m256d span = _mm256_sub_pd(end, cell);
    __m256d inside = _mm256_and_pd(_mm256_cmp_pd(start, _mm256_setzero_pd(), _CMP_GE_OQ),
                                   _mm256_cmp_pd(end, bounds.size, _CMP_LT_OQ));
    // Rounding can bring end up to cell + 2 when start lies just below a whole number; such a box
    // is left to OutsideLanes.
    inside = _mm256_and_pd(inside, _mm256_cmp_pd(span, _mm256_set1_pd(2.0), _CMP_LT_OQ));
    if (!bounds.sameSize) {
        inside = _mm256_and_pd(inside, _mm256_and_pd(_mm256_cmp_pd(centres, bounds.lowest, _CMP_GE_OQ),
                                                     _mm256_cmp_pd(centres, bounds.highest, _CMP_LE_OQ)));
    }
    _mm256_store_pd(group->centre + 2 * pixel, centres);
    _mm256_store_pd(group->first + 2 * pixel, _mm256_sub_pd(one, _mm256_sub_pd(start, cell)));
    _mm256_store_pd(group->second + 2 * pixel, _mm256_sub_pd(span, one));
    // Lanes that failed the test may hold an unusable index here, which is why FirstPixel is
    // reached only for pixels with both lanes inside.
    _mm_store_si128(reinterpret_cast<__m128i *>(group->cell + 2 * pixel), _mm256_cvttpd_epi32(cell));
    return _mm256_movemask_pd(inside) << (2 * pixel);
}

// The copy through word reads exactly four bytes and asks no alignment of pixel.
inline __m256d WidenAvx2(const uint8_t *pixel) {
    int32_t word;
    std::memcpy(&word, pixel, 4);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
}

inline __m128i InsideAvx2(const Group &group, int pixel, const uint8_t *pixels, ptrdiff_t stride) {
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

// Works in groups of four; a shorter last group is still computed in full, but only count pixels
// are stored.
template <int Alpha>
void SampleAvx2(SpanCursor *cursor, int32_t pixels) {
    const ImageBuffer &source = *cursor->source;
    const ptrdiff_t stride = static_cast<ptrdiff_t>(source.width) * 4;
    const Avx2Bounds bounds = {_mm256_set1_pd(-kEdgeTolerance),
                               _mm256_set_pd(cursor->height, cursor->width, cursor->height, cursor->width),
                               _mm256_set_pd(source.height, source.width, source.height, source.width),
                               cursor->width == source.width && cursor->height == source.height};
    const __m128i factor = _mm_set1_epi16(static_cast<short>(cursor->factor));
    // StoreGroup multiplies by factor and shifts right by 8, so 256 would change nothing and the
    // step is skipped; 128 turns 200 into 100.
    const bool scaled = cursor->factor != 256;
    const __m128d step = _mm_set_pd(cursor->stepY, cursor->stepX);
    __m128d centre = _mm_set_pd(cursor->y, cursor->x);
    uint8_t *out = cursor->next;
    for (int32_t done = 0; done < pixels; done += 4, out += 16) {
        const int count = pixels - done < 4 ? pixels - done : 4;
        Group group;
        // Centres come from repeated addition, not from multiples of step, whose rounding could
        // differ from the running sum.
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
                results[pixel] = ((inside >> pixel) & 1) != 0
                                     ? InsideAvx2(group, pixel, source.pixels, stride)
                                     : OutsideLanes(*cursor, group, pixel);
            }
        }
        StoreGroup<Alpha>(out, count, results, factor, scaled);
        // After a short group centre has moved four steps, too far. For 6 pixels the second group
        // has count 2, and its third centre is where the next call must resume.
        if (count < 4) {
            centre = NextCentre(group, count);
        }
    }
    EndPiece(cursor, centre, pixels);
}

// Indexed by the byte position of alpha, which the template needs as a constant for its shuffles.
const AlphaSampler kSamplers[4] = {SampleAvx2<0>, SampleAvx2<1>, SampleAvx2<2>, SampleAvx2<3>};

}  // namespace

void SampleUnitBoxesAvx2(SpanCursor *cursor, int32_t pixels) {
    kSamplers[cursor->source->alphaChannel & 3u](cursor, pixels);
}
