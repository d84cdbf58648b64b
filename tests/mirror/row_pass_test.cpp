/*
 * Tests the row pass from the outside in: how rows are handed to the host, how a polygon is cut by
 * a row, and which pixels a row then writes. DispatchRows is given a recording row function whose
 * calls land in a global list. The MirrorRows tests mostly go through RenderMirror, which fills in
 * the settings; the last one builds the settings by hand to reach a polygon of its own.
 * Destinations start out filled with a marker, so an untouched pixel can be told from a written
 * one.
 */
#include "mirror/row_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine_test_support.h"
#include "plugin/mirror_settings.h"
#include "plugin/render_mirror.h"
#include "polygon_test_support.h"

namespace {

struct RowCall {
    int32_t unused, first, last;
    void *user;
};

// Global because the row function is a plain function pointer and its user pointer is itself under
// test. It has to be emptied before each dispatch.
std::vector<RowCall> gRowCalls;

int32_t VT_CDECL RecordRows(int32_t unused, int32_t first, int32_t last, void *user) {
    gRowCalls.push_back(RowCall{unused, first, last, user});
    return 0;
}

// Major and minor count together: 4.9 has the higher minor number but is older than 5.1 and gets
// the direct call. Either way the rows arrive in one call with the same range and user pointer.
TEST(DispatchRows, UsesTheHostRowLoopFromVersion5Point1On) {
    struct Case {
        int32_t major, minor;
        bool rowLoop;
    } cases[] = {{5, 0, false}, {4, 9, false}, {0, 0, false}, {5, 1, true}, {5, 7, true}, {6, 0, true}};
    // Only its address matters; it has to come through unchanged.
    int user = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "host " << c.major << "." << c.minor);
        TestHost host;
        InitHost(&host, c.major, c.minor);
        gRowCalls.clear();
        DispatchRows(&host.record, RecordRows, -11, 490, &user);
        ASSERT_EQ(gRowCalls.size(), 1u);
        EXPECT_EQ(gRowCalls[0].first, -11);
        EXPECT_EQ(gRowCalls[0].last, 490);
        EXPECT_EQ(gRowCalls[0].user, &user);
        EXPECT_EQ(host.otherMessages, 0);
        if (c.rowLoop) {
            ASSERT_EQ(host.rowLoops.size(), 1u);
            // The block holds the row function, the first row, the last row and the user pointer,
            // followed by four words that must be zero.
            const HostWord expected[8] = {reinterpret_cast<HostWord>(&RecordRows),
                                          -11,
                                          490,
                                          reinterpret_cast<HostWord>(&user),
                                          0,
                                          0,
                                          0,
                                          0};
            for (int w = 0; w < 8; ++w) {
                EXPECT_EQ(host.rowLoops[0].words[w], expected[w]) << "block word " << w;
            }
            EXPECT_EQ(gRowCalls[0].unused, 7);  // the test host's own value
        } else {
            EXPECT_TRUE(host.rowLoops.empty());
            EXPECT_EQ(gRowCalls[0].unused, 0);
        }
    }
}

