/*
 * Averages source pixels over boxes and writes straight runs of such averages into destination
 * rows. SampleArea turns one box into a packed pixel: SumBox gathers weighted totals, which are
 * divided by the area, cut to bytes and held to alpha. For a run, BeginSpan fixes the steps, box
 * side, fade factor and kernel in a SpanCursor, and ContinueSpan then advances that cursor through
 * either SampleBoxes or SampleUnitBoxes. BeginSpan has to come first, as it sets the whole cursor;
 * ResampleSpan does both in one go.
 */
#include "mirror/area_sampler.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "mirror/box_sums.h"
#include "mirror/kernel_table.h"
#include "mirror/unit_boxes.h"

namespace {

const double kEdgeTolerance = kBoxEdgeTolerance;

// Fades outside 0..1 (a script can store any number) would scale bytes past
// 255 or below 0; the factor is held to 0..256, NaN counting as 0.
int32_t FadeFactor(double fade) {
    const double scaled = fade * 256.0;
    // Written as a negated comparison so that NaN, which fails every comparison, also ends up
    // here.
    if (!(scaled > 0.0)) {
        return 0;
    }
    // Tested before the cast, because converting a double too large for int32_t is undefined.
    if (scaled >= 256.0) {
        return 256;
    }
    // Rounds down: a fade of 0.5 gives 128, and 0.999 gives 255 from 255.744.
    return static_cast<int32_t>(scaled);
}

// Cuts the fraction off rather than rounding, so 254.99999 becomes 254. The limits on both sides
// also keep NaN and out-of-range values away from the cast.
uint32_t ComponentByte(double total, double reciprocal) {
    const double value = total * reciprocal;
    if (!(value > 0.0)) {
        return 0;
    }
    if (value >= 255.0) {
        return 255;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

uint32_t SampleArea(const ImageBuffer *source, double centreX, double centreY, double boxWidth,
                    double boxHeight) {
    if (source == nullptr || source->pixels == nullptr || source->width <= 0 || source->height <= 0) {
        return 0;
    }
    if (!std::isfinite(centreX) || !std::isfinite(centreY) || !std::isfinite(boxWidth) ||
        !std::isfinite(boxHeight)) {
        return 0;
    }
    // The mask keeps each position in 0..3, so indexing bytes below stays in bounds whatever the
    // record holds.
    const unsigned position[4] = {source->channel0 & 3u, source->channel1 & 3u, source->channel2 & 3u,
                                  source->alphaChannel & 3u};
    double total[4] = {0.0, 0.0, 0.0, 0.0};
    double area = 0.0;
    // Totals come back in channel order, not in byte order. When there is nothing to sum, the
    // function leaves before dividing by area.
    if (!SumBox(source->pixels, source->width, source->height, static_cast<ptrdiff_t>(source->width) * 4,
                position, centreX, centreY, boxWidth, boxHeight, total, &area)) {
        return 0;
    }
    const double reciprocal = 1.0 / area;
    uint32_t component[4];
    for (int k = 0; k < 4; ++k) {
        component[k] = ComponentByte(total[k], reciprocal);
    }
    // A source pixel with colour above alpha must not pass through.
    for (int k = 0; k < 3; ++k) {
        if (component[k] > component[3]) {
            component[k] = component[3];
        }
    }
    // Puts each channel back at its own byte position: with 2, 1, 0, 3, component[0] goes to
    // bytes[2].
    uint8_t bytes[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        bytes[position[k]] = static_cast<uint8_t>(component[k]);
    }
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

namespace {

// Boxes of at most one pixel are all sampled as 1 x 1. The kernels need each
// byte position once, and number pixels in 32 bits.
bool UnitBoxesFit(const ImageBuffer *source, double side) {
    // The negated test also rejects a NaN side. The product is formed in 64 bits, since 50000 x
    // 50000 is 2500000000 and would overflow an int32_t.
    if (!(std::fabs(side) <= 1.0) || source == nullptr || source->pixels == nullptr || source->width <= 0 ||
        source->height <= 0 || static_cast<int64_t>(source->width) * source->height > INT32_MAX) {
        return false;
    }
    // One bit for each position used: 2, 1, 0, 3 gives 4 + 2 + 1 + 8 = 15, while the repeated 2 in
    // 2, 2, 0, 3 leaves 13 and sends the run to SampleBoxes.
    const unsigned positions = 1u << (source->channel0 & 3u) | 1u << (source->channel1 & 3u) |
                               1u << (source->channel2 & 3u) | 1u << (source->alphaChannel & 3u);
    return positions == 15u;
}

void SampleBoxes(SpanCursor *cursor, int32_t pixels) {
    uint8_t *pixel = cursor->next;
    double x = cursor->x;
    double y = cursor->y;
    for (int32_t i = 0; i < pixels; ++i, pixel += 4) {
        uint32_t word = 0;
        // A centre off the image gives a transparent pixel, even where its box would still overlap
        // the border. The pixel is written all the same, so old destination bytes do not survive.
        if (x >= -kEdgeTolerance && x <= cursor->width && y >= -kEdgeTolerance && y <= cursor->height) {
            const uint32_t sample = SampleArea(cursor->source, x, y, cursor->side, cursor->side);
            for (int k = 0; k < 4; ++k) {
                const uint32_t byte = (sample >> (8 * k)) & 0xFFu;
                // Factor 128 turns 200 into 100, and 256 leaves it unchanged. One factor for all
                // four bytes keeps colour at or below alpha.
                word |= ((byte * cursor->factor) >> 8) << (8 * k);
            }
        }
        pixel[0] = static_cast<uint8_t>(word);
        pixel[1] = static_cast<uint8_t>(word >> 8);
        pixel[2] = static_cast<uint8_t>(word >> 16);
        pixel[3] = static_cast<uint8_t>(word >> 24);
        // Running sums, not start + i * step: the positions the rest of the
        // system expects come from this accumulation.
        x += cursor->stepX;
        y += cursor->stepY;
    }
    // The sums are stored back unrounded, so a run cut into stretches visits exactly the same
    // positions as one written whole.
    cursor->x = x;
    cursor->y = y;
    cursor->next = pixel;
    cursor->remaining -= pixels;
}

}  // namespace

void BeginSpan(SpanCursor *cursor, const ImageBuffer *source, uint8_t *run, double startX, double startY,
               double endX, double endY, int32_t count, const RowPassPlan *plan) {
    // A zeroed cursor has nothing remaining, so after the early return below ContinueSpan writes
    // no pixels.
    std::memset(cursor, 0, sizeof(*cursor));
    if (count <= 1 || run == nullptr || plan == nullptr) {
        return;
    }
    const double intervals = count - 1;
    // Path length over the pixel count (not the intervals): at most 1 for the
    // runs of the row pass.
    const double dx = endX - startX;
    const double dy = endY - startY;
    cursor->source = source;
    cursor->next = run;
    cursor->remaining = count;
    cursor->x = startX;
    cursor->y = startY;
    // Steps divide by count - 1 so the last sample falls on the end point, up to rounding, while
    // side divides by count. Ten pixels from 0.5 to 9.5 on one row give a step of 1 and a side of
    // 0.9.
    cursor->stepX = dx / intervals;
    cursor->stepY = dy / intervals;
    cursor->side = std::sqrt(dx * dx + dy * dy) / count;
    cursor->factor = static_cast<uint32_t>(FadeFactor(plan->fade));
    cursor->width = plan->width;
    cursor->height = plan->height;
    cursor->kernel =
        UnitBoxesFit(source, cursor->side) ? ChosenKernel(KERNEL_FAMILY_BOXES) : SPAN_KERNEL_BOXES;
}

void ContinueSpan(SpanCursor *cursor, int32_t pixels) {
    if (pixels > cursor->remaining) {
        pixels = cursor->remaining;
    }
    if (pixels <= 0) {
        return;
    }
    if (cursor->kernel == SPAN_KERNEL_BOXES) {
        SampleBoxes(cursor, pixels);
    } else {
        SampleUnitBoxes(cursor, pixels);
    }
}

void ResampleSpan(const ImageBuffer *source, uint8_t *run, double startX, double startY, double endX,
                  double endY, int32_t count, const RowPassPlan *plan) {
    SpanCursor cursor;
    BeginSpan(&cursor, source, run, startX, startY, endX, endY, count, plan);
    ContinueSpan(&cursor, count);
}
