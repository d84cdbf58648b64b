// Animations rendered into numbered PNGs and into video files, read back with FFmpeg's libraries.
#include <gtest/gtest.h>
#include <png.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "host/animation/animation_render.h"
#include "host/animation/video_writer.h"
#include "tests/common/test_images.h"
#include "tests/host/host_fixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vitrelle::host {
namespace {

// A video file as libavformat and libavcodec read it back.
struct DecodedVideo {
    std::string codec;
    int width = 0;
    int height = 0;
    AVRational rate{0, 1};
    // The stream's own metadata, not the container's.
    std::map<std::string, std::string> tags;
    std::string decodedFormat;               // the decoder's pixel format
    std::vector<std::vector<uint8_t>> rgba;  // straight RGBA per frame
};

// Reads the whole first stream into memory. A caller names a decoder when the default one for the
// codec would lose something, such as VP9's alpha. A file that cannot be opened records a failure
// and returns an empty result, so callers check the frame count before indexing frames.
DecodedVideo Decode(const std::filesystem::path &path, const char *decoderName = nullptr) {
    DecodedVideo video;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return video;
    }
    EXPECT_GE(avformat_find_stream_info(format, nullptr), 0);
    EXPECT_EQ(format->nb_streams, 1u);
    AVStream *stream = format->streams[0];
    const AVCodec *decoder = decoderName != nullptr ? avcodec_find_decoder_by_name(decoderName)
                                                    : avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext *codec = avcodec_alloc_context3(decoder);
    // The parameters carry the codec's setup data as well as the size, so they must be copied in
    // before the decoder is opened.
    avcodec_parameters_to_context(codec, stream->codecpar);
    EXPECT_EQ(avcodec_open2(codec, decoder, nullptr), 0);
    video.codec = avcodec_get_name(stream->codecpar->codec_id);
    video.width = stream->codecpar->width;
    video.height = stream->codecpar->height;
    video.rate = stream->avg_frame_rate;
    // Passing the previous entry back in moves the search on to the next one, and null ends the
    // loop.
    for (const AVDictionaryEntry *tag = nullptr;
         (tag = av_dict_get(stream->metadata, "", tag, AV_DICT_IGNORE_SUFFIX));) {
        video.tags[tag->key] = tag->value;
    }
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // One packet may yield no frame or several, so this takes frames until the decoder has none
    // ready. It runs after each packet and once more after the flush.
    auto drain = [&] {
        while (avcodec_receive_frame(codec, frame) == 0) {
            video.decodedFormat = av_get_pix_fmt_name(AVPixelFormat(frame->format));
            std::vector<uint8_t> rgba(size_t(frame->width) * frame->height * 4);
            // Source and target have the same size, so only the pixel format changes and no pixels
            // are blended by scaling.
            SwsContext *scale =
                sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                               frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
            uint8_t *rows[1] = {rgba.data()};
            // Rows are packed without padding, so a frame can be compared directly with the buffer
            // libpng fills.
            const int strides[1] = {frame->width * 4};
            sws_scale(scale, frame->data, frame->linesize, 0, frame->height, rows, strides);
            sws_freeContext(scale);
            video.rgba.push_back(std::move(rgba));
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        // Draining after every packet keeps the decoder able to accept the next one; a full
        // decoder would refuse it and fail this check.
        EXPECT_EQ(avcodec_send_packet(codec, packet), 0);
        av_packet_unref(packet);
        drain();
    }
    // A null packet marks the end of the stream. Without it the frames a decoder holds back for
    // reordering or threading would be missing from the end.
    avcodec_send_packet(codec, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return video;
}

// A PNG file's straight RGBA, as libpng reads it.
std::vector<uint8_t> ReadRgba(const std::filesystem::path &path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    EXPECT_NE(png_image_begin_read_from_file(&png, path.c_str()), 0) << path;
    // The format must be set before PNG_IMAGE_SIZE, which works out the size from it. A 71x53
    // image takes 71 * 53 * 4 = 15052 bytes.
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(png));
    EXPECT_NE(png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr), 0) << path;
    return rgba;
}

