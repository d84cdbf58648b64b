// The mirror engine as its own clients see it: built from mirror/ alone and
// linked without any object of the plug-in, driven through mirror_engine.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "mirror/mirror_engine.h"

namespace {

// The buffer points into the vector beside it. A move keeps that pointer valid because the
// vector's storage moves along, but a plain copy would leave it on the original's pixels.
struct Image {
    std::vector<uint8_t> pixels;
    ImageBuffer buffer;
};

Image MakeImage(int32_t width, int32_t height) {
    Image image;
    image.pixels.assign(size_t(width) * size_t(height) * 4, 0);
    // Zeroing first gives the fields not set here a known value. The rows are packed, four bytes
    // to a pixel, as PixelAt assumes.
    std::memset(&image.buffer, 0, sizeof(image.buffer));
    image.buffer.width = width;
    image.buffer.height = height;
    image.buffer.channel0 = 2;
    image.buffer.channel1 = 1;
    image.buffer.channel2 = 0;
    image.buffer.alphaChannel = 3;
    image.buffer.pixels = image.pixels.data();
    return image;
}

Image CopyOf(const Image &image) {
    Image copy = image;
    // Without this the copy would be rendered into the original's pixels.
    copy.buffer.pixels = copy.pixels.data();
    return copy;
}

const uint8_t *PixelAt(const Image &image, int32_t x, int32_t y) {
    return image.pixels.data() + (size_t(y) * size_t(image.buffer.width) + size_t(x)) * 4;
}

// Opaque columns of distinct values, alike on every row.
Image ColumnImage(int32_t width, int32_t height) {
    Image image = MakeImage(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t *p = image.pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
            // The first byte grows by 7 a column and stays within a byte up to column 35, where it
            // is 255. Wider images would wrap around.
            p[0] = uint8_t(10 + 7 * x);
            p[1] = uint8_t(200 - 5 * x);
            p[2] = uint8_t(3 * x);
            p[3] = 255;
        }
    }
    return image;
}

Image RandomImage(int32_t width, int32_t height, uint32_t seed) {
    Image image = MakeImage(width, height);
    std::mt19937 random(seed);
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        // Alpha is drawn first because it bounds the three colours, which keeps the pixel
        // premultiplied.
        const int alpha = std::uniform_int_distribution<int>(0, 255)(random);
        std::uniform_int_distribution<int> colour(0, alpha);
        image.pixels[i] = uint8_t(colour(random));
        image.pixels[i + 1] = uint8_t(colour(random));
        image.pixels[i + 2] = uint8_t(colour(random));
        image.pixels[i + 3] = uint8_t(alpha);
    }
    return image;
}

// The request borrows both buffers, so the images must outlive the render. With both last fields
// null the rows run without a dispatcher, and a test that wants one sets them afterwards.
MirrorRequest RequestFor(const Image &source, Image *dest, double x, double y, double angle, double fade) {
    return MirrorRequest{&source.buffer, &dest->buffer, x, y, angle, fade, nullptr, nullptr};
}

// Hands the rows out one at a time from the last, each on a thread of its
// own, a few at once; records the shares.
struct Scatter {
    std::vector<std::pair<int32_t, int32_t>> shares;
};

// Rows are taken from a shared counter, and the decrement returns the old value, so no row is
// handed out twice. For rows 0 to 2 the threads get 2, 1 and 0, and then each stops at its first
// value below 0.
void ScatterRows(RowFunction rows, int32_t firstRow, int32_t lastRow, void *rowsUser, void *user) {
    Scatter *scatter = static_cast<Scatter *>(user);
    // Recorded before the threads start, so the list needs no lock.
    scatter->shares.emplace_back(firstRow, lastRow);
    std::atomic<int32_t> next(lastRow);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int32_t row = next--; row >= firstRow; row = next--) {
                // Both bounds are inclusive, so passing the same row twice is a share of one row.
                // The first argument is the thread's own number, and shares that run at once never
                // have the same one.
                rows(t, row, row, rowsUser);
            }
        });
    }
    // All rows must be finished before this returns, as the threads use the local counter and the
    // caller takes the image as complete afterwards.
    for (std::thread &thread : threads) {
        thread.join();
    }
}

// At 90 degrees the normal points to the right, so the columns from k on are filled and those
// before it must match the source.
TEST(MirrorEngine, AVerticalLineAtAWholePivotFlipsTheLeftColumnsIntoTheRight) {
    const int32_t width = 16, height = 5, k = 6;
    const Image source = ColumnImage(width, height);
    Image dest = CopyOf(source);
    MirrorWork work;
    const MirrorRequest request = RequestFor(source, &dest, k, 2.0, 90.0, 1.0);
    ASSERT_EQ(RenderWholeImage(&request, &work), MIRROR_ROWS);
    // The rows handed out are not limited to image rows: here they start 11 before the first and
    // end 11 after the last. A dispatcher must therefore accept negative row numbers.
    EXPECT_EQ(work.firstRow, -11);
    EXPECT_EQ(work.lastRow, height - 1 + 11);
    EXPECT_NEAR(work.plan.lineNormal[0], 1.0, 1e-9);
    const uint8_t transparent[4] = {0, 0, 0, 0};
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            SCOPED_TRACE(::testing::Message() << "pixel " << x << ", " << y);
            // Column k + i is sampled on the centre of column k - 1 - i.
            const int32_t from = x < k ? x : 2 * k - 1 - x;
            const uint8_t *want = from >= 0 ? PixelAt(source, from, y) : transparent;
            // The line is a hair off vertical, so a sample may round one step away.
            for (int b = 0; b < 4; ++b) {
                EXPECT_NEAR(PixelAt(dest, x, y)[b], want[b], 1) << "byte " << b;
            }
        }
    }
}

