// The band kernel with SSE2 alone: 2 rows a band, for processors without AVX2.
#include <emmintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "mirror/band_kernels.h"

namespace {

// Two-lane operations for the templates of band_kernel_body.h, which names Isa directly, so this
// struct must stand before that include. With BAND_INTEGER_CELLS undefined, the body gets every
// source offset through Floor and Offsets.
struct Isa {
    static const int kLanes = 2;
    typedef double D __attribute__((vector_size(16)));
    typedef decltype(D() < D()) I;

    // Gathers the lanes' sign bits, so each lane must be a comparison result, all ones or all
    // zeros.
    static unsigned Mask(I lanes) { return static_cast<unsigned>(_mm_movemask_pd((__m128d)lanes)); }
    // Whole numbers below 2^31 (other lanes are not used): truncation is
    // then the floor for the lanes that can lie inside, which start at 0 or more.
    static I Truncate(D value) {
        // Interleaving with zeros widens to 64 bits without a sign: a negative lane would turn
        // into a large positive number.
        return (I)_mm_unpacklo_epi32(_mm_cvttpd_epi32((__m128d)value), _mm_setzero_si128());
    }
    // A start of -0.25 gives 0, not -1; the body's startX >= 0 test then drops that lane.
    static D Floor(D value) { return (D)_mm_cvtepi32_pd(_mm_cvttpd_epi32((__m128d)value)); }
    // Sets the integer as the mantissa of 2^52, then subtracts 2^52: exact for 0 to 2^52 - 1.
    static D Bytes(I value) { return (D)(value | 0x4330000000000000LL) - 4503599627370496.0; }

    // No byte shuffle in SSE2: shifts and masks.
    static I Selector(unsigned) { return (I)_mm_setzero_si128(); }
    static D Byte(I value, int shift, I) {
        // The shift copies the sign bit downwards, so the mask must follow it.
        const I byte = {0xFF, 0xFF};
        return Bytes((value >> shift) & byte);
    }
    static void Offsets(D value, int32_t confine, int32_t offset[2]) {
        __m128i whole = _mm_cvttpd_epi32((__m128d)value);
        if (confine >= 0) {
            whole = _mm_and_si128(whole, _mm_set1_epi32(confine));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i *>(offset), whole);
    }

    // Each load takes 8 bytes, two neighbouring pixels, so an offset's column may be at most width
    // - 2.
    static void LoadPairs(const uint8_t *pixels, const int32_t offset[2], ptrdiff_t stride, I *upper,
                          I *lower) {
        const uint8_t *first = pixels + static_cast<ptrdiff_t>(offset[0]) * 4;
        const uint8_t *second = pixels + static_cast<ptrdiff_t>(offset[1]) * 4;
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(first));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(first + stride));
        *upper =
            (I)_mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(a), reinterpret_cast<const double *>(second)));
        *lower = (I)_mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(b), reinterpret_cast<const double *>(second + stride)));
    }

    static void StoreZeros(uint8_t *const at[2], const int32_t pixels[2], bool) {
        for (int l = 0; l < 2; ++l) {
            // An idle lane's pointer can be null.
            if (pixels[l] > 0) {
                memset(at[l], 0, static_cast<size_t>(pixels[l]) * 4);
            }
        }
    }
    static void Store(const I words[2], uint8_t *const at[2], const int32_t pixels[2], bool) {
        // Turns steps into lanes: the unpack pairs one lane's two steps, and 0x08 moves 32-bit
        // elements 0 and 2 into the low 8 bytes.
        const __m128i lane[2] = {
            _mm_shuffle_epi32(_mm_unpacklo_epi64((__m128i)words[0], (__m128i)words[1]), 0x08),
            _mm_shuffle_epi32(_mm_unpackhi_epi64((__m128i)words[0], (__m128i)words[1]), 0x08)};
        for (int l = 0; l < 2; ++l) {
            if (pixels[l] == 2) {
                _mm_storel_epi64(reinterpret_cast<__m128i *>(at[l]), lane[l]);
            } else if (pixels[l] == 1) {
                // A run's odd last pixel: 4 bytes only, so nothing past its end is written.
                const int word = _mm_cvtsi128_si32(lane[l]);
                memcpy(at[l], &word, 4);
            }
        }
    }
};

}  // namespace

#include "mirror/band_kernel_body.h"

void SampleBandSse2(const BandSource *source, const BandRun *runs, int32_t lanes) {
    SampleLanes(source, runs, lanes);
}