// Animated comes first in each test that renders: it makes source_, from which Writer takes the
// frame size, and returns an open session with its keys set. RenderAnimation then joins the
// session, source_ and a sink such as the writer.
class VideoOutputTest : public HostFixture {
  protected:
    // The plug-in open on a test image with alpha, keys at frames 1 and 5 of every parameter.
    // The test image's own bytes are RGBA; another layout gets the same pixels in its byte order.
    HostSession &Animated(int32_t width, int32_t height, PixelLayout layout = {}) {
        options_.layout = layout;
        std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
        MakeTestImage(rgba.data(), width, height, 7);
        source_ = HostImage::Create(width, height, layout);
        // With layout {2, 1, 0, 3} the red byte goes to offset 2 and blue to offset 0, so the
        // picture stays the same while its bytes move.
        for (size_t i = 0; i < rgba.size(); i += 4) {
            uint8_t *out = source_->pixels() + i;
            out[layout.channel0] = rgba[i];
            out[layout.channel1] = rgba[i + 1];
            out[layout.channel2] = rgba[i + 2];
            out[layout.alpha] = rgba[i + 3];
        }
        HostSession &session = Start(width, height);
        session.image()->CopyPixelsFrom(*source_);
        EXPECT_EQ(session.Open(), 1);
        EXPECT_EQ(session.Parameters(nullptr), 1);
        session.UserClosesRequester();
        ParamStore &store = session.paramSet()->store;
        // Positions scale with the image: at 71x53 the point goes from (21.3, 21.2) at frame 1 to
        // (49.7, 26.5) at frame 5. Assigning the list replaces whatever keys the parameter had.
        store.FindByName("Position")->keys = {{1, {width * 0.3, height * 0.4, 0}},
                                              {5, {width * 0.7, height * 0.5, 0}}};
        store.FindByName("Angle")->keys = {{1, {10}}, {5, {120}}};
        store.FindByName("Fade")->keys = {{1, {0.9}}, {5, {0.4}}};
        return session;
    }

    // Needs source_, so call it after Animated. The path must have an extension VideoContainerFor
    // knows, because its result is dereferenced unchecked. On failure it records the error and
    // returns null, which the caller must test.
    std::unique_ptr<VideoWriter> Writer(const std::filesystem::path &path, const VideoSettings &settings) {
        std::string note, error;
        auto writer = VideoWriter::Open(path, *VideoContainerFor(path), source_->width(), source_->height(),
                                        settings, &note, &error);
        EXPECT_TRUE(writer) << error;
        return writer;
    }

    // Nothing of the named file in the directory, not even a temporary beside it.
    void ExpectNoFile(const std::string &name) {
        // The name is looked for anywhere in each file name, so a temporary that adds a prefix or
        // suffix to it is found as well.
        for (const auto &entry : std::filesystem::directory_iterator(directory_)) {
            EXPECT_EQ(entry.path().filename().string().find(name), std::string::npos) << entry.path();
        }
    }

    std::unique_ptr<HostImage> source_;
};

// The same animation is rendered twice from fresh sessions, once into PNG files and once into
// video. FFV1 is lossless, so every frame must match byte for byte.
TEST_F(VideoOutputTest, Ffv1InMatroskaDecodesToExactlyThePngFramesAlphaIncluded) {
    const std::string pattern = (directory_ / "frame_%03d.png").string();
    const auto video = directory_ / "whole.mkv";
    std::string error;
    {
        HostSession &session = Animated(71, 53);  // odd sides on purpose
        FrameFilesSink frames(pattern);
        // Both ends of the range are included: 0 to 6 gives the seven frames expected below.
        ASSERT_TRUE(RenderAnimation(session, *source_, frames, 0, 6, nullptr, &error)) << error;
        session.Close();
    }
    {
        HostSession &session = Animated(71, 53);
        auto writer = Writer(video, {});
        ASSERT_TRUE(writer);
        ASSERT_TRUE(RenderAnimation(session, *source_, *writer, 0, 6, nullptr, &error)) << error;
        session.Close();
    }
    const DecodedVideo decoded = Decode(video);
    EXPECT_EQ(decoded.codec, "ffv1");
    EXPECT_EQ(decoded.decodedFormat, "bgra");
    ASSERT_EQ(decoded.rgba.size(), 7u);
    bool translucent = false;
    for (size_t frame = 0; frame < decoded.rgba.size(); ++frame) {
        SCOPED_TRACE(frame);
        const auto png = ReadRgba(FrameFilesSink(pattern).FileName(int64_t(frame)));
        EXPECT_TRUE(png == decoded.rgba[frame]);
        // Looks for alpha strictly between 0 and 255. If every pixel were fully clear or fully
        // opaque, the comparison would say nothing about partial alpha.
        for (size_t i = 3; i < png.size(); i += 4)
            translucent = translucent || (png[i] != 0 && png[i] != 255);
    }
    EXPECT_TRUE(translucent) << "the frames should show that partial alpha survives";
    // The first and last frames must differ, which shows that the keys do move the picture.
    EXPECT_NE(decoded.rgba.front(), decoded.rgba.back());
}

