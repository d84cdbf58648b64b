#include "host/animation/video_writer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include "host/base/output_file.h"
#include "host/imageio/image_io.h"
#include "host/imageio/premultiply.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#if defined(__GLIBC__)
#include <malloc.h>
#include <sched.h>
#endif

namespace vitrelle::host {

namespace {

struct ContainerInfo {
    VideoContainer container;
    const char *extension;
    const char *muxer;    // libavformat's name
    const char *encoder;  // libavcodec's name
    const char *title;
    AVPixelFormat format;  // what the encoder takes
    bool alpha;
};

constexpr ContainerInfo kContainers[] = {
    {VideoContainer::kMp4, ".mp4", "mp4", "libx264", "H.264 in MP4", AV_PIX_FMT_YUV420P, false},
    {VideoContainer::kWebm, ".webm", "webm", "libvpx-vp9", "VP9 in WebM", AV_PIX_FMT_YUVA420P, true},
    {VideoContainer::kMkv, ".mkv", "matroska", "ffv1", "FFV1 in Matroska", AV_PIX_FMT_BGRA, true},
    {VideoContainer::kGif, ".gif", "gif", "gif", "GIF", AV_PIX_FMT_PAL8, false},
};

const ContainerInfo &Info(VideoContainer container) {
    return *std::find_if(std::begin(kContainers), std::end(kContainers),
                         [container](const ContainerInfo &info) { return info.container == container; });
}

// The libraries report on standard error by default, several lines a file; the host keeps only the
// last error line, to give as the reason of its own one-line error.
std::mutex logMutex;
std::string lastLibraryError;

void KeepErrorLine(void *context, int level, const char *format, va_list arguments) {
    if (level > AV_LOG_ERROR) return;
    char line[512];
    int prefix = 0;  // no "[encoder @ 0x...]" in front
    av_log_format_line2(context, level, format, arguments, line, sizeof(line), &prefix);
    std::string text(line);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::lock_guard lock(logMutex);
    lastLibraryError = text;
}

// The reason for a failed library call: the library's own last error line, or the code's text.
std::string LibraryReason(int code) {
    {
        std::lock_guard lock(logMutex);
        if (!lastLibraryError.empty()) {
            std::string reason = std::move(lastLibraryError);
            lastLibraryError.clear();
            return reason;
        }
    }
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

constexpr int kIoBufferSize = 1 << 16;

// Premultiplied colour is the colour over black: the three colours in the order's bytes, alpha 255.
void OverBlack(const uint8_t *in, PixelLayout order, int32_t count, uint8_t *out) {
    if (std::endian::native == std::endian::little && order.channel0 == 0 && order.channel1 == 1 &&
        order.channel2 == 2) {
        for (int32_t x = 0; x < count; ++x, in += 4, out += 4) {  // whole pixels, which vectorise
            uint32_t pixel;
            std::memcpy(&pixel, in, 4);
            pixel |= 0xff000000u;
            std::memcpy(out, &pixel, 4);
        }
        return;
    }
    for (int32_t x = 0; x < count; ++x, in += 4, out += 4) {
        out[0] = in[order.channel0];
        out[1] = in[order.channel1];
        out[2] = in[order.channel2];
        out[3] = 255;
    }
}

}  // namespace

struct VideoWriter::State {
    const ContainerInfo *info = nullptr;
    std::string path;
    int32_t width = 0;
    int32_t height = 0;
    OutputFile output;
    std::string ioError;  // the output's own reason when a write or seek failed
    AVIOContext *io = nullptr;
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVStream *stream = nullptr;
    SwsContext *scale = nullptr;
    AVFrame *straight = nullptr;  // a frame as straight RGBA, swscale's input
    std::unique_ptr<FrameRows> rows;
    // 4:2:0 frames converted in bands of rows at once, each band from the rows around it by a scaler
    // of its own (its chroma filter reaches past the band), so each band's rows are the whole frame's.
    struct Band {
        int32_t first = 0, end = 0;              // rows written
        int32_t sourceFirst = 0, sourceEnd = 0;  // rows converted
        SwsContext *scale = nullptr;
        AVFrame *planes = nullptr;  // the converted rows
    };
    std::vector<Band> bands;
    AVFrame *paletted = nullptr;
    AVPacket *packet = nullptr;
    AVFilterGraph *graph = nullptr;  // GIF only: a palette of its own for each frame
    AVFilterContext *graphIn = nullptr;
    AVFilterContext *graphOut = nullptr;
    StraightFrames *straightFrames = nullptr;  // each frame's input straight pixels, when kept
    int64_t next = 0;
    // The input's audio, copied packet by packet beside the frames.
    AVFormatContext *audioIn = nullptr;
    AVPacket *audioPacket = nullptr;
    std::vector<int> audioMap;  // output stream of each input stream, -1 for none
    bool audioPending = false;  // audioPacket holds a packet not yet written
    bool audioEnded = false;
    bool audioToEnd = false;
    bool audioFromStart = false;
    double audioStart = 0;
    double audioLength = 0;
    // Converted frames, encoded on a thread of their own (but with one thread) so the next frame
    // converts while one encodes: those waiting in ready, the free ones in spare.
    std::vector<AVFrame *> frames;
    std::thread encoder;
    std::mutex handoff;
    std::condition_variable changed;
    std::deque<AVFrame *> ready;
    std::vector<AVFrame *> spare;
    bool closing = false;
    bool encodeFailed = false;
    std::string encodeError;

