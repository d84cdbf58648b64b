// Band kernels of the row pass: several destination rows' runs of 1 x 1
// boxes at once, one row per vector lane, each advancing a pixel per step.
// Every kernel forms the sums, products and roundings of the box-by-box
// sampler in its order, so all of them write the same bytes. Listed, chosen
// and forced through kernel_table.h.
#ifndef VITRELLE_BAND_KERNELS_H
#define VITRELLE_BAND_KERNELS_H

#include <stdint.h>

#include "vitrelle/host_api.h"

enum {
    BAND_KERNEL_NONE = 0,         // no band kernel: the runs go one by one
    BAND_KERNEL_SSE2 = 1,         // 2 rows a band
    BAND_KERNEL_AVX2 = 2,         // 4 rows
    BAND_KERNEL_AVX512 = 3,       // 8 rows (F, BW, DQ, VL)
    BAND_KERNEL_AVX512_IFMA = 4,  // 8 rows, the row sums as integers where exact
    BAND_KERNEL_COUNT = 5
};

// The most lanes any kernel has.
#define BAND_MAX_LANES 8

// One lane: a run (or a piece of one) whose sample centres are the running
// sums x, x + stepX, ... as the box-by-box loop forms them.
struct BandRun {
    uint8_t *out;   // first pixel to write
    int32_t count;  // pixels to write; 0 leaves the lane idle
    double x;
    double y;
    double stepX;
    double stepY;
};

// What all lanes of a band share: the source, its byte positions, the size
// of the on-image test and the fade.
struct BandSource {
    const ImageBuffer *image;  // for boxes near an edge, sampled box by box
    const uint8_t *pixels;
    int32_t width;
    int32_t height;
    double onImageWidth;  // the plan's size
    double onImageHeight;
    unsigned position[4];  // byte of the three colours and alpha
    uint32_t factor;       // fade x 256, 0..256
    double side;           // box side, at most 1
    int floor;             // timing only: source reads kept to 16 KB, output discarded
    int stream;            // a destination too large for the caches: whole lines bypass them
};

// Timing only: the chosen kernel then reads 16 KB of the source and discards its output.
void SetBandFloor(bool on);
bool BandFloor();

// Writes the runs of lanes (at most the kernel's lanes) with the kernel
// (BAND_KERNEL_NONE: nothing).
void SampleBand(int32_t kernel, const BandSource *source, const BandRun *runs, int32_t lanes);

// Per-kernel entry points (band_kernel_*.cpp), built for their instruction sets.
void SampleBandSse2(const BandSource *source, const BandRun *runs, int32_t lanes);
void SampleBandAvx2(const BandSource *source, const BandRun *runs, int32_t lanes);
void SampleBandAvx512(const BandSource *source, const BandRun *runs, int32_t lanes);
void SampleBandAvx512Ifma(const BandSource *source, const BandRun *runs, int32_t lanes);

// One pixel whose box reaches over an edge, as the box-by-box sampler
// writes it: sampled and scaled by the fade, or 0 off the image.
uint32_t SampleBandEdge(const BandSource *source, double x, double y);

#endif
