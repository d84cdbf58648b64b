/*
 * Passes a band to the function its kernel number selects in the kernel table, and samples single
 * pixels for the kernels where a box does not fit their lanes.
 */
#include "mirror/band_kernels.h"

#include <atomic>

#include "mirror/area_sampler.h"
#include "mirror/kernel_table.h"

namespace {

std::atomic<bool> floorRuns{false};

}  // namespace

void SetBandFloor(bool on) {
    floorRuns.store(on, std::memory_order_relaxed);
}

bool BandFloor() {
    return floorRuns.load(std::memory_order_relaxed);
}

void SampleBand(int32_t kernel, const BandSource *source, const BandRun *runs, int32_t lanes) {
    const KernelEntry *entry = KernelOf(KERNEL_FAMILY_BAND, kernel);
    // Without an entry or a band function nothing is written, and the destination keeps its
    // contents.
    if (entry != nullptr && entry->band != nullptr) {
        entry->band(source, runs, lanes);
    }
}

uint32_t SampleBandEdge(const BandSource *source, double x, double y) {
    // Negated as a whole, so that a NaN centre also gives 0.
    if (!(x >= -1e-5 && x <= source->onImageWidth && y >= -1e-5 && y <= source->onImageHeight)) {
        return 0;
    }
    const uint32_t sample = SampleArea(source->image, x, y, source->side, source->side);
    uint32_t word = 0;
    for (int k = 0; k < 4; ++k) {
        const uint32_t byte = (sample >> (8 * k)) & 0xFFu;
        // 255 at factor 128 gives 32640 >> 8 = 127; factor 256 keeps every byte.
        word |= ((byte * source->factor) >> 8) << (8 * k);
    }
    return word;
}
