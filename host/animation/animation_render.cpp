/*
 * Renders a range of frames through a session in ascending order and hands them to a sink, which
 * is finished on success and aborted on failure or cancellation. The source is either one still
 * image or an input read for each frame. Reading runs in turn with rendering when one thread is
 * asked for, and otherwise as a pipeline: a reader thread, the calling thread, which does all the
 * session work, and a writer thread. A fixed set of buffers circulates between them through
 * channels, which bounds the memory in use.
 */
#include "host/animation/animation_render.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "host/imageio/image_io.h"

namespace vitrelle::host {

std::string FrameFilesSink::FileName(int64_t frame) const {
    // The pattern is itself the printf format and the frame is passed as an int, so %04d turns
    // frame 7 into 0007.
    std::vector<char> name(pattern_.size() + 128);  // a width takes two digits at most
    std::snprintf(name.data(), name.size(), pattern_.c_str(), int(frame));
    return name.data();
}

bool FrameFilesSink::Add(int64_t frame, const HostImage &image, std::string *error) {
    if (straight_ == nullptr) return WriteImage(FileName(frame), image, error, info_, settings_);
    // The frame's own data goes into a local copy, so the info shared by all frames stays as it
    // was.
    ImageInfo info = info_ != nullptr ? *info_ : ImageInfo{};
    info.straight = straight_->Take(frame);
    return WriteImage(FileName(frame), image, error, &info, settings_);
}

// A render counts as failed if the call returns false or the session's failure count rises during
// it, even when the call itself reports success.
bool RenderAnimationFrame(HostSession &session, const HostImage &source, FrameSink &sink, int64_t frame,
                          std::string *error) {
    session.SetCurrentFrame(frame);
    const int64_t failedBefore = session.failedRenders();
    if (!session.RenderFrame(source) || session.failedRenders() != failedBefore) {
        *error = "frame " + std::to_string(frame) + ": the plug-in did not render the image";
        return false;
    }
    return sink.Add(frame, *session.image(), error);
}

namespace {

// Frames handed between the pipeline's threads; Pop is false once the channel is closed and empty.
class Channel {
  public:
    // The image is borrowed: RenderPipelined's buffer list owns it for as long as the threads run.
    struct Item {
        int64_t frame = 0;
        HostImage *image = nullptr;
    };
    // Never blocks, as the channel has no limit of its own; the number of buffers in circulation
    // is the limit.
    void Push(Item item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(item);
        }
        ready_.notify_one();
    }
    // Items queued before Close are still delivered; false comes only after the last of them.
    bool Pop(Item *item) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return false;
        *item = items_.front();
        items_.pop_front();
        return true;
    }
    void Close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Item> items_;
    bool closed_ = false;
};

// Frames in flight between reading and rendering, and between rendering and the sink.
constexpr int kFramesInFlight = 3;

