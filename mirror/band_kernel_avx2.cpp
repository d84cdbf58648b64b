// The band kernel with AVX2: 4 rows a band. Built with that target flag;
// called only where the processor has it.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "mirror/band_kernels.h"

namespace {

// The vector operations of the shared kernel body in their AVX2 form, one lane for each row of the
// band. It must stand before the include of that body.
struct Isa {
    static const int kLanes = 4;
    typedef double D __attribute__((vector_size(32)));
    // The type a comparison of two D yields: four signed 64-bit integers, all ones where true and
    // 0 where false, so it serves both as mask and as integer vector.
    typedef decltype(D() < D()) I;

    // Collects the top bit of each lane, lane 0 in bit 0; lanes 0 and 2 true give 5.
    static unsigned Mask(I lanes) { return static_cast<unsigned>(_mm256_movemask_pd((__m256d)lanes)); }
    static D Floor(D value) { return (D)_mm256_floor_pd((__m256d)value); }
    // Whole numbers below 2^31 (other lanes are not used).
    static I Truncate(D value) { return (I)_mm256_cvtepi32_epi64(_mm256_cvttpd_epi32((__m256d)value)); }
    // 0..255: the integer in a double's mantissa, less the exponent's offset.
    static D Bytes(I value) { return (D)(value | 0x4330000000000000LL) - 4503599627370496.0; }

    // Byte shuffles index within 128 bits: the odd 64-bit lanes' bytes lie 8 further.
    static I Selector(unsigned byte) {
        // A shuffle index with its high bit set writes 0, so each 64-bit lane receives one chosen
        // byte, widened with zeros. For byte 2 the even lanes pick index 2 and the odd lanes 10.
        const long long even = static_cast<long long>(0x8080808080808000ULL | byte);
        const long long odd = static_cast<long long>(0x8080808080808000ULL | (8 + byte));
        return (I)_mm256_set_epi64x(odd, even, odd, even);
    }
    // The selector already holds the byte position, so the middle argument is not used here.
    static D Byte(I value, int, I selector) {
        return Bytes((I)_mm256_shuffle_epi8((__m256i)value, (__m256i)selector));
    }
    static void Offsets(D value, int32_t confine, int32_t offset[4]) {
        __m128i whole = _mm256_cvttpd_epi32((__m256d)value);
        // A non-negative confine is a bit mask over the offsets, with 0 forcing them all to 0; a
        // negative one leaves them as computed.
        if (confine >= 0) {
            whole = _mm_and_si128(whole, _mm_set1_epi32(confine));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(offset), whole);
    }

    // Loads 8 bytes, two neighbouring pixels, from each address, with first in the low half.
    // Neither address needs to be aligned.
    static __m128i Pair(const uint8_t *first, const uint8_t *second) {
        const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(first));
        return _mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double *>(second)));
    }

    // Gives each lane a 2 x 2 group of pixels: two side by side in upper and the two a stride
    // further in lower. The caller must pick offsets whose right and lower neighbours are readable
    // too.
    static void LoadPairs(const uint8_t *pixels, const int32_t offset[4], ptrdiff_t stride, I *upper,
                          I *lower) {
        const uint8_t *at[4];
        for (int l = 0; l < 4; ++l) {
            // Offsets count pixels; widening before the multiplication keeps a large one, such as
            // 600000000, from overflowing 32 bits.
            at[l] = pixels + static_cast<ptrdiff_t>(offset[l]) * 4;
            // One register a lane: each address is then a load's operand,
            // where the compiler would form them in vectors and take them apart.
            __asm__("" : "+r"(at[l]));
        }
        *upper =
            (I)_mm256_inserti128_si256(_mm256_castsi128_si256(Pair(at[0], at[1])), Pair(at[2], at[3]), 1);
        *lower = (I)_mm256_inserti128_si256(_mm256_castsi128_si256(Pair(at[0] + stride, at[1] + stride)),
                                            Pair(at[2] + stride, at[3] + stride), 1);
    }

    static void StoreZeros(uint8_t *const at[4], const int32_t pixels[4], bool) {
        for (int l = 0; l < 4; ++l) {
            // A lane with no pixels is skipped, so its pointer is not written through.
            if (pixels[l] > 0) {
                memset(at[l], 0, static_cast<size_t>(pixels[l]) * 4);
            }
        }
    }
    // Each words[s] holds pixel s of all four rows, whereas memory wants four pixels of one row
    // together, so the block is transposed before storing.
    static void Store(const I words[4], uint8_t *const at[4], const int32_t pixels[4], bool) {
        // Picks the low 32 bits of each 64-bit lane, where the finished pixel lies.
        const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
        __m128i r[4];
        for (int s = 0; s < 4; ++s) {
            r[s] = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32((__m256i)words[s], even));
        }
        // Interleaving r[0] with r[1] and r[2] with r[3], then joining halves, makes lane[0] the
        // first element of r[0] to r[3], which is row 0 from left to right.
        const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]);
        const __m128i t1 = _mm_unpackhi_epi32(r[0], r[1]);
        const __m128i t2 = _mm_unpacklo_epi32(r[2], r[3]);
        const __m128i t3 = _mm_unpackhi_epi32(r[2], r[3]);
        const __m128i lane[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2),
                                 _mm_unpacklo_epi64(t1, t3), _mm_unpackhi_epi64(t1, t3)};
        for (int l = 0; l < 4; ++l) {
            if (pixels[l] == 4) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(at[l]), lane[l]);
            } else if (pixels[l] > 0) {
                // For a count of 3 the mask covers elements 0 to 2; the fourth pixel in memory
                // stays untouched, so a row ending inside the block does not spill over.
                const __m128i mask = _mm_cmpgt_epi32(_mm_set1_epi32(pixels[l]), _mm_setr_epi32(0, 1, 2, 3));
                _mm_maskstore_epi32(reinterpret_cast<int *>(at[l]), mask, lane[l]);
            }
        }
    }
};

}  // namespace

#include "mirror/band_kernel_body.h"

// Sits outside the unnamed namespace so that code built without the AVX2 flag can link to it.
void SampleBandAvx2(const BandSource *source, const BandRun *runs, int32_t lanes) {
    SampleLanes(source, runs, lanes);
}
