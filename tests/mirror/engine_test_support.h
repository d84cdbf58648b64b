// Helpers of the engine tests: image buffers with guard bytes around their
// pixels and a working fill, and a host that answers HS_ROW_LOOP.
#ifndef VITRELLE_ENGINE_TEST_SUPPORT_H
#define VITRELLE_ENGINE_TEST_SUPPORT_H

#include <stdint.h>

#include <cstddef>
#include <ostream>
#include <random>
#include <vector>

#include "vitrelle/host_api.h"

struct Pixel {
    uint8_t c0;
    uint8_t c1;
    uint8_t c2;
    uint8_t alpha;
};

inline bool operator==(const Pixel &a, const Pixel &b) {
    return a.c0 == b.c0 && a.c1 == b.c1 && a.c2 == b.c2 && a.alpha == b.alpha;
}

// Byte positions of the three colours and alpha inside a pixel.
struct ChannelLayout {
    uint8_t c0;
    uint8_t c1;
    uint8_t c2;
    uint8_t alpha;
};

// Byte positions as gtest prints a layout parameter.
inline void PrintTo(const ChannelLayout &layout, std::ostream *out) {
    *out << int(layout.c0) << int(layout.c1) << int(layout.c2) << int(layout.alpha);
}

const ChannelLayout kLayoutRGBA = {0, 1, 2, 3};
const ChannelLayout kLayoutBGRA = {2, 1, 0, 3};
const ChannelLayout kLayoutARGB = {1, 2, 3, 0};

struct TestImage {
    std::vector<uint8_t> storage;  // guard, pixel rows, guard
    ImageBuffer buffer;
};

const size_t kGuardBytes = 64;

TestImage MakeImage(int32_t width, int32_t height, ChannelLayout layout = kLayoutRGBA);
// A same-size copy with the same pixels: the destination as the host hands it over.
TestImage CopyImage(const TestImage &image);
bool GuardsIntact(const TestImage &image);

Pixel GetPixel(const TestImage &image, int32_t x, int32_t y);
void SetPixel(TestImage *image, int32_t x, int32_t y, Pixel pixel);
void FillImage(TestImage *image, Pixel pixel);
// Random premultiplied pixels (colour never above alpha).
void FillRandomPremultiplied(TestImage *image, std::mt19937 *random);
bool SamePixels(const TestImage &a, const TestImage &b);
// Decodes a word of SampleArea in the image's layout.
Pixel PixelFromWord(const ImageBuffer &buffer, uint32_t word);

// Number of fill calls on any test image since the last reset.
extern int gFillCalls;

struct RowLoopBlock {
    HostWord words[8];
};

// Not copyable in effect: the record's host words point back at this host.
struct TestHost {
    FilterRecord record;
    int32_t shareRows;    // rows per row-function call; 0 or less: the whole range at once
    bool lastShareFirst;  // hand the shares out from the bottom up
    std::vector<RowLoopBlock> rowLoops;
    int otherMessages;
    // When set, the user pointer of a row loop is taken as MirrorSettings and
    // its points are copied while they are valid.
    bool captureLine;
    double pivotSeen[2];
    double normalSeen[2];
};

void InitHost(TestHost *host, int32_t versionMajor, int32_t versionMinor);

#endif