    size_t warmBytes = 0;  // heap pages the encoder's thread touches first, on the pool, before its frames

    ~State() { Release(); }

    // The encoder's thread: the frames handed over, in order, until closed or one fails.
    void EncodeHandedOver() {
        if (warmBytes > 0) WarmHeap(warmBytes, *rows);
        for (;;) {
            AVFrame *next = nullptr;
            {
                std::unique_lock lock(handoff);
                changed.wait(lock, [&] { return closing || !ready.empty(); });
                if (ready.empty()) return;
                next = ready.front();
                ready.pop_front();
            }
            std::string reason;
            const bool ok = Submit(next, &reason);
            {
                std::lock_guard lock(handoff);
                spare.push_back(next);
                if (!ok) {
                    encodeFailed = true;
                    encodeError = reason;
                }
            }
            changed.notify_all();
            if (!ok) return;
        }
    }

    // Waits for the frames handed over to be encoded (dropped with drop) and for the thread to end.
    void StopEncoder(bool drop) {
        {
            std::lock_guard lock(handoff);
            closing = true;
            if (drop) {
                spare.insert(spare.end(), ready.begin(), ready.end());
                ready.clear();
            }
        }
        changed.notify_all();
        if (encoder.joinable()) encoder.join();
    }

    // in (RGBA) into target (4:2:0), band by band on the pool.
    int ConvertBands(const AVFrame *in, AVFrame *target) {
        std::atomic<int> failed{0};
        rows->Run(
            int32_t(bands.size()),
            [&](int32_t first, int32_t end) {
                for (int32_t i = first; i < end; ++i) {
                    Band &band = bands[size_t(i)];
                    const uint8_t *rows[1] = {in->data[0] + ptrdiff_t(band.sourceFirst) * in->linesize[0]};
                    if (sws_scale(band.scale, rows, in->linesize, 0, band.sourceEnd - band.sourceFirst,
                                  band.planes->data, band.planes->linesize) <= 0) {
                        failed = 1;
                        continue;
                    }
                    for (int plane = 0; plane < 3; ++plane) {
                        const int shift = plane == 0 ? 0 : 1;
                        const int32_t skip = (band.first - band.sourceFirst) >> shift;
                        const int32_t count = (band.end - band.first) >> shift;
                        const int32_t bytes = plane == 0 ? width : (width + 1) / 2;
                        for (int32_t y = 0; y < count; ++y) {
                            std::memcpy(
                                target->data[plane] +
                                    ptrdiff_t((band.first >> shift) + y) * target->linesize[plane],
                                band.planes->data[plane] + ptrdiff_t(skip + y) * band.planes->linesize[plane],
                                size_t(bytes));
                        }
                    }
                }
            },
            1);
        return failed ? AVERROR(EINVAL) : 0;
    }

    // Encodes one converted frame, GIF's through its palette graph.
    bool Submit(AVFrame *converted, std::string *error) {
        if (graph == nullptr) return Encode(converted, error);
        int rc = av_buffersrc_add_frame_flags(graphIn, converted, AV_BUFFERSRC_FLAG_KEEP_REF);
        if (rc < 0) return Fail(rc, error);
        return EncodeGraphOutput(error);
    }

    // Writes the input's audio packets that start before the video's time until (seconds from its start).
    bool CopyAudio(double until, std::string *error) {
        while (audioIn != nullptr && !audioEnded) {
            if (!audioPending) {
                int rc = av_read_frame(audioIn, audioPacket);
                if (rc == AVERROR_EOF) {
                    audioEnded = true;
                    break;
                }
                if (rc < 0) return Fail(rc, error);
                if (audioMap[size_t(audioPacket->stream_index)] < 0) {
                    av_packet_unref(audioPacket);
                    continue;
                }
                audioPending = true;
            }
            const AVStream *in = audioIn->streams[audioPacket->stream_index];
            const int64_t stamp = audioPacket->pts != AV_NOPTS_VALUE ? audioPacket->pts : audioPacket->dts;
            const double at =
                (stamp == AV_NOPTS_VALUE ? 0 : double(stamp) * av_q2d(in->time_base)) - audioStart;
            if (at >= until) return true;
            audioPending = false;
            if ((at < -1e-6 && !audioFromStart) || at >= audioLength) {
                av_packet_unref(audioPacket);
                continue;
            }
            const int64_t shift = int64_t(std::llround(audioStart / av_q2d(in->time_base)));
            if (audioPacket->pts != AV_NOPTS_VALUE) audioPacket->pts -= shift;
            if (audioPacket->dts != AV_NOPTS_VALUE) audioPacket->dts -= shift;
            AVStream *out = format->streams[audioMap[size_t(audioPacket->stream_index)]];
            av_packet_rescale_ts(audioPacket, in->time_base, out->time_base);
            audioPacket->stream_index = out->index;
            audioPacket->pos = -1;
            int rc = av_interleaved_write_frame(format, audioPacket);
            if (rc < 0) return Fail(rc, error);
        }
        return true;
    }

    void Release() {
        StopEncoder(true);
        avfilter_graph_free(&graph);
        sws_freeContext(scale);
        scale = nullptr;
        for (Band &band : bands) {
            sws_freeContext(band.scale);
            av_frame_free(&band.planes);
        }
        bands.clear();
        for (AVFrame *&converted : frames) av_frame_free(&converted);
        frames.clear();
        spare.clear();
        av_frame_free(&straight);
        av_frame_free(&paletted);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_free_context(format);
        format = nullptr;
        avformat_close_input(&audioIn);
        av_packet_free(&audioPacket);
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        output.Abort();
    }

