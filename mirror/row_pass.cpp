#include "mirror/row_pass.h"

#include <cmath>
#include <cstddef>

#include "mirror/area_sampler.h"
#include "mirror/mirror_line.h"

namespace {

// Crossings this far out come from edges nearly parallel to the row.
const double kSpanLowest = -1e-5;
const double kSpanHighest = 1e6;

}  // namespace

SegmentHit PolygonRowSpan(ClipPolygon polygon, int32_t row, double *spanWidth) {
    SegmentHit span = {0.0, 0.0, 0, 0};
    const double y = row;
    const PolygonVertex rowStart = {0.0, y, 0, 0};
    const PolygonVertex rowEnd = {100.0, y, 0, 0};
    const int32_t count = polygon.count < CLIP_POLYGON_CAPACITY ? polygon.count : CLIP_POLYGON_CAPACITY;
    const int32_t edges = count - 1;
    if (edges < 1) {
        return span;
    }
    bool holdingFirst = false;
    bool complete = false;
    double first = 0.0;
    double second = 0.0;
    for (int32_t i = 0; i < edges && !complete; ++i) {
        const PolygonVertex &from = polygon.vertices[i];
        const PolygonVertex &to = polygon.vertices[i + 1];
        const SegmentHit hit = IntersectLineSegment(rowStart, rowEnd, from, to);
        if (hit.hit == 0) {
            continue;
        }
        if (hit.isPoint == 0) {
            first = from.x;
            second = to.x;
            complete = true;
        } else if (hit.x < kSpanLowest || hit.x > kSpanHighest) {
            continue;
        } else if (!holdingFirst) {
            first = hit.x;
            holdingFirst = true;
        } else {
            // A vertex on the row is reported by both of its edges; both count.
            second = hit.x;
            complete = true;
        }
    }
    if (!complete) {
        return span;
    }
    span.x = first < second ? first : second;
    span.y = first < second ? second : first;
    span.hit = 1;
    if (spanWidth != nullptr) {
        *spanWidth = std::fabs(second - first) + 1.0;
    }
    return span;
}

namespace {

// Rows taken along together, a stretch of each at a time: their source runs
// are neighbouring parallel lines, which then share the cache and the
// address translations instead of each row walking the whole source alone.
const int32_t kBandRows = 16;
const int32_t kStretch = 64;

struct RowPass {
    const MirrorRender *settings;
    int64_t width;
    int64_t height;
    double widthValue;
    double normalX;
    double normalY;
    bool fillsRight;
};

// The run of one row, as a cursor of ResampleSpan's; false when the row has
// nothing to write.
bool BeginRow(const RowPass &pass, int64_t row, SpanCursor *cursor) {
    const MirrorRender *settings = pass.settings;
    const int64_t width = pass.width;
    const double widthValue = pass.widthValue;
    // Only image rows can have a span (every polygon vertex lies within
    // the image's rows); skipping the rest keeps writes inside the buffer.
    if (row < 0 || row >= pass.height) {
        return false;
    }
    double spanWidth = 0.0;
    const SegmentHit span = PolygonRowSpan(*settings->fillPolygon, static_cast<int32_t>(row), &spanWidth);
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
    const double distanceA = std::fabs(LineValue(*settings, ax, rowCentre));
    const double distanceB = std::fabs(LineValue(*settings, bx, rowCentre));
    const double sourceAX = ax - 2.0 * distanceA * pass.normalX;
    const double sourceAY = rowCentre - 2.0 * distanceA * pass.normalY;
    const double sourceBX = bx - 2.0 * distanceB * pass.normalX;
    const double sourceBY = rowCentre - 2.0 * distanceB * pass.normalY;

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
    if (pass.fillsRight && std::fmod(static_cast<double>(start) + len, widthValue) > 1e-5) {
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
    uint8_t *run = settings->dest->pixels + static_cast<ptrdiff_t>((row * width + column) * 4);
    BeginSpan(cursor, settings->source, run, sourceAX, sourceAY, sourceBX, sourceBY, static_cast<int32_t>(count),
              settings);
    return true;
}

}  // namespace

int32_t VT_CDECL MirrorRowRange(int32_t, int32_t firstRow, int32_t lastRow, void *user) {
    const MirrorRender *settings = static_cast<const MirrorRender *>(user);
    if (settings == nullptr || settings->fillPolygon == nullptr || settings->lineNormal == nullptr ||
        settings->dest == nullptr || settings->dest->pixels == nullptr) {
        return 1;
    }
    RowPass pass;
    pass.settings = settings;
    pass.width = settings->width;
    pass.height = settings->height;
    if (pass.width <= 0 || pass.height <= 0 || settings->dest->width != pass.width ||
        settings->dest->height != pass.height) {
        return 1;
    }
    pass.normalX = settings->lineNormal[0];
    pass.normalY = settings->lineNormal[1];
    pass.widthValue = static_cast<double>(pass.width);
    // From 0 up to 180 degrees the fill side lies right of the line, so runs
    // end at the row's last pixel. (NaN compares false: left.)
    pass.fillsRight = std::fmod(settings->angle, 360.0) < 180.0;

    // 64-bit rows: a share ending at the largest row must not wrap.
    for (int64_t band = firstRow; band <= lastRow; band += kBandRows) {
        SpanCursor cursors[kBandRows];
        int32_t rows = 0;
        for (int64_t row = band; row <= lastRow && row < band + kBandRows; ++row) {
            rows += BeginRow(pass, row, &cursors[rows]) ? 1 : 0;
        }
        for (bool writing = rows > 0; writing;) {
            writing = false;
            for (int32_t i = 0; i < rows; ++i) {
                ContinueSpan(&cursors[i], kStretch);
                writing = writing || cursors[i].remaining > 0;
            }
        }
    }
    return 1;
}
