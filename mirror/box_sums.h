// The sums of the source over a box, each pixel weighted by how much of it
// the box covers: the one area sampler of the 8-bit pass and the float one,
// which differ only in what they make of the sums.
#ifndef VITRELLE_BOX_SUMS_H
#define VITRELLE_BOX_SUMS_H

#include <stdint.h>

#include <cmath>
#include <cstddef>

// Boxes this close to the right or bottom border end short of it, so that
// their last column or row is one of the image's.
constexpr double kBoxEdgeTolerance = 1e-5;

struct BoxColumns {
    ptrdiff_t first;  // column i0; -1 when the box starts left of the image
    ptrdiff_t last;   // column i1
    double leftWeight;
    double rightWeight;
    bool firstOutside;
    bool lastOutside;
};

// Adds one row of the box into sums: the edge columns weighted, the middle
// ones as they are. Static and not declared inline, as SumBox: each sampler's
// file gets its own copy, which the compiler inlines or not as it did the
// code these came from.
template <typename Component>
static void AddBoxRow(const BoxColumns &columns, const Component *row, const unsigned position[4],
                      double sums[4]) {
    if (!columns.firstOutside) {
        const Component *pixel = row + columns.first * 4;
        for (int k = 0; k < 4; ++k) {
            sums[k] += pixel[position[k]] * columns.leftWeight;
        }
    }
    const Component *pixel = row + (columns.first + 1) * 4;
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

// Sums into total (red, green, blue, alpha, at the given positions in a
// pixel) the box of the given centre and size (sizes below 1 count as 1,
// negative ones by their magnitude) over width x height pixels of 4
// components, rows rowStride components apart; area receives the whole
// box's, the part off the image included, which so counts as transparent.
// False, total untouched, when the box misses the image. The arguments are
// finite.
template <typename Component>
static bool SumBox(const Component *pixels, int32_t width, int32_t height, ptrdiff_t rowStride,
                   const unsigned position[4], double centreX, double centreY, double boxWidth,
                   double boxHeight, double total[4], double *area) {
    const double imageWidth = width;
    const double imageHeight = height;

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
    *area = w * h;

    bool firstColumnOutside = false;
    bool lastColumnOutside = false;
    bool firstRowOutside = false;
    bool lastRowOutside = false;

    if (left < 0.0) {
        w = w + left;
        left = 0.0;
        if (w < 1.0) {
            if (w <= kBoxEdgeTolerance) {
                return false;
            }
            // One pixel width ending at the remaining width: column -1 is skipped
            // and column 0 is weighed by what remains.
            left = w - 1.0;
            w = 1.0;
            firstColumnOutside = true;
        }
    }
    if (left + w >= imageWidth) {
        if (left >= imageWidth - kBoxEdgeTolerance) {
            return false;
        }
        w = imageWidth - left - kBoxEdgeTolerance;
        if (w < 1.0) {
            w = 1.0;
            lastColumnOutside = true;
        }
    }
    if (top < 0.0) {
        h = h + top;
        top = 0.0;
        if (h < 1.0) {
            if (h <= kBoxEdgeTolerance) {
                return false;
            }
            top = h - 1.0;
            h = 1.0;
            firstRowOutside = true;
        }
    }
    if (top + h >= imageHeight) {
        if (top >= imageHeight - kBoxEdgeTolerance) {
            return false;
        }
        h = imageHeight - top - kBoxEdgeTolerance;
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

    const ptrdiff_t firstRow = static_cast<ptrdiff_t>(j0);
    const ptrdiff_t lastRow = static_cast<ptrdiff_t>(j1);

    BoxColumns columns;
    columns.first = static_cast<ptrdiff_t>(i0);
    columns.last = static_cast<ptrdiff_t>(i1);
    columns.leftWeight = 1.0 - (left - i0);
    columns.rightWeight = right - i1;
    columns.firstOutside = firstColumnOutside;
    columns.lastOutside = lastColumnOutside;
    const double topWeight = 1.0 - (top - j0);
    const double bottomWeight = bottom - j1;

    if (!firstRowOutside) {
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        AddBoxRow(columns, pixels + firstRow * rowStride, position, sums);
        for (int k = 0; k < 4; ++k) {
            total[k] += sums[k] * topWeight;
        }
    }
    for (ptrdiff_t j = firstRow + 1; j < lastRow; ++j) {
        AddBoxRow(columns, pixels + j * rowStride, position, total);
    }
    if (!lastRowOutside) {
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        AddBoxRow(columns, pixels + lastRow * rowStride, position, sums);
        for (int k = 0; k < 4; ++k) {
            total[k] += sums[k] * bottomWeight;
        }
    }
    return true;
}

#endif