struct ContainerCase {
    const char *file;
    double fps;
    AVRational rate;  // as read back
    const char *codec;
};

TEST_F(VideoOutputTest, EachContainerHasTheFramesSizeAndRateItWasGiven) {
    // The rate 29.97 must come back as exactly 2997/100; the broadcast rate 30000/1001 is close
    // but would compare unequal. At 25 frames a second a GIF delay is exactly 4 hundredths, while
    // 24 would need 4.17.
    const ContainerCase cases[] = {
        {"clip.mp4", 30, {30, 1}, "h264"},
        {"clip.webm", 24, {24, 1}, "vp9"},
        {"clip.gif", 25, {25, 1}, "gif"},  // GIF delays are hundredths of a second
        {"clip.mkv", 29.97, {2997, 100}, "ffv1"},
    };
    for (const ContainerCase &c : cases) {
        SCOPED_TRACE(c.file);
        HostSession &session = Animated(64, 48);
        VideoSettings settings;
        settings.fps = c.fps;
        auto writer = Writer(directory_ / c.file, settings);
        ASSERT_TRUE(writer);
        std::string error;
        // Frames 2 to 9 are eight frames. Starting above zero shows that the file holds just the
        // range asked for.
        ASSERT_TRUE(RenderAnimation(session, *source_, *writer, 2, 9, nullptr, &error)) << error;
        session.Close();
        const DecodedVideo decoded = Decode(directory_ / c.file);
        EXPECT_EQ(decoded.codec, c.codec);
        EXPECT_EQ(decoded.width, 64);
        EXPECT_EQ(decoded.height, 48);
        // av_cmp_q compares values, not the way they are written, so 50/2 would equal 25/1.
        EXPECT_EQ(av_cmp_q(decoded.rate, c.rate), 0) << decoded.rate.num << "/" << decoded.rate.den;
        EXPECT_EQ(decoded.rgba.size(), 8u);
    }
}

// The host's byte order and the threads converting and encoding change nothing that is decoded:
// each way of converting (swscale straight from the host's pixels, through straight RGBA, or none)
// gives what the first writes.
TEST_F(VideoOutputTest, EveryLayoutAndThreadCountWritesTheSameFrames) {
    struct Way {
        PixelLayout layout;
        int threads;
    };
    // The first way, rgba, is the reference every other way is compared with.
    const Way rgba{{0, 1, 2, 3}, 0}, bgra{{2, 1, 0, 3}, 0}, argb{{1, 2, 3, 0}, 0};
    // Lossy encoders decide by their thread count, so they are compared at one count only.
    const Way lossless[] = {bgra, argb, {{0, 1, 2, 3}, 1}, {{2, 1, 0, 3}, 3}};
    const Way lossy[] = {bgra, argb};
    struct Case {
        const char *file;
        // The lists differ in length, so each case carries a pointer to its list and the count.
        // The arrays must outlive the cases.
        const Way *ways;
        size_t count;
        int32_t height = 50;
        std::optional<int> quality;
    };
    // x264 at quality 0 is lossless: a frame tall enough to be converted in bands of rows, with
    // threads, is compared with the whole frame converted at once, with one.
    const Case cases[] = {{"clip.mkv", lossless, std::size(lossless), 50, {}},
                          {"clip.gif", lossless, std::size(lossless), 50, {}},
                          {"clip.mp4", lossy, std::size(lossy), 50, {}},
                          {"tall.mp4", lossless, std::size(lossless), 300, 0},
                          {"clip.webm", lossy, std::size(lossy), 50, {}}};
    // Renders one way and decodes it at once, since the next way writes to the same file name. The
    // layout goes to both the session and source_ through Animated.
    auto write = [&](const std::string &file, const Way &way, const Case &c) {
        HostSession &session = Animated(66, c.height, way.layout);
        VideoSettings settings;
        settings.threads = way.threads;
        settings.quality = c.quality;
        auto writer = Writer(directory_ / file, settings);
        std::string error;
        // A null writer stops the expression before it is dereferenced; Writer has already
        // recorded why.
        EXPECT_TRUE(writer && RenderAnimation(session, *source_, *writer, 0, 4, nullptr, &error)) << error;
        session.Close();
        // Alpha has to be decoded too, or a difference in it between layouts would go unnoticed in
        // WebM.
        return Decode(directory_ / file, file.ends_with(".webm") ? "libvpx-vp9" : nullptr);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // Only the WebM case depends on this decoder, so the other containers are still compared
        // without it.
        if (std::string(c.file).ends_with(".webm") && avcodec_find_decoder_by_name("libvpx-vp9") == nullptr)
            continue;
        const DecodedVideo first = write(c.file, rgba, c);
        ASSERT_EQ(first.rgba.size(), 5u);
        for (size_t i = 0; i < c.count; ++i) {
            SCOPED_TRACE(testing::Message() << "way " << i);
            const DecodedVideo other = write(c.file, c.ways[i], c);
            // Compared with == inside EXPECT_TRUE, so a mismatch does not print whole frames of
            // bytes.
            EXPECT_TRUE(other.rgba == first.rgba);
        }
    }
}

