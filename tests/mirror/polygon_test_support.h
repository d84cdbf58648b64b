// Building and comparing small polygons in the engine tests.
#ifndef VITRELLE_POLYGON_TEST_SUPPORT_H
#define VITRELLE_POLYGON_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "mirror/clip_polygon.h"

// Members stay in this order because the tests write corners as {x, y, onLine} lists.
struct Corner {
    double x;
    double y;
    int32_t onLine;
};

// Corners are stored in the order given and the ring is not closed here, so callers repeat the
// first corner themselves. The list has to fit in the polygon's vertices.
inline ClipPolygon MakePolygon(std::initializer_list<Corner> corners) {
    ClipPolygon polygon = {};
    for (const Corner &c : corners) {
        polygon.vertices[polygon.count].x = c.x;
        polygon.vertices[polygon.count].y = c.y;
        polygon.vertices[polygon.count].onLine = c.onLine;
        ++polygon.count;
    }
    return polygon;
}

// Same points in the same order, within tolerance; the onLine flags are compared when asked.
inline ::testing::AssertionResult SamePolygon(const ClipPolygon &got, const ClipPolygon &want,
                                              double tolerance, bool compareFlags) {
    // Equal counts come first, so the loop below reads only entries that both polygons have.
    if (got.count != want.count) {
        return ::testing::AssertionFailure() << "count " << got.count << ", expected " << want.count;
    }
    for (int32_t i = 0; i < got.count; ++i) {
        const PolygonVertex &g = got.vertices[i];
        const PolygonVertex &w = want.vertices[i];
        // Negating <= rather than testing > makes a NaN coordinate count as a difference. Flags
        // match when both are zero or both nonzero.
        if (!(std::fabs(g.x - w.x) <= tolerance && std::fabs(g.y - w.y) <= tolerance) ||
            (compareFlags && (g.onLine != 0) != (w.onLine != 0))) {
            // Stops at the first differing entry; a star marks a vertex flagged as on the line.
            return ::testing::AssertionFailure()
                   << "entry " << i << " is (" << g.x << ", " << g.y << ")" << (g.onLine ? "*" : "")
                   << ", expected (" << w.x << ", " << w.y << ")" << (w.onLine ? "*" : "");
        }
    }
    return ::testing::AssertionSuccess();
}

#endif
