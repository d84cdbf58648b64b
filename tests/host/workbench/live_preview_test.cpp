// Live frames: what the page may ask for, the size they are rendered at, and
// the averaging that scales the image down.
#include "host/workbench/live_preview.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vitrelle::host {
namespace {

TEST(LivePreview, ReadsOnlyAWholeView) {
    LiveView view;
    ASSERT_TRUE(ParseLiveView("/api/live?x=12.5&y=-3&angle=45&fade=0.5&w=1000&h=560", &view));
    EXPECT_EQ(view.x, 12.5);
    EXPECT_EQ(view.y, -3);
    EXPECT_EQ(view.angle, 45);
    EXPECT_EQ(view.fade, 0.5);
    EXPECT_EQ(view.width, 1000);
    EXPECT_EQ(view.height, 560);
    for (const char *target :
         {"/api/live", "/api/live?x=1&y=2&angle=3&fade=1&w=10", "/api/live?x=1&y=2&angle=3&fade=1&w=10&h=0",
          "/api/live?x=1&y=2&angle=3&fade=1&w=10&h=5000", "/api/live?x=nan&y=2&angle=3&fade=1&w=10&h=10",
          "/api/live?x=1e9&y=2&angle=3&fade=1&w=10&h=10", "/api/live?x=1z&y=2&angle=3&fade=1&w=10&h=10",
          // A region is all four numbers, whole and not negative.
          "/api/live?x=1&y=2&angle=3&fade=1&w=10&h=10&rx=0&ry=0&rw=5",
          "/api/live?x=1&y=2&angle=3&fade=1&w=10&h=10&rx=-1&ry=0&rw=5&rh=5",
          "/api/live?x=1&y=2&angle=3&fade=1&w=10&h=10&rx=0.5&ry=0&rw=5&rh=5",
          "/api/live?x=1&y=2&angle=3&fade=1&w=10&h=10&rx=0&ry=0&rw=0&rh=5"}) {
        EXPECT_FALSE(ParseLiveView(target, &view)) << target;
    }
    EXPECT_TRUE(view.region.empty());
    // Zoomed in on an image wider than a whole frame may be: only the region is rendered.
    ASSERT_TRUE(
        ParseLiveView("/api/live?x=1&y=2&angle=3&fade=1&w=7680&h=4320&rx=100&ry=20&rw=320&rh=205", &view));
    EXPECT_EQ(view.width, 7680);
    EXPECT_EQ(view.region, (ViewRegion{100, 20, 320, 205}));
}

TEST(LivePreview, RegionsAreCutToTheImageAndCoverItOnceScaled) {
    struct Case {
        ViewRegion region;
        int32_t width, height, scaledWidth, scaledHeight;
        ViewRegion clipped, scaled;
    };
    const Case cases[] = {
        // At full size the region is itself.
        {{100, 20, 320, 205}, 3840, 2160, 3840, 2160, {100, 20, 320, 205}, {100, 20, 320, 205}},
        // Past the right and bottom edges: cut there.
        {{3700, 2100, 500, 500}, 3840, 2160, 3840, 2160, {3700, 2100, 140, 60}, {3700, 2100, 140, 60}},
        // Halved: the start rounds down, the end up, so no pixel of it is lost.
        {{101, 21, 10, 10}, 640, 480, 320, 240, {101, 21, 10, 10}, {50, 10, 6, 6}},
        // Empty, or off the image: all of it.
        {{}, 640, 480, 320, 240, {0, 0, 640, 480}, {0, 0, 320, 240}},
        {{700, 0, 10, 10}, 640, 480, 640, 480, {0, 0, 640, 480}, {0, 0, 640, 480}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ClipRegion(c.region, c.width, c.height), c.clipped) << c.region.left << "," << c.region.top;
        EXPECT_EQ(ScaledRegion(c.region, c.width, c.height, c.scaledWidth, c.scaledHeight), c.scaled)
            << c.region.left << "," << c.region.top;
    }
}

// A region's live frame is exactly that part of the whole frame, though its
// reflection comes from elsewhere in the image.
TEST(LivePreview, ARegionsFrameIsThatPartOfTheWholeFrame) {
    auto image = std::shared_ptr<const HostImage>([] {
        auto made = HostImage::Create(96, 64, PixelLayout{});
        for (int32_t y = 0; y < 64; ++y) {
            for (int32_t x = 0; x < 96; ++x) {
                uint8_t *pixel = made->pixels() + (size_t(y) * 96 + x) * 4;
                const uint8_t alpha = uint8_t(x % 7 == 0 ? 128 : 255);
                pixel[0] = uint8_t(x * 2 * alpha / 255);
                pixel[1] = uint8_t(y * 3 * alpha / 255);
                pixel[2] = uint8_t((x ^ y) * alpha / 255);
                pixel[3] = alpha;
            }
        }
        return made;
    }());
    struct Case {
        double x, y, angle, fade;
        int32_t width, height;  // the whole image's size on screen
        ViewRegion region;
    };
    const Case cases[] = {
        {40, 30, 30, 1, 96, 64, {0, 0, 20, 16}},       // the top left corner, mirrored from below the line
        {40, 30, 200, 0.6, 96, 64, {70, 40, 26, 24}},  // the bottom right, filled from above it
        {10, 60, 95, 1, 48, 32, {33, 9, 30, 30}},      // halved: the region at the frame's scale
        {-50, 30, 270, 1, 96, 64, {10, 10, 8, 8}},     // the line misses: all of it filled, transparent
        {200, 30, 270, 1, 96, 64, {10, 10, 8, 8}},     // the line misses the other way: the image as it is
    };
    for (const Case &c : cases) {
        LivePreview live;
        LiveView view{c.x, c.y, c.angle, c.fade, c.width, c.height, {}};
        const auto whole = live.Render(image, view);
        view.region = c.region;
        const auto part = live.Render(image, view);
        ASSERT_EQ(part->wholeWidth, whole->width);
        ASSERT_EQ(part->wholeHeight, whole->height);
        const ViewRegion at = ScaledRegion(c.region, 96, 64, whole->width, whole->height);
        EXPECT_EQ(part->at, at);
        ASSERT_EQ(part->width, at.width);
        ASSERT_EQ(part->height, at.height);
        for (int32_t y = 0; y < at.height; ++y) {
            const uint8_t *shown = part->rgba.data() + size_t(y) * at.width * 4;
            const uint8_t *expected = whole->rgba.data() + (size_t(at.top + y) * whole->width + at.left) * 4;
            ASSERT_EQ(std::memcmp(shown, expected, size_t(at.width) * 4), 0)
                << "row " << y << " of the region at " << c.region.left << "," << c.region.top << ", angle "
                << c.angle;
        }
    }
}

TEST(LivePreview, FramesAreTheScreensSizeNeverLargerThanTheImage) {
    struct Case {
        int32_t width, height, wanted, wantedHeight, outWidth, outHeight;
    };
    const Case cases[] = {
        {3840, 2160, 1000, 1000, 1000, 563},
        {3840, 2160, 4096, 4096, 3840, 2160},
        {640, 480, 320, 480, 320, 240},
        {1, 1, 1, 1, 1, 1},
        {5000, 10, 1, 1, 1, 1},
    };
    for (const Case &c : cases) {
        int32_t width = 0, height = 0;
        LiveSize(c.width, c.height, c.wanted, c.wantedHeight, &width, &height);
        EXPECT_EQ(width, c.outWidth) << c.width << "x" << c.height;
        EXPECT_EQ(height, c.outHeight) << c.width << "x" << c.height;
    }
}

TEST(LivePreview, ScalingDownAveragesEachBlock) {
    auto image = HostImage::Create(4, 2, PixelLayout{});
    for (int32_t x = 0; x < 4; ++x) {
        for (int32_t y = 0; y < 2; ++y) {
            uint8_t *pixel = image->pixels() + (size_t(y) * 4 + x) * 4;
            for (int c = 0; c < 4; ++c) pixel[c] = uint8_t(x < 2 ? 10 * (x + y) : 200 + c);
        }
    }
    auto scaled = ScaleDown(*image, 2, 1);
    // (0 + 10 + 10 + 20) / 4 rounds to 10; the right block is uniform.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(scaled->pixels()[c], 10);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(scaled->pixels()[4 + c], 200 + c);
}

}  // namespace
}  // namespace vitrelle::host
