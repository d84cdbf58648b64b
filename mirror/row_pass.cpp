#include "mirror/row_pass.h"

#include <cmath>
#include <cstddef>

#include "mirror/area_sampler.h"
#include "mirror/band_kernels.h"
#include "mirror/kernel_table.h"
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

bool FindRowRun(const RowPassPlan &plan, int64_t row, RowRun *run) {
    const int64_t width = plan.width;
    const double widthValue = static_cast<double>(width);
    // Only image rows can have a span (every polygon vertex lies within
    // the image's rows); skipping the rest keeps writes inside the buffer.
    if (row < 0 || row >= plan.height) {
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
    const double normalX = plan.lineNormal[0];
    const double normalY = plan.lineNormal[1];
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
    // From 0 up to 180 degrees the fill side lies right of the line, so runs
    // end at the row's last pixel. (NaN compares false: left.)
    const bool fillsRight = std::fmod(plan.angle, 360.0) < 180.0;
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
    run->column = column;
    run->count = count;
    run->startX = sourceAX;
    run->startY = sourceAY;
    run->endX = sourceBX;
    run->endY = sourceBY;
    return true;
}

namespace {

// Rows taken along together, a stretch of each at a time: their source runs
// are neighbouring parallel lines, which then share the cache and the
// address translations instead of each row walking the whole source alone.
const int32_t kBandRows = 16;
const int32_t kStretch = 64;

struct RowPass {
    const RowPassPlan *plan;
    int64_t width;
    int64_t height;
};

// The run of one row, as a cursor of ResampleSpan's; false when the row has
// nothing to write.
bool BeginRow(const RowPass &pass, int64_t row, SpanCursor *cursor) {
    RowRun run;
    if (!FindRowRun(*pass.plan, row, &run)) {
        return false;
    }
    uint8_t *pixels = pass.plan->dest->pixels + static_cast<ptrdiff_t>((row * pass.width + run.column) * 4);
    BeginSpan(cursor, pass.plan->source, pixels, run.startX, run.startY, run.endX, run.endY,
              static_cast<int32_t>(run.count), pass.plan);
    return true;
}

}  // namespace

namespace {

// Pieces of a leftover row are at least this long, so that walking the sums
// to their starts stays cheaper than the pixels it spreads.
const int32_t kShortestPiece = 48;

// Destinations from this size on (about 2 megapixels) are written past the
// caches, which they would only sweep; a preview stays in them.
const int64_t kStreamedBytes = int64_t(8) << 20;

struct BandPass {
    int32_t kernel;
    int32_t lanes;
    BandSource source;
    bool sourceSet;
    BandRun runs[BAND_MAX_LANES];
    int32_t pending;
};

BandRun RunOf(const SpanCursor &cursor) {
    BandRun run;
    run.out = cursor.next;
    run.count = cursor.remaining;
    run.x = cursor.x;
    run.y = cursor.y;
    run.stepX = cursor.stepX;
    run.stepY = cursor.stepY;
    return run;
}

void SetBandSource(BandPass *band, const SpanCursor &cursor) {
    const ImageBuffer *image = cursor.source;
    BandSource &source = band->source;
    source.image = image;
    source.pixels = image->pixels;
    source.width = image->width;
    source.height = image->height;
    source.onImageWidth = cursor.width;
    source.onImageHeight = cursor.height;
    source.position[0] = image->channel0 & 3u;
    source.position[1] = image->channel1 & 3u;
    source.position[2] = image->channel2 & 3u;
    source.position[3] = image->alphaChannel & 3u;
    source.factor = cursor.factor;
    // Any side of at most 1, as every unit-box cursor has, samples 1 x 1.
    source.side = cursor.side;
    source.floor = BandFloor() ? 1 : 0;
    source.stream = static_cast<int64_t>(image->width) * image->height * 4 >= kStreamedBytes ? 1 : 0;
    band->sourceSet = true;
}

// The run after its first pixels: its sums where the box-by-box loop has
// them then, by the same additions, one after the other.
BandRun Advance(BandRun run, int32_t pixels) {
    double x = run.x;
    double y = run.y;
    for (int32_t i = 0; i < pixels; ++i) {
        x += run.stepX;
        y += run.stepY;
    }
    run.x = x;
    run.y = y;
    run.out += static_cast<ptrdiff_t>(pixels) * 4;
    run.count -= pixels;
    return run;
}

// Each run's first pixels up to a 32-byte boundary go as a band of their
// own, so that the band's stores of whole steps never straddle two cache
// lines.
void SampleAligned(const BandPass *band, const BandRun *runs, int32_t count) {
    BandRun heads[BAND_MAX_LANES];
    BandRun rests[BAND_MAX_LANES];
    bool anyHead = false;
    for (int32_t r = 0; r < count; ++r) {
        BandRun rest = runs[r];
        const int32_t misaligned = static_cast<int32_t>(reinterpret_cast<uintptr_t>(rest.out) % 32);
        int32_t head = misaligned % 4 == 0 ? ((32 - misaligned) % 32) / 4 : 0;
        head = head < rest.count ? head : rest.count;
        heads[r] = rest;
        heads[r].count = head;
        rests[r] = Advance(rest, head);
        anyHead = anyHead || head > 0;
    }
    if (anyHead) {
        SampleBand(band->kernel, &band->source, heads, count);
    }
    SampleBand(band->kernel, &band->source, rests, count);
}

// Fewer runs than lanes: each is cut into pieces that together fill the
// lanes, each piece starting where the running sums of its run arrive.
void SpreadOverLanes(BandPass *band) {
    const int32_t runs = band->pending;
    const int32_t perRun = band->lanes / runs;
    BandRun pieces[BAND_MAX_LANES];
    int32_t count = 0;
    for (int32_t r = 0; r < runs; ++r) {
        BandRun run = band->runs[r];
        int32_t parts = run.count / kShortestPiece;
        parts = parts < 1 ? 1 : (parts > perRun ? perRun : parts);
        const int32_t length = (run.count + parts - 1) / parts;
        for (int32_t part = 0; part < parts && run.count > 0; ++part) {
            BandRun piece = run;
            piece.count = run.count < length ? run.count : length;
            pieces[count++] = piece;
            run = Advance(run, piece.count);
        }
    }
    SampleAligned(band, pieces, count);
}

void FlushBand(BandPass *band) {
    if (band->pending == 0) {
        return;
    }
    if (band->pending < band->lanes) {
        SpreadOverLanes(band);
    } else {
        SampleAligned(band, band->runs, band->pending);
    }
    band->pending = 0;
}

// One row per lane, a band of rows at a time; boxes larger than a pixel go
// box by box on their own.
void BandRows(const RowPass &pass, int64_t firstRow, int64_t lastRow, int32_t kernel) {
    BandPass band;
    band.kernel = kernel;
    band.lanes = KernelOf(KERNEL_FAMILY_BAND, kernel)->lanes;
    band.sourceSet = false;
    band.pending = 0;
    for (int64_t row = firstRow; row <= lastRow; ++row) {
        SpanCursor cursor;
        if (!BeginRow(pass, row, &cursor)) {
            continue;
        }
        if (cursor.kernel == SPAN_KERNEL_BOXES) {
            ContinueSpan(&cursor, cursor.remaining);
            continue;
        }
        // Every unit-box cursor of the pass has the same source and plan.
        if (!band.sourceSet) {
            SetBandSource(&band, cursor);
        }
        band.runs[band.pending++] = RunOf(cursor);
        if (band.pending == band.lanes) {
            FlushBand(&band);
        }
    }
    FlushBand(&band);
}

}  // namespace

int32_t VT_CDECL RunRowPass(int32_t, int32_t firstRow, int32_t lastRow, void *user) {
    const RowPassPlan *plan = static_cast<const RowPassPlan *>(user);
    if (plan == nullptr || plan->fillPolygon == nullptr || plan->lineNormal == nullptr ||
        plan->dest == nullptr || plan->dest->pixels == nullptr) {
        return 1;
    }
    RowPass pass;
    pass.plan = plan;
    pass.width = plan->width;
    pass.height = plan->height;
    if (pass.width <= 0 || pass.height <= 0 || plan->dest->width != pass.width ||
        plan->dest->height != pass.height) {
        return 1;
    }

    const int32_t kernel = ChosenKernel(KERNEL_FAMILY_BAND);
    if (kernel != BAND_KERNEL_NONE) {
        BandRows(pass, firstRow, lastRow, kernel);
        return 1;
    }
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
