/*
 * Tells footage from stills by path and opens it behind the FootageReader interface, with one
 * reader for numbered image files, one for the pages of a TIFF or WebP and one for a video stream.
 * OpenFootage picks the reader and runs its Open, which fills info_ with size and frame count, so
 * a caller gets either a ready reader or null with *error. After that, Seek chooses a frame and
 * each Read gives the frame at next_ and, when it succeeds, moves next_ on by one. A successful
 * Read also sets straight_ for that frame, and a frame whose size differs from info_ is refused.
 */
#include "host/animation/footage_reader.h"

#include <vips/vips.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/animation/frame_pattern.h"
#include "host/animation/video_writer.h"
#include "host/imageio/image_io.h"
#include "host/imageio/premultiply.h"
#include "host/imageio/vips_init.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vitrelle::host {

namespace {

std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which bytes above 127 become where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The dot stays and a missing extension gives empty text: "Clip.MOV" gives ".mov". Comparisons
// elsewhere therefore spell the dot.
std::string Extension(const std::string &path) {
    return Lower(std::filesystem::path(path).extension().string());
}

std::string AvReason(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// The frame number counts from 0 within the footage, not from the number in a file name: in a
// sequence whose first file is number 3, that file is frame 0.
std::string FrameError(const std::string &path, int64_t frame, const std::string &reason) {
    return path + ": frame " + std::to_string(frame) + ": " + reason;
}

std::string SizeText(int32_t width, int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string SizeChanged(const std::string &path, int64_t frame, int32_t width, int32_t height,
                        const FootageInfo &info) {
    return FrameError(path, frame,
                      "the frame is " + SizeText(width, height) + ", the footage's frames before it " +
                          SizeText(info.width, info.height) + "; frames that change size are not rendered");
}

// A PNG with an animation control chunk before its image data: an animated PNG.
bool IsAnimatedPng(const std::string &path) {
    // Walks the chunk headers only, seeking over each chunk's data, so a large image costs a few
    // short reads. Each turn moves forward by at least 12 bytes, so the loop ends at a known chunk
    // or at a failed read.
    std::ifstream file(path, std::ios::binary);
    char signature[8];
    if (!file.read(signature, 8)) return false;
    for (;;) {
        unsigned char head[8];
        if (!file.read(reinterpret_cast<char *>(head), 8)) return false;
        // Chunk lengths are big-endian and count the data alone: bytes 0, 0, 0, 13 give 13, and
        // the seek below skips 13 + 4 = 17 bytes, the 4 being the checksum after the data.
        const uint32_t length =
            uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
        const std::string type(reinterpret_cast<char *>(head) + 4, 4);
        if (type == "acTL") return true;
        // An animation control chunk has to stand before the image data, so the first IDAT settles
        // the answer without reading further.
        if (type == "IDAT" || type == "IEND") return false;
        if (!file.seekg(std::streamoff(length) + 4, std::ios::cur)) return false;
    }
}

// Opening reads the header, not the pixels. A file libvips cannot open gives 0, which IsFootage's
// test for more than one page treats as not footage.
int VipsPages(const std::string &path) {
    StartVips();
    VipsImage *image = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (image == nullptr) {
        // libvips gathers messages in one buffer; left there, this text would turn up in the
        // reason Page reads from it for a later failure.
        vips_error_clear();
        return 0;
    }
    const int pages = vips_image_get_n_pages(image);
    g_object_unref(image);
    return pages;
}

bool IsStillExtension(const std::string &extension) {
    return extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".tif" ||
           extension == ".tiff" || extension == ".webp";
}

// Numbered image files, from the first number of 0 to 4 that exists, up to the first missing one.
class SequenceReader : public FootageReader {
  public:
    SequenceReader(std::string pattern, PixelLayout layout) : pattern_(std::move(pattern)), layout_(layout) {}

    bool Open(std::string *error) {
        // Name(0) depends on start_, so each turn tries the next first number: with files 3, 4 and
        // 5 the loop passes 0, 1 and 2 and stops with start_ at 3. Reaching 5 means none of the
        // five numbers exists.
        for (start_ = 0; start_ <= 4 && !std::filesystem::exists(Name(0)); ++start_) {
        }
        if (start_ > 4) {
            *error = pattern_ + ": no file of the sequence (" + Name(0) + " or the next numbers up to 4)";
            start_ = 0;
            return false;
        }
        // Counting stops at the first gap or at kMaxFrames: files 3, 4, 5 and 7 with start_ 3 give
        // three frames, and file 7 is not part of the sequence.
        int64_t frames = 0;
        while (frames < kMaxFrames && std::filesystem::exists(Name(frames))) ++frames;
        // The size from the first file's header; its pixels are decoded only when it cannot tell.
        std::string reason;
        std::optional<std::pair<int32_t, int32_t>> size = ReadImageSize(Name(0));
        // When the header gave a size, first is null and the body is skipped. Otherwise ReadImage
        // either supplies the size or leaves in reason the text for the error below.
        if (auto first = size ? nullptr : ReadImage(Name(0), layout_, &reason))
            size = {first->width(), first->height()};
        if (!size) {
            *error = FrameError(pattern_, 0, reason);
            return false;
        }
        info_.kind = "image sequence";
        std::tie(info_.width, info_.height) = *size;
        info_.frames = frames;
        return true;
    }
    const FootageInfo &info() const override { return info_; }
    // Each frame is a file of its own, so moving costs nothing and has no way to fail here; a file
    // that cannot be read is reported by Read.
    bool Seek(int64_t first, std::string *) override {
        next_ = first;
        return true;
    }
    bool Read(HostImage *image, std::string *error) override {
        std::string reason;
        ImageInfo meta;
        auto frame = ReadImage(Name(next_), layout_, &reason, &meta);
        // Taken before the checks, from a meta made new for this call, so the straight pixels of
        // the frame before never stay behind, even when this one fails.
        straight_ = std::move(meta.straight);
        // Counts attempts, so a file that fails to decode is included.
        ++decoded_;
        if (!frame) {
            *error = FrameError(pattern_, next_, reason);
            return false;
        }
        if (frame->width() != info_.width || frame->height() != info_.height) {
            *error = SizeChanged(pattern_, next_, frame->width(), frame->height(), info_);
            return false;
        }
        image->CopyPixelsFrom(*frame);
        // Moved only after success: a failed Read leaves next_ on the same frame, which is also
        // the number its error names.
        ++next_;
        return true;
    }
    int64_t decodedFrames() const override { return decoded_; }

  private:
    // The pattern must already have passed FramePattern, as OpenFootage makes sure, because it is
    // used directly as a printf format with one int argument. With start_ 3, "shot_%04d.png" and
    // frame 2 give "shot_0005.png". The 128 spare bytes leave room for the digits, and snprintf
    // cuts a longer name short instead of writing past the buffer.
    std::string Name(int64_t frame) const {
        std::vector<char> name(pattern_.size() + 128);
        std::snprintf(name.data(), name.size(), pattern_.c_str(), int(start_ + frame));
        return name.data();
    }

    std::string pattern_;
    PixelLayout layout_;
    FootageInfo info_;
    // The number in the file name of frame 0; Name adds it to each frame number.
    int64_t start_ = 0;
    int64_t next_ = 0;
    int64_t decoded_ = 0;
};

// The pages of a TIFF (or frames of an animated WebP), each read as the host reads a still: libvips
// gives the page, the host's reader its pixels.
class PagesReader : public FootageReader {
  public:
    PagesReader(std::string path, PixelLayout layout) : path_(std::move(path)), layout_(layout) {}

    bool Open(std::string *error) {
        const int pages = VipsPages(path_);
        // The size from the first page's header: its pixels are decoded here only when the header
        // cannot tell or the size is past the limit, for the reader's own reason.
        std::optional<std::pair<int32_t, int32_t>> size = ReadImageSize(path_);
        // The product is taken in 64 bits because two sides that fit int32_t can multiply past it:
        // 50000 by 50000 is 2.5 billion. A size over a limit is dropped so that the page goes
        // through the decoder, whose message then explains the refusal.
        if (size && (size->first > kMaxImageSide || size->second > kMaxImageSide ||
                     int64_t(size->first) * size->second > MaxImagePixels()))
            size.reset();
        if (auto first = size ? nullptr : Page(0, error)) size = {first->width(), first->height()};
        if (!size) return false;
        info_.kind = Extension(path_) == ".webp" ? "animated WebP" : "TIFF pages";
        std::tie(info_.width, info_.height) = *size;
        info_.frames = pages;
        return true;
    }
    const FootageInfo &info() const override { return info_; }
    bool Seek(int64_t first, std::string *) override {
        next_ = first;
        return true;
    }
    bool Read(HostImage *image, std::string *error) override {
        ImageInfo meta;
        auto frame = Page(next_, error, &meta);
        // As with numbered files, replaced whether or not the page could be read, so nothing from
        // the page before remains.
        straight_ = std::move(meta.straight);
        ++decoded_;
        if (!frame) return false;
        if (frame->width() != info_.width || frame->height() != info_.height) {
            *error = SizeChanged(path_, next_, frame->width(), frame->height(), info_);
            return false;
        }
        image->CopyPixelsFrom(*frame);
        ++next_;
        return true;
    }
    int64_t decodedFrames() const override { return decoded_; }

  private:
    // Loads one page with libvips, saves it as a TIFF in memory and gives those bytes to
    // DecodeImage, so that a page passes through the same decoding as a still. Returns null with
    // *error, naming the page, when either half fails; meta may be null when the caller wants
    // pixels only.
    std::unique_ptr<HostImage> Page(int64_t page, std::string *error, ImageInfo *meta = nullptr) {
        StartVips();
        VipsImage *image = vips_image_new_from_file(path_.c_str(), "page", int(page), "n", 1, nullptr);
        void *bytes = nullptr;
        size_t size = 0;
        // libvips works lazily, so the page's pixels are really decoded during this save and
        // damage in them shows up here. No compression, since the buffer is decoded again at once;
        // strip off, so that the page's metadata reaches the decoder. The test for null comes
        // first and keeps the save from running on an image that did not open.
        const bool saved = image != nullptr && vips_tiffsave_buffer(image, &bytes, &size, "compression",
                                                                    VIPS_FOREIGN_TIFF_COMPRESSION_NONE,
                                                                    "strip", FALSE, nullptr) == 0;
        if (image != nullptr) g_object_unref(image);
        if (!saved) {
            // The text is copied before the buffer is cleared, then trimmed, because libvips ends
            // its messages with a newline that would otherwise split the error line.
            std::string reason = vips_error_buffer();
            vips_error_clear();
            while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back())))
                reason.pop_back();
            *error = FrameError(path_, page, reason.empty() ? "cannot read the page" : reason);
            return nullptr;
        }
        std::string reason;
        auto frame = DecodeImage(static_cast<const uint8_t *>(bytes), size, path_, layout_, &reason, meta);
        // The buffer was allocated by libvips for the caller to release with g_free; freeing it
        // before looking at frame covers success and failure alike.
        g_free(bytes);
        if (!frame) *error = FrameError(path_, page, reason);
        return frame;
    }

