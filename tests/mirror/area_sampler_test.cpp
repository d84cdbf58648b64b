/*
 * Checks the sampler that averages an image over an axis-aligned box, and the routine that lays
 * such samples along a straight path into a row of pixels. The box cases compare with results
 * worked out by hand, and the random ones with a slow reference that weighs pixels by covered
 * area. Area off the image counts as transparent, fractions are cut off rather than rounded, and
 * colours are held to alpha. The span tests build on boxes whose values the box cases already fix,
 * and vary the count, direction, fade and centre of the samples.
 */
#include "mirror/area_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "engine_test_support.h"

namespace {

// With all four bytes equal, a sample of this colour is simply the covered share of the box times
// 255, whatever the channel layout.
const Pixel kWhite = {255, 255, 255, 255};

// Every row: first colours 0, 100, 200; pixel (1, 1) is not premultiplied.
TestImage FeatureImage(ChannelLayout layout) {
    TestImage image = MakeImage(3, 3, layout);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 3; ++x) {
            SetPixel(&image, x, y,
                     Pixel{static_cast<uint8_t>(100 * x), static_cast<uint8_t>(10 + x + 3 * y), 7, 255});
        }
    }
    // The colours 200 and 100 exceed the alpha of 80, so a box on this pixel alone shows that
    // colours are held to alpha: it must give {80, 80, 50, 80}.
    SetPixel(&image, 1, 1, Pixel{200, 100, 50, 80});
    // A correctly premultiplied corner. A box lying exactly on it ends on both far edges of the
    // image and must still return these values whole.
    SetPixel(&image, 2, 2, Pixel{30, 20, 10, 40});
    return image;
}

TestImage WhiteImage(int32_t width, int32_t height, ChannelLayout layout) {
    TestImage image = MakeImage(width, height, layout);
    FillImage(&image, kWhite);
    return image;
}

class SampleAreaLayout : public ::testing::TestWithParam<ChannelLayout> {};

// One box given by its centre and size in pixel units, where pixel n spans n to n + 1 and so has
// its centre at n + 0.5.
struct BoxCase {
    const char *what;
    int32_t size;  // of an opaque white square image; 0: the feature image
    double x, y, width, height;
    Pixel expected;
};

// The expected values follow from covered area. The box at x = 1.25 spans 0.75 to 1.75, so its
// first colour is 0.25 * 0 + 0.75 * 100 = 75 and its second 0.25 * 10 + 0.75 * 11 = 10.75, cut to
// 10. The 1.5 box at the corner spans -0.25 to 1.25 on both axes, so it covers 1.5625 of 2.25, and
// 255 * 0.694 = 177.08 becomes 177.
TEST_P(SampleAreaLayout, KnownBoxes) {
    // Boxes wider than a pixel that reach the far edges lose a sliver there, so full white comes
    // out as 254 instead of 255. The 2x2 box inside the 4x4 image stays at 255.
    const BoxCase cases[] = {
        {"centred on an inner pixel", 0, 1.5, 1.5, 1, 1, {80, 80, 50, 80}},
        {"centred on the last pixel", 0, 2.5, 2.5, 1, 1, {30, 20, 10, 40}},
        {"quarter and three quarters", 0, 1.25, 0.5, 1, 1, {75, 10, 7, 255}},
        {"half left of the image", 3, 0.0, 0.5, 1, 1, {127, 127, 127, 127}},
        {"half above the image", 3, 0.5, 0.0, 1, 1, {127, 127, 127, 127}},
        {"half right of the image", 3, 3.0, 0.5, 1, 1, {127, 127, 127, 127}},
        {"half below the image", 3, 0.5, 3.0, 1, 1, {127, 127, 127, 127}},
        {"2x2 box inside", 4, 2.0, 2.0, 2, 2, {255, 255, 255, 255}},
        {"2x2 box cut short of both far edges", 2, 1.0, 1.0, 2, 2, {254, 254, 254, 254}},
        {"3x3 box over the whole image", 3, 1.5, 1.5, 3, 3, {254, 254, 254, 254}},
        {"1.5 box over the corner", 3, 0.5, 0.5, 1.5, 1.5, {177, 177, 177, 177}},
        {"wholly left of the image", 3, -1.0, 0.5, 1, 1, {0, 0, 0, 0}},
        {"no more than 1e-5 inside", 3, -0.5 + 5e-6, 0.5, 1, 1, {0, 0, 0, 0}},
        {"wholly below the image", 3, 0.5, 4.0, 1, 1, {0, 0, 0, 0}},
    };
    const TestImage feature = FeatureImage(GetParam());
    for (const BoxCase &c : cases) {
        SCOPED_TRACE(c.what);
        const TestImage white = WhiteImage(c.size, c.size, GetParam());
        const TestImage &image = c.size == 0 ? feature : white;
        // The sample is a packed word in the byte order of the source buffer, so it is unpacked
        // with that buffer's channel places before comparing. This lets one table serve all three
        // layouts.
        const uint32_t word = SampleArea(&image.buffer, c.x, c.y, c.width, c.height);
        EXPECT_EQ(PixelFromWord(image.buffer, word), c.expected);
    }
}

