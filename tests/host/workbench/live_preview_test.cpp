// Live frames: what the page may ask for, the size they are rendered at, and
// the averaging that scales the image down, and the messages they go in.
#include "host/workbench/live_preview.h"
#include "tests/host/workbench/live_message_reader.h"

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
// An image with some pixels half transparent, so that straight and premultiplied differ.
std::shared_ptr<const HostImage> Pattern() {
    return std::shared_ptr<const HostImage>([] {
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
}

TEST(LivePreview, ARegionsFrameIsThatPartOfTheWholeFrame) {
    const auto image = Pattern();
    struct Case {
        double x, y, angle, fade;
        int32_t width, height;  // the whole image's size on screen
        ViewRegion region;
    };
    const Case cases[] = {
        {40, 30, 30, 1, 96, 64, {0, 0, 20, 16}},       // the top left corner, mirrored from below the line
        {40, 30, 200, 0.6, 96, 64, {70, 40, 26, 24}},  // the bottom right, filled from above it
        {10, 60, 95, 1, 48, 32, {33, 9, 30, 30}},      // halved: the region at the frame's scale
        {-50, 30, 270, 1, 96, 64, {10, 10, 8, 8}},  // the line misses, the image on its kept side: as it is
        {200, 30, 270, 1, 96, 64, {10, 10, 8, 8}},  // the line misses the other way: all filled, transparent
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

// A frame sent whole, or as spans over its base, is painted as rendered; the
// spans are each row's run of pixels that differ from the base, no more.
TEST(LivePreview, MessagesCarryTheFrameAndOnlyWhatDiffersFromTheBase) {
    const auto image = Pattern();
    struct Case {
        double x, y, angle, fade;
        int32_t width, height;
        ViewRegion region;
    };
    const Case cases[] = {
        {40, 30, 30, 1, 96, 64, {}},                // a slanted line: each row's run starts elsewhere
        {40, 30, 200, 0.6, 48, 32, {}},             // halved and faded
        {10, 60, 95, 1, 96, 64, {33, 9, 30, 30}},   // a region, its base that part of the image
        {-50, 30, 270, 1, 96, 64, {}},              // nothing filled: no pixels at all
        {200, 30, 270, 1, 96, 64, {10, 10, 8, 8}},  // all of it filled, transparent
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " at " << c.angle << " degrees");
        LivePreview live;
        const auto frame = live.Render(image, {c.x, c.y, c.angle, c.fade, c.width, c.height, c.region});
        const auto base = live.Base(image, *frame);
        ASSERT_TRUE(base);
        EXPECT_EQ(live.Base(image, *frame), base) << "kept while the image is";
        // The base is the frame with nothing filled.
        const auto kept = live.Render(image, {-50, 30, 270, 1, c.width, c.height, c.region});
        EXPECT_EQ(base->rgba, kept->rgba);

        std::vector<uint8_t> held;
        for (const LiveFormat format : {LiveFormat::kWhole, LiveFormat::kBaseAndSpans, LiveFormat::kSpans}) {
            const auto message = LiveMessage(*frame, 41, base.get(), format);
            ASSERT_EQ(Word(message, 0), 41u);
            EXPECT_EQ(Word(message, 28), uint32_t(format));
            const uint32_t place[] = {uint32_t(frame->width),      uint32_t(frame->height),
                                      uint32_t(frame->at.left),    uint32_t(frame->at.top),
                                      uint32_t(frame->wholeWidth), uint32_t(frame->wholeHeight)};
            for (size_t i = 0; i < std::size(place); ++i) EXPECT_EQ(Word(message, 4 + i * 4), place[i]) << i;
            const auto painted = Painted(message, &held);
            ASSERT_TRUE(painted) << int(format);
            EXPECT_EQ(*painted, frame->rgba) << int(format);
        }
        const auto spans = LiveMessage(*frame, 41, base.get(), LiveFormat::kSpans);
        const size_t table = kLiveHeaderWords * 4;
        for (int32_t y = 0; y < frame->height; ++y) {
            const uint32_t span = Word(spans, table + y * 4), first = span & 0xffff, end = span >> 16;
            const uint8_t *row = frame->rgba.data() + size_t(y) * frame->width * 4,
                          *under = base->rgba.data() + size_t(y) * frame->width * 4;
            auto same = [&](uint32_t x) { return std::memcmp(row + x * 4, under + x * 4, 4) == 0; };
            if (first < end) {
                EXPECT_TRUE(!same(first) && !same(end - 1)) << "row " << y << ": " << first << ".." << end;
            }
            for (uint32_t x = 0; x < uint32_t(frame->width); ++x) {
                if (x < first || x >= end) {
                    ASSERT_TRUE(same(x)) << "row " << y << " column " << x;
                }
            }
        }
    }
}

// A played frame's message carries its frame and values, and packed it
// unpacks to the very message it was, in each format; one that does not add
// up is left as it is.
TEST(LivePreview, PlayedFramesArePackedWithoutLoss) {
    const auto image = Pattern();
    LivePreview live;
    // A slanted, faded line: spans of every length, and pixels darker than the one before (a wrap).
    const auto frame = live.Render(image, {40.25, 30.5, 33.75, 0.6, 96, 64, {}});
    const auto base = live.Base(image, *frame);
    ASSERT_TRUE(base);
    const PlayedFrame played{17, {40.25, 30.5, 33.75, 0.6, 96, 64, {}}};
    for (const LiveFormat format : {LiveFormat::kWhole, LiveFormat::kBaseAndSpans, LiveFormat::kSpans}) {
        SCOPED_TRACE(int(format));
        const auto message = LiveMessage(*frame, 5, base.get(), format, &played);
        EXPECT_EQ(Word(message, kLivePlayedWord * 4), 1u);
        EXPECT_EQ(Word(message, (kLivePlayedWord + 1) * 4), 17u);
        double values[4];
        std::memcpy(values, message.data() + kLiveValuesWord * 4, sizeof values);
        EXPECT_EQ(values[0], 40.25);
        EXPECT_EQ(values[1], 30.5);
        EXPECT_EQ(values[2], 33.75);
        EXPECT_EQ(values[3], 0.6);
        const auto packed = PackLiveMessage(message);
        EXPECT_LT(packed.size(), message.size());
        const auto unpacked = Unpacked(packed);
        ASSERT_TRUE(unpacked);
        // The same message once the packing's two words are taken away.
        auto expected = message;
        expected[kLivePackedWord * 4] = 1;
        const uint32_t length = uint32_t(message.size() - kLiveHeaderWords * 4);
        std::memcpy(expected.data() + (kLivePackedWord + 1) * 4, &length, 4);
        EXPECT_EQ(*unpacked, expected);
        std::vector<uint8_t> held = format == LiveFormat::kSpans ? base->rgba : std::vector<uint8_t>{};
        EXPECT_EQ(Painted(*unpacked, &held), frame->rgba);
    }
    // Cut short, a span past the row's end: sent as they are.
    auto message = LiveMessage(*frame, 5, base.get(), LiveFormat::kSpans, &played);
    auto cut = message;
    cut.resize(cut.size() - 4);
    EXPECT_EQ(PackLiveMessage(cut), cut);
    message[kLiveHeaderWords * 4 + 2] = 0xff;
    message[kLiveHeaderWords * 4 + 3] = 0xff;
    EXPECT_EQ(PackLiveMessage(message), message);
}

TEST(LivePreview, ABaseIsOfTheImageItWasMadeOf) {
    const auto image = Pattern();
    LivePreview live;
    const auto frame = live.Render(image, {40, 30, 30, 1, 48, 32, {}});
    const auto base = live.Base(image, *frame);
    ASSERT_TRUE(base);
    // Two pages of different sizes, asking in turn, keep their bases.
    const auto larger = live.Render(image, {40, 30, 30, 1, 96, 64, {}});
    const auto largerBase = live.Base(image, *larger);
    ASSERT_TRUE(largerBase);
    EXPECT_NE(largerBase, base);
    EXPECT_EQ(live.Base(image, *frame), base) << "kept while the other size is rendered";
    EXPECT_EQ(live.Base(image, *live.Render(image, {41, 30, 30, 1, 48, 32, {}})), base);
    EXPECT_EQ(live.Base(image, *live.Render(image, {41, 30, 30, 1, 96, 64, {}})), largerBase);
    // Another image (an Apply, an undo): its frames have bases of their own, the old one has none.
    const auto other = std::shared_ptr<const HostImage>(image->Clone());
    const auto next = live.Render(other, {40, 30, 30, 1, 48, 32, {}});
    EXPECT_FALSE(live.Base(image, *frame));
    ASSERT_TRUE(live.Base(other, *next));
    // Without a base the frame goes whole.
    const auto message = LiveMessage(*next, 3, nullptr, LiveFormat::kSpans);
    EXPECT_EQ(Word(message, 28), uint32_t(LiveFormat::kWhole));
    std::vector<uint8_t> held;
    EXPECT_EQ(Painted(message, &held), next->rgba);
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