// Equal bytes under this scattered order mean that no row may depend on another having run before
// it.
TEST(MirrorEngine, RowsDispatchedOnManyThreadsInAnyOrderGiveTheBytesOfOneCall) {
    const double angles[] = {0, 30, 90, 200, 270, 333.3};
    for (double angle : angles) {
        for (double fade : {1.0, 0.5}) {
            SCOPED_TRACE(::testing::Message() << "angle " << angle << ", fade " << fade);
            // The seed follows the angle and fade, so each combination gets its own noise while
            // both renders of a pair share one source.
            const Image source = RandomImage(37, 23, uint32_t(angle * 10 + fade * 3));
            Image direct = CopyOf(source);
            Image scattered = CopyOf(source);
            MirrorWork directWork;
            const MirrorRequest one = RequestFor(source, &direct, 17.3, 11.6, angle, fade);
            ASSERT_EQ(RenderWholeImage(&one, &directWork), MIRROR_ROWS);
            Scatter scatter;
            MirrorWork scatteredWork;
            MirrorRequest many = RequestFor(source, &scattered, 17.3, 11.6, angle, fade);
            many.dispatch = ScatterRows;
            many.dispatchUser = &scatter;
            ASSERT_EQ(RenderWholeImage(&many, &scatteredWork), MIRROR_ROWS);
            // The dispatcher is called once per render with the full range, and splitting it is
            // the dispatcher's task.
            ASSERT_EQ(scatter.shares.size(), 1u);
            EXPECT_EQ(scatter.shares[0].first, scatteredWork.firstRow);
            EXPECT_EQ(scatter.shares[0].second, scatteredWork.lastRow);
            // Guards the comparison below, which would also hold if neither render had changed
            // anything.
            EXPECT_NE(direct.pixels, source.pixels);
            EXPECT_EQ(direct.pixels, scattered.pixels);
        }
    }
}

// The threads share just the source, which they read. Work record and destination belong to one
// thread each, and the separate renders made beforehand give the bytes to expect.
TEST(MirrorEngine, RendersWithWorkRecordsOfTheirOwnRunAtOnce) {
    const Image source = RandomImage(64, 48, 7);
    const double angles[] = {10, 100, 190, 280};
    // Growing these vectors moves the images, so their buffer pointers stay valid. Both are
    // complete before a thread starts, since growth during rendering would pull the images away.
    std::vector<Image> alone, together;
    for (double angle : angles) {
        alone.push_back(CopyOf(source));
        MirrorWork work;
        const MirrorRequest request = RequestFor(source, &alone.back(), 30.5, 20.25, angle, 0.75);
        RenderWholeImage(&request, &work);
        together.push_back(CopyOf(source));
    }
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(angles); ++i) {
        threads.emplace_back([&, i] {
            // The record is used again for all 20 renders without a reset, into the same
            // destination, so neither may carry anything over that alters the next result.
            MirrorWork work;
            for (int repeat = 0; repeat < 20; ++repeat) {
                const MirrorRequest request = RequestFor(source, &together[i], 30.5, 20.25, angles[i], 0.75);
                RenderWholeImage(&request, &work);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < std::size(angles); ++i) {
        EXPECT_EQ(alone[i].pixels, together[i].pixels) << "angle " << angles[i];
    }
}

// Turning the line by 180 degrees swaps its sides, so 45 and 225 at the same far pivot give
// opposite outcomes. A vertical line less than a pixel inside the border also counts as not
// cutting the image.
TEST(MirrorEngine, LinesThatDoNotCutTheImageAndUnusableBuffersAreReported) {
    const Image source = ColumnImage(20, 10);
    struct Case {
        const char *what;
        double x, y, angle;
        int32_t outcome;
    } cases[] = {
        {"line far left, the image on the fill side", -1000, 5, 45, MIRROR_CLEAR},
        {"line far left, the image on the kept side", -1000, 5, 225, MIRROR_KEPT},
        {"vertical within a pixel of the left border, fill right", 0.5, 5, 90, MIRROR_CLEAR},
        {"vertical within a pixel of the left border, fill left", 0.5, 5, 270, MIRROR_KEPT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image dest = CopyOf(source);
        MirrorWork work;
        const MirrorRequest request = RequestFor(source, &dest, c.x, c.y, c.angle, 1.0);
        EXPECT_EQ(RenderWholeImage(&request, &work), c.outcome);
        // No polygon is left in the plan, so code that reads the work record must look at the
        // outcome first.
        EXPECT_EQ(work.plan.fillPolygon, nullptr);
        // The engine leaves clearing to its caller.
        EXPECT_EQ(dest.pixels, source.pixels);
    }
    // One row shorter than the source, so the sizes do not match.
    Image shorter = MakeImage(20, 9);
    const std::vector<uint8_t> before = shorter.pixels;
    MirrorWork work;
    // A known pattern in the record shows whether the refused request was turned down before
    // anything was written to it.
    std::memset(&work, 0x5A, sizeof(work));
    const MirrorWork untouched = work;
    const MirrorRequest mismatched = RequestFor(source, &shorter, 10, 5, 30, 1.0);
    EXPECT_EQ(RenderWholeImage(&mismatched, &work), MIRROR_NOTHING);
    EXPECT_EQ(shorter.pixels, before);
    EXPECT_EQ(std::memcmp(&work, &untouched, sizeof(work)), 0);
    EXPECT_EQ(RenderWholeImage(nullptr, &work), MIRROR_NOTHING);
}

}  // namespace