    bool Fail(int code, std::string *error) {
        *error = !ioError.empty() ? ioError : "cannot write " + path + ": " + LibraryReason(code);
        return false;
    }

    bool Encode(AVFrame *input, std::string *error) {
        int rc = avcodec_send_frame(codec, input);
        if (rc < 0) return Fail(rc, error);
        for (;;) {
            rc = avcodec_receive_packet(codec, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return Fail(rc, error);
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (audioIn != nullptr) {
                const int64_t stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
                if (!CopyAudio(double(stamp) * av_q2d(stream->time_base), error)) return false;
            }
            rc = av_interleaved_write_frame(format, packet);
            if (rc < 0) return Fail(rc, error);
        }
    }

    // Encodes what the palette graph has ready.
    bool EncodeGraphOutput(std::string *error) {
        for (;;) {
            int rc = av_buffersink_get_frame(graphOut, paletted);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return Fail(rc, error);
            paletted->pts =
                av_rescale_q(paletted->pts, av_buffersink_get_time_base(graphOut), codec->time_base);
            bool ok = Encode(paletted, error);
            av_frame_unref(paletted);
            if (!ok) return false;
        }
    }

    // The input's audio streams the container takes, each a stream of the output, copied as they are.
    bool OpenAudio(const VideoSettings &settings, const AVOutputFormat *muxer,
                   std::vector<std::string> *notes, std::string *error) {
        int rc = avformat_open_input(&audioIn, settings.audioFrom.c_str(), nullptr, nullptr);
        if (rc >= 0) rc = avformat_find_stream_info(audioIn, nullptr);
        if (rc < 0) {
            *error = "cannot read the audio of " + settings.audioFrom + ": " + LibraryReason(rc);
            return false;
        }
        audioPacket = av_packet_alloc();
        if (audioPacket == nullptr) return Fail(AVERROR(ENOMEM), error);
        audioMap.assign(audioIn->nb_streams, -1);
        for (unsigned i = 0; i < audioIn->nb_streams; ++i) {
            AVStream *in = audioIn->streams[i];
            if (in->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
                in->discard = AVDISCARD_ALL;
                continue;
            }
            const char *name = avcodec_get_name(in->codecpar->codec_id);
            if (avformat_query_codec(muxer, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
                in->discard = AVDISCARD_ALL;
                notes->push_back(std::string("audio stream ") + std::to_string(i) + " (" + name +
                                 ") cannot go in " + info->title + " without re-encoding; it is left out");
                continue;
            }
            AVStream *out = avformat_new_stream(format, nullptr);
            if (out == nullptr || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) {
                return Fail(AVERROR(ENOMEM), error);
            }
            out->codecpar->codec_tag = 0;
            out->time_base = in->time_base;
            av_dict_copy(&out->metadata, in->metadata, 0);
            audioMap[i] = out->index;
        }
        audioStart = settings.audioStart;
        audioToEnd = settings.audioToEnd;
        audioFromStart = settings.audioFromStart;
        audioLength = 1e300;  // the video's length once it is known
        if (std::none_of(audioMap.begin(), audioMap.end(), [](int index) { return index >= 0; })) {
            avformat_close_input(&audioIn);
            return true;
        }
        if (audioStart > 0) {
            av_seek_frame(audioIn, -1, int64_t(audioStart * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
        }
        return true;
    }

    bool MakePaletteGraph(int colours, std::string *error) {
        graph = avfilter_graph_alloc();
        paletted = av_frame_alloc();
        if (graph == nullptr || paletted == nullptr) return Fail(AVERROR(ENOMEM), error);
        char source[160];
        std::snprintf(source, sizeof(source), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=1/1",
                      width, height, int(AV_PIX_FMT_BGRA), codec->time_base.num, codec->time_base.den);
        int rc = avfilter_graph_create_filter(&graphIn, avfilter_get_by_name("buffer"), "in", source, nullptr,
                                              graph);
        if (rc >= 0) {
            rc = avfilter_graph_create_filter(&graphOut, avfilter_get_by_name("buffersink"), "out", nullptr,
                                              nullptr, graph);
        }
        if (rc >= 0) {
            const AVPixelFormat formats[] = {AV_PIX_FMT_PAL8, AV_PIX_FMT_NONE};
            rc = av_opt_set_int_list(graphOut, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
        }
        if (rc < 0) return Fail(rc, error);
        AVFilterInOut *outputs = avfilter_inout_alloc();
        AVFilterInOut *inputs = avfilter_inout_alloc();
        if (outputs == nullptr || inputs == nullptr) {
            avfilter_inout_free(&outputs);
            avfilter_inout_free(&inputs);
            return Fail(AVERROR(ENOMEM), error);
        }
        outputs->name = av_strdup("in");
        outputs->filter_ctx = graphIn;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = graphOut;
        // Each frame's own palette, every pixel opaque: the frames are composited over black.
        const std::string description = "split[a][b];[a]palettegen=max_colors=" + std::to_string(colours) +
                                        ":stats_mode=single:reserve_transparent=0[p];[b][p]paletteuse=new=1";
        rc = avfilter_graph_parse_ptr(graph, description.c_str(), &inputs, &outputs, nullptr);
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        if (rc >= 0) rc = avfilter_graph_config(graph, nullptr);
        if (rc < 0) return Fail(rc, error);
        return true;
    }
};

namespace {

// x264 takes its memory from the heap of the thread calling it: at opening, the reconstructed frames
// and each frame thread's own (written first by those threads as they start), then a frame for each
// of the first few dozen pictures, written first (the picture copied in, its half-size planes) on
// the thread that hands them over. Fresh pages are slow to fault where memory comes back from a
// virtual machine's host, and these faults are one after another: the opening's and that thread's.
// Pages of the same heap touched first on the pool and freed, kept by malloc, are what x264's blocks
// are then carved from. The sizes are x264's at preset medium: its frame threads (1.5 a CPU), 40
// frames of look-ahead and a few more, about 10.5 bytes a pixel a thread at opening and 3.6 a frame;
// a short video touches only what its frames use.
struct EncoderHeap {
    size_t opening = 0;
    size_t frames = 0;
};

EncoderHeap EncoderHeapFor(int32_t width, int32_t height, int threads, int64_t frames) {
#if defined(__GLIBC__)
    if (threads <= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        threads = (sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1) * 3 / 2;
    }
    const double pixels = double(width) * double(height), most = double(size_t(1) << 30);
    const double encoding = double(std::min<int64_t>(threads, frames)) + 2;
    const double held = double(std::min<int64_t>(threads + 45, frames));
    return {size_t(std::min(encoding * 10.5 * pixels, most)), size_t(std::min(held * 3.6 * pixels, most))};
#else
    (void)width, (void)height, (void)threads, (void)frames;
    return {};
#endif
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int WriteOutput(void *opaque, const uint8_t *data, int size) {
#else
int WriteOutput(void *opaque, uint8_t *data, int size) {
#endif
    auto *state = static_cast<VideoWriter::State *>(opaque);
    if (!state->output.Write(data, size_t(size), &state->ioError)) return AVERROR(EIO);
    return size;
}

int64_t SeekOutput(void *opaque, int64_t offset, int whence) {
    auto *state = static_cast<VideoWriter::State *>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) return AVERROR(ENOSYS);
    int64_t at = state->output.Seek(offset, whence & ~AVSEEK_FORCE, &state->ioError);
    return at < 0 ? AVERROR(EIO) : at;
}

}  // namespace

void QuietLibraryLog() {
    static std::once_flag logOnce;
    std::call_once(logOnce, [] { av_log_set_callback(KeepErrorLine); });
}

FrameRows::FrameRows(int threads) {
    if (threads != 1)
        arena_ = std::make_unique<tbb::task_arena>(threads > 0 ? threads : tbb::info::default_concurrency());
}

void FrameRows::Run(int32_t rows, const std::function<void(int32_t first, int32_t end)> &band,
                    int32_t grain) {
    if (arena_ == nullptr) {
        band(0, rows);
        return;
    }
    // By default bands of a few rows: enough to share out, each long enough to stream through the cache.
    arena_->execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<int32_t>(0, rows, size_t(grain)),
            [&](const tbb::blocked_range<int32_t> &range) { band(range.begin(), range.end()); });
    });
}

void WarmHeap(size_t bytes, FrameRows &rows) {
#if defined(__GLIBC__)
    static std::once_flag kept;
    std::call_once(kept, [] {
        // Blocks up to 32 MB from the heap instead of mappings of their own, and freed pages kept
        // there, a heap wholly free included.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
        mallopt(M_TOP_PAD, 64 << 20);
    });
    constexpr size_t kBlock = size_t(1) << 20;
    std::vector<void *> blocks(bytes / kBlock);
    for (void *&block : blocks) block = std::malloc(kBlock);
    constexpr size_t kPage = 4096;
    rows.Run(
        int32_t(blocks.size()),
        [&](int32_t first, int32_t end) {
            for (int32_t i = first; i < end; ++i) {
                auto *block = static_cast<volatile uint8_t *>(blocks[size_t(i)]);
                for (size_t at = 0; block != nullptr && at < kBlock; at += kPage) block[at] = 0;
            }
        },
        8);
    for (void *block : blocks) std::free(block);
#else
    (void)bytes, (void)rows;
#endif
}

int PackedFormatFor(PixelLayout layout) {
    for (AVPixelFormat format : {AV_PIX_FMT_RGBA, AV_PIX_FMT_BGRA, AV_PIX_FMT_ARGB, AV_PIX_FMT_ABGR}) {
        const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
        if (descriptor->comp[0].offset == layout.channel0 && descriptor->comp[1].offset == layout.channel1 &&
            descriptor->comp[2].offset == layout.channel2 && descriptor->comp[3].offset == layout.alpha) {
            return format;
        }
    }
    return AV_PIX_FMT_NONE;
}

AVFrame *FrameOver(uint8_t *pixels, int32_t width, int32_t height, int format) {
    AVFrame *frame = av_frame_alloc();
    if (frame == nullptr) return nullptr;
    // The image owns the pixels; the frame's reference only lends them.
    frame->buf[0] = av_buffer_create(
        pixels, size_t(width) * size_t(height) * 4, [](void *, uint8_t *) {}, nullptr, 0);
    if (frame->buf[0] == nullptr) {
        av_frame_free(&frame);
        return nullptr;
    }
    frame->data[0] = pixels;
    frame->linesize[0] = width * 4;
    frame->width = width;
    frame->height = height;
    frame->format = format;
    return frame;
}

SwsContext *OpenScaler(int32_t width, int32_t height, int from, int to, int flags) {
    SwsContext *scale = sws_alloc_context();
    if (scale == nullptr) return nullptr;
    const bool set =
        av_opt_set_int(scale, "srcw", width, 0) >= 0 && av_opt_set_int(scale, "srch", height, 0) >= 0 &&
        av_opt_set_int(scale, "src_format", from, 0) >= 0 && av_opt_set_int(scale, "dstw", width, 0) >= 0 &&
        av_opt_set_int(scale, "dsth", height, 0) >= 0 && av_opt_set_int(scale, "dst_format", to, 0) >= 0 &&
        av_opt_set_int(scale, "sws_flags", flags, 0) >= 0;
    if (!set || sws_init_context(scale, nullptr, nullptr) < 0) {
        sws_freeContext(scale);
        return nullptr;
    }
    return scale;
}

std::optional<VideoContainer> VideoContainerFor(const std::string &path) {
    std::string lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const ContainerInfo &info : kContainers) {
        const std::string extension(info.extension);
        if (lower.size() > extension.size() && lower.ends_with(extension) &&
            lower[lower.size() - extension.size() - 1] != '/') {
            return info.container;
        }
    }
    return std::nullopt;
}

std::optional<QualityScale> QualityScaleFor(VideoContainer container) {
    switch (container) {
        case VideoContainer::kMp4:
            return QualityScale{0, 51, 23, "x264's constant rate factor, lower is better"};
        case VideoContainer::kWebm:
            return QualityScale{0, 63, 31, "VP9's constant quality level, lower is better"};
        case VideoContainer::kGif:
            return QualityScale{4, 256, 256, "colours in each frame's palette"};
        case VideoContainer::kMkv:
            break;
    }
    return std::nullopt;
}

std::optional<std::string> CheckVideoSettings(VideoContainer container, const VideoSettings &settings) {
    if (!(settings.fps > 0 && settings.fps <= 1000)) return "the frame rate must be above 0 and at most 1000";
    const std::optional<QualityScale> scale = QualityScaleFor(container);
    const char *title = Info(container).title;
    if (!settings.quality) return std::nullopt;
    if (!scale) return std::string(title) + " is lossless and takes no --quality";
    if (*settings.quality < scale->lowest || *settings.quality > scale->highest) {
        return "--quality for " + std::string(title) + " is " + scale->meaning + ", from " +
               std::to_string(scale->lowest) + " to " + std::to_string(scale->highest);
    }
    return std::nullopt;
}

std::optional<std::string> RefuseVideoFrameSize(const std::string &path, VideoContainer container,
                                                int32_t width, int32_t height) {
    QuietLibraryLog();
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // libavutil's own bound on one picture, which every encoder and frame buffer checks.
    if (av_image_check_size2(unsigned(width), unsigned(height), INT64_MAX, AV_PIX_FMT_NONE, 0, nullptr) < 0) {
        LibraryReason(AVERROR(EINVAL));  // drops the check's own log line, kept for no later error
        return "cannot write " + path + ": a " + size +
               " frame is larger than FFmpeg takes: (width + 128) x (height + 128) must stay under " +
               std::to_string(INT_MAX / 8) + " pixels, 16255x16255 at most for a square";
    }
    if (container == VideoContainer::kMp4 && (width % 2 != 0 || height % 2 != 0)) {
        return "cannot write " + path + ": H.264 in MP4 needs an even width and height, the image is " +
               size + " (.webm and .mkv take any size)";
    }
    return std::nullopt;
}

VideoWriter::VideoWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoWriter::~VideoWriter() = default;

std::unique_ptr<VideoWriter> VideoWriter::Open(const std::string &path, VideoContainer container,
                                               int32_t width, int32_t height, const VideoSettings &settings,
                                               std::string *note, std::string *error) {
    QuietLibraryLog();
    const ContainerInfo &info = Info(container);
    auto refuse = [&](const std::string &reason) {
        *error = "cannot write " + path + ": " + reason;
        return nullptr;
    };
    const AVOutputFormat *muxer = av_guess_format(info.muxer, nullptr, nullptr);
    if (muxer == nullptr)
        return refuse(std::string("this machine's libavformat has no ") + info.muxer + " muxer");
    const AVCodec *encoder = avcodec_find_encoder_by_name(info.encoder);
    if (encoder == nullptr) {
        return refuse(std::string("this machine's libavcodec has no ") + info.encoder + " encoder for " +
                      info.title + "; .mkv (FFV1) needs only FFmpeg's own codecs");
    }
    bool formatTaken = false;
    for (const AVPixelFormat *format = encoder->pix_fmts; format != nullptr && *format != AV_PIX_FMT_NONE;
         ++format) {
        formatTaken = formatTaken || *format == info.format;
    }
    if (!formatTaken) {
        return refuse(std::string("this machine's ") + info.encoder + " encoder does not take " +
                      av_get_pix_fmt_name(info.format) + " pixels");
    }
    if (auto wrong = CheckVideoSettings(container, settings)) return refuse(*wrong);
    const std::optional<QualityScale> scale = QualityScaleFor(container);
    const int quality = scale ? settings.quality.value_or(scale->standard) : 0;
    if (auto wrong = RefuseVideoFrameSize(path, container, width, height)) {
        *error = *wrong;
        return nullptr;
    }

    auto state = std::make_unique<State>();
    state->info = &info;
    state->path = path;
    state->width = width;
    state->height = height;
    const AVRational rate =
        settings.rateNum > 0 ? AVRational{settings.rateNum, settings.rateDen} : av_d2q(settings.fps, 1001000);
    AVCodecContext *codec = state->codec = avcodec_alloc_context3(encoder);
    state->packet = av_packet_alloc();
    if (codec == nullptr || state->packet == nullptr) return refuse("out of memory");
    codec->width = width;
    codec->height = height;
    codec->time_base = av_inv_q(rate);
    codec->framerate = rate;
    codec->pix_fmt = info.format;
    codec->sample_aspect_ratio = AVRational{1, 1};
    codec->thread_count = settings.threads;
    // Frame threads as the ffmpeg program gives them; FFV1 threads over slices.
    codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    const FootageInfo *footage = settings.footage;
    const bool yuv = info.format == AV_PIX_FMT_YUV420P || info.format == AV_PIX_FMT_YUVA420P;
    int matrix = AVCOL_SPC_UNSPECIFIED;
    bool fullRange = false;
    if (yuv) {
        // The input's matrix where swscale has it; otherwise BT.709 for HD and larger, BT.601 below, as
        // players assume.
        matrix = height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
        if (footage != nullptr &&
            (footage->matrix == AVCOL_SPC_BT709 || footage->matrix == AVCOL_SPC_SMPTE170M ||
             footage->matrix == AVCOL_SPC_BT470BG || footage->matrix == AVCOL_SPC_BT2020_NCL ||
             footage->matrix == AVCOL_SPC_FCC || footage->matrix == AVCOL_SPC_SMPTE240M)) {
            matrix = footage->matrix;
        }
        fullRange = footage != nullptr && footage->range == AVCOL_RANGE_JPEG;
        codec->colorspace = AVColorSpace(matrix);
        codec->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        const bool hd = matrix == AVCOL_SPC_BT709;
        codec->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
        codec->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    } else if (container == VideoContainer::kMkv) {
        codec->colorspace = AVCOL_SPC_RGB;
    }
    if (footage != nullptr && container != VideoContainer::kGif) {
        if (footage->primaries != AVCOL_PRI_UNSPECIFIED)
            codec->color_primaries = AVColorPrimaries(footage->primaries);
        if (footage->transfer != AVCOL_TRC_UNSPECIFIED)
            codec->color_trc = AVColorTransferCharacteristic(footage->transfer);
    }
    if ((muxer->flags & AVFMT_GLOBALHEADER) != 0) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    switch (container) {
        case VideoContainer::kMp4:
            av_dict_set_int(&options, "crf", quality, 0);
            av_dict_set(&options, "preset", "medium", 0);
            break;
        case VideoContainer::kWebm:
            codec->bit_rate = 0;  // with crf: constant quality
            av_dict_set_int(&options, "crf", quality, 0);
            av_dict_set(&options, "row-mt", "1", 0);
            // libvpx holds its look-ahead frames twice over (colour and alpha encoders): past 8 MP
            // that is gigabytes, so large frames are encoded without it.
            if (int64_t(width) * height > (int64_t(8) << 20)) av_dict_set(&options, "lag-in-frames", "0", 0);
            break;
        case VideoContainer::kMkv: {
            codec->gop_size = 1;  // every frame a key frame, so pieces cut and join anywhere
            av_dict_set(&options, "level", "3", 0);
            av_dict_set(&options, "slicecrc", "1", 0);
            // FFV1 holds a slice to 2^27 / ((bits + 1) x planes) samples (8-bit BGRA: 9 x 4); past
            // that 4x4 slices are refused, so a larger frame takes the encoder's own count, enough.
            const int64_t sliceSamples = int64_t((width + 3) / 4) * ((height + 3) / 4) * 9 * 4;
            if (settings.threads != 1 && sliceSamples <= (int64_t(1) << 27))
                av_dict_set(&options, "slices", "16", 0);
            break;
        }
        case VideoContainer::kGif:
            break;
    }
    state->rows = std::make_unique<FrameRows>(settings.threads);
    if (container == VideoContainer::kMp4 && settings.warmFrames > 0 && settings.threads != 1) {
        const EncoderHeap heap = EncoderHeapFor(width, height, settings.threads, settings.warmFrames);
        WarmHeap(heap.opening, *state->rows);
        state->warmBytes = heap.frames;
    }
    int rc = avcodec_open2(codec, encoder, &options);
    av_dict_free(&options);
    if (rc < 0) return refuse(std::string("the ") + info.encoder + " encoder refused: " + LibraryReason(rc));

    const AVPixelFormat converted = container == VideoContainer::kGif ? AV_PIX_FMT_BGRA : info.format;
    // To YUV, the flags the ffmpeg program converts with; to RGB, a byte shuffle.
    state->scale = OpenScaler(width, height, AV_PIX_FMT_RGBA, converted,
                              yuv ? SWS_BICUBIC : SWS_BICUBIC | SWS_ACCURATE_RND);
    if (yuv && state->scale != nullptr) {
        sws_setColorspaceDetails(state->scale, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                 sws_getCoefficients(matrix), fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
    }
    // One frame converting and one encoding, and one more so neither waits on the other's jitter;
    // not for frames so large that memory matters more.
    const bool large = int64_t(width) * height * 4 > (int64_t(64) << 20);
    const int pool = settings.threads == 1 ? 1 : large ? 2 : 3;
    for (int i = 0; i < pool; ++i) {
        AVFrame *frame = av_frame_alloc();
        if (frame == nullptr) return refuse("out of memory");
        state->frames.push_back(frame);
        state->spare.push_back(frame);
        frame->format = converted;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame, 0) < 0) return refuse("out of memory");
    }
    if (state->scale == nullptr) return refuse("out of memory");
    // Bands start on rows a multiple of 16 and reach 16 rows past each end, beyond the chroma filter.
    constexpr int32_t kReach = 16;
    const int bandCount =
        settings.threads == 1 ? 1 : std::min(4, settings.threads > 0 ? settings.threads : 4);
    if (converted == AV_PIX_FMT_YUV420P && bandCount > 1 && height >= 256 && height % 2 == 0) {
        const int32_t step = (height / bandCount + 15) / 16 * 16;
        for (int32_t first = 0; first < height; first += step) {
            State::Band band;
            band.first = first;
            band.end = std::min(height, first + step);
            band.sourceFirst = std::max(0, first - kReach);
            band.sourceEnd = std::min(height, band.end + kReach);
            const int32_t rows = band.sourceEnd - band.sourceFirst;
            band.scale = OpenScaler(width, rows, AV_PIX_FMT_RGBA, converted, SWS_BICUBIC);
            band.planes = av_frame_alloc();
            state->bands.push_back(band);
            if (band.scale == nullptr || band.planes == nullptr) return refuse("out of memory");
            sws_setColorspaceDetails(band.scale, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                     sws_getCoefficients(matrix), fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
            band.planes->format = converted;
            band.planes->width = width;
            band.planes->height = rows;
            if (av_frame_get_buffer(band.planes, 0) < 0) return refuse("out of memory");
        }
    }
    if (yuv) {  // swscale's input; packed RGB out is written without it
        state->straight = av_frame_alloc();
        if (state->straight == nullptr) return refuse("out of memory");
        state->straight->format = AV_PIX_FMT_RGBA;
        state->straight->width = width;
        state->straight->height = height;
        if (av_frame_get_buffer(state->straight, 0) < 0) return refuse("out of memory");
    }
    state->straightFrames = settings.straight;
    if (container == VideoContainer::kGif && !state->MakePaletteGraph(quality, error)) return nullptr;

    if (!state->output.Open(path, error)) return nullptr;
    const bool seekable = state->output.Seekable();
    auto *buffer = static_cast<uint8_t *>(av_malloc(kIoBufferSize));
    if (buffer != nullptr) {
        state->io = avio_alloc_context(buffer, kIoBufferSize, 1, state.get(), nullptr, WriteOutput,
                                       seekable ? SeekOutput : nullptr);
    }
    if (state->io == nullptr) {
        av_free(buffer);
        return refuse("out of memory");
    }
    rc = avformat_alloc_output_context2(&state->format, muxer, nullptr, nullptr);
    if (rc < 0) return refuse(LibraryReason(rc));
    state->format->pb = state->io;
    state->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    state->stream = avformat_new_stream(state->format, nullptr);
    if (state->stream == nullptr) return refuse("out of memory");
    rc = avcodec_parameters_from_context(state->stream->codecpar, codec);
    if (rc < 0) return refuse(LibraryReason(rc));
    state->stream->time_base = codec->time_base;
    state->stream->avg_frame_rate = rate;
    state->stream->r_frame_rate = rate;
    if (container == VideoContainer::kWebm) av_dict_set(&state->stream->metadata, "alpha_mode", "1", 0);
    std::vector<std::string> notes;
    if (footage != nullptr && footage->displayMatrix.size() == 9 * sizeof(int32_t)) {
        // This FFmpeg's Matroska and GIF muxers write no rotation.
        if (container != VideoContainer::kMp4) {
            notes.push_back(std::string(info.title) +
                            " keeps no rotation here; the frames are written as stored");
        } else {
            auto *matrixData = static_cast<uint8_t *>(av_malloc(footage->displayMatrix.size()));
            std::copy(footage->displayMatrix.begin(), footage->displayMatrix.end(), matrixData);
            if (av_stream_add_side_data(state->stream, AV_PKT_DATA_DISPLAYMATRIX, matrixData,
                                        footage->displayMatrix.size()) < 0) {
                av_free(matrixData);
            }
        }
    }
    if (!settings.audioFrom.empty() && !state->OpenAudio(settings, muxer, &notes, error)) return nullptr;
    AVDictionary *muxing = nullptr;
    // A stream cannot be sought back to for the index at the front: MP4 then goes in fragments.
    if (container == VideoContainer::kMp4 && !seekable) {
        av_dict_set(&muxing, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    }
    rc = avformat_write_header(state->format, &muxing);
    av_dict_free(&muxing);
    if (rc < 0) {
        state->Fail(rc, error);
        return nullptr;
    }
    if (!info.alpha)
        notes.insert(notes.begin(),
                     std::string(info.title) + " keeps no alpha; transparent parts are written over black");
    for (const std::string &line : notes) *note += (note->empty() ? "" : "\n") + path + ": " + line;
    if (settings.threads != 1) {
        State *shared = state.get();
        state->encoder = std::thread([shared] { shared->EncodeHandedOver(); });
    }
    return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(state)));
}

bool VideoWriter::Add(int64_t frame, const HostImage &image, std::string *error) {
    State &state = *state_;
    if (state.codec == nullptr) {
        *error = "cannot write " + state.path + ": the video was already closed";
        return false;
    }
    if (image.width() != state.width || image.height() != state.height) {
        *error = "cannot write " + state.path + ": a frame of another size";
        return false;
    }
    AVFrame *target = nullptr;
    {
        std::unique_lock lock(state.handoff);
        state.changed.wait(lock, [&] { return state.encodeFailed || !state.spare.empty(); });
        if (state.encodeFailed) {
            *error = state.encodeError;
            return false;
        }
        target = state.spare.back();
        state.spare.pop_back();
    }
    auto giveBack = [&] {
        std::lock_guard lock(state.handoff);
        state.spare.push_back(target);
    };
    int rc = av_frame_make_writable(target);
    if (rc < 0) {
        giveBack();
        return state.Fail(rc, error);
    }
    const PixelLayout layout = image.layout();
    const bool alpha = state.info->alpha;
    const auto converted = AVPixelFormat(target->format);
    const AVPixFmtDescriptor *to = av_pix_fmt_desc_get(converted);
    const bool yuv = (to->flags & AV_PIX_FMT_FLAG_RGB) == 0;
    const size_t rowBytes = size_t(state.width) * 4;
    // Where the plug-in left a pixel as it was read, the input's own straight pixel goes out.
    const StraightFrames::Pixels input =
        alpha && state.straightFrames != nullptr ? state.straightFrames->Take(frame) : nullptr;
    if (!yuv && to->nb_components == 4 && to->comp[3].offset == 3) {
        // Packed RGB out, alpha last (FFV1's BGRA, GIF's): straight colour in its order, no swscale.
        PixelLayout order = layout;
        const uint8_t colours[3] = {layout.channel0, layout.channel1, layout.channel2};
        uint8_t *slots[3] = {&order.channel0, &order.channel1, &order.channel2};
        for (int c = 0; c < 3; ++c) *slots[to->comp[c].offset] = colours[c];
        state.rows->Run(state.height, [&](int32_t first, int32_t end) {
            std::vector<uint8_t> straight(alpha ? rowBytes : 0);
            for (int32_t y = first; y < end; ++y) {
                const uint8_t *in = image.pixels() + size_t(y) * rowBytes;
                uint8_t *out = target->data[0] + ptrdiff_t(y) * target->linesize[0];
                if (alpha) {
                    StraightRow(image, input.get(), y, straight.data());
                    for (size_t x = 0; x < rowBytes; x += 4) {
                        for (int c = 0; c < 3; ++c) out[x + to->comp[c].offset] = straight[x + size_t(c)];
                        out[x + 3] = straight[x + 3];
                    }
                    continue;
                }
                OverBlack(in, order, state.width, out);
            }
        });
    } else if (!alpha && PackedFormatFor(layout) == AV_PIX_FMT_RGBA) {
        // swscale leaves alpha out of YUV without alpha: premultiplied RGBA, as it is, is the colour
        // over black, so the host's own rows go in without a pass of their own.
        AVFrame *in =
            FrameOver(const_cast<uint8_t *>(image.pixels()), state.width, state.height, AV_PIX_FMT_RGBA);
        rc = in == nullptr         ? AVERROR(ENOMEM)
             : state.bands.empty() ? sws_scale_frame(state.scale, target, in)
                                   : state.ConvertBands(in, target);
        av_frame_free(&in);
    } else {
        rc = state.straight == nullptr ? AVERROR(EINVAL) : av_frame_make_writable(state.straight);
        if (rc >= 0) {
            state.rows->Run(state.height, [&](int32_t first, int32_t end) {
                for (int32_t y = first; y < end; ++y) {
                    const uint8_t *in = image.pixels() + size_t(y) * rowBytes;
                    uint8_t *out = state.straight->data[0] + ptrdiff_t(y) * state.straight->linesize[0];
                    if (alpha) {
                        StraightRow(image, input.get(), y, out);  // swscale's input is RGBA
                        continue;
                    }
                    OverBlack(in, layout, state.width, out);
                }
            });
            rc = state.bands.empty() ? sws_scale_frame(state.scale, target, state.straight)
                                     : state.ConvertBands(state.straight, target);
        }
    }
    if (rc < 0) {
        giveBack();
        return state.Fail(rc, error);
    }
    target->pts = state.next++;
    if (!state.encoder.joinable()) {
        const bool ok = state.Submit(target, error);
        giveBack();
        return ok;
    }
    {
        std::lock_guard lock(state.handoff);
        state.ready.push_back(target);
    }
    state.changed.notify_all();
    return true;
}

bool VideoWriter::Finish(std::string *error) {
    State &state = *state_;
    if (state.codec == nullptr) {
        *error = "cannot write " + state.path + ": the video was already closed";
        return false;
    }
    state.StopEncoder(false);
    if (state.encodeFailed) {
        *error = state.encodeError;
        return false;
    }
    if (state.graph != nullptr) {
        int rc = av_buffersrc_add_frame_flags(state.graphIn, nullptr, 0);
        if (rc < 0) return state.Fail(rc, error);
        if (!state.EncodeGraphOutput(error)) return false;
    }
    if (!state.Encode(nullptr, error)) return false;
    if (!state.audioToEnd) state.audioLength = double(state.next) * av_q2d(state.codec->time_base);
    if (!state.CopyAudio(state.audioLength, error)) return false;
    int rc = av_write_trailer(state.format);
    if (rc < 0) return state.Fail(rc, error);
    avio_flush(state.io);
    if (state.io->error < 0) return state.Fail(state.io->error, error);
    if (!state.output.Commit(error)) return false;
    state.Release();
    return true;
}

void VideoWriter::Abort() {
    state_->Release();
}

}  // namespace vitrelle::host
