/*
 * Runs whole renders through a test host and checks which of three ways RenderMirror takes: leave
 * the destination alone, clear it, or hand a range of rows to the host's row loop. RenderOnce
 * makes one render and boils it down to an Outcome, which the table of border and off-image lines
 * is checked against. The other tests look at the settings record, the module state and the calls
 * the host recorded. The fill counter and the polygons in gModule are shared globals, so a test
 * resets the counter before a render and reads the polygons right after its own.
 */
#include "plugin/render_mirror.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine_test_support.h"
#include "mirror/row_pass.h"
#include "plugin/mirror_settings.h"
#include "plugin/module_state.h"
#include "polygon_test_support.h"

namespace {

const double kPi = 3.14159265358979323846;

// unchanged and cleared come from two separate comparisons, and both hold when the destination was
// zero to begin with. A test that tells them apart has to start from a non-zero image.
struct Outcome {
    size_t rowLoops;
    int fills;
    bool unchanged;
    bool cleared;
    bool guardsIntact;
};

// The angle goes in twice, as an argument and in the settings record, because the row pass takes
// it from the record. The two must agree.
Outcome RenderOnce(TestImage *source, TestImage *dest, double x, double y, double angle) {
    TestHost host;
    InitHost(&host, 6, 0);
    MirrorSettings settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.fade = 1.0;
    settings.angle = angle;
    const TestImage before = CopyImage(*dest);
    // The counter runs on from render to render; without the reset a clear from an earlier case
    // would be counted here.
    gFillCalls = 0;
    RenderMirror(&host.record, &source->buffer, &dest->buffer, &settings, x, y, angle);
    TestImage zero = CopyImage(*dest);
    FillImage(&zero, Pixel{0, 0, 0, 0});
    return Outcome{host.rowLoops.size(), gFillCalls, SamePixels(*dest, before), SamePixels(*dest, zero),
                   GuardsIntact(*dest)};
}

TEST(RenderMirror, WritesNothingForMismatchedEmptyOrMissingBuffers) {
    struct Case {
        const char *what;
        int32_t sourceWidth, sourceHeight, destWidth, destHeight;
        bool noPixels;
    } cases[] = {
        {"one row fewer", 640, 480, 640, 479, false},
        {"one column fewer", 64, 48, 63, 48, false},
        {"zero by zero", 0, 0, 0, 0, false},
        {"no columns", 0, 5, 0, 5, false},
        {"no rows", 5, 0, 5, 0, false},
        {"negative width", -3, 4, -3, 4, false},
        {"no pixels", 8, 8, 8, 8, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestImage source = MakeImage(c.sourceWidth, c.sourceHeight);
        TestImage dest = MakeImage(c.destWidth, c.destHeight);
        if (c.destWidth > 0 && c.destHeight > 0) {
            FillImage(&source, Pixel{10, 20, 30, 40});
            FillImage(&dest, Pixel{10, 20, 30, 40});
        }
        // The images are filled before their pointers are dropped. The sizes stay at a matching 8
        // x 8, so the null pixels are the one thing that can stop this render.
        if (c.noPixels) {
            source.buffer.pixels = nullptr;
            dest.buffer.pixels = nullptr;
        }
        const TestImage before = CopyImage(dest);
        TestHost host;
        InitHost(&host, 6, 0);
        MirrorSettings settings;
        std::memset(&settings, 0, sizeof(settings));
        // A width that no image rendered here can have, so any write to the record shows up even
        // when the render then gives up.
        settings.width = -7;
        gFillCalls = 0;
        // Angle 45 through the middle, and a line that would clear the whole image.
        RenderMirror(&host.record, &source.buffer, &dest.buffer, &settings, 4, 4, 45);
        // Both calls share one host and one counter, so the checks below catch a fill or a row
        // loop from either.
        RenderMirror(&host.record, &source.buffer, &dest.buffer, &settings, -1000, 240, 45);
        EXPECT_EQ(gFillCalls, 0);
        EXPECT_TRUE(host.rowLoops.empty());
        EXPECT_EQ(settings.width, -7) << "render state written";
        EXPECT_EQ(settings.source, nullptr);
        if (!c.noPixels) {
            EXPECT_TRUE(SamePixels(dest, before));
            EXPECT_TRUE(GuardsIntact(dest));
        }
    }
    TestImage image = MakeImage(4, 4);
    MirrorSettings settings = {};
    // Source, destination and settings are null in turn, always with a null host as well. Coming
    // back from the calls is the main check; the guards show that nothing ran over the image.
    RenderMirror(nullptr, nullptr, &image.buffer, &settings, 2, 2, 45);
    RenderMirror(nullptr, &image.buffer, nullptr, &settings, 2, 2, 45);
    RenderMirror(nullptr, &image.buffer, &image.buffer, nullptr, 2, 2, 45);
    EXPECT_TRUE(GuardsIntact(image));
}

// The image centre is (320, 240) and the fill side is where the normal (sin, cos) of the angle
// points. At 90 with pivot x 0.5 the centre lies 319.5 along the normal, so the image is cleared;
// at 270 the sign turns and it is kept. Angles a full degree off an axis, and pivots exactly at 1
// or at size - 2, already render.
TEST(RenderMirror, LinesAlongAnAxisNearABorderOrMissingTheImageClearOrKeepIt) {
    enum Expect { kKept, kCleared, kRendered };
    struct Case {
        double angle, x, y;
        Expect expect;
    } cases[] = {
        // Within a pixel of a border: the centre's side decides.
        {90, 0.5, 200, kCleared},
        {270, 0.5, 200, kKept},
        {0, 320, 479.5, kKept},
        {180, 320, 479.5, kCleared},
        {0, 0.5, 200, kCleared},  // the X bound alone, whatever the axis
        {0, 0.5, 280, kKept},
        {0, 1.5, 200, kRendered},
        {450, 0.5, 200, kCleared},  // remainder 90
        {370.5, 0.5, 200, kRendered},
        // Excluded bounds of the guard.
        {1, 0.5, 200, kRendered},
        {89, 0.5, 200, kRendered},
        {91, 0.5, 200, kRendered},
        {179, 0.5, 200, kRendered},
        {181, 0.5, 200, kRendered},
        {269, 0.5, 200, kRendered},
        {271, 0.5, 200, kRendered},
        {359, 0.5, 200, kRendered},
        {90, 1, 240, kRendered},
        {90, 638, 240, kRendered},
        {0, 320, 1, kRendered},
        {0, 320, 478, kRendered},
        // Lines that miss the image.
        {45, -1000, 240, kCleared},
        {225, -1000, 240, kKept},
        {90, 700, 240, kKept},
        {90, -50, 240, kCleared},
    };
    TestImage source = MakeImage(640, 480);
    FillImage(&source, Pixel{40, 80, 120, 200});
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "angle " << c.angle << " pivot " << c.x << ", " << c.y);
        // The copy has non-zero pixels, so a kept destination cannot pass for a cleared one.
        TestImage dest = CopyImage(source);
        const Outcome outcome = RenderOnce(&source, &dest, c.x, c.y, c.angle);
        EXPECT_TRUE(outcome.guardsIntact);
        switch (c.expect) {
            case kKept:
                EXPECT_EQ(outcome.fills, 0);
                EXPECT_EQ(outcome.rowLoops, 0u);
                EXPECT_TRUE(outcome.unchanged);
                break;
            case kCleared:
                EXPECT_EQ(outcome.fills, 1);
                EXPECT_EQ(outcome.rowLoops, 0u);
                EXPECT_TRUE(outcome.cleared);
                break;
            case kRendered:
                EXPECT_EQ(outcome.fills, 0);
                EXPECT_EQ(outcome.rowLoops, 1u);
                break;
        }
    }
}