TEST_F(VideoOutputTest, Vp9InWebmKeepsAlpha) {
    if (avcodec_find_decoder_by_name("libvpx-vp9") == nullptr)
        GTEST_SKIP() << "no libvpx-vp9 decoder to read alpha";
    HostSession &session = Animated(64, 48);
    auto writer = Writer(directory_ / "alpha.webm", {});
    ASSERT_TRUE(writer);
    std::string error;
    ASSERT_TRUE(RenderAnimation(session, *source_, *writer, 0, 3, nullptr, &error)) << error;
    session.Close();
    // FFmpeg's own VP9 decoder drops the alpha layer; libvpx's reads it.
    const DecodedVideo decoded = Decode(directory_ / "alpha.webm", "libvpx-vp9");
    // The key may come back in either case, but it must be there exactly once.
    EXPECT_EQ(decoded.tags.count("alpha_mode") + decoded.tags.count("ALPHA_MODE"), 1u);
    EXPECT_EQ(decoded.decodedFormat, "yuva420p");
    ASSERT_EQ(decoded.rgba.size(), 4u);
    size_t transparent = 0;
    for (size_t i = 3; i < decoded.rgba[0].size(); i += 4) transparent += decoded.rgba[0][i] < 128 ? 1 : 0;
    // The frame has 3072 pixels, so more than 153 must have alpha below half. Counting pixels well
    // below opaque allows for the small changes lossy coding makes.
    EXPECT_GT(transparent, decoded.rgba[0].size() / 4 / 20);
}

TEST_F(VideoOutputTest, ACancelledRenderLeavesNoVideo) {
    HostSession &session = Animated(64, 48);
    auto writer = Writer(directory_ / "cancelled.mkv", {});
    ASSERT_TRUE(writer);
    std::vector<int64_t> reports;
    std::string error;
    // The callback returns false on its third report, which stops the render with seven frames
    // still to go.
    EXPECT_FALSE(RenderAnimation(
        session, *source_, *writer, 0, 9,
        [&](int64_t done, int64_t total) {
            // Packs both numbers into one: 2 done of 10 is recorded as 210. The list checked below
            // thus shows the total, the order and that no report follows the refusal.
            reports.push_back(done * 100 + total);
            return done < 3;
        },
        &error));
    session.Close();
    EXPECT_EQ(error, "cancelled");
    EXPECT_EQ(reports, (std::vector<int64_t>{110, 210, 310}));
    // The writer is still alive here, so the file must be gone by the time the render returns, not
    // only once the writer is destroyed.
    ExpectNoFile("cancelled.mkv");
}