// A size below one pixel would make the box miss most of the pixel it lies on, so it is raised to
// 1, and a negative size acts as its absolute value. The two sides are compared for exact
// equality, because both calls must end up with the same box.
TEST_P(SampleAreaLayout, SmallAndNegativeSizesCountByMagnitudeAtLeastOne) {
    std::mt19937 random(7);
    TestImage image = MakeImage(6, 5, GetParam());
    FillRandomPremultiplied(&image, &random);
    // The centres give a box inside the image, one over the left and bottom borders, and one over
    // the right and top borders, so the size rule is also tested where the box is cut.
    const double centres[][2] = {{2.3, 1.7}, {0.1, 4.9}, {5.6, 0.4}};
    for (const auto &centre : centres) {
        const uint32_t unit = SampleArea(&image.buffer, centre[0], centre[1], 1, 1);
        EXPECT_EQ(SampleArea(&image.buffer, centre[0], centre[1], 0.3, 0.3), unit);
        EXPECT_EQ(SampleArea(&image.buffer, centre[0], centre[1], -0.3, -0.3), unit);
        EXPECT_EQ(SampleArea(&image.buffer, centre[0], centre[1], 0.0, 1.0), unit);
        EXPECT_EQ(SampleArea(&image.buffer, centre[0], centre[1], -3, -3),
                  SampleArea(&image.buffer, centre[0], centre[1], 3, 3));
    }
}

// Puts each channel's letter at its byte place, so a layout with red in byte 2 and blue in byte 0
// reads "BGRA". The test framework needs names that are unique and made of plain letters, which a
// permutation of these four gives.
std::string LayoutName(const ::testing::TestParamInfo<ChannelLayout> &info) {
    const char names[] = {'R', 'G', 'B', 'A'};
    std::string name(4, '?');
    name[info.param.c0] = names[0];
    name[info.param.c1] = names[1];
    name[info.param.c2] = names[2];
    name[info.param.alpha] = names[3];
    return name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, SampleAreaLayout, ::testing::Values(kLayoutRGBA, kLayoutARGB, kLayoutBGRA),
                         LayoutName);

