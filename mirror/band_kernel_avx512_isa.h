// The AVX-512 (F, BW, DQ, VL) operations of the band kernel, shared by the
// kernel with and the kernel without IFMA; included by their two files only.
#ifndef VITRELLE_BAND_KERNEL_AVX512_ISA_H
#define VITRELLE_BAND_KERNEL_AVX512_ISA_H

// GCC 12 takes the undefined upper halves of its own cast and insert
// intrinsics for uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#define BAND_INTEGER_CELLS 1

namespace {

struct Isa {
    static const int kLanes = 8;
    typedef double D __attribute__((vector_size(64)));
    typedef decltype(D() < D()) I;

    static unsigned Mask(I lanes) { return _mm512_movepi64_mask((__m512i)lanes); }
    static D Floor(D value) {
        return (D)_mm512_mask_roundscale_pd((__m512d)value, 0xFF, (__m512d)value,
                                            _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    }
    static I Truncate(D value) { return (I)_mm512_cvttpd_epi64((__m512d)value); }
    static D Bytes(I value) { return (D)_mm512_cvtepi64_pd((__m512i)value); }
#if defined(BAND_INTEGER_ROWS)
    // acc + a x b, 52-bit unsigned inputs, exact while the product stays below 2^52.
    static I MultiplyAdd(I acc, I a, I b) {
        return (I)_mm512_madd52lo_epu64((__m512i)acc, (__m512i)a, (__m512i)b);
    }
    static I ByteWord(I value, I selector) {
        return (I)_mm512_shuffle_epi8((__m512i)value, (__m512i)selector);
    }
#endif

    // Byte shuffles index within 128 bits: the odd 64-bit lanes' bytes lie 8 further.
    static I Selector(unsigned byte) {
        const long long even = static_cast<long long>(0x8080808080808000ULL | byte);
        const long long odd = static_cast<long long>(0x8080808080808000ULL | (8 + byte));
        return (I)_mm512_set_epi64(odd, even, odd, even, odd, even, odd, even);
    }
    static D Byte(I value, int, I selector) {
        return (D)_mm512_cvtepi64_pd(_mm512_shuffle_epi8((__m512i)value, (__m512i)selector));
    }
    // row x columns + column of boxes starting at 0 or more, 0 outside the
    // lanes of sure.
    static void CellOffsets(D startX, D startY, I sure, int32_t columns, int32_t confine, int32_t offset[8]) {
        const __mmask8 lanes = static_cast<__mmask8>(Mask(sure));
        const __m256i column = _mm512_maskz_cvttpd_epi32(lanes, (__m512d)startX);
        const __m256i row = _mm512_maskz_cvttpd_epi32(lanes, (__m512d)startY);
        __m256i whole = _mm256_add_epi32(_mm256_mullo_epi32(row, _mm256_set1_epi32(columns)), column);
        if (confine >= 0) {
            whole = _mm256_and_si256(whole, _mm256_set1_epi32(confine));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(offset), whole);
    }
    static void Offsets(D value, int32_t confine, int32_t offset[8]) {
        __m256i whole = _mm512_cvttpd_epi32((__m512d)value);
        if (confine >= 0) {
            whole = _mm256_and_si256(whole, _mm256_set1_epi32(confine));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(offset), whole);
    }

    static __m128i Pair(const uint8_t *first, const uint8_t *second) {
        const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(first));
        return _mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double *>(second)));
    }

    // Each lane's two neighbouring pixels in its box's upper and lower row.
    static void LoadPairs(const uint8_t *pixels, const int32_t offset[8], ptrdiff_t stride, I *upper,
                          I *lower) {
        const uint8_t *below = pixels + stride;
        // The offsets are read back from memory, one register a lane, each
        // load's index: taken apart in vectors they cost more.
        const int32_t *stored = offset;
        __asm__("" : "+r"(stored));
        ptrdiff_t index[8];
#pragma GCC unroll 8
        for (int l = 0; l < 8; ++l) {
            index[l] = stored[l];
            __asm__("" : "+r"(index[l]));
        }
#define VITRELLE_AT(l) (4 * index[l])
        const __m256i upperLow = _mm256_inserti128_si256(
            _mm256_castsi128_si256(Pair(pixels + VITRELLE_AT(0), pixels + VITRELLE_AT(1))),
            Pair(pixels + VITRELLE_AT(2), pixels + VITRELLE_AT(3)), 1);
        const __m256i upperHigh = _mm256_inserti128_si256(
            _mm256_castsi128_si256(Pair(pixels + VITRELLE_AT(4), pixels + VITRELLE_AT(5))),
            Pair(pixels + VITRELLE_AT(6), pixels + VITRELLE_AT(7)), 1);
        const __m256i lowerLow = _mm256_inserti128_si256(
            _mm256_castsi128_si256(Pair(below + VITRELLE_AT(0), below + VITRELLE_AT(1))),
            Pair(below + VITRELLE_AT(2), below + VITRELLE_AT(3)), 1);
        const __m256i lowerHigh = _mm256_inserti128_si256(
            _mm256_castsi128_si256(Pair(below + VITRELLE_AT(4), below + VITRELLE_AT(5))),
            Pair(below + VITRELLE_AT(6), below + VITRELLE_AT(7)), 1);
        *upper = (I)_mm512_inserti64x4(_mm512_castsi256_si512(upperLow), upperHigh, 1);
        *lower = (I)_mm512_inserti64x4(_mm512_castsi256_si512(lowerLow), lowerHigh, 1);
#undef VITRELLE_AT
    }

    // Steps as vectors (lanes across) turned into lanes (steps across): the
    // pixel words lie below 2^32, so two steps share a 64-bit lane, and four
    // two-source permutes of those lanes and four of their pairs give each
    // lane's 32 bytes. Inlined: called once a stretch, its words stay in
    // registers.
    // With stream, whole aligned rows of 32 bytes go past the cache: a large
    // frame's destination lines are then not read in before being written.
    __attribute__((always_inline)) static inline void Store(const I words[8], uint8_t *const at[8],
                                                            const int32_t pixels[8], bool stream) {
        __m512i two[4];
        for (int s = 0; s < 4; ++s) {
            two[s] = _mm512_or_si512((__m512i)words[2 * s], _mm512_slli_epi64((__m512i)words[2 * s + 1], 32));
        }
        const __m512i low = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
        const __m512i high = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
        const __m512i lanes03Steps03 = _mm512_permutex2var_epi64(two[0], low, two[1]);
        const __m512i lanes47Steps03 = _mm512_permutex2var_epi64(two[0], high, two[1]);
        const __m512i lanes03Steps47 = _mm512_permutex2var_epi64(two[2], low, two[3]);
        const __m512i lanes47Steps47 = _mm512_permutex2var_epi64(two[2], high, two[3]);
        const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
        const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
        const __m512i pairs[4] = {_mm512_permutex2var_epi64(lanes03Steps03, first, lanes03Steps47),
                                  _mm512_permutex2var_epi64(lanes03Steps03, second, lanes03Steps47),
                                  _mm512_permutex2var_epi64(lanes47Steps03, first, lanes47Steps47),
                                  _mm512_permutex2var_epi64(lanes47Steps03, second, lanes47Steps47)};
        for (int l = 0; l < 8; ++l) {
            const __m256i lane = (l & 1) == 0 ? _mm512_castsi512_si256(pairs[l / 2])
                                              : _mm512_extracti64x4_epi64(pairs[l / 2], 1);
            StoreLane(at[l], pixels[l], stream, lane);
        }
    }

    static void StoreZeros(uint8_t *const at[8], const int32_t pixels[8], bool stream) {
        for (int l = 0; l < 8; ++l) {
            StoreLane(at[l], pixels[l], stream, _mm256_setzero_si256());
        }
    }

    __attribute__((always_inline)) static inline void StoreLane(uint8_t *at, int32_t pixels, bool stream,
                                                                __m256i lane) {
        if (stream && pixels == 8 && reinterpret_cast<uintptr_t>(at) % 32 == 0) {
            _mm256_stream_si256(reinterpret_cast<__m256i *>(at), lane);
        } else if (pixels == 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(at), lane);
        } else if (pixels > 0) {
            _mm256_mask_storeu_epi32(at, static_cast<__mmask8>((1u << pixels) - 1u), lane);
        }
    }
};

}  // namespace

#endif
