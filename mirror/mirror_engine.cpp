#include "mirror/mirror_engine.h"

#include <cmath>

#include "mirror/clip_polygon.h"
#include "mirror/mirror_line.h"
#include "mirror/polygon_split.h"
#include "mirror/row_pass.h"

namespace {

const double kDegreesToRadians = 0.017453292519944444;
// Slightly more than a right angle: its cosine is a tiny negative number, so
// no line comes out exactly parallel to a border.
const double kQuarterTurn = 1.570796326795;
// Rows above and below the fill polygon that the pass also visits.
const int64_t kRowMargin = 11;

struct Turn {
    double cosine;
    double sine;
};

// Turns point about centre; the point is replaced.
void TurnAbout(const double centre[2], double point[2], const Turn &turn) {
    const double dx = point[0] - centre[0];
    const double dy = point[1] - centre[1];
    point[0] = centre[0] + dx * turn.cosine + dy * turn.sine;
    point[1] = centre[1] + dy * turn.cosine - dx * turn.sine;
}

bool NearAxis(double angle) {
    const double r = std::fmod(angle, 360.0);
    return r > 359.0 || r < 1.0 || (r > 179.0 && r < 181.0) || (r > 89.0 && r < 91.0) ||
           (r > 269.0 && r < 271.0);
}

bool NearBorder(double x, double y, double width, double height) {
    return (x > -1.0 && x < 1.0) || (x > width - 2.0 && x < width) || (y > -1.0 && y < 1.0) ||
           (y > height - 2.0 && y < height);
}

// The line misses the image: the whole of it lies on one side.
int32_t NoCut(double fillSideValue, double centreValue) {
    return fillSideValue * centreValue > 0.0 ? MIRROR_CLEAR : MIRROR_KEPT;
}

int32_t CountOnLine(const ClipPolygon &polygon) {
    int32_t flagged = 0;
    for (int32_t i = 0; i < polygon.count - 1; ++i) {
        if (polygon.vertices[i].onLine != 0) {
            ++flagged;
        }
    }
    return flagged;
}

// Integer part of a polygon y. Polygon vertices lie within -1..height; the
// clamp only keeps the conversion defined.
int64_t RowOf(double y, int32_t height) {
    if (!(y > -1.0)) {
        return 0;
    }
    if (y > height) {
        return height;
    }
    return static_cast<int64_t>(y);
}

int32_t ClampRow(int64_t row) {
    if (row < INT32_MIN) {
        return INT32_MIN;
    }
    if (row > INT32_MAX) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(row);
}

}  // namespace

int32_t RenderWholeImage(const MirrorRequest *request, MirrorWork *work) {
    if (request == nullptr || work == nullptr) {
        return MIRROR_NOTHING;
    }
    const ImageBuffer *source = request->source;
    ImageBuffer *dest = request->dest;
    if (source == nullptr || dest == nullptr) {
        return MIRROR_NOTHING;
    }
    if (source->width != dest->width || source->height != dest->height) {
        return MIRROR_NOTHING;
    }
    // Nothing to read or write: an empty image, or one without pixels.
    if (source->width <= 0 || source->height <= 0 || source->pixels == nullptr || dest->pixels == nullptr) {
        return MIRROR_NOTHING;
    }
    const double pivotX = request->pivotX;
    const double pivotY = request->pivotY;
    const double angle = request->angle;
    RowPassPlan *plan = &work->plan;
    plan->source = source;
    plan->dest = dest;
    plan->fade = request->fade;
    plan->angle = angle;
    plan->height = source->height;
    plan->width = source->width;
    plan->fillPolygon = nullptr;
    work->firstRow = 0;
    work->lastRow = -1;

    // The row pass reads these through plan, while the work record lives.
    double *pivot = work->pivotPoint;
    pivot[0] = pivotX;
    pivot[1] = pivotY;
    const double t = (angle + 90.0) * kDegreesToRadians;
    double *linePoint = work->linePoint;
    linePoint[0] = pivotX + std::cos(t);
    linePoint[1] = pivotY - std::sin(t);
    const Turn quarter = {std::cos(kQuarterTurn), std::sin(kQuarterTurn)};
    TurnAbout(pivot, linePoint, quarter);

    plan->lineA = linePoint[1] - pivotY;
    plan->lineB = pivotX - linePoint[0];
    plan->lineC = (linePoint[0] - pivotX) * pivotY - (linePoint[1] - pivotY) * pivotX;
    plan->pivotPoint = pivot;
    plan->linePoint = linePoint;

    double normalPoint[2] = {linePoint[0], linePoint[1]};
    TurnAbout(pivot, normalPoint, quarter);
    double *normal = work->lineNormal;
    normal[0] = normalPoint[0] - pivotX;
    normal[1] = normalPoint[1] - pivotY;
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1]);
    normal[0] = normal[0] / length;
    normal[1] = normal[1] / length;
    plan->lineNormal = normal;

    ClipPolygon &border = work->borderPolygon;
    ClipPolygon &firstHalf = work->firstHalf;
    ClipPolygon &secondHalf = work->secondHalf;
    border.count = 0;
    firstHalf.count = 0;
    secondHalf.count = 0;

    const double width = source->width;
    const double height = source->height;
    // A point ten pixels along the normal stands for the fill side.
    const double fillSideValue = LineValue(*plan, pivotX + 10.0 * normal[0], pivotY + 10.0 * normal[1]);
    const double centreValue = LineValue(*plan, width * 0.5, height * 0.5);

    // A line along an axis within a pixel of a border would leave a sliver
    // the polygon cannot represent.
    if (NearAxis(angle) && NearBorder(pivotX, pivotY, width, height)) {
        return NoCut(fillSideValue, centreValue);
    }

    BuildBorderPolygon(source, plan, &border);
    if (border.count - 1 < 1) {
        return NoCut(fillSideValue, centreValue);
    }
    const int32_t onLine = CountOnLine(border);
    if (onLine != 2 && onLine != 3) {
        return NoCut(fillSideValue, centreValue);
    }

    SplitPolygon(border, &firstHalf, &secondHalf);

    ClipPolygon *fill = &secondHalf;
    if (firstHalf.count > 0 &&
        fillSideValue * LineValue(*plan, firstHalf.vertices[0].x, firstHalf.vertices[0].y) >= 0.0) {
        fill = &firstHalf;
    }
    // A sliver merged into a corner leaves the fill side without area.
    if (fill->count == 0) {
        return MIRROR_KEPT;
    }
    double minY = fill->vertices[0].y;
    double maxY = fill->vertices[0].y;
    for (int32_t i = 1; i < fill->count; ++i) {
        if (fill->vertices[i].y < minY) {
            minY = fill->vertices[i].y;
        }
        if (fill->vertices[i].y > maxY) {
            maxY = fill->vertices[i].y;
        }
    }
    work->firstRow = ClampRow(RowOf(minY, source->height) - kRowMargin);
    work->lastRow = ClampRow(RowOf(maxY, source->height) + kRowMargin);
    plan->fillPolygon = fill;

    if (request->dispatch == nullptr) {
        RunRowPass(0, work->firstRow, work->lastRow, plan);
    } else {
        request->dispatch(RunRowPass, work->firstRow, work->lastRow, plan, request->dispatchUser);
    }
    return MIRROR_ROWS;
}