// An input buffer goes from freeIn to the reader, through readyIn to the renderer and back; an
// output buffer does the same through freeOut, readyOut and the writer. A slow stage holds the
// others back, because they run out of free buffers.
bool RenderPipelined(HostSession &session, const FrameInput &input, FrameSink &sink, int64_t first,
                     int64_t last, const std::function<bool(int64_t done, int64_t total)> &progress,
                     std::string *error) {
    error->clear();
    const HostImage &shape = *session.image();
    std::vector<std::unique_ptr<HostImage>> buffers;
    Channel freeIn, readyIn, freeOut, readyOut;
    // Three buffers for each direction, six images in all.
    for (int i = 0; i < kFramesInFlight; ++i) {
        buffers.push_back(HostImage::CreateUnfilled(shape.width(), shape.height(), shape.layout()));
        freeIn.Push({0, buffers.back().get()});
        buffers.push_back(HostImage::CreateUnfilled(shape.width(), shape.height(), shape.layout()));
        freeOut.Push({0, buffers.back().get()});
    }
    std::string readError, sinkError;
    // Set by the reader without a lock, and looked at only after reader.join().
    bool readFailed = false;
    std::mutex sinkMutex;
    bool sinkFailed = false;
    auto closeAll = [&] {
        freeIn.Close();
        readyIn.Close();
        freeOut.Close();
        readyOut.Close();
    };
    std::thread reader([&] {
        for (int64_t frame = first; frame <= last; ++frame) {
            Channel::Item item;
            // False here means closeAll has run, so readyIn is already closed.
            if (!freeIn.Pop(&item)) return;
            if (!input(frame, item.image, &readError)) {
                readFailed = true;
                break;
            }
            item.frame = frame;
            readyIn.Push(item);
        }
        // After the last frame or a failed read, the renderer still gets the frames queued before
        // it.
        readyIn.Close();
    });
    std::thread writer([&] {
        Channel::Item item;
        while (readyOut.Pop(&item)) {
            std::string reason;
            if (!sink.Add(item.frame, *item.image, &reason)) {
                std::lock_guard lock(sinkMutex);
                sinkFailed = true;
                sinkError = reason;
                break;
            }
            freeOut.Push(item);
        }
        freeOut.Close();  // the renderer waits no longer for a buffer
    });
    auto sinkFailure = [&] {
        std::lock_guard lock(sinkMutex);
        if (sinkFailed) *error = sinkError;
        return sinkFailed;
    };
    bool ok = true;
    int64_t frame = first;
    const HostImage *lastRendered = nullptr;
    for (; frame <= last && ok; ++frame) {
        Channel::Item in, out;
        // Fails when the input ended early or the writer stopped. No message is set here, as the
        // cause is known only once the threads are joined.
        if (!readyIn.Pop(&in) || !freeOut.Pop(&out)) {
            ok = false;
            break;
        }
        // Rendered from the frame read straight into the buffer the sink takes: one copy a frame.
        session.SetCurrentFrame(frame);
        const int64_t failedBefore = session.failedRenders();
        if (!session.RenderFrameInto(*in.image, out.image) || session.failedRenders() != failedBefore) {
            *error = "frame " + std::to_string(frame) + ": the plug-in did not render the image";
            ok = false;
            break;
        }
        freeIn.Push(in);
        // The item still carries the number of the frame it held before, so it must be renumbered
        // before the writer sees it.
        out.frame = frame;
        lastRendered = out.image;
        readyOut.Push(out);
        // Counts frames rendered, which the sink may not have taken yet. With first = 10, frame 12
        // reports 3 done.
        if (progress && !progress(frame - first + 1, last - first + 1)) {
            *error = "cancelled";
            ok = false;
        }
    }
    if (ok) {
        // The writer drains what is queued before it ends, so a sink failure in the last frames
        // shows up only after the join.
        readyOut.Close();
        writer.join();
        closeAll();
        reader.join();
        if (sinkFailure()) ok = false;
        // The frames went into pipeline buffers, so the session's image is given the last one
        // here. Nothing renders into that buffer after its push, so it still holds that frame.
        if (lastRendered != nullptr) session.image()->CopyPixelsFrom(*lastRendered);
    } else {
        // Closing comes before joining: either thread may be waiting in Pop and would otherwise
        // never wake.
        closeAll();
        writer.join();
        reader.join();
        // A render that failed or was cancelled has said so; otherwise the input or the sink stopped it.
        if (error->empty() && !sinkFailure()) *error = readFailed ? readError : "the frames stopped";
    }
    if (!ok || !sink.Finish(error)) {
        sink.Abort();
        return false;
    }
    return true;
}

}  // namespace

// Any thread count but 1 selects the same pipeline. The session must already have an image, since
// the frame buffers take its size and layout.
bool RenderAnimation(HostSession &session, const FrameInput &input, FrameSink &sink, int64_t first,
                     int64_t last, int threads,
                     const std::function<bool(int64_t done, int64_t total)> &progress, std::string *error) {
    // Both ends are included: frames 5 to 7 make 3.
    const int64_t total = last - first + 1;
    if (first < 0 || total < 1 || session.image() == nullptr) {
        *error = "no frames to render";
        sink.Abort();
        return false;
    }
    session.BeginSequence();
    if (threads != 1) return RenderPipelined(session, input, sink, first, last, progress, error);
    auto frameImage = HostImage::CreateUnfilled(session.image()->width(), session.image()->height(),
                                                session.image()->layout());
    for (int64_t frame = first; frame <= last; ++frame) {
        // A failed read skips the render and keeps the input's own message.
        if (!input(frame, frameImage.get(), error) ||
            !RenderAnimationFrame(session, *frameImage, sink, frame, error)) {
            sink.Abort();
            return false;
        }
        // Asked after the sink has taken the frame; a false return aborts the sink even on the
        // last frame.
        if (progress && !progress(frame - first + 1, total)) {
            *error = "cancelled";
            sink.Abort();
            return false;
        }
    }
    if (!sink.Finish(error)) {
        sink.Abort();
        return false;
    }
    return true;
}

// The same source is rendered for the whole range, with only the session's current frame changing,
// all on the calling thread.
bool RenderAnimation(HostSession &session, const HostImage &source, FrameSink &sink, int64_t first,
                     int64_t last, const std::function<bool(int64_t done, int64_t total)> &progress,
                     std::string *error) {
    const int64_t total = last - first + 1;
    if (first < 0 || total < 1) {
        *error = "no frames to render";
        sink.Abort();
        return false;
    }
    session.BeginSequence();
    for (int64_t frame = first; frame <= last; ++frame) {
        if (!RenderAnimationFrame(session, source, sink, frame, error)) {
            sink.Abort();
            return false;
        }
        if (progress && !progress(frame - first + 1, total)) {
            *error = "cancelled";
            sink.Abort();
            return false;
        }
    }
    if (!sink.Finish(error)) {
        sink.Abort();
        return false;
    }
    return true;
}

}  // namespace vitrelle::host