// A hit gives the left end in x and the right end in y, and the width counts both end pixels: 0 to
// 9 is 10, and the apex, where both edges meet at x = 4, is 1. Polygons repeat their first vertex,
// since edges run between neighbouring entries.
TEST(PolygonRowSpan, FindsTheRunOfARow) {
    const ClipPolygon rectangle = MakePolygon({{0, 0, 0}, {0, 5, 0}, {9, 5, 0}, {9, 0, 0}, {0, 0, 0}});
    const ClipPolygon lowerHalf =
        MakePolygon({{0, 479, 0}, {639, 479, 0}, {639, 200, 0}, {0, 200, 0}, {0, 479, 0}});
    const ClipPolygon apex = MakePolygon({{0, 5, 0}, {4, 0, 0}, {9, 5, 0}, {0, 5, 0}});
    // One side lies at 3e6, beyond the limit, which leaves a single crossing at x = 0, too few for
    // a run. In leftOfImage the side at -5 drops out in the same way.
    const ClipPolygon wide = MakePolygon({{0, 0, 0}, {0, 10, 0}, {3e6, 10, 0}, {3e6, 0, 0}, {0, 0, 0}});
    const ClipPolygon leftOfImage = MakePolygon({{-5, 0, 0}, {-5, 10, 0}, {5, 10, 0}, {5, 0, 0}, {-5, 0, 0}});
    const ClipPolygon single = MakePolygon({{1, 1, 0}});
    struct Case {
        const char *what;
        // A reference to the polygons above, which outlive the table.
        const ClipPolygon &polygon;
        int32_t row;
        bool found;
        double left, right, width;
    } cases[] = {
        {"inside", rectangle, 3, true, 0, 9, 10},
        {"through the top corners", rectangle, 0, true, 0, 9, 10},
        {"through the bottom corners", rectangle, 5, true, 0, 9, 10},
        {"along an edge after a crossing", lowerHalf, 200, true, 0, 639, 640},
        {"through the apex", apex, 0, true, 4, 4, 1},
        {"above", rectangle, -1, false, 0, 0, 0},
        {"below", rectangle, 6, false, 0, 0, 0},
        {"crossing beyond 1e6 is ignored", wide, 5, false, 0, 0, 0},
        {"crossing left of -1e-5 is ignored", leftOfImage, 5, false, 0, 0, 0},
        {"a single entry has no edge", single, 1, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A value no run can have: without a hit the width must be left as it was.
        double width = -42.0;
        const SegmentHit span = PolygonRowSpan(c.polygon, c.row, &width);
        EXPECT_EQ(span.hit != 0, c.found);
        if (c.found) {
            EXPECT_NEAR(span.x, c.left, 1e-9);
            EXPECT_NEAR(span.y, c.right, 1e-9);
            EXPECT_NEAR(width, c.width, 1e-9);
        } else {
            EXPECT_EQ(width, -42.0);
        }
    }
}

const Pixel kMarker = {1, 2, 3, 9};

// Columns of distinct opaque values, the same on every row, so that a
// reflection across a vertical line can be read off by column.
TestImage ColumnImage(int32_t width, int32_t height) {
    TestImage image = MakeImage(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Neighbouring columns differ by 15 and by 9, well beyond the tolerance of one in
            // Near, so a sample from the wrong column is noticed. The first channel fits a byte up
            // to column 15, where it is 245; an image wider than 16 would wrap.
            SetPixel(&image, x, y,
                     Pixel{static_cast<uint8_t>(20 + 15 * x), static_cast<uint8_t>(200 - 9 * x), 60, 255});
        }
    }
    return image;
}

TestImage MarkedDestination(int32_t width, int32_t height) {
    TestImage dest = MakeImage(width, height);
    FillImage(&dest, kMarker);
    return dest;
}

