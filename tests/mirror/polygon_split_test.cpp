/*
 * Checks SplitPolygon on borders whose vertices on the cutting line are already flagged, so no
 * mirror line or geometry is computed here. Each border goes in with two output polygons, and both
 * halves are compared with literal ones in position and order. The cases run from plain cuts
 * across a rectangle to borders that yield one half or none.
 */
#include "mirror/polygon_split.h"

#include <gtest/gtest.h>

#include "polygon_test_support.h"

namespace {

TEST(SplitPolygon, CutsAlongTheOnLineVertices) {
    const ClipPolygon empty = {};
    // Rings are closed: the last entry repeats the first, so a four-cornered half has five
    // entries. Both halves keep the on-line vertices: the horizontal cut puts (0, 200) and (639,
    // 200) in each. A border that starts on the line gives a first half starting at its first
    // vertex off it, as (0, 99) in the diagonal case.
    struct Case {
        const char *what;
        ClipPolygon border, first, second;
    } cases[] = {
        {"horizontal line",
         MakePolygon(
             {{0, 0, 0}, {0, 200, 1}, {0, 479, 0}, {639, 479, 0}, {639, 200, 1}, {639, 0, 0}, {0, 0, 0}}),
         MakePolygon({{0, 0, 0}, {0, 200, 0}, {639, 200, 0}, {639, 0, 0}, {0, 0, 0}}),
         MakePolygon({{0, 479, 0}, {639, 479, 0}, {639, 200, 0}, {0, 200, 0}, {0, 479, 0}})},
        {"vertical line",
         MakePolygon(
             {{0, 0, 0}, {0, 479, 0}, {320, 479, 1}, {639, 479, 0}, {639, 0, 0}, {320, 0, 1}, {0, 0, 0}}),
         MakePolygon({{0, 0, 0}, {0, 479, 0}, {320, 479, 0}, {320, 0, 0}, {0, 0, 0}}),
         MakePolygon({{639, 479, 0}, {639, 0, 0}, {320, 0, 0}, {320, 479, 0}, {639, 479, 0}})},
        {"diagonal of a square", MakePolygon({{0, 0, 1}, {0, 99, 0}, {99, 99, 1}, {99, 0, 0}, {0, 0, 1}}),
         MakePolygon({{0, 99, 0}, {99, 99, 0}, {0, 0, 0}, {0, 99, 0}}),
         MakePolygon({{99, 0, 0}, {0, 0, 0}, {99, 99, 0}, {99, 0, 0}})},
        {"first corner on the line",
         MakePolygon({{0, 0, 1}, {0, 479, 0}, {479, 479, 1}, {639, 479, 0}, {639, 0, 0}, {0, 0, 1}}),
         MakePolygon({{0, 479, 0}, {479, 479, 0}, {0, 0, 0}, {0, 479, 0}}),
         MakePolygon({{639, 479, 0}, {639, 0, 0}, {0, 0, 0}, {479, 479, 0}, {639, 479, 0}})},
        {"sliver along the left side",
         MakePolygon({{0, 0, 1}, {0, 479, 1}, {639, 479, 0}, {639, 0, 0}, {0, 0, 1}}),
         MakePolygon({{639, 479, 0}, {639, 0, 0}, {0, 0, 0}, {0, 479, 0}, {639, 479, 0}}), empty},
        {"sliver along the right side",
         MakePolygon({{0, 0, 0}, {0, 479, 0}, {639, 479, 1}, {639, 0, 1}, {0, 0, 0}}),
         MakePolygon({{0, 0, 0}, {0, 479, 0}, {639, 479, 0}, {639, 0, 0}, {0, 0, 0}}), empty},
        {"three on-line vertices of a one-row image",
         MakePolygon({{0, 0, 1}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}}),
         MakePolygon({{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}}), empty},
        // This walk crosses the line twice and would need ten places: no halves at all.
        {"three on-line vertices whose walk does not fit",
         MakePolygon(
             {{0, 0, 0}, {0, 200, 1}, {0, 479, 0}, {320, 479, 1}, {639, 479, 0}, {639, 0, 1}, {0, 0, 0}}),
         empty, empty},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both outputs start with one stray vertex. No expected half has a count of 1, so a half
        // left unwritten fails, even where the expected one is empty.
        ClipPolygon first = MakePolygon({{5, 5, 0}});
        ClipPolygon second = MakePolygon({{5, 5, 0}});
        SplitPolygon(c.border, &first, &second);
        // Tolerance 0 works because the expected corners are the border's own whole numbers. Flags
        // are not compared, so the zeros in the expected halves say nothing about them.
        EXPECT_TRUE(SamePolygon(first, c.first, 0, false)) << "first half";
        EXPECT_TRUE(SamePolygon(second, c.second, 0, false)) << "second half";
    }
}

}  // namespace
