/*
 * Checks the steps that turn an image's border and a straight line into a closed polygon with the
 * crossings marked. First comes insertion into the fixed-size vertex array, then the crossing of a
 * line with one segment, and last the whole border polygon for lines in different positions. The
 * vertex flag says that a vertex lies on the line. A crossing at or very near a corner flags that
 * corner instead of adding a vertex.
 */
#include "mirror/clip_polygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine_test_support.h"
#include "polygon_test_support.h"

namespace {

PolygonVertex Point(double x, double y) {
    return PolygonVertex{x, y, 0, 0};
}

// The visited words belong to places in the array, not to the vertices. After the insertion at
// place 1, (9, 9) sits there with the old word 11, and the 99 it came with is dropped.
TEST(InsertVertex, MovesPointsAndFlagsButNotTheVisitedWords) {
    ClipPolygon polygon = MakePolygon({{1, 1, 0}, {2, 2, 1}, {3, 3, 0}});
    for (int32_t i = 0; i < CLIP_POLYGON_CAPACITY; ++i) {
        polygon.vertices[i].visited = 10 + i;
    }
    EXPECT_EQ(InsertVertex(&polygon, PolygonVertex{9, 9, 1, 99}, 1), 4);
    EXPECT_TRUE(SamePolygon(polygon, MakePolygon({{1, 1, 0}, {9, 9, 1}, {2, 2, 1}, {3, 3, 0}}), 0, true));
    for (int32_t i = 0; i < CLIP_POLYGON_CAPACITY; ++i) {
        EXPECT_EQ(polygon.vertices[i].visited, 10 + i) << "place " << i;
    }
    // An index equal to the count is allowed and appends.
    EXPECT_EQ(InsertVertex(&polygon, PolygonVertex{8, 8, 0, 0}, 4), 5);
    EXPECT_EQ(polygon.vertices[4].x, 8);
}

// Seven places are enough for a border: four corners, the repeated first corner and two crossings.
// A refused insertion returns the unchanged count, so a caller can compare counts to see whether
// it took effect.
TEST(InsertVertex, RefusesAFullPolygonAndIndicesOutsideTheCount) {
    ClipPolygon full =
        MakePolygon({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}});
    const ClipPolygon before = full;
    EXPECT_EQ(InsertVertex(&full, Point(7, 7), 3), CLIP_POLYGON_CAPACITY);
    EXPECT_EQ(InsertVertex(&full, Point(7, 7), CLIP_POLYGON_CAPACITY), CLIP_POLYGON_CAPACITY);
    EXPECT_TRUE(SamePolygon(full, before, 0, true));

    ClipPolygon small = MakePolygon({{0, 0, 0}, {1, 0, 0}});
    // With two vertices the valid places are 0 to 2. Inserting at 3 would leave a gap at place 2.
    EXPECT_EQ(InsertVertex(&small, Point(7, 7), 3), 2);
    EXPECT_EQ(InsertVertex(&small, Point(7, 7), -1), 2);
    EXPECT_TRUE(SamePolygon(small, MakePolygon({{0, 0, 0}, {1, 0, 0}}), 0, true));
}

// When both ends are near the line the segment lies along it, so there is a hit but no single
// point. With one end near, that end is returned as it is, not moved onto the line. Otherwise the
// ends must have values of opposite sign: -1 and 1 at x = 2 and 4 give the crossing at x = 3.
TEST(IntersectLineSegment, AnswersByTheEndsDistanceFromTheLine) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The line through (0, 0) and (1, 0): an end's value is minus its y.
    struct Case {
        const char *what;
        PolygonVertex p, q, e, f;
        int32_t hit, isPoint;
        double x, y;
    } cases[] = {
        {"both ends within 1e-5", Point(0, 0), Point(1, 0), Point(2, 9e-6), Point(5, -9e-6), 1, 0, 0, 0},
        {"start end within 1e-5", Point(0, 0), Point(1, 0), Point(2, 9e-6), Point(5, 3), 1, 1, 2, 9e-6},
        {"far end within 1e-5", Point(0, 0), Point(1, 0), Point(2, -3), Point(5, -9e-6), 1, 1, 5, -9e-6},
        {"ends on opposite sides", Point(0, 0), Point(1, 0), Point(2, -1), Point(4, 1), 1, 1, 3, 0},
        {"ends on one side", Point(0, 0), Point(1, 0), Point(2, 1), Point(5, 3), 0, 0, 0, 0},
        {"1e-5 itself is not within", Point(0, 0), Point(1, 0), Point(2, 1e-5), Point(5, 2), 0, 0, 0, 0},
        {"vertical line, horizontal edge", Point(3, 0), Point(3, 1), Point(0, 7), Point(10, 7), 1, 1, 3, 7},
        {"non-finite line point", Point(nan, 0), Point(1, 0), Point(2, -1), Point(4, 1), 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const SegmentHit hit = IntersectLineSegment(c.p, c.q, c.e, c.f);
        EXPECT_EQ(hit.hit, c.hit);
        EXPECT_EQ(hit.isPoint, c.isPoint);
        // Coordinates are compared just for point hits, as the other outcomes define none.
        if (c.isPoint) {
            EXPECT_NEAR(hit.x, c.x, 1e-12);
            EXPECT_NEAR(hit.y, c.y, 1e-12);
        }
    }
}