// Reference: every pixel weighed by the area the box covers of it, over the area of the whole box.
Pixel ReferenceSample(const TestImage &image, double cx, double cy, double w, double h) {
    // The same size rule as the sampler's: magnitude first, then at least one pixel.
    w = std::fmax(std::fabs(w), 1.0);
    h = std::fmax(std::fabs(h), 1.0);
    const double left = cx - w / 2;
    const double top = cy - h / 2;
    double sums[4] = {0, 0, 0, 0};
    for (int32_t y = 0; y < image.buffer.height; ++y) {
        // The height of the overlap between this pixel row and the box. It is zero or negative
        // when they do not meet, and such pixels must be skipped: two negative overlaps would
        // multiply into a positive weight.
        const double cover = std::fmin(y + 1.0, top + h) - std::fmax(double(y), top);
        for (int32_t x = 0; x < image.buffer.width; ++x) {
            const double across = std::fmin(x + 1.0, left + w) - std::fmax(double(x), left);
            if (cover <= 0 || across <= 0) {
                continue;
            }
            const Pixel p = GetPixel(image, x, y);
            const double weight = cover * across;
            sums[0] += p.c0 * weight;
            sums[1] += p.c1 * weight;
            sums[2] += p.c2 * weight;
            sums[3] += p.alpha * weight;
        }
    }
    uint8_t out[4];
    for (int k = 0; k < 4; ++k) {
        // Dividing by the whole box, not by the covered part, makes area off the image count as
        // transparent. The cast cuts the fraction off.
        out[k] = static_cast<uint8_t>(sums[k] / (w * h));
    }
    return Pixel{out[0], out[1], out[2], out[3]};
}

// The tolerance of one unit allows for a sum that falls just on either side of a whole number
// before it is cut. The premultiplied check has no tolerance, since a colour even one above its
// alpha would be invalid.
TEST(SampleArea, MatchesCoveredAreaWithinOneUnitAndStaysPremultiplied) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        // Each seed has a generator of its own, so a failing seed can be run alone without
        // replaying those before it.
        std::mt19937 random(seed);
        std::uniform_int_distribution<int32_t> size(1, 7);
        const ChannelLayout layouts[] = {kLayoutRGBA, kLayoutARGB, kLayoutBGRA};
        TestImage image = MakeImage(size(random), size(random), layouts[seed % 3]);
        FillRandomPremultiplied(&image, &random);
        // Centres reach 1.5 pixels past the borders and sides go up to 4 in magnitude, so the
        // boxes include ones wholly outside, ones cut by a border and ones larger than the image.
        std::uniform_real_distribution<double> cx(-1.5, image.buffer.width + 1.5);
        std::uniform_real_distribution<double> cy(-1.5, image.buffer.height + 1.5);
        std::uniform_real_distribution<double> side(-4.0, 4.0);
        for (int i = 0; i < 40; ++i) {
            const double x = cx(random), y = cy(random), w = side(random), h = side(random);
            SCOPED_TRACE(::testing::Message() << "box at " << x << ", " << y << " size " << w << " x " << h);
            const Pixel got = PixelFromWord(image.buffer, SampleArea(&image.buffer, x, y, w, h));
            const Pixel want = ReferenceSample(image, x, y, w, h);
            EXPECT_NEAR(got.c0, want.c0, 1);
            EXPECT_NEAR(got.c1, want.c1, 1);
            EXPECT_NEAR(got.c2, want.c2, 1);
            EXPECT_NEAR(got.alpha, want.alpha, 1);
            EXPECT_LE(got.c0, got.alpha);
            EXPECT_LE(got.c1, got.alpha);
            EXPECT_LE(got.c2, got.alpha);
        }
    }
}

// A non-finite or huge value must not reach a conversion to a pixel index, which is undefined in
// C++ for values out of range. The result asked for is the all-zero word, which is transparent in
// any layout.
TEST(SampleArea, NonFiniteOrHugeArgumentsGiveTransparentOrBoundedResults) {
    const TestImage image = WhiteImage(4, 4, kLayoutRGBA);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double bad[][4] = {{nan, 1, 1, 1}, {1, nan, 1, 1},  {1, 1, nan, 1},   {1, 1, 1, nan},
                             {inf, 1, 1, 1}, {1, -inf, 1, 1}, {1, 1, inf, inf}, {1e308, 1, 1, 1}};
    for (const auto &b : bad) {
        EXPECT_EQ(SampleArea(&image.buffer, b[0], b[1], b[2], b[3]), 0u);
    }
    // A box far larger than the image: its area divides a bounded sum.
    EXPECT_EQ(SampleArea(&image.buffer, 2, 2, 1e300, 1e300), 0u);
    // An 8x8 box centred on the 4x4 image covers 16 of its 64 units, so alpha is 255 / 4 = 63.75,
    // and 63 by whole-number division.
    const Pixel big = PixelFromWord(image.buffer, SampleArea(&image.buffer, 2, 2, 8, 8));
    EXPECT_NEAR(big.alpha, 255 * 16 / 64, 1);
}

