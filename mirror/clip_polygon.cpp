#include "mirror/clip_polygon.h"

#include <cmath>

#include "mirror/mirror_line.h"

namespace {

const double kOnLineTolerance = 1e-5;
// A crossing this close to an existing vertex in both x and y is that vertex.
const double kMergeDistance = 0.3;

}  // namespace

int32_t InsertVertex(ClipPolygon *polygon, const PolygonVertex &vertex, int32_t index) {
    const int32_t count = polygon->count;
    if (count < 0 || count >= CLIP_POLYGON_CAPACITY || index < 0 || index > count) {
        return count;
    }
    PolygonVertex *places = polygon->vertices;
    for (int32_t i = count; i > index; --i) {
        places[i].x = places[i - 1].x;
        places[i].y = places[i - 1].y;
        places[i].onLine = places[i - 1].onLine;
    }
    places[index].x = vertex.x;
    places[index].y = vertex.y;
    places[index].onLine = vertex.onLine;
    polygon->count = count + 1;
    return polygon->count;
}

SegmentHit IntersectLineSegment(const PolygonVertex &p, const PolygonVertex &q, const PolygonVertex &e,
                                const PolygonVertex &f) {
    SegmentHit result = {0.0, 0.0, 0, 0};
    const double a1 = q.y - p.y;
    const double b1 = p.x - q.x;
    const double c1 = (q.x - p.x) * p.y - a1 * p.x;
    const double a2 = f.y - e.y;
    const double b2 = e.x - f.x;
    const double c2 = (f.x - e.x) * e.y - a2 * e.x;
    const double dE = a1 * e.x + b1 * e.y + c1;
    const double dF = a1 * f.x + b1 * f.y + c1;
    // A line from non-finite or overflowing points meets nothing; without this
    // a NaN would slip past every comparison below and come out as a crossing.
    if (!std::isfinite(dE) || !std::isfinite(dF)) {
        return result;
    }
    if (std::fabs(dE) < kOnLineTolerance) {
        result.hit = 1;
        if (std::fabs(dF) < kOnLineTolerance) {
            return result;
        }
        result.isPoint = 1;
        result.x = e.x;
        result.y = e.y;
        return result;
    }
    if (std::fabs(dF) < kOnLineTolerance) {
        result.hit = 1;
        result.isPoint = 1;
        result.x = f.x;
        result.y = f.y;
        return result;
    }
    if (dE * dF >= 0.0) {
        return result;
    }
    const double den = a1 * b2 - a2 * b1;
    if ((den > -kOnLineTolerance && den < kOnLineTolerance) || !std::isfinite(den)) {
        return result;
    }
    result.hit = 1;
    result.isPoint = 1;
    result.y = (a2 * c1 - a1 * c2) / den;
    if (std::fabs(a1) >= kOnLineTolerance) {
        result.x = (b1 * result.y + c1) * (-1.0 / a1);
    } else if (std::fabs(a2) >= kOnLineTolerance) {
        result.x = (b2 * result.y + c2) * (-1.0 / a2);
    } else if (std::fabs(a1) >= std::fabs(a2)) {
        // Both lines nearly horizontal: the steeper one still gives x. A
        // determinant this large rules out both coefficients being zero.
        result.x = (b1 * result.y + c1) * (-1.0 / a1);
    } else {
        result.x = (b2 * result.y + c2) * (-1.0 / a2);
    }
    return result;
}

void BuildBorderPolygon(const ImageBuffer *source, const RowPassPlan *plan, ClipPolygon *polygon) {
    if (source == nullptr || plan == nullptr || polygon == nullptr || plan->pivotPoint == nullptr ||
        plan->linePoint == nullptr) {
        return;
    }
    const double w = source->width;
    const double h = source->height;
    const PolygonVertex p = {plan->pivotPoint[0], plan->pivotPoint[1], 0, 0};
    const PolygonVertex q = {plan->linePoint[0], plan->linePoint[1], 0, 0};

    const PolygonVertex corners[5] = {{0.0, 0.0, 0, 0},
                                      {0.0, h - 1.0, 0, 0},
                                      {w - 1.0, h - 1.0, 0, 0},
                                      {w - 1.0, 0.0, 0, 0},
                                      {0.0, 0.0, 0, 0}};
    for (const PolygonVertex &corner : corners) {
        InsertVertex(polygon, corner, polygon->count);
    }

    PolygonVertex *places = polygon->vertices;
    int32_t crossings = 0;
    for (int32_t k = 0; k <= polygon->count - 2 && crossings < 2; ++k) {
        const SegmentHit hit = IntersectLineSegment(p, q, places[k], places[k + 1]);
        if (hit.hit == 0) {
            continue;
        }
        if (hit.isPoint != 0) {
            int32_t near = -1;
            for (int32_t i = 0; i < polygon->count; ++i) {
                if (std::fabs(hit.x - places[i].x) < kMergeDistance &&
                    std::fabs(hit.y - places[i].y) < kMergeDistance) {
                    near = i;
                    break;
                }
            }
            if (near >= 0) {
                places[near].onLine = 1;
                // Entry 0 and its closing repetition are one corner; only it
                // counts, since every other corner is found from both edges.
                if (near == 0) {
                    places[polygon->count - 1].onLine = 1;
                    ++crossings;
                }
                continue;
            }
            if (!(hit.x > -1.0 && hit.x < w && hit.y > -1.0 && hit.y < h)) {
                continue;
            }
            const PolygonVertex crossing = {hit.x < -kOnLineTolerance ? 0.0 : hit.x,
                                            hit.y < -kOnLineTolerance ? 0.0 : hit.y, 1, 0};
            const int32_t before = polygon->count;
            if (InsertVertex(polygon, crossing, k + 1) > before) {
                ++crossings;
                // The edge from the new vertex ends where this one ended.
                ++k;
            }
            continue;
        }
        // The whole edge lies on the line: flag the first edge whose two ends
        // are both within a pixel of it. (Integer truncation of the line value
        // gives 0 exactly when its magnitude is below 1; NaN never qualifies.)
        for (int32_t j = 0; j <= polygon->count - 2; ++j) {
            if (std::fabs(LineValue(*plan, places[j].x, places[j].y)) < 1.0 &&
                std::fabs(LineValue(*plan, places[j + 1].x, places[j + 1].y)) < 1.0) {
                places[j].onLine = 1;
                places[j + 1].onLine = 1;
                ++crossings;
                break;
            }
        }
    }
}
