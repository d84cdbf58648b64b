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

namespace vitrelle::host {
namespace {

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
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=12:duration=4 " +
                             std::string(GetParam().encoder) + " -g 6 " + clip;
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::string error;
    auto whole = OpenFootage(clip, PixelLayout{}, 1, &error);
    ASSERT_TRUE(whole) << error;
    ASSERT_EQ(whole->info().frames, 48);
    auto expected = HostImage::Create(64, 48, PixelLayout{});
    ASSERT_TRUE(whole->Seek(0, &error)) << error;
    for (int frame = 0; frame <= 33; ++frame) ASSERT_TRUE(whole->Read(expected.get(), &error)) << error;

    auto part = OpenFootage(clip, PixelLayout{}, 1, &error);
    ASSERT_TRUE(part) << error;
    auto got = HostImage::Create(64, 48, PixelLayout{});
    ASSERT_TRUE(part->Seek(33, &error)) << error;
    ASSERT_TRUE(part->Read(got.get(), &error)) << error;
    EXPECT_EQ(0, std::memcmp(got->pixels(), expected->pixels(), got->byteCount()));
    // Frame 33 is reached from key frame 30 (and what a decoder holds back), not from frame 0.
    std::printf("%s: frame 33 reached after decoding %lld frames\n", GetParam().name,
                (long long)part->decodedFrames());
    EXPECT_LE(part->decodedFrames(), 12);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Codecs, FootageSeek,
                         testing::Values(SeekCase{"mp4", "-c:v libx264 -pix_fmt yuv420p"},
                                         SeekCase{"webm", "-c:v libvpx-vp9 -deadline realtime"},
                                         SeekCase{"mkv", "-c:v ffv1"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vitrelle::host
