// Live frames: what the page may ask for, the size they are rendered at, and
// the averaging that scales the image down.
#include "host/workbench/live_preview.h"

#include <gtest/gtest.h>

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
          "/api/live?x=1e9&y=2&angle=3&fade=1&w=10&h=10", "/api/live?x=1z&y=2&angle=3&fade=1&w=10&h=10"}) {
        EXPECT_FALSE(ParseLiveView(target, &view)) << target;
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
