// Properties of whole renders over many random images and lines. Each case
// has its own seed, printed on failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine_test_support.h"
#include "plugin/mirror_settings.h"
#include "plugin/render_mirror.h"

namespace {

const double kPi = 3.14159265358979323846;
// Not zero, so a pixel overwritten with transparent black still differs from an untouched one.
const Pixel kMarker = {1, 2, 3, 9};

// The pivot and the angle, in degrees, may be infinite or NaN, and fade may lie outside 0 to 1;
// the tests pass such values on purpose.
struct Scene {
    int32_t width, height;
    ChannelLayout layout;
    double x, y, angle, fade;
};

::std::ostream &operator<<(::std::ostream &out, const Scene &s) {
    return out << s.width << " x " << s.height << " pivot " << s.x << ", " << s.y << " angle " << s.angle
               << " fade " << s.fade;
}

// The scene depends on the order and number of draws, so adding or moving one changes what the
// later draws give for a known seed. The standard leaves the distributions to the library, so a
// seed repeats a scene only with the same one.
Scene RandomScene(std::mt19937 *random) {
    auto uniform = [random](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(*random);
    };
    auto pick = [random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(*random); };
    Scene s;
    // One size in four is a sliver of 1 to 3 pixels, the rest are 4 to 40; the height is drawn the
    // same way.
    s.width = pick(4) == 0 ? 1 + pick(3) : 4 + pick(37);
    s.height = pick(4) == 0 ? 1 + pick(3) : 4 + pick(37);
    const ChannelLayout layouts[] = {kLayoutRGBA, kLayoutBGRA, kLayoutARGB};
    s.layout = layouts[pick(3)];
    switch (pick(4)) {
        case 0:  // whole and half pixels, where roundings tie
            // Doubling, rounding and halving snaps to steps of a half: 3.3 becomes 6.6, then 7,
            // then 3.5.
            s.x = std::round(uniform(-2, s.width + 2) * 2) / 2;
            s.y = std::round(uniform(-2, s.height + 2) * 2) / 2;
            break;
        case 1:  // near a corner
            s.x = (pick(2) ? s.width - 1 : 0) + uniform(-0.5, 0.5);
            s.y = (pick(2) ? s.height - 1 : 0) + uniform(-0.5, 0.5);
            break;
        case 2:  // far away
            s.x = uniform(-2000, 2000);
            s.y = uniform(-2000, 2000);
            break;
        default:
            s.x = uniform(-3, s.width + 3);
            s.y = uniform(-3, s.height + 3);
            break;
    }
    switch (pick(3)) {
        case 0:
            // Multiples of 15 from -720 to 720, which covers negative angles and more than one
            // turn.
            s.angle = 15 * (pick(97) - 48);
            break;
        case 1:
            // Up to two degrees either side of an axis, so the draws fall on both sides of the
            // one-degree limit of the border guard.
            s.angle = 90 * pick(4) + uniform(-2, 2);
            break;
        default:
            s.angle = uniform(0, 360);
            break;
    }
    switch (pick(4)) {
        case 0:
            s.fade = 1;
            break;
        case 1:
            s.fade = uniform(-1, 2);
            break;
        default:
            s.fade = uniform(0, 1);
            break;
    }
    return s;
}

// The row range is taken from the recorded row loop and stays 0, 0 when there was none. A direct
// call on an old host records none either, so rowLoops of 0 does not mean that nothing was drawn.
struct Render {
    TestImage dest;
    int fills;
    size_t rowLoops;
    int32_t firstRow, lastRow;
};

// host: 0 direct call (5.0), 1 one row-loop call (6.0), 2 row loop in small shares, last share first.
Render RenderScene(const Scene &s, TestImage *source, const TestImage &initial, int host, int32_t shareRows) {
    Render r{CopyImage(initial), 0, 0, 0, 0};
    TestHost test;
    InitHost(&test, host == 0 ? 5 : 6, 0);
    // Zero leaves the row loop as a single call. Running the last share first would expose a row
    // that depends on rows done before it.
    test.shareRows = host == 2 ? shareRows : 0;
    test.lastShareFirst = host == 2;
    MirrorSettings settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.fade = s.fade;
    settings.angle = s.angle;
    gFillCalls = 0;
    RenderMirror(&test.record, &source->buffer, &r.dest.buffer, &settings, s.x, s.y, s.angle);
    r.fills = gFillCalls;
    r.rowLoops = test.rowLoops.size();
    if (!test.rowLoops.empty()) {
        r.firstRow = static_cast<int32_t>(test.rowLoops[0].words[1]);
        r.lastRow = static_cast<int32_t>(test.rowLoops[0].words[2]);
    }
    return r;
}

// No colour channel may exceed alpha. The sources are filled this way, so a breach in the result
// comes from the render.
bool Premultiplied(const TestImage &image) {
    for (int32_t y = 0; y < image.buffer.height; ++y) {
        for (int32_t x = 0; x < image.buffer.width; ++x) {
            const Pixel p = GetPixel(image, x, y);
            if (p.c0 > p.alpha || p.c1 > p.alpha || p.c2 > p.alpha) {
                return false;
            }
        }
    }
    return true;
}

// Signed distance of a pixel centre from the line, positive on the fill side.
double SideOf(const Scene &s, double x, double y) {
    // At angle 90 the normal is (1, 0), so with pivot x 10 the point x = 12.5 lies at 2.5. Callers
    // add the half that leads from a pixel's index to its centre.
    const double radians = s.angle * kPi / 180;
    return (x - s.x) * std::sin(radians) + (y - s.y) * std::cos(radians);
}

// Each scene is drawn three times from the same source and starting pixels. Results must not
// depend on how the host splits the rows, so the three have to match exactly, without a tolerance.
TEST(RenderProperties, RandomLinesWriteOnlyTheFillSideInsideTheDestination) {
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        std::mt19937 random(seed);
        const Scene s = RandomScene(&random);
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ": " << s);
        TestImage source = MakeImage(s.width, s.height, s.layout);
        FillRandomPremultiplied(&source, &random);
        // Drawn after the image, from the same generator, so the seed fixes the share size too.
        const int32_t share = std::uniform_int_distribution<int32_t>(1, 5)(random);