// --- ResampleSpan ---------------------------------------------------------

struct Span {
    TestImage dest;
    RowPassPlan plan;
};

// A one-row destination filled with a marker, and a plan for a source of the given size.
Span MakeSpan(int32_t pixels, int32_t sourceWidth, int32_t sourceHeight, double fade) {
    Span span{MakeImage(pixels, 1), {}};
    // The marker differs from the values the tests expect, so a pixel that was not written cannot
    // pass for a result.
    FillImage(&span.dest, Pixel{0x55, 0x55, 0x55, 0x55});
    // Fields of the plan not set below stay zero, which keeps the outcome independent of leftover
    // memory.
    std::memset(&span.plan, 0, sizeof(span.plan));
    span.plan.fade = fade;
    span.plan.width = sourceWidth;
    span.plan.height = sourceHeight;
    return span;
}

// The samples include both ends of the path, so a run needs at least two. Shorter and negative
// counts must leave the row as it was, including the guards around it.
TEST(ResampleSpan, RunsBelowTwoPixelsWriteNothing) {
    const TestImage source = WhiteImage(4, 4, kLayoutRGBA);
    for (int32_t count : {1, 0, -3}) {
        Span span = MakeSpan(4, 4, 4, 1.0);
        const TestImage before = CopyImage(span.dest);
        ResampleSpan(&source.buffer, span.dest.buffer.pixels, 0.5, 0.5, 3.5, 0.5, count, &span.plan);
        EXPECT_TRUE(SamePixels(span.dest, before)) << "count " << count;
        EXPECT_TRUE(GuardsIntact(span.dest));
    }
}

// The path is 3 long and has 2 samples, so the box side is 3 / 2 = 1.5. Around (0.5, 0.5) that
// covers 1.5625 of 2.25, giving 177. A side of 3 / (2 - 1) = 3 would give 4 / 9 of 255, or 113, so
// the value tells the two apart.
TEST(ResampleSpan, TwoSamplesLieAtStartAndEndWithBoxOfPathOverCount) {
    const TestImage source = WhiteImage(4, 4, kLayoutRGBA);
    Span span = MakeSpan(2, 4, 4, 1.0);
    ResampleSpan(&source.buffer, span.dest.buffer.pixels, 0.5, 0.5, 3.5, 0.5, 2, &span.plan);
    EXPECT_EQ(GetPixel(span.dest, 0, 0), (Pixel{177, 177, 177, 177}));
    EXPECT_EQ(GetPixel(span.dest, 1, 0), (Pixel{177, 177, 177, 177}));
    EXPECT_TRUE(GuardsIntact(span.dest));
}

// Four samples from 3.5 down to 0.5 lie one pixel apart on pixel centres. The box side of 3 / 4 is
// raised to 1, so each sample is exactly one source pixel, and the row is the source row reversed.
TEST(ResampleSpan, ReversedRunSamplesFromTheEndBackwards) {
    TestImage source = MakeImage(4, 2, kLayoutBGRA);
    for (int32_t x = 0; x < 4; ++x) {
        for (int32_t y = 0; y < 2; ++y) {
            SetPixel(&source, x, y,
                     Pixel{static_cast<uint8_t>(10 * x), static_cast<uint8_t>(20 + x), 3, 200});
        }
    }
    Span span = MakeSpan(4, 4, 2, 1.0);
    span.dest.buffer.channel0 = 2;  // written in the source's layout
    span.dest.buffer.channel2 = 0;
    ResampleSpan(&source.buffer, span.dest.buffer.pixels, 3.5, 0.5, 0.5, 0.5, 4, &span.plan);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(GetPixel(span.dest, i, 0), GetPixel(source, 3 - i, 0)) << "pixel " << i;
    }
}

