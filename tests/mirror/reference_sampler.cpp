// The sampler and the row function as first written, one box at a time:
// what the fast row pass must reproduce byte for byte.
#include "reference_sampler.h"

#include <cmath>
#include <cstddef>

#include "mirror/mirror_line.h"
#include "mirror/row_pass.h"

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

uint32_t ReferenceSampleArea(const ImageBuffer *source, double centreX, double centreY, double boxWidth,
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

void ReferenceResampleSpan(const ImageBuffer *source, uint8_t *run, double startX, double startY, double endX,
                           double endY, int32_t count, const RowPassPlan *plan) {
    if (count <= 1 || run == nullptr || plan == nullptr) {
        return;
    }
    const uint32_t factor = static_cast<uint32_t>(FadeFactor(plan->fade));
    const double intervals = count - 1;
    const double stepX = (endX - startX) / intervals;
    const double stepY = (endY - startY) / intervals;
    // Path length over the pixel count (not the intervals): at most 1 for the
    // runs of the row pass.
    const double dx = endX - startX;
    const double dy = endY - startY;
    const double side = std::sqrt(dx * dx + dy * dy) / count;
    const double width = plan->width;
    const double height = plan->height;

    double x = startX;
    double y = startY;
    uint8_t *pixel = run;
    for (int32_t i = 0; i < count; ++i, pixel += 4) {
        uint32_t word = 0;
        if (x >= -kEdgeTolerance && x <= width && y >= -kEdgeTolerance && y <= height) {
            const uint32_t sample = ReferenceSampleArea(source, x, y, side, side);
            for (int k = 0; k < 4; ++k) {
                const uint32_t byte = (sample >> (8 * k)) & 0xFFu;
                word |= ((byte * factor) >> 8) << (8 * k);
            }
        }
        pixel[0] = static_cast<uint8_t>(word);
        pixel[1] = static_cast<uint8_t>(word >> 8);
        pixel[2] = static_cast<uint8_t>(word >> 16);
        pixel[3] = static_cast<uint8_t>(word >> 24);
        // Running sums, not start + i * step: the positions the rest of the
        // system expects come from this accumulation.
        x += stepX;
        y += stepY;
    }
}

bool ReferenceRowRun(const RowPassPlan &plan, int64_t row, ReferenceRun *out) {
    const int64_t width = plan.width;
    const int64_t height = plan.height;
    const double normalX = plan.lineNormal[0];
    const double normalY = plan.lineNormal[1];
    const double widthValue = static_cast<double>(width);
    // From 0 up to 180 degrees the fill side lies right of the line, so runs
    // end at the row's last pixel. (NaN compares false: left.)
    const bool fillsRight = std::fmod(plan.angle, 360.0) < 180.0;

    // Only image rows can have a span (every polygon vertex lies within
    // the image's rows); skipping the rest keeps writes inside the buffer.
    if (row < 0 || row >= height) {
        return false;
    }
    double spanWidth = 0.0;
    const SegmentHit span = PolygonRowSpan(*plan.fillPolygon, static_cast<int32_t>(row), &spanWidth);
    if (span.hit == 0) {
        return false;
    }
    const double rowCentre = static_cast<double>(row) + 0.5;
    const double ax = span.x + 0.5;
    const double bx = span.y + 0.5;
    if (!(ax > -1e-5 && ax < widthValue)) {
        return false;
    }
    // Both ends move against the normal, whichever side they lie on.
    const double distanceA = std::fabs(LineValue(plan, ax, rowCentre));
    const double distanceB = std::fabs(LineValue(plan, bx, rowCentre));
    const double sourceAX = ax - 2.0 * distanceA * normalX;
    const double sourceAY = rowCentre - 2.0 * distanceA * normalY;
    const double sourceBX = bx - 2.0 * distanceB * normalX;
    const double sourceBY = rowCentre - 2.0 * distanceB * normalY;

    double len = spanWidth;
    const double reach = std::fabs(sourceBX - sourceAX) + 1.0;
    if (reach > len) {
        len = reach;
    }
    // Also catches a non-finite length: the run is then the whole row at most.
    if (len + 1.0 <= widthValue) {
        len = len + 1.0;
    } else {
        len = widthValue;
    }
    // ax lies within the row, so this fits 64 bits whatever the row.
    const int64_t start = static_cast<int64_t>(std::floor(widthValue * static_cast<double>(row) + ax));
    // len lies within 1..width here.
    int64_t count = static_cast<int64_t>(std::floor(len + 0.5));
    if (fillsRight && std::fmod(static_cast<double>(start) + len, widthValue) > 1e-5) {
        --count;
    }

    // Rounding may put a run's ends outside its row; it never leaves it.
    int64_t column = start - row * width;
    if (column < 0) {
        count += column;
        column = 0;
    }
    if (count > width - column) {
        count = width - column;
    }
    if (count < 2) {
        return false;
    }
    out->column = column;
    out->count = static_cast<int32_t>(count);
    out->startX = sourceAX;
    out->startY = sourceAY;
    out->endX = sourceBX;
    out->endY = sourceBY;
    return true;
}

int32_t VT_CDECL ReferenceMirrorRows(int32_t, int32_t firstRow, int32_t lastRow, void *user) {
    const RowPassPlan *plan = static_cast<const RowPassPlan *>(user);
    if (plan == nullptr || plan->fillPolygon == nullptr || plan->lineNormal == nullptr ||
        plan->dest == nullptr || plan->dest->pixels == nullptr) {
        return 1;
    }
    const int64_t width = plan->width;
    const int64_t height = plan->height;
    if (width <= 0 || height <= 0 || plan->dest->width != width || plan->dest->height != height) {
        return 1;
    }
    // 64-bit rows: a share ending at the largest row must not wrap.
    for (int64_t row = firstRow; row <= lastRow; ++row) {
        ReferenceRun run;
        if (!ReferenceRowRun(*plan, row, &run)) {
            continue;
        }
        uint8_t *pixels = plan->dest->pixels + static_cast<ptrdiff_t>((row * width + run.column) * 4);
        ReferenceResampleSpan(plan->source, pixels, run.startX, run.startY, run.endX, run.endY, run.count,
                              plan);
    }
    return 1;
}