// The ends have values of about -5 and 5, so the crossing is clear although both slopes are tiny.
// Finding y first and x from it would magnify rounding, because y changes by just 9e-6 over the
// whole segment.
TEST(IntersectLineSegment, FindsXWhenBothLinesAreNearlyHorizontal) {
    // y = 5e-6 x against a long segment rising 9e-6 over 2e6.
    const SegmentHit hit =
        IntersectLineSegment(Point(0, 0), Point(1, 5e-6), Point(-1e6, 0), Point(1e6, 9e-6));
    // The segment is y = 4.5e-6 + 4.5e-12 x. Setting that equal to 5e-6 x gives x of about 0.9.
    const double x = 4.5e-6 / (5e-6 - 4.5e-12);
    ASSERT_EQ(hit.hit, 1);
    ASSERT_EQ(hit.isPoint, 1);
    EXPECT_NEAR(hit.x, x, 1e-6);
    EXPECT_NEAR(hit.y, 5e-6 * x, 1e-9);
}

// The render state of the line through p and q, as the set-up leaves it.
struct Line {
    double p[2];
    double q[2];
    RowPassPlan plan;
};

// Fills the line in place because the plan points at p and q inside the same struct. A copied Line
// would still point into the one it was copied from.
void SetLine(Line *line, double px, double py, double qx, double qy) {
    line->p[0] = px;
    line->p[1] = py;
    line->q[0] = qx;
    line->q[1] = qy;
    std::memset(&line->plan, 0, sizeof(line->plan));
    line->plan.pivotPoint = line->p;
    line->plan.linePoint = line->q;
    // These make A x + B y + C zero at both points, with the sign telling the sides apart. For
    // (320, 200) and (319, 200) they are 0, 1 and -200, so the value is y - 200.
    line->plan.lineA = qy - py;
    line->plan.lineB = px - qx;
    line->plan.lineC = (qx - px) * py - (qy - py) * px;
}

// The expected borders run from the top left corner down, right, up and back, and repeat the first
// corner to close. Corners are the last pixel indices, 639 and 479 for a 640 x 480 image. If the
// first corner is on the line, its closing copy must carry the flag too.
TEST(BuildBorderPolygon, InsertsOrMarksTheCrossings) {
    struct Case {
        const char *what;
        int32_t width, height;
        double px, py, qx, qy;
        ClipPolygon expected;
    } cases[] = {
        {"horizontal line", 640, 480, 320, 200, 319, 200,
         MakePolygon(
             {{0, 0, 0}, {0, 200, 1}, {0, 479, 0}, {639, 479, 0}, {639, 200, 1}, {639, 0, 0}, {0, 0, 0}})},
        {"vertical line", 640, 480, 320, 200, 320, 201,
         MakePolygon(
             {{0, 0, 0}, {0, 479, 0}, {320, 479, 1}, {639, 479, 0}, {639, 0, 0}, {320, 0, 1}, {0, 0, 0}})},
        {"diagonal of a square", 100, 100, 0, 0, 1, 1,
         MakePolygon({{0, 0, 1}, {0, 99, 0}, {99, 99, 1}, {99, 0, 0}, {0, 0, 1}})},
        {"crossing 0.2 from a corner is merged", 640, 480, 0, 478.8, 300, 0,
         MakePolygon({{0, 0, 0}, {0, 479, 1}, {639, 479, 0}, {639, 0, 0}, {300, 0, 1}, {0, 0, 0}})},
        {"through the first corner", 640, 480, 0, 0, 639, 300,
         MakePolygon({{0, 0, 1}, {0, 479, 0}, {639, 479, 0}, {639, 300, 1}, {639, 0, 0}, {0, 0, 1}})},
        {"through another corner", 640, 480, 639, 479, 320, 0,
         MakePolygon({{0, 0, 0}, {0, 479, 0}, {639, 479, 1}, {639, 0, 0}, {320, 0, 1}, {0, 0, 0}})},
        {"along the left side", 640, 480, 0, 0, 0, 1,
         MakePolygon({{0, 0, 1}, {0, 479, 1}, {639, 479, 0}, {639, 0, 0}, {0, 0, 1}})},
        {"missing the image", 640, 480, -10, 0, -10, 1,
         MakePolygon({{0, 0, 0}, {0, 479, 0}, {639, 479, 0}, {639, 0, 0}, {0, 0, 0}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The size is all the border needs, so the buffer has no pixels.
        ImageBuffer source = {};
        source.width = c.width;
        source.height = c.height;
        Line line;
        SetLine(&line, c.px, c.py, c.qx, c.qy);
        ClipPolygon polygon = {};
        BuildBorderPolygon(&source, &line.plan, &polygon);
        EXPECT_TRUE(SamePolygon(polygon, c.expected, 1e-9, true));
    }
}

}  // namespace
