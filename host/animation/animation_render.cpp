#include "host/animation/animation_render.h"

#include <cstdio>
#include <vector>

#include "host/imageio/image_io.h"

namespace vitrelle::host {

std::string FrameFilesSink::FileName(int64_t frame) const {
    std::vector<char> name(pattern_.size() + 128);  // a width takes two digits at most
    std::snprintf(name.data(), name.size(), pattern_.c_str(), int(frame));
    return name.data();
}

bool FrameFilesSink::Add(int64_t frame, const HostImage &image, std::string *error) {
    return WriteImage(FileName(frame), image, error, info_, settings_);
}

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

bool RenderAnimation(HostSession &session, const HostImage &source, FrameSink &sink, int64_t first, int64_t last,
                     const std::function<bool(int64_t done, int64_t total)> &progress, std::string *error) {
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
