// Footage read frame by frame: a frame sought to equals the same frame read in order, and reaching it
// decodes only from the key frame before it.
#include "host/animation/footage_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vitrelle::host {
namespace {

// Makes short clips with the ffmpeg program, reads them back through OpenFootage and compares the
// pixels byte for byte. One parameterised test reads a clip in order up to a frame, then seeks
// straight to that frame in a second reader and also bounds how many frames were decoded. The
// other reads a clip in several byte orders and thread counts, rearranges each result to RGBA and
// compares it with the first. Both skip where ffmpeg is not installed, and keep their clips in a
// temporary directory named after the process.
struct SeekCase {
    const char *name;
    const char *encoder;  // ffmpeg options for the clip, key frames every 6 frames
};

class FootageSeek : public testing::TestWithParam<SeekCase> {};

TEST_P(FootageSeek, ReachesAFrameFromTheKeyFrameBeforeIt) {
    if (std::system("command -v ffmpeg >/dev/null") != 0)
        GTEST_SKIP() << "the ffmpeg program is not installed";
    const auto dir = std::filesystem::temp_directory_path() / ("vitrelle-seek-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string clip = (dir / (std::string("clip.") + GetParam().name)).string();
    // Twelve frames a second for four seconds give the 48 frames checked below. With -g 6 the key
    // frames are at most six apart, so frame 33 has one at 30 or later.
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=12:duration=4 " +
                             std::string(GetParam().encoder) + " -g 6 " + clip;
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::string error;
    auto whole = OpenFootage(clip, PixelLayout{}, 1, &error);
    ASSERT_TRUE(whole) << error;
    ASSERT_EQ(whole->info().frames, 48);
    auto expected = HostImage::Create(64, 48, PixelLayout{});
    ASSERT_TRUE(whole->Seek(0, &error)) << error;
    // Each read moves on by one frame and fills the same image, so after the loop it holds frame
    // 33.
    for (int frame = 0; frame <= 33; ++frame) ASSERT_TRUE(whole->Read(expected.get(), &error)) << error;

    // A second reader starts its own count of decoded frames, so the 34 reads above do not enter
    // the limit below.
    auto part = OpenFootage(clip, PixelLayout{}, 1, &error);
    ASSERT_TRUE(part) << error;
    auto got = HostImage::Create(64, 48, PixelLayout{});
    ASSERT_TRUE(part->Seek(33, &error)) << error;
    ASSERT_TRUE(part->Read(got.get(), &error)) << error;
    EXPECT_EQ(0, std::memcmp(got->pixels(), expected->pixels(), got->byteCount()));
    // Frame 33 is reached from key frame 30 (and what a decoder holds back), not from frame 0.
    std::printf("%s: frame 33 reached after decoding %lld frames\n", GetParam().name,
                (long long)part->decodedFrames());
    // Frames 30 to 33 are four; the rest of the twelve is room for frames a decoder holds back.
    // Decoding from frame 0 would take at least 34.
    EXPECT_LE(part->decodedFrames(), 12);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Codecs, FootageSeek,
                         testing::Values(SeekCase{"mp4", "-c:v libx264 -pix_fmt yuv420p"},
                                         SeekCase{"webm", "-c:v libvpx-vp9 -deadline realtime"},
                                         SeekCase{"mkv", "-c:v ffv1"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct LayoutCase {
    const char *name;
    const char *encoder;  // ffmpeg options for the clip
    bool alpha;           // the clip has translucent pixels, read premultiplied
};

class FootageLayouts : public testing::TestWithParam<LayoutCase> {};

// Each host byte order and thread count reads the same premultiplied pixels, whichever way they are
// converted: swscale straight into the host's order, or through straight RGBA.
TEST_P(FootageLayouts, EveryLayoutAndThreadCountReadsTheSamePixels) {
    if (std::system("command -v ffmpeg >/dev/null") != 0)
        GTEST_SKIP() << "the ffmpeg program is not installed";
    const auto dir =
        std::filesystem::temp_directory_path() / ("vitrelle-layouts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string clip = (dir / (std::string("clip.") + GetParam().name)).string();
    // Alpha rising across the frame, so a band of pixels is translucent.
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=66x50:rate=12:duration=0.5 -vf "
        "\"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='min(255,4*X)'\" " +
        std::string(GetParam().encoder) + " " + clip;
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The lambda returns a value, so it can only use EXPECT, not ASSERT. A clip that does not open
    // gives an empty list, which then fails the size check or the comparison.
    auto read = [&](PixelLayout layout, int threads) {
        std::vector<std::vector<uint8_t>> frames;
        std::string error;
        auto footage = OpenFootage(clip, layout, threads, &error);
        EXPECT_TRUE(footage) << error;
        if (!footage) return frames;
        auto image = HostImage::Create(66, 50, layout);
        for (int64_t frame = 0; frame < footage->info().frames; ++frame) {
            EXPECT_TRUE(footage->Read(image.get(), &error)) << error;
            std::vector<uint8_t> rgba(image->byteCount());
            // The layout gives the byte offset of each channel within a pixel: with {2, 1, 0, 3}
            // red is taken from byte 2 and blue from byte 0, so every layout ends up as RGBA.
            for (size_t i = 0; i < rgba.size(); i += 4) {
                const uint8_t *in = image->pixels() + i;
                rgba[i] = in[layout.channel0];
                rgba[i + 1] = in[layout.channel1];
                rgba[i + 2] = in[layout.channel2];
                rgba[i + 3] = in[layout.alpha];
            }
            frames.push_back(std::move(rgba));
        }
        return frames;
    };
    const auto first = read(PixelLayout{0, 1, 2, 3}, 1);
    // Half a second at 12 frames a second is six frames.
    ASSERT_EQ(first.size(), 6u);
    size_t translucent = 0;
    for (size_t i = 0; i < first[0].size(); i += 4) {
        const uint8_t alpha = first[0][i + 3];
        translucent += alpha != 255 ? 1 : 0;
        // A premultiplied colour cannot exceed its alpha. A straight pixel with red 200 and alpha
        // 4 would fail here.
        for (int c = 0; c < 3; ++c)
            ASSERT_LE(first[0][i + c], alpha) << "pixel " << i / 4 << " not premultiplied";
    }
    if (GetParam().alpha) {
        // Alpha is 4*X, capped at 255, so columns 0 to 63 of 66 are translucent: 3200 of 3300
        // pixels. Asking for more than 1650 leaves room for what a lossy encoder changes.
        EXPECT_GT(translucent, first[0].size() / 4 / 2);
    } else {
        EXPECT_EQ(translucent, 0u);
    }
    // The third way keeps the reference layout and changes only the thread setting; the others
    // change the byte order too.
    const struct {
        PixelLayout layout;
        int threads;
    } ways[] = {{{2, 1, 0, 3}, 1}, {{1, 2, 3, 0}, 3}, {{0, 1, 2, 3}, 0}, {{2, 1, 0, 3}, 0}};
    for (const auto &way : ways) {
        SCOPED_TRACE(testing::Message() << "alpha at byte " << int(way.layout.alpha) << ", red at "
                                        << int(way.layout.channel0) << ", threads " << way.threads);
        EXPECT_TRUE(read(way.layout, way.threads) == first);
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, FootageLayouts,
    testing::Values(LayoutCase{"mp4", "-c:v libx264 -pix_fmt yuv420p", false},
                    LayoutCase{"webm", "-c:v libvpx-vp9 -pix_fmt yuva420p -deadline realtime", true},
                    LayoutCase{"mkv", "-c:v ffv1 -pix_fmt bgra", true}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vitrelle::host