// The scaled bytes are cut, not rounded: at 0.999, 50 becomes 49.95 and then 49. NaN counts as 0,
// so a broken fade gives transparent pixels.
TEST(ResampleSpan, FadeScalesAllFourBytesAndIsHeldToZeroToOne) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct FadeCase {
        double fade;
        Pixel expected;  // of the source pixel {100, 50, 255, 255}
    } cases[] = {
        {1.0, {100, 50, 255, 255}}, {0.5, {50, 25, 127, 127}},  {0.999, {99, 49, 254, 254}},
        {0.0, {0, 0, 0, 0}},        {1.5, {100, 50, 255, 255}}, {1e9, {100, 50, 255, 255}},
        {inf, {100, 50, 255, 255}}, {-0.5, {0, 0, 0, 0}},       {-inf, {0, 0, 0, 0}},
        {nan, {0, 0, 0, 0}},        {-1e-9, {0, 0, 0, 0}},
    };
    TestImage source = MakeImage(2, 2, kLayoutARGB);
    FillImage(&source, Pixel{100, 50, 255, 255});
    for (const FadeCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << "fade " << c.fade);
        Span span = MakeSpan(2, 2, 2, c.fade);
        // The routine is handed a bare pixel pointer and writes in the source's channel order, so
        // the destination must be described the same way for GetPixel to read it properly.
        span.dest.buffer.channel0 = kLayoutARGB.c0;
        span.dest.buffer.channel1 = kLayoutARGB.c1;
        span.dest.buffer.channel2 = kLayoutARGB.c2;
        span.dest.buffer.alphaChannel = kLayoutARGB.alpha;
        // The path is short enough for the box to be one pixel, with both samples on pixel
        // centres, so nothing but the fade alters the colour.
        ResampleSpan(&source.buffer, span.dest.buffer.pixels, 0.5, 0.5, 1.5, 1.5, 2, &span.plan);
        EXPECT_EQ(GetPixel(span.dest, 0, 0), c.expected);
        EXPECT_EQ(GetPixel(span.dest, 1, 0), c.expected);
    }
}

// Start and end coincide, so both samples use a unit box at the same centre. On a border half the
// box is covered, giving 127. Just beyond the 1e-5 margin almost as much is covered, yet the
// result must be 0: the centre decides, not the area.
TEST(ResampleSpan, OnImageTestIncludesItsBoundsAndWritesZeroOffTheImage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct CentreCase {
        double x, y;
        uint8_t expected;  // every byte, over opaque white
    } cases[] = {
        {4.0, 0.5, 127}, {-1e-5, 0.5, 127}, {0.5, 4.0, 127}, {0.5, -1e-5, 127},
        {-2e-5, 0.5, 0}, {4.0001, 0.5, 0},  {0.5, -2e-5, 0}, {nan, 0.5, 0},
    };
    const TestImage source = WhiteImage(4, 4, kLayoutRGBA);
    for (const CentreCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << "centre " << c.x << ", " << c.y);
        Span span = MakeSpan(2, 4, 4, 1.0);
        ResampleSpan(&source.buffer, span.dest.buffer.pixels, c.x, c.y, c.x, c.y, 2, &span.plan);
        // Off the image this is zero and not the marker 0x55, so the routine must write those
        // pixels rather than skip them.
        const Pixel expected = {c.expected, c.expected, c.expected, c.expected};
        EXPECT_EQ(GetPixel(span.dest, 0, 0), expected);
        EXPECT_EQ(GetPixel(span.dest, 1, 0), expected);
    }
}

}  // namespace