TEST_F(VideoOutputTest, SettingsTheEncoderCannotTakeAreRefusedBeforeAnyFileIsMade) {
    struct Refusal {
        const char *file;
        int32_t width;
        double fps;
        std::optional<int> quality;
        const char *reason;
    };
    // Each row breaks one rule: an odd width of 71, a quality for a lossless codec, 64 just above
    // the highest value, 3 just below the lowest, and a rate of zero.
    const Refusal refusals[] = {
        {"odd.mp4", 71, 24, std::nullopt, "even width and height"},
        {"lossless.mkv", 64, 24, 10, "lossless and takes no --quality"},
        {"coarse.webm", 64, 24, 64, "from 0 to 63"},
        {"few.gif", 64, 24, 3, "from 4 to 256"},
        {"still.mp4", 64, 0, std::nullopt, "frame rate"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.file);
        std::string note, error;
        VideoSettings settings;
        settings.fps = r.fps;
        settings.quality = r.quality;
        const auto path = directory_ / r.file;
        // Calls Open directly, as no session is started here and source_ is null, which Writer
        // could not use.
        EXPECT_FALSE(VideoWriter::Open(path, *VideoContainerFor(path), r.width, 48, settings, &note, &error));
        EXPECT_NE(error.find(r.reason), std::string::npos) << error;
        // The message must fit on a single line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        ExpectNoFile(r.file);
    }
}

// A block the size of x264's frames, allocated on a thread after it warmed its heap, lies on pages
// already faulted in; one allocated on a thread that did not is fresh.
TEST(WarmHeapTest, BlocksAfterAWarmUpLieOnPagesAlreadyFaultedIn) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "not glibc's own malloc";
#else
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // The share of a block's pages in memory.
    auto resident = [page](const void *block, size_t bytes) {
        // mincore takes only an address on a page boundary, so the start is rounded down.
        const uintptr_t first = reinterpret_cast<uintptr_t>(block) / page * page;
        // Counts every page the block touches, even in part. With 4096-byte pages, 8192 bytes from
        // address 4112 start on the page at 4096 and end at 12304, which makes three pages.
        const size_t pages = (reinterpret_cast<uintptr_t>(block) + bytes - first + page - 1) / page;
        std::vector<unsigned char> in(pages);
        EXPECT_EQ(mincore(reinterpret_cast<void *>(first), pages * page, in.data()), 0);
        // Only the lowest bit of each entry tells whether the page is in memory; the others are
        // masked off.
        return double(std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; })) /
               double(pages);
    };
    constexpr size_t kFrame = size_t(7) << 20, kAlignment = size_t(2) << 20;  // as x264 asks
    FrameRows rows(4);
    // The starting values are the unfavourable ones: a thread that measured nothing would lead to
    // a skip or a failure, not a pass.
    double fresh = 1, warmed = 0;
    // The unwarmed thread runs first and is joined before the other starts, so it cannot pick up
    // pages that WarmHeap touched.
    std::thread([&] {
        void *block = memalign(kAlignment, kFrame);
        fresh = resident(block, kFrame);
        free(block);
    }).join();
    std::thread([&] {  // a thread of its own, as the encoder's
        // Warms 64 MiB, well over the 7 MiB block plus the 2 MiB its alignment may cost. The block
        // must be allocated on this same thread, as glibc may give another thread a different
        // arena.
        WarmHeap(size_t(64) << 20, rows);
        void *block = memalign(kAlignment, kFrame);
        warmed = resident(block, kFrame);
        free(block);
    })
        .join();
    // Tests before this one in the same process may have left touched pages for any thread to reuse.
    if (fresh > 0.1) GTEST_SKIP() << "this process's heap already holds touched pages";
    // Every page must be in memory. The exact comparison holds because a count divided by itself
    // is exactly 1.
    EXPECT_EQ(warmed, 1.0);
#endif
}

TEST(VideoContainerTest, TheExtensionChoosesTheContainer) {
    EXPECT_EQ(VideoContainerFor("out/a.mp4"), VideoContainer::kMp4);
    // Upper and lower case in the extension make no difference.
    EXPECT_EQ(VideoContainerFor("A.WebM"), VideoContainer::kWebm);
    EXPECT_EQ(VideoContainerFor("x.mkv"), VideoContainer::kMkv);
    EXPECT_EQ(VideoContainerFor("x.gif"), VideoContainer::kGif);
    // Refused are a name with no dot, a name that is only a dot and extension, a known extension
    // that is not the last one, and an unknown one. The result is nullopt, so callers must check
    // before dereferencing it.
    for (const char *frames : {"f_%04d.png", "mp4", "out/.mp4", "a.mp4.png", "a.avi"}) {
        EXPECT_EQ(VideoContainerFor(frames), std::nullopt) << frames;
    }
}

}  // namespace
}  // namespace vitrelle::host