::testing::AssertionResult Near(const Pixel &got, const Pixel &want) {
    auto close = [](int a, int b) { return a - b <= 1 && b - a <= 1; };
    if (close(got.c0, want.c0) && close(got.c1, want.c1) && close(got.c2, want.c2) &&
        close(got.alpha, want.alpha)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << int(got.c0) << "," << int(got.c1) << "," << int(got.c2)
                                         << "," << int(got.alpha) << " want " << int(want.c0) << ","
                                         << int(want.c1) << "," << int(want.c2) << "," << int(want.alpha);
}

// Clears the whole record first, so a test can use one that was never set, and leaves it filled in
// for the caller.
void Render(TestImage *source, TestImage *dest, double x, double y, double angle, MirrorSettings *settings) {
    TestHost host;
    InitHost(&host, 6, 0);
    std::memset(settings, 0, sizeof(*settings));
    settings->fade = 1.0;
    // The row pass reads the angle from the record, where the caller keeps it.
    settings->angle = angle;
    RenderMirror(&host.record, &source->buffer, &dest->buffer, settings, x, y, angle);
}

// Checks both ends of the run. With k = 4, column 0 takes source column 7, column 5 takes source
// column 5, and the marker starts at column 6.
TEST(MirrorRows, VerticalLineFillingLeftReachesTwoColumnsPastTheLine) {
    const int32_t width = 12, height = 4;
    // 1 and width - 2 are the outermost whole pivots that the border guard still lets through.
    for (int32_t k : {1, 4, 5, width - 2}) {
        SCOPED_TRACE(::testing::Message() << "pivot x " << k);
        TestImage source = ColumnImage(width, height);
        TestImage dest = MarkedDestination(width, height);
        MirrorSettings settings;
        Render(&source, &dest, k, 2.0, 270.0, &settings);
        const Pixel transparent = {0, 0, 0, 0};
        for (int32_t y = 0; y < height; ++y) {
            SCOPED_TRACE(::testing::Message() << "row " << y);
            // First pixel from x = 2k - 0.5, last from x = k + 1.5.
            const Pixel first = 2 * k - 1 < width ? GetPixel(source, 2 * k - 1, y) : transparent;
            EXPECT_TRUE(Near(GetPixel(dest, 0, y), first));
            // This column lies past the line and is given its own source colour, not a mirrored
            // one.
            EXPECT_TRUE(Near(GetPixel(dest, k + 1, y), GetPixel(source, k + 1, y)));
            for (int32_t x = k + 2; x < width; ++x) {
                EXPECT_EQ(GetPixel(dest, x, y), kMarker) << "column " << x;
            }
        }
        EXPECT_TRUE(GuardsIntact(dest));
    }
}

// A pixel written past the end of a row would spoil a marker at the start of the next row or,
// after the last row, the guards.
TEST(MirrorRows, RunEndingHalfwayBetweenPixelsStaysInItsRow) {
    // A pivot halfway between pixel positions rounds the run one pixel past the row's end.
    const int32_t width = 10, height = 6;
    for (double pivot : {4.5, 2.5, 7.5}) {
        SCOPED_TRACE(::testing::Message() << "pivot x " << pivot);
        TestImage source = ColumnImage(width, height);
        TestImage dest = MarkedDestination(width, height);
        MirrorSettings settings;
        Render(&source, &dest, pivot, 3.0, 90.0, &settings);
        for (int32_t y = 0; y < height; ++y) {
            // For pivot 4.5 this covers columns 0 to 2; the columns next to the line are left out,
            // as rounding decides whether they are written.
            for (int32_t x = 0; x < static_cast<int32_t>(pivot) - 1; ++x) {
                EXPECT_EQ(GetPixel(dest, x, y), kMarker) << "pixel " << x << ", " << y;
            }
            // Tests only that something was written, because the colour varies: for pivot 2.5 the
            // last column reflects to column -5, off the source, and for 7.5 to column 5.
            EXPECT_FALSE(GetPixel(dest, width - 1, y) == kMarker) << "row " << y << " keeps its last pixel";
        }
        EXPECT_TRUE(GuardsIntact(dest));
    }
}

TEST(MirrorRows, RunStartingLeftOfColumnZeroStaysInItsRow) {
    // An edge along rows 2 and 3 that begins just left of -0.5: the run's
    // first pixel would fall on the previous row's last pixel.
    const int32_t width = 8, height = 4;
    TestImage source = ColumnImage(width, height);
    TestImage dest = MarkedDestination(width, height);
    ClipPolygon polygon =
        MakePolygon({{-0.500005, 2, 0}, {5, 2, 0}, {5, 3, 0}, {-0.500005, 3, 0}, {-0.500005, 2, 0}});
    // The settings only point to the polygon and the normal, so both locals must live until
    // MirrorRows returns.
    double normal[2] = {1.0, 0.0};
    MirrorSettings settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.fade = 1.0;
    settings.source = &source.buffer;
    settings.dest = &dest.buffer;
    settings.width = width;
    settings.height = height;
    settings.angle = 270.0;
    settings.fillPolygon = &polygon;
    settings.lineNormal = normal;
    settings.lineA = 1.0;
    settings.lineC = -6.0;
    // Calls the row function directly, without a host, for the rows of the image alone and with no
    // margin. It reports 1 when done.
    EXPECT_EQ(MirrorRows(0, 0, height - 1, &settings), 1);
    // Rows 0 and 1 lie above the polygon and have no run. A first pixel at column -1 of row 2
    // would show up in column 7 of row 1.
    for (int32_t x = 0; x < width; ++x) {
        EXPECT_EQ(GetPixel(dest, x, 0), kMarker) << "column " << x;
        EXPECT_EQ(GetPixel(dest, x, 1), kMarker) << "column " << x;
    }
    // The run must still be drawn from column 0 on; dropping the whole row would also have left
    // the markers above intact.
    EXPECT_FALSE(GetPixel(dest, 0, 2) == kMarker);
    EXPECT_FALSE(GetPixel(dest, 0, 3) == kMarker);
    EXPECT_TRUE(GuardsIntact(dest));
}

}  // namespace