        const Render once = RenderScene(s, &source, source, 1, 0);
        const Render shared = RenderScene(s, &source, source, 2, share);
        const Render direct = RenderScene(s, &source, source, 0, 0);

        ASSERT_TRUE(GuardsIntact(once.dest));
        ASSERT_TRUE(GuardsIntact(shared.dest));
        ASSERT_TRUE(GuardsIntact(direct.dest));
        EXPECT_TRUE(SamePixels(once.dest, shared.dest)) << "rows in shares of " << share;
        EXPECT_TRUE(SamePixels(once.dest, direct.dest)) << "direct call of an old host";
        EXPECT_TRUE(Premultiplied(once.dest));
        EXPECT_LE(once.rowLoops, 1u);
        if (once.rowLoops == 1) {
            // For a height of 5 the widest range allowed is -11 to 15.
            EXPECT_GE(once.firstRow, -11);
            EXPECT_LE(once.lastRow, s.height - 1 + 11);
        }
        if (once.fills > 0) {
            // Only a line that does not cut the image may clear it, and only
            // when the centre lies on the fill side.
            EXPECT_EQ(once.rowLoops, 0u);
            EXPECT_GT(SideOf(s, s.width * 0.5, s.height * 0.5), -1e-6);
            TestImage zero = CopyImage(source);
            FillImage(&zero, Pixel{0, 0, 0, 0});
            EXPECT_TRUE(SamePixels(once.dest, zero));
            // A cleared image has lost its kept side too, so the comparison below would not hold
            // for it.
            continue;
        }
        for (int32_t y = 0; y < s.height; ++y) {
            for (int32_t x = 0; x < s.width; ++x) {
                // The pass may write a little beyond the line, so a band of three pixels on the
                // kept side is left unchecked. Past it a pixel must equal the source, which the
                // destination started from.
                if (SideOf(s, x + 0.5, y + 0.5) < -3) {
                    ASSERT_EQ(GetPixel(once.dest, x, y), GetPixel(source, x, y))
                        << "kept-side pixel " << x << ", " << y << " written";
                }
            }
        }
    }
}

