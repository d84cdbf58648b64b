// The unit-box kernel with SSE2: one box in a vector, a pixel's components in
// two. Built with that target flag.
#include "mirror/unit_boxes_common.h"

namespace {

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
        inside = _mm_and_pd(
            inside, _mm_and_pd(_mm_cmpge_pd(centre, bounds.lowest), _mm_cmple_pd(centre, bounds.highest)));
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
    const __m128i shorts =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pixels)), zero);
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

const AlphaSampler kSamplers[4] = {SampleSse2<0>, SampleSse2<1>, SampleSse2<2>, SampleSse2<3>};

}  // namespace

void SampleUnitBoxesSse2(SpanCursor *cursor, int32_t pixels) {
    kSamplers[cursor->source->alphaChannel & 3u](cursor, pixels);
}