    std::string path_;
    PixelLayout layout_;
    FootageInfo info_;
    int64_t next_ = 0;
    int64_t decoded_ = 0;
};

// A video stream through libavformat and libavcodec. Frames are numbered in presentation order from
// an index of the stream's packets made once at opening (demuxed, not decoded), so a range seeks to
// the key frame before its first frame and decodes from there.
class VideoReader : public FootageReader {
  public:
    VideoReader(std::string path, PixelLayout layout, int threads)
        : path_(std::move(path)), layout_(layout), threads_(threads) {}
    ~VideoReader() override { Close(); }

    // Opens the streams, reads every packet once to build times_ and keys_, checks that the file
    // is not cut short, then goes back to the beginning. Seek and Read rely on the index being
    // complete and sorted, and on at least one frame being in it.
    bool Open(std::string *error) {
        if (!OpenInput(error)) return false;
        // The index: every packet's time, and which are key frames.
        AVPacket *packet = av_packet_alloc();
        int rc = 0;
        // OpenInput has switched off all streams but the video. They are wanted for this pass,
        // because the cut-short check below compares the container's length with the end of its
        // longest stream, which may be the audio.
        for (unsigned i = 0; i < format_->nb_streams; ++i) format_->streams[i]->discard = AVDISCARD_DEFAULT;
        double end = 0;  // where the last packet of any stream ends, in seconds
        while ((rc = av_read_frame(format_, packet)) >= 0) {
            const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (stamp != AV_NOPTS_VALUE) {
                const AVRational base = format_->streams[packet->stream_index]->time_base;
                // Each packet's end is converted with its own stream's time base, so ends of
                // different streams compare in seconds: stamp 3003 with duration 1001 in units of
                // 1/30000 ends at 4004/30000, about 0.133 s.
                end = std::max(end, double(stamp + std::max<int64_t>(packet->duration, 0)) * av_q2d(base));
            }
            if (packet->stream_index == streamIndex_) {
                const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                times_.push_back(time);
                if ((packet->flags & AV_PKT_FLAG_KEY) != 0) keys_.push_back(time);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        // The loop leaves on any negative code, and only the end of the file means that the index
        // is whole.
        if (rc != AVERROR_EOF) {
            *error = FrameError(path_, int64_t(times_.size()), "cannot read the file: " + AvReason(rc));
            return false;
        }
        // Packets come in decoding order, which differs from presentation order where frames refer
        // to later ones: times 0, 3, 1, 2 become 0, 1, 2, 3. After sorting, a frame's number is
        // its position in times_.
        std::sort(times_.begin(), times_.end());
        std::sort(keys_.begin(), keys_.end());
        const AVStream *stream = format_->streams[streamIndex_];
        if (times_.empty()) {
            *error = path_ + ": the video stream has no frames";
            return false;
        }
        // A header that does not know its frame count holds 0, which passes. With 300 listed and
        // 240 found, the error names frame 240, the first one absent.
        if (stream->nb_frames > int64_t(times_.size())) {
            *error = FrameError(path_, int64_t(times_.size()),
                                "the file ends here, its header lists " + std::to_string(stream->nb_frames) +
                                    " frames (truncated?)");
            return false;
        }
        // A container that says how long it is, every stream ending well before that: the file was cut short.
        const double start =
            format_->start_time != AV_NOPTS_VALUE ? double(format_->start_time) / AV_TIME_BASE : 0;
        // The allowance is two frames but at least a tenth of a second. At 25 frames a second it
        // is max(0.08, 0.1) = 0.1 s: a file said to last 10 s passes when its streams end at 9.95
        // s and is refused when they end at 9.8 s. An unknown rate counts as 0.1 s a frame, giving
        // 0.2 s.
        const double frameTime = info_.rateNum > 0 ? double(info_.rateDen) / info_.rateNum : 0.1;
        if (format_->duration > 0 &&
            end - start + std::max(2 * frameTime, 0.1) < double(format_->duration) / AV_TIME_BASE) {
            *error = FrameError(path_, int64_t(times_.size()),
                                "the file ends here, at " + std::to_string(end - start).substr(0, 5) +
                                    " s of the " +
                                    std::to_string(double(format_->duration) / AV_TIME_BASE).substr(0, 5) +
                                    " s it says it lasts (truncated?)");
            return false;
        }
        info_.frames = int64_t(times_.size());
        // Back to the start: sought to where the demuxer can (the first frame read is checked, as after
        // any seek), otherwise opened again, the one way every demuxer takes; opening again probes the
        // streams once more, a fraction of a second of decoding for HD.
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            // The index is done, so the demuxer is again asked to skip everything but the video.
            if (int(i) != streamIndex_) format_->streams[i]->discard = AVDISCARD_ALL;
        }
        if (av_seek_frame(format_, streamIndex_, times_[0], AVSEEK_FLAG_BACKWARD) < 0) return Reopen(error);
        avcodec_flush_buffers(codec_);
        sought_ = true;
        return true;
    }

    const FootageInfo &info() const override { return info_; }

    bool Seek(int64_t first, std::string *error) override {
        if (first < 0 || first >= info_.frames) {
            *error = path_ + ": the footage has frames 0 to " + std::to_string(info_.frames - 1);
            return false;
        }
        // Reading on gives that frame; any other, even the first once frames were read, needs a seek.
        if (first == next_) return true;
        // Set before the seek, so that whichever way the file is positioned, Read drops decoded
        // frames until it reaches this one.
        next_ = first;
        const int64_t target = times_[size_t(first)];
        // upper_bound finds the first key frame after the target, so the one before it is the last
        // at or before it. With keys at 0, 250 and 500, target 300 starts from 250, and target 250
        // starts from 250 itself. When no key frame comes that early, decoding starts from the
        // first frame.
        auto key = std::upper_bound(keys_.begin(), keys_.end(), target);
        const int64_t from = key == keys_.begin() ? times_[0] : *(key - 1);
        if (av_seek_frame(format_, streamIndex_, from, AVSEEK_FLAG_BACKWARD) < 0) return Reopen(error);
        // Drops frames the decoder still holds from the old position. It also lets a decoder that
        // was drained at the end of the file accept packets again, which is why ended_ is cleared
        // with it.
        avcodec_flush_buffers(codec_);
        ended_ = false;
        sought_ = true;
        return true;
    }

    bool Read(HostImage *image, std::string *error) override {
        // After the last frame has been read next_ equals the frame count; the clamp keeps the
        // index within times_, and NextFrame then reports that the video has ended.
        const int64_t want = times_[size_t(std::min<int64_t>(next_, info_.frames - 1))];
        for (;;) {
            if (!NextFrame(error)) return false;
            const int64_t time = frame_->best_effort_timestamp;
            // Frames before the one wanted come from the key frame sought to.
            if (time != AV_NOPTS_VALUE && time < want) {
                av_frame_unref(frame_);
                continue;
            }
            // A demuxer that sought past the frame: from the start instead.
            if (sought_ && time != AV_NOPTS_VALUE && time > want) {
                av_frame_unref(frame_);
                // Cleared before opening again, so this happens at most once for a seek: a frame
                // that still comes later than wanted is then accepted, where the loop could
                // otherwise repeat without end.
                sought_ = false;
                if (!Reopen(error)) return false;
                continue;
            }
            sought_ = false;
            break;
        }
        const bool ok = Convert(image, error);
        av_frame_unref(frame_);
        if (ok) ++next_;
        return ok;
    }

    int64_t decodedFrames() const override { return decoded_; }
    // The presentation time in seconds as the stream stamps it, without subtracting the start:
    // 3003 in units of 1/30000 gives 0.1001. Numbers out of range are clamped to the first or last
    // frame.
    double FrameTime(int64_t frame) const override {
        const AVRational base = timeBase_;
        return double(times_[size_t(std::clamp<int64_t>(frame, 0, info_.frames - 1))]) * av_q2d(base);
    }

  private:
    // Opens the container, picks the video stream and sets up its decoder, for both Open and
    // Reopen. A failure may leave some of the members allocated; Close, run by the destructor,
    // releases them.
    bool OpenInput(std::string *error) {
        int rc = avformat_open_input(&format_, path_.c_str(), nullptr, nullptr);
        if (rc < 0) {
            *error = path_ + ": not a video or image file FFmpeg's libraries read: " + AvReason(rc);
            return false;
        }
        rc = avformat_find_stream_info(format_, nullptr);
        if (rc < 0) {
            *error = path_ + ": cannot read the streams: " + AvReason(rc);
            return false;
        }
        streamIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (streamIndex_ < 0) {
            *error = path_ + ": no video stream";
            return false;
        }
        AVStream *stream = format_->streams[streamIndex_];
        timeBase_ = stream->time_base;
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            if (int(i) != streamIndex_) format_->streams[i]->discard = AVDISCARD_ALL;
            info_.hasAudio =
                info_.hasAudio || format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        }
        const AVCodecParameters *parameters = stream->codecpar;
        const AVCodec *decoder = nullptr;
        // FFmpeg's own VP9 decoder leaves out the alpha layer WebM carries beside the colour.
        const AVDictionaryEntry *alpha = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0);
        if (parameters->codec_id == AV_CODEC_ID_VP9 && alpha != nullptr && std::string(alpha->value) == "1") {
            decoder = avcodec_find_decoder_by_name("libvpx-vp9");
        } else if (parameters->codec_id == AV_CODEC_ID_VP8 && alpha != nullptr &&
                   std::string(alpha->value) == "1") {
            decoder = avcodec_find_decoder_by_name("libvpx");
        }
        // FFmpeg may be built without libvpx. The lookup by name then gives null and the codec's
        // default decoder is used instead.
        if (decoder == nullptr) decoder = avcodec_find_decoder(parameters->codec_id);
        if (decoder == nullptr) {
            *error = path_ + ": this machine's libavcodec has no decoder for " +
                     avcodec_get_name(parameters->codec_id);
            return false;
        }
        codec_ = avcodec_alloc_context3(decoder);
        if (codec_ == nullptr || avcodec_parameters_to_context(codec_, parameters) < 0) {
            *error = path_ + ": out of memory";
            return false;
        }
        // The thread count and the error settings below take effect only when set before
        // avcodec_open2.
        codec_->thread_count = threads_;
        // A damaged frame is an error, not a frame concealed.
        codec_->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_EXPLODE;
        rc = avcodec_open2(codec_, decoder, nullptr);
        if (rc < 0) {
            *error = path_ + ": the " + decoder->name + " decoder refused: " + AvReason(rc);
            return false;
        }
        info_.kind = "video";
        info_.width = parameters->width;
        info_.height = parameters->height;
        // An average rate that is not known has numerator 0, and the stream's base rate then
        // stands in for it.
        const AVRational rate =
            stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        info_.rateNum = rate.num;
        info_.rateDen = rate.den > 0 ? rate.den : 1;
        info_.primaries = parameters->color_primaries;
        info_.transfer = parameters->color_trc;
        info_.matrix = parameters->color_space;
        info_.range = parameters->color_range;
        // Cleared first because Reopen comes through here with info_ already filled. A display
        // matrix is nine 32-bit integers, 36 bytes; side data of another size is ignored.
        info_.displayMatrix.clear();
        size_t size = 0;
        if (const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
            matrix != nullptr && size == 9 * sizeof(int32_t)) {
            info_.displayMatrix.assign(matrix, matrix + size);
        }
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (frame_ == nullptr || packet_ == nullptr) {
            *error = path_ + ": out of memory";
            return false;
        }
        return true;
    }

    // May run more than once, from Reopen and then from the destructor: the FFmpeg calls that take
    // a pointer's address accept null and leave null behind. sws_freeContext takes the pointer by
    // value, so scale_ is reset by hand, which also makes Convert build a new scaler.
    void Close() {
        sws_freeContext(scale_);
        scale_ = nullptr;
        av_frame_free(&rgbaFrame_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
    }

    // Starts over from the first packet with a new demuxer and decoder. times_ and keys_ are kept,
    // since they describe the same file, and so is next_, so Read decodes and drops frames up to
    // the one wanted.
    bool Reopen(std::string *error) {
        const FootageInfo kept = info_;
        Close();
        if (!OpenInput(error)) return false;
        info_.frames = kept.frames;
        ended_ = false;
        return true;
    }

    // The decoder's next frame into frame_.
    bool NextFrame(std::string *error) {
        // Asks the decoder for a frame first and feeds it a packet only when it needs more input,
        // because one packet may give no frame yet while later ones release several that were held
        // back for reordering or by threads.
        for (;;) {
            int rc = avcodec_receive_frame(codec_, frame_);
            if (rc == 0) {
                // Counts each frame decoded, also those Read drops on the way: reaching frame 300
                // from a key frame at 250 counts 51.
                ++decoded_;
                if ((frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame_->decode_error_flags != 0) {
                    *error = FrameError(path_, next_, "the frame is damaged");
                    return false;
                }
                return true;
            }
            if (rc == AVERROR_EOF) {
                *error = FrameError(path_, next_, "the video ends before this frame (truncated?)");
                return false;
            }
            if (rc != AVERROR(EAGAIN)) {
                *error = FrameError(path_, next_, "cannot decode: " + AvReason(rc));
                return false;
            }
            if (ended_) {
                *error = FrameError(path_, next_, "the video ends before this frame (truncated?)");
                return false;
            }
            rc = av_read_frame(format_, packet_);
            if (rc == AVERROR_EOF) {
                ended_ = true;
                // A null packet tells the decoder that no more input comes, so it hands out the
                // frames it still holds and then answers with the end of the stream.
                avcodec_send_packet(codec_, nullptr);
                continue;
            }
            if (rc < 0) {
                *error = FrameError(path_, next_, "cannot read the file: " + AvReason(rc));
                return false;
            }
            // Switching a stream off is a request to the demuxer, so packets of other streams are
            // still filtered here; one of them given to the video decoder would be taken for
            // picture data.
            if (packet_->stream_index != streamIndex_) {
                av_packet_unref(packet_);
                continue;
            }
            // Read before the unref below, which resets the packet's fields.
            const bool corrupt = (packet_->flags & AV_PKT_FLAG_CORRUPT) != 0;
            rc = avcodec_send_packet(codec_, packet_);
            av_packet_unref(packet_);
            if (corrupt || (rc < 0 && rc != AVERROR(EAGAIN))) {
                *error = FrameError(
                    path_, next_, corrupt ? "the frame's data is damaged" : "cannot decode: " + AvReason(rc));
                return false;
            }
        }
    }

    // Turns the decoded frame_ into the host's premultiplied pixels. An opaque frame may be scaled
    // straight into image; the others go through rgbaFrame_, which holds straight RGBA, and are
    // premultiplied from there row by row.
    bool Convert(HostImage *image, std::string *error) {
        if (frame_->width != info_.width || frame_->height != info_.height) {
            *error = SizeChanged(path_, next_, frame_->width, frame_->height, info_);
            return false;
        }
        const auto format = AVPixelFormat(frame_->format);
        const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
        // A format without a descriptor counts as possibly translucent, so its alpha values are
        // looked at and not overwritten.
        const bool opaque = descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) == 0;
        // Cleared for every frame, so an opaque one does not carry the straight pixels of a
        // translucent one before it.
        straight_.reset();
        // Allocated once and reused, as the size check above fixes its dimensions. Its rows may be
        // padded for alignment, hence the linesize comparison below: 1920 pixels take 7680 bytes,
        // already a multiple of 64, while 1001 take 4004, which is not even a multiple of 16.
        if (rgbaFrame_ == nullptr) {
            rgbaFrame_ = av_frame_alloc();
            if (rgbaFrame_ == nullptr) {
                *error = path_ + ": out of memory";
                return false;
            }
            rgbaFrame_->format = AV_PIX_FMT_RGBA;
            rgbaFrame_->width = info_.width;
            rgbaFrame_->height = info_.height;
            if (av_frame_get_buffer(rgbaFrame_, 0) < 0) {
                // Freed so that the pointer is null again; otherwise the next call would take a
                // frame without a buffer for a ready one.
                av_frame_free(&rgbaFrame_);
                *error = path_ + ": out of memory";
                return false;
            }
        }
        // Opaque pixels premultiplied are themselves: into an RGBA host's rows at once, when they are
        // laid out as swscale's own frame would be (its conversion differs at the end of other rows).
        const bool direct = opaque && PackedFormatFor(image->layout()) == AV_PIX_FMT_RGBA &&
                            rgbaFrame_->linesize[0] == info_.width * 4;
        // Only a change of pixel format calls for a new scaler, since the size cannot differ from
        // info_ here.
        if (scale_ == nullptr || format != scaleFormat_) {
            sws_freeContext(scale_);
            scale_ = OpenScaler(info_.width, info_.height, format, AV_PIX_FMT_RGBA, SWS_BICUBIC);
            scaleFormat_ = format;
        }
        if (scale_ == nullptr) {
            *error = FrameError(path_, next_,
                                std::string("cannot convert ") + av_get_pix_fmt_name(format) + " pixels");
            return false;
        }
        if (descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) == 0) {
            // The matrix and range the frame is tagged with; unset, BT.709 for HD and larger, as players
            // assume.
            int matrix = frame_->colorspace;
            if (matrix == AVCOL_SPC_UNSPECIFIED) {
                // So an untagged 1080-line frame is read as BT.709 and an untagged 576-line one as
                // SMPTE 170M.
                matrix = info_.height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
            }
            // The YUVJ formats mean full range by definition, even when the frame's range tag is
            // unset.
            const int full = frame_->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                             format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
            const int *coefficients = sws_getCoefficients(matrix);
            // Set for every frame, since the tags belong to the frame and may change between
            // frames that share a scaler. The output is full range with brightness 0, and 1 << 16
            // is 1.0 in 16.16 fixed point for contrast and saturation.
            sws_setColorspaceDetails(scale_, coefficients, full, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                     1 << 16, 1 << 16);
        }
        if (direct) {
            AVFrame *target = FrameOver(image->pixels(), info_.width, info_.height, AV_PIX_FMT_RGBA);
            // A target that could not be made becomes ENOMEM, so one check below serves both
            // failures; av_frame_free accepts the null.
            const int rc = target == nullptr ? AVERROR(ENOMEM) : sws_scale_frame(scale_, target, frame_);
            av_frame_free(&target);
            if (rc < 0) {
                *error = FrameError(path_, next_,
                                    std::string("cannot convert ") + av_get_pix_fmt_name(format) +
                                        " pixels: " + AvReason(rc));
                return false;
            }
            // Alpha set whole, as below: swscale may leave it unset at the end of a row.
            if (rows_ == nullptr) rows_ = std::make_unique<FrameRows>(threads_);
            const uint8_t alpha = image->layout().alpha;
            rows_->Run(info_.height, [&](int32_t first, int32_t end) {
                // Image rows lie end to end without padding, so a part of the rows is one run of
                // pixels. With first 10, width 1920 and alpha at byte 3 it starts at 10 * 1920 * 4
                // + 3 = 76803. Each part writes its own rows, so parts need no locking between
                // them.
                uint8_t *pixel = image->pixels() + size_t(first) * size_t(info_.width) * 4 + alpha;
                for (size_t i = 0, n = size_t(end - first) * size_t(info_.width); i < n; ++i, pixel += 4)
                    *pixel = 255;
            });
            return true;
        }
        // The frame is used again for each picture; should something else still hold a reference
        // to its buffer, this gives it a buffer of its own before it is written.
        int rc = av_frame_make_writable(rgbaFrame_);
        if (rc >= 0) rc = sws_scale_frame(scale_, rgbaFrame_, frame_);
        if (rc < 0) {
            *error = FrameError(
                path_, next_,
                std::string("cannot convert ") + av_get_pix_fmt_name(format) + " pixels: " + AvReason(rc));
            return false;
        }
        const PixelLayout layout = image->layout();
        const size_t rowBytes = size_t(info_.width) * 4;
        if (rows_ == nullptr) rows_ = std::make_unique<FrameRows>(threads_);
        rows_->Run(info_.height, [&](int32_t first, int32_t end) {
            for (int32_t y = first; y < end; ++y) {
                // The input steps by linesize, which may include padding, and the output by
                // exactly width * 4 bytes; using one stride for both would shear the picture.
                uint8_t *in = rgbaFrame_->data[0] + ptrdiff_t(y) * rgbaFrame_->linesize[0];
                uint8_t *out = image->pixels() + size_t(y) * rowBytes;
                for (int32_t x = 0; x < info_.width; ++x, in += 4, out += 4) {
                    // Must come before the premultiplication: an opaque pixel with its alpha left
                    // at 0 would be multiplied to black.
                    if (opaque) in[3] = 255;
                    PremultiplyPixel(in, layout, out);
                }
            }
        });
        if (!opaque) KeepStraight();
        return true;
    }

    // The straight pixels kept only for a frame with some pixel not opaque, for the writer to restore.
    void KeepStraight() {
        const size_t rowBytes = size_t(info_.width) * 4;
        bool translucent = false;
        for (int32_t y = 0; y < info_.height && !translucent; ++y) {
            const uint8_t *in = rgbaFrame_->data[0] + ptrdiff_t(y) * rgbaFrame_->linesize[0];
            // Alpha is the fourth byte of RGBA, so the scan starts at 3 and steps by 4, stopping
            // before the row's padding.
            for (size_t i = 3; i < rowBytes; i += 4) {
                if (in[i] != 255) {
                    translucent = true;
                    break;
                }
            }
        }
        if (!translucent) return;
        // Premultiplying in 8 bits loses colour that cannot be worked back: 200 at alpha 10 is
        // 7.8, stored as 8, and 8 * 255 / 10 gives 204. A new object for each frame also leaves
        // alone the pixels of an earlier frame that someone still holds.
        auto kept = std::make_shared<ImageInfo::StraightPixels>();
        kept->width = info_.width;
        kept->height = info_.height;
        kept->rgba.resize(rowBytes * size_t(info_.height));
        for (int32_t y = 0; y < info_.height; ++y)
            std::memcpy(kept->rgba.data() + size_t(y) * rowBytes,
                        rgbaFrame_->data[0] + ptrdiff_t(y) * rgbaFrame_->linesize[0], rowBytes);
        straight_ = std::move(kept);
    }

    std::string path_;
    PixelLayout layout_;
    int threads_;
    FootageInfo info_;
    // The raw pointers from here to rgbaFrame_ are owned by the reader and released together in
    // Close.
    AVFormatContext *format_ = nullptr;
    AVCodecContext *codec_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    SwsContext *scale_ = nullptr;
    AVPixelFormat scaleFormat_ = AV_PIX_FMT_NONE;  // what scale_ converts from
    AVFrame *rgbaFrame_ = nullptr;                 // the frame as straight RGBA
    // Made at the first conversion and kept for the later ones, also across Reopen.
    std::unique_ptr<FrameRows> rows_;
    int streamIndex_ = -1;
    AVRational timeBase_{1, 1};
    std::vector<int64_t> times_;  // presentation times of the frames, in order
    std::vector<int64_t> keys_;   // those of the key frames
    // Starts at 0, where Open leaves the file, so a first Seek to frame 0 returns without moving
    // anything.
    int64_t next_ = 0;
    int64_t decoded_ = 0;
    // The decoder has been told that no packets follow; until a seek or Reopen clears this,
    // NextFrame does not read the file again.
    bool ended_ = false;
    bool sought_ = false;  // the next frame decoded is the first after a seek
};

}  // namespace