::testing::AssertionResult WithinOne(const Pixel &got, const Pixel &want) {
    // The operands are ints, so 0 against 255 does not wrap round to a small difference. 10 and 11
    // pass, 10 and 12 do not.
    auto close = [](int a, int b) { return a - b <= 1 && b - a <= 1; };
    if (close(got.c0, want.c0) && close(got.c1, want.c1) && close(got.c2, want.c2) &&
        close(got.alpha, want.alpha)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << int(got.c0) << "," << int(got.c1) << "," << int(got.c2)
                                         << "," << int(got.alpha) << " want " << int(want.c0) << ","
                                         << int(want.c1) << "," << int(want.c2) << "," << int(want.alpha);
}

TEST(RenderProperties, AxisLinesAtWholePivotsFlipTheKeptSideIntoTheFillSide) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        const int32_t width = std::uniform_int_distribution<int32_t>(3, 30)(random);
        const int32_t height = std::uniform_int_distribution<int32_t>(3, 30)(random);
        // Odd seeds test a vertical line that fills to the right, even seeds a horizontal one that
        // fills downwards.
        const bool vertical = seed % 2 == 1;
        Scene s = {width, height, kLayoutBGRA, 0, 0, vertical ? 90.0 : 0.0, 1.0};
        // Whole pivots from 1 to size - 2; the other coordinate off the borders.
        const int32_t k = std::uniform_int_distribution<int32_t>(1, (vertical ? width : height) - 2)(random);
        s.x = vertical ? k : std::uniform_int_distribution<int32_t>(1, width - 2)(random);
        s.y = vertical ? std::uniform_int_distribution<int32_t>(1, height - 2)(random) : k;
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ": " << s);
        TestImage source = MakeImage(width, height, s.layout);
        FillRandomPremultiplied(&source, &random);
        TestImage marked = CopyImage(source);
        // Starting from the marker instead of the source shows even a write that would have put
        // back the same colour.
        FillImage(&marked, kMarker);
        const Render r = RenderScene(s, &source, marked, 1, 0);
        ASSERT_TRUE(GuardsIntact(r.dest));
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                SCOPED_TRACE(::testing::Message() << "pixel " << x << ", " << y);
                const int32_t along = vertical ? x : y;
                // The centre along + 0.5 reflects across k to 2k - along - 0.5, the centre of
                // pixel 2k - 1 - along. With k = 5, pixel 5 takes from 4 and pixel 9 from 0, while
                // pixel 10 gives -1, off the source. On the fill side the result is at most k - 1,
                // so only the lower end needs a check.
                const int32_t mirrored = 2 * k - 1 - along;
                const Pixel got = GetPixel(r.dest, x, y);
                if (along < k) {
                    EXPECT_EQ(got, kMarker);
                } else if (mirrored >= 0) {
                    EXPECT_TRUE(WithinOne(
                        got, vertical ? GetPixel(source, mirrored, y) : GetPixel(source, x, mirrored)));
                } else {
                    // Where the reflection falls off the source the pass writes transparent
                    // pixels; it does not skip them, or the marker would still be there.
                    EXPECT_EQ(got, (Pixel{0, 0, 0, 0}));
                }
            }
        }
    }
}

// Crosses 5 sizes, 7 pivot x values, 3 pivot y values and 7 angles, 735 renders in all. The
// ordinary values among them pair each bad input with otherwise usable ones.
TEST(RenderProperties, NonFiniteAndHugeInputsStayInsideTheDestination) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {nan, inf, -inf, 1e308, -1e308, 1e17, 3.5};
    const double angles[] = {nan, inf, -inf, 1e308, -1e308, 45, 90};
    const double fades[] = {0.75, nan, -1, 1e9};
    const int32_t sizes[][2] = {{0, 0}, {1, 1}, {2, 1}, {1, 2}, {6, 5}};
    uint32_t seed = 0;
    for (const auto &size : sizes) {
        for (double x : values) {
            for (double y : {3.5, nan, -1e308}) {
                for (double angle : angles) {
                    ++seed;
                    std::mt19937 random(seed);
                    // The fade moves on with each case. There are 7 angles and 4 fades, so an
                    // angle meets a different fade on its next turn.
                    const Scene s = {size[0], size[1], kLayoutARGB, x, y, angle, fades[seed % 4]};
                    SCOPED_TRACE(::testing::Message() << "case " << seed << ": " << s);
                    TestImage source = MakeImage(s.width, s.height, s.layout);
                    FillRandomPremultiplied(&source, &random);
                    const Render r = RenderScene(s, &source, source, 1, 0);
                    ASSERT_TRUE(GuardsIntact(r.dest));
                    EXPECT_TRUE(Premultiplied(r.dest));
                    if (r.rowLoops > 0) {
                        EXPECT_GE(r.firstRow, -11);
                        EXPECT_LE(r.lastRow, s.height - 1 + 11);
                    }
                    // 1e308 counts as finite and may still clear the image, so it is not covered
                    // here. Testing the width alone is enough, as 0 x 0 is the one empty size in
                    // the table.
                    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(angle) || s.width == 0) {
                        // No line: the destination keeps its pixels.
                        EXPECT_EQ(r.fills, 0);
                        EXPECT_TRUE(SamePixels(r.dest, source));
                    }
                }
            }
        }
    }
}

}  // namespace
