#include "mirror/band_kernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "mirror/area_sampler.h"

namespace {

const char *const kNames[BAND_KERNEL_COUNT] = {"none", "sse2", "avx2", "avx512", "avx512ifma"};

std::atomic<int32_t> forced{-1};
std::atomic<bool> floorRuns{false};

int32_t NamedKernel(const char *name) {
    for (int32_t kernel = 0; kernel < BAND_KERNEL_COUNT; ++kernel) {
        if (name != nullptr && std::strcmp(name, kNames[kernel]) == 0) {
            return kernel;
        }
    }
    return -1;
}

// Only the AVX-512 kernel beats the run-at-a-time kernels (SSE2 and AVX2,
// four components of a pixel in a vector): with 4 or 2 lanes each step's
// fixed work is shared by too few pixels. The narrower band kernels stay for
// forcing and for the checks.
int32_t FastestKernel() {
    if (BandKernelRuns(BAND_KERNEL_AVX512_IFMA)) {
        return BAND_KERNEL_AVX512_IFMA;
    }
    return BandKernelRuns(BAND_KERNEL_AVX512) ? BAND_KERNEL_AVX512 : BAND_KERNEL_NONE;
}

}  // namespace

int32_t BandLanes(int32_t kernel) {
    switch (kernel) {
    case BAND_KERNEL_SSE2:
        return 2;
    case BAND_KERNEL_AVX2:
        return 4;
    case BAND_KERNEL_AVX512:
    case BAND_KERNEL_AVX512_IFMA:
        return 8;
    default:
        return 0;
    }
}

bool BandKernelRuns(int32_t kernel) {
    __builtin_cpu_init();
    switch (kernel) {
    case BAND_KERNEL_NONE:
        return true;
    case BAND_KERNEL_SSE2:
        return __builtin_cpu_supports("sse2") != 0;
    case BAND_KERNEL_AVX2:
        return __builtin_cpu_supports("avx2") != 0;
    case BAND_KERNEL_AVX512:
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
               __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512vl") != 0;
    case BAND_KERNEL_AVX512_IFMA:
        return BandKernelRuns(BAND_KERNEL_AVX512) && __builtin_cpu_supports("avx512ifma") != 0;
    default:
        return false;
    }
}

int32_t BestBandKernel() {
    static const int32_t best = [] {
        const int32_t named = NamedKernel(std::getenv("VITRELLE_ROW_KERNEL"));
        return named >= 0 && BandKernelRuns(named) ? named : FastestKernel();
    }();
    return best;
}

int32_t ChosenBandKernel() {
    const int32_t kernel = forced.load(std::memory_order_relaxed);
    return kernel >= 0 ? kernel : BestBandKernel();
}

bool ForceBandKernel(int32_t kernel) {
    if (kernel >= BAND_KERNEL_COUNT || (kernel >= 0 && !BandKernelRuns(kernel))) {
        return false;
    }
    forced.store(kernel < 0 ? -1 : kernel, std::memory_order_relaxed);
    return true;
}

void SetBandFloor(bool on) {
    floorRuns.store(on, std::memory_order_relaxed);
}

bool BandFloor() {
    return floorRuns.load(std::memory_order_relaxed);
}

const char *BandKernelName(int32_t kernel) {
    return kernel >= 0 && kernel < BAND_KERNEL_COUNT ? kNames[kernel] : "?";
}

void SampleBand(int32_t kernel, const BandSource *source, const BandRun *runs, int32_t lanes) {
    switch (kernel) {
    case BAND_KERNEL_AVX512:
        SampleBandAvx512(source, runs, lanes);
        break;
    case BAND_KERNEL_AVX512_IFMA:
        SampleBandAvx512Ifma(source, runs, lanes);
        break;
    case BAND_KERNEL_AVX2:
        SampleBandAvx2(source, runs, lanes);
        break;
    case BAND_KERNEL_SSE2:
        SampleBandSse2(source, runs, lanes);
        break;
    default:
        break;
    }
}

uint32_t SampleBandEdge(const BandSource *source, double x, double y) {
    if (!(x >= -1e-5 && x <= source->onImageWidth && y >= -1e-5 && y <= source->onImageHeight)) {
        return 0;
    }
    const uint32_t sample = SampleArea(source->image, x, y, source->side, source->side);
    uint32_t word = 0;
    for (int k = 0; k < 4; ++k) {
        const uint32_t byte = (sample >> (8 * k)) & 0xFFu;
        word |= ((byte * source->factor) >> 8) << (8 * k);
    }
    return word;
}