bool IsFootage(const std::string &path) {
    // Asked first, since a pattern names a set of files and the checks below would look for a
    // single file of that name.
    if (FramePattern(path)) return true;
    const std::string extension = Extension(path);
    if (extension == ".png") return IsAnimatedPng(path);
    if (extension == ".tif" || extension == ".tiff" || extension == ".webp") return VipsPages(path) > 1;
    // PNG, TIFF and WebP have been answered above, so it is the JPEG extensions that this line
    // turns away before FFmpeg is asked.
    if (IsStillExtension(extension)) return false;
    // Anything else FFmpeg's libraries demux, but a single image they would read as one frame.
    QuietLibraryLog();
    AVFormatContext *format = nullptr;
    // A file they cannot open is named by the video reader, with their reason.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return std::filesystem::exists(path);
    // Copied before the close, which frees the context and sets format to null.
    const std::string name = format->iformat->name;
    avformat_close_input(&format);
    // FFmpeg reads single pictures through image2 or through demuxers named after the format, such
    // as bmp_pipe, so these names mark a still even under an unfamiliar extension.
    return name != "image2" && !name.ends_with("_pipe");
}

// Chooses by path alone and does not ask IsFootage, so a TIFF with one page opens as footage of
// one frame. What is neither a pattern nor a TIFF or WebP goes to the video reader, animated PNGs
// included. The thread count matters only there.
std::unique_ptr<FootageReader> OpenFootage(const std::string &path, PixelLayout layout, int threads,
                                           std::string *error) {
    if (FramePattern(path)) {
        auto reader = std::make_unique<SequenceReader>(path, layout);
        if (!reader->Open(error)) return nullptr;
        return reader;
    }
    const std::string extension = Extension(path);
    if (extension == ".tif" || extension == ".tiff" || extension == ".webp") {
        auto reader = std::make_unique<PagesReader>(path, layout);
        if (!reader->Open(error)) return nullptr;
        return reader;
    }
    QuietLibraryLog();
    auto reader = std::make_unique<VideoReader>(path, layout, threads);
    if (!reader->Open(error)) return nullptr;
    return reader;
}

}  // namespace vitrelle::host
