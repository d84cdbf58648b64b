#include "mirror/area_sampler.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "mirror/kernel_table.h"
#include "mirror/unit_boxes.h"

namespace {

const double kEdgeTolerance = 1e-5;

// Fades outside 0..1 (a script can store any number) would scale bytes past
// 255 or below 0; the factor is held to 0..256, NaN counting as 0.
int32_t FadeFactor(double fade) {
    const double scaled = fade * 256.0;
    if (!(scaled > 0.0)) {
        return 0;
    }
    if (scaled >= 256.0) {
        return 256;
    }
    return static_cast<int32_t>(scaled);
}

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

struct ColumnSpan {
    ptrdiff_t first;  // column i0; -1 when the box starts left of the image
    ptrdiff_t last;   // column i1
    double leftWeight;
    double rightWeight;
    bool firstOutside;
    bool lastOutside;
};

// Adds one row of the box into sums: the edge columns weighted, the middle ones as they are.
void AddRow(const ColumnSpan &columns, const uint8_t *row, const unsigned position[4], double sums[4]) {
    if (!columns.firstOutside) {
        const uint8_t *pixel = row + columns.first * 4;
        for (int k = 0; k < 4; ++k) {
            sums[k] += pixel[position[k]] * columns.leftWeight;
        }
    }
    const uint8_t *pixel = row + (columns.first + 1) * 4;
    for (ptrdiff_t i = columns.first + 1; i < columns.last; ++i, pixel += 4) {
        for (int k = 0; k < 4; ++k) {
            sums[k] += pixel[position[k]];
        }
    }
    if (!columns.lastOutside) {
        for (int k = 0; k < 4; ++k) {
            sums[k] += pixel[position[k]] * columns.rightWeight;
        }
    }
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
    const double imageWidth = source->width;
    const double imageHeight = source->height;

    double w = boxWidth;
    double h = boxHeight;
    if (w < 1.0) {
        w = std::fabs(w);
        if (w < 1.0) {
            w = 1.0;
        }
    }
    if (h < 1.0) {
        h = std::fabs(h);
        if (h < 1.0) {
            h = 1.0;
        }
    }
    double left = centreX - w * 0.5;
    double top = centreY - h * 0.5;
    // Divisor of the whole box, so that the part off the image counts as transparent.
    const double area = w * h;

    bool firstColumnOutside = false;
    bool lastColumnOutside = false;
    bool firstRowOutside = false;
    bool lastRowOutside = false;

    if (left < 0.0) {
        w = w + left;
        left = 0.0;
        if (w < 1.0) {
            if (w <= kEdgeTolerance) {
                return 0;
            }
            // One pixel width ending at the remaining width: column -1 is skipped
            // and column 0 is weighed by what remains.
            left = w - 1.0;
            w = 1.0;
            firstColumnOutside = true;
        }
    }
    if (left + w >= imageWidth) {
        if (left >= imageWidth - kEdgeTolerance) {
            return 0;
        }
        w = imageWidth - left - kEdgeTolerance;
        if (w < 1.0) {
            w = 1.0;
            lastColumnOutside = true;
        }
    }
    if (top < 0.0) {
        h = h + top;
        top = 0.0;
        if (h < 1.0) {
            if (h <= kEdgeTolerance) {
                return 0;
            }
            top = h - 1.0;
            h = 1.0;
            firstRowOutside = true;
        }
    }
    if (top + h >= imageHeight) {
        if (top >= imageHeight - kEdgeTolerance) {
            return 0;
        }
        h = imageHeight - top - kEdgeTolerance;
        if (h < 1.0) {
            h = 1.0;
            lastRowOutside = true;
        }
    }

    // The box now lies within columns -1..width and rows -1..height, so the
    // floors below fit any integer type.
    const double right = left + w;
    const double bottom = top + h;
    const double i0 = std::floor(left);
    const double i1 = std::floor(right);
    const double j0 = std::floor(top);
    const double j1 = std::floor(bottom);

    const unsigned position[4] = {source->channel0 & 3u, source->channel1 & 3u, source->channel2 & 3u,
                                  source->alphaChannel & 3u};
    const ptrdiff_t stride = static_cast<ptrdiff_t>(source->width) * 4;
    const ptrdiff_t firstRow = static_cast<ptrdiff_t>(j0);
    const ptrdiff_t lastRow = static_cast<ptrdiff_t>(j1);

    ColumnSpan columns;
    columns.first = static_cast<ptrdiff_t>(i0);
    columns.last = static_cast<ptrdiff_t>(i1);
    columns.leftWeight = 1.0 - (left - i0);
    columns.rightWeight = right - i1;
    columns.firstOutside = firstColumnOutside;
    columns.lastOutside = lastColumnOutside;
    const double topWeight = 1.0 - (top - j0);
    const double bottomWeight = bottom - j1;

    double total[4] = {0.0, 0.0, 0.0, 0.0};
    if (!firstRowOutside) {
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        AddRow(columns, source->pixels + firstRow * stride, position, sums);
        for (int k = 0; k < 4; ++k) {
            total[k] += sums[k] * topWeight;
        }
    }
    for (ptrdiff_t j = firstRow + 1; j < lastRow; ++j) {
        AddRow(columns, source->pixels + j * stride, position, total);
    }
    if (!lastRowOutside) {
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        AddRow(columns, source->pixels + lastRow * stride, position, sums);
        for (int k = 0; k < 4; ++k) {
            total[k] += sums[k] * bottomWeight;
        }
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
    if (!(std::fabs(side) <= 1.0) || source == nullptr || source->pixels == nullptr || source->width <= 0 ||
        source->height <= 0 || static_cast<int64_t>(source->width) * source->height > INT32_MAX) {
        return false;
    }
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
        if (x >= -kEdgeTolerance && x <= cursor->width && y >= -kEdgeTolerance && y <= cursor->height) {
            const uint32_t sample = SampleArea(cursor->source, x, y, cursor->side, cursor->side);
            for (int k = 0; k < 4; ++k) {
                const uint32_t byte = (sample >> (8 * k)) & 0xFFu;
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
    cursor->x = x;
    cursor->y = y;
    cursor->next = pixel;
    cursor->remaining -= pixels;
}

}  // namespace

void BeginSpan(SpanCursor *cursor, const ImageBuffer *source, uint8_t *run, double startX, double startY,
               double endX, double endY, int32_t count, const RowPassPlan *plan) {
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
