// One video file of rendered frames, written through FFmpeg's libraries as the frames arrive.
#ifndef VITRELLE_VIDEO_WRITER_H
#define VITRELLE_VIDEO_WRITER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tbb/task_arena.h>

#include "host/animation/animation_render.h"
#include "host/animation/footage_reader.h"

struct AVFrame;
struct SwsContext;

namespace vitrelle::host {

class StraightFrames;

// FFmpeg's libraries report to the host's error lines instead of on standard error.
void QuietLibraryLog();

// The per-pixel passes beside the codecs (alpha, channel order), in bands of rows on a pool of at
// most threads (0: as many as the process may use), so they keep pace with a threaded codec.
class FrameRows {
  public:
    explicit FrameRows(int threads);
    // band(first, end) for rows first to end - 1, at least grain rows a band but for the last;
    // every band has returned when Run does.
    void Run(int32_t rows, const std::function<void(int32_t first, int32_t end)> &band, int32_t grain = 16);

  private:
    std::unique_ptr<tbb::task_arena> arena_;  // none for one thread: all on the caller's
};

// Touches bytes of the calling thread's heap on the pool and frees them again, malloc keeping the
// pages: blocks the thread allocates next are carved from pages already faulted in (glibc; elsewhere
// nothing). Makes malloc keep what is freed for the rest of the process.
void WarmHeap(size_t bytes, FrameRows &rows);

// A swscale context from one pixel format to another at one size, for sws_scale_frame; nullptr when
// swscale refuses. Its own slice threads are left off: this swscale's slices do not always give the
// bytes one whole frame does.
SwsContext *OpenScaler(int32_t width, int32_t height, int from, int to, int flags);

// The packed 8-bit RGB pixel format (AVPixelFormat) whose bytes are in the layout's order;
// AV_PIX_FMT_NONE when none is.
int PackedFormatFor(PixelLayout layout);

// A frame over pixels the caller owns (4 bytes a pixel, rows packed), lent to swscale without a copy;
// nullptr when out of memory. av_frame_free leaves the pixels.
AVFrame *FrameOver(uint8_t *pixels, int32_t width, int32_t height, int format);

// The containers the host writes, each with one codec: H.264 in MP4, VP9 in WebM, FFV1 in Matroska, GIF.
enum class VideoContainer { kMp4, kWebm, kMkv, kGif };

// The container a file name asks for by its extension (.mp4, .webm, .mkv, .gif, any case); nullopt otherwise.
std::optional<VideoContainer> VideoContainerFor(const std::string &path);

// What --quality means for a container: the encoder's own scale and its default. Unset for lossless FFV1.
struct QualityScale {
    int lowest;    // value at one end of the scale
    int highest;   // value at the other
    int standard;  // used when --quality is not given
    const char *meaning;
};
std::optional<QualityScale> QualityScaleFor(VideoContainer container);

struct VideoSettings {
    double fps = 24;
    int rateNum = 0;  // when set, the frame rate exactly (the input's) instead of fps
    int rateDen = 1;
    std::optional<int> quality;  // unset: the container's standard value
    int threads = 0;             // the encoder's threads; 0: as many as it chooses
    // Footage the frames come from: its colour tags and rotation are kept, and its audio streams
    // copied from audioFrom, from audioStart seconds of it on, for the video's length.
    const FootageInfo *footage = nullptr;
    std::string audioFrom;
    double audioStart = 0;
    bool audioToEnd = false;      // the video ends where the input does: all of its audio goes
    bool audioFromStart = false;  // it starts where the input does: so does its audio, lead-in included
    // Where the alpha is kept, each frame's input straight pixels, given back where the plug-in left
    // the pixel as it was.
    StraightFrames *straight = nullptr;
    // H.264: the frames the video will have, for x264's memory to start on heap pages touched on the
    // pool instead of fresh ones (see EncoderHeapFor in video_writer.cpp; malloc then keeps freed
    // pages for the whole process). 0: not so.
    int64_t warmFrames = 0;
};

// What is wrong with the settings for the container, in a few words; nullopt when they fit.
std::optional<std::string> CheckVideoSettings(VideoContainer container, const VideoSettings &settings);

// The one-line refusal ("cannot write path: ...") when the container cannot hold frames of this size;
// nullopt when it can. Open refuses with it too; a caller that knows the size from a file's header asks
// first, before any pixel is decoded.
std::optional<std::string> RefuseVideoFrameSize(const std::string &path, VideoContainer container,
                                                int32_t width, int32_t height);

class VideoWriter : public FrameSink {
  public:
    // Finds the muxer and the encoder, opens them and the output; nullptr with *error when this
    // machine's libraries lack either or refuse the settings, before any frame is given. *note gets
    // a line for each thing that cannot go: alpha, audio streams the container does not take.
    static std::unique_ptr<VideoWriter> Open(const std::string &path, VideoContainer container, int32_t width,
                                             int32_t height, const VideoSettings &settings, std::string *note,
                                             std::string *error);
    ~VideoWriter() override;
    VideoWriter(const VideoWriter &) = delete;
    VideoWriter &operator=(const VideoWriter &) = delete;

    // Converts and encodes the frame at once; nothing of it is kept.
    bool Add(int64_t frame, const HostImage &image, std::string *error) override;
    // Drains the encoder, writes the trailer and puts the file in place.
    bool Finish(std::string *error) override;
    void Abort() override;

    struct State;

  private:
    explicit VideoWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vitrelle::host

#endif
