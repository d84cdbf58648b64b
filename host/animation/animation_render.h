// Rendering an animation frame by frame into a sink: numbered image files or one video.
#ifndef VITRELLE_ANIMATION_RENDER_H
#define VITRELLE_ANIMATION_RENDER_H

#include <cstdint>
#include <functional>
#include <string>

#include "host/base/host_image.h"
#include "host/imageio/image_io.h"
#include "host/imageio/premultiply.h"
#include "host/session/host_session.h"

namespace vitrelle::host {

// Where rendered frames go, in frame order. Nothing is kept once Finish has succeeded; without it,
// Abort drops whatever the sink had begun.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // The frame's premultiplied pixels, numbered as in the whole animation. False with *error.
    virtual bool Add(int64_t frame, const HostImage &image, std::string *error) = 0;
    virtual bool Finish(std::string *error) = 0;
    virtual void Abort() {}
};

// One file per frame, named by a printf pattern with one integer conversion (see FramePattern in
// frame_pattern.h).
class FrameFilesSink : public FrameSink {
  public:
    // Files are written in the format their names ask for, with info's metadata where it fits; with
    // straight, each frame's input straight pixels come back where the plug-in left them.
    explicit FrameFilesSink(std::string pattern, const ImageInfo *info = nullptr,
                            ImageWriteSettings settings = {}, StraightFrames *straight = nullptr)
        : pattern_(std::move(pattern)), info_(info), settings_(settings), straight_(straight) {}
    bool Add(int64_t frame, const HostImage &image, std::string *error) override;
    bool Finish(std::string *) override { return true; }
    std::string FileName(int64_t frame) const;

  private:
    std::string pattern_;
    const ImageInfo *info_;
    ImageWriteSettings settings_;
    StraightFrames *straight_;
};

// One frame of a sequence that has begun (session.BeginSequence()): the frame set, source rendered on
// it, and the result handed to the sink. False with *error when the plug-in did not render or the
// sink refused the frame; the sink is left for the caller to abort.
bool RenderAnimationFrame(HostSession &session, const HostImage &source, FrameSink &sink, int64_t frame,
                          std::string *error);

// Frames first..last (inclusive) of the animation in the session's parameter set, rendered as a host
// renders a sequence: PI_SequenceStart once, then each frame from a fresh copy of source, so a part
// gives exactly the frames of a whole run. The session has the plug-in open and its keys loaded.
// progress(done, total) follows each frame; false from it cancels the render. On any failure or
// cancel the sink is aborted and *error says why ("cancelled" for a cancel). The session's image is
// left as the last frame rendered.
bool RenderAnimation(HostSession &session, const HostImage &source, FrameSink &sink, int64_t first,
                     int64_t last, const std::function<bool(int64_t done, int64_t total)> &progress,
                     std::string *error);

// Fills image (the session image's size and layout) with frame's input, the frames asked in order;
// false with *error.
using FrameInput = std::function<bool(int64_t frame, HostImage *image, std::string *error)>;

// The same with each frame's own input. With threads other than 1 the input of the next frames is
// read on one thread and the frames before are given to the sink on another while the plug-in
// renders, a few frames in flight at most; with 1 all on the caller's thread, one after another.
bool RenderAnimation(HostSession &session, const FrameInput &input, FrameSink &sink, int64_t first,
                     int64_t last, int threads,
                     const std::function<bool(int64_t done, int64_t total)> &progress, std::string *error);

}  // namespace vitrelle::host

#endif