// The polygon is closed: its first corner comes again at the end. The third value is 1 where the
// line meets the border and 0 at the corners, which lie at size - 1. A horizontal line at y = 200
// thus adds (0, 200) and (639, 200) to the four corners of 640 x 480.
TEST(RenderMirror, BuildsTheBorderPolygonOfTheLine) {
    struct Case {
        double angle, x, y;
        ClipPolygon expected;
    } cases[] = {
        {0, 320, 200,
         MakePolygon(
             {{0, 0, 0}, {0, 200, 1}, {0, 479, 0}, {639, 479, 0}, {639, 200, 1}, {639, 0, 0}, {0, 0, 0}})},
        {90, 320, 200,
         MakePolygon(
             {{0, 0, 0}, {0, 479, 0}, {320, 479, 1}, {639, 479, 0}, {639, 0, 0}, {320, 0, 1}, {0, 0, 0}})},
    };
    TestImage source = MakeImage(640, 480);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "angle " << c.angle);
        TestImage dest = CopyImage(source);
        RenderOnce(&source, &dest, c.x, c.y, c.angle);
        EXPECT_TRUE(SamePolygon(gModule.borderPolygon, c.expected, 1e-6, true));
    }
}

TEST(RenderMirror, FillsTheHalfTheNormalPointsToAndLeavesTheLineValidDuringThePass) {
    TestImage source = MakeImage(64, 48);
    for (double angle : {0.0, 30.0, 90.0, 135.0, 180.0, 270.0, 300.0, -60.0}) {
        SCOPED_TRACE(::testing::Message() << "angle " << angle);
        TestImage dest = CopyImage(source);
        TestHost host;
        InitHost(&host, 6, 0);
        // Has the host note the normal and the pivot while the row loop runs, since values read
        // after the return would not prove that they were valid during the pass.
        host.captureLine = true;
        MirrorSettings settings;
        std::memset(&settings, 0, sizeof(settings));
        settings.angle = angle;
        RenderMirror(&host.record, &source.buffer, &dest.buffer, &settings, 30.25, 20.5, angle);
        ASSERT_EQ(host.rowLoops.size(), 1u);
        const double sine = std::sin(angle * kPi / 180), cosine = std::cos(angle * kPi / 180);
        EXPECT_NEAR(host.normalSeen[0], sine, 1e-9);
        EXPECT_NEAR(host.normalSeen[1], cosine, 1e-9);
        EXPECT_EQ(host.pivotSeen[0], 30.25);
        EXPECT_EQ(host.pivotSeen[1], 20.5);
        EXPECT_NEAR(settings.lineA, sine, 1e-9);
        EXPECT_NEAR(settings.lineB, cosine, 1e-9);
        EXPECT_EQ(settings.width, 64);
        EXPECT_EQ(settings.height, 48);
        EXPECT_EQ(settings.source, &source.buffer);
        EXPECT_EQ(settings.dest, &dest.buffer);
        EXPECT_EQ(host.rowLoops[0].words[0], reinterpret_cast<HostWord>(&MirrorRows));
        EXPECT_EQ(host.rowLoops[0].words[3], reinterpret_cast<HostWord>(&settings));
        const ClipPolygon *fill = settings.fillPolygon;
        // Checked before the pointer is followed: the fill polygon is one of the two halves held
        // in the module state.
        ASSERT_TRUE(fill == &gModule.firstHalf || fill == &gModule.secondHalf);
        // Four entries are the smallest closed shape, a triangle with its first vertex repeated.
        ASSERT_GE(fill->count, 4);
        for (int32_t i = 0; i < fill->count; ++i) {
            // Signed distance from the line along the normal. Vertices on the line itself come out
            // near 0, hence the small negative tolerance.
            const double side = (fill->vertices[i].x - 30.25) * sine + (fill->vertices[i].y - 20.5) * cosine;
            EXPECT_GT(side, -1e-6) << "vertex " << i << " on the kept side";
        }
    }
}

TEST(RenderMirror, VerticalLineThroughTheCentreCoversTheRightHalfAndElevenRowsAround) {
    TestImage source = MakeImage(640, 480);
    TestImage dest = CopyImage(source);
    TestHost host;
    InitHost(&host, 6, 0);
    MirrorSettings settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.angle = 90;
    RenderMirror(&host.record, &source.buffer, &dest.buffer, &settings, 320, 240, 90);
    ASSERT_EQ(host.rowLoops.size(), 1u);
    // The row range goes 11 rows past the image on both sides, here from -11 to 490 for rows 0 to
    // 479, so the row function has to cope with rows outside the image.
    EXPECT_EQ(host.rowLoops[0].words[1], -11);
    EXPECT_EQ(host.rowLoops[0].words[2], 479 + 11);
    EXPECT_TRUE(SamePolygon(
        *settings.fillPolygon,
        MakePolygon({{639, 479, 0}, {639, 0, 0}, {320, 0, 0}, {320, 479, 0}, {639, 479, 0}}), 1e-6, false));
}

}  // namespace
