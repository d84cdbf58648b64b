// "Render animation..." of the workbench: the frames of the timeline rendered
// as `vitrelle-host animate` renders them (PI_SequenceStart once, then per
// frame the frame set, a fresh copy of the image, PI_Start, PI_Work,
// PI_Finish) and written through animate's frame sinks, as numbered PNG files
// or one video file, one frame a call, so that the worker can publish progress
// and stop between frames.
#ifndef VITRELLE_WORKBENCH_RENDER_H
#define VITRELLE_WORKBENCH_RENDER_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "host/animation/animation_render.h"
#include "host/animation/footage_reader.h"
#include "host/animation/video_writer.h"
#include "host/imageio/premultiply.h"
#include "host/session/host_session.h"

namespace vitrelle::host {

struct FrameRender {
    std::filesystem::path directory;
    std::string stem;     // files are stem_0000.png, stem_0001.png, ..., or one video named so (clip.mp4)
    VideoSettings video;  // of a video: its rate and threads; footage adds what it takes over
    const ImageInfo *info = nullptr;  // metadata the frame files carry, as animate's do
    int64_t first = 0, last = 0;
    int64_t next = 0;  // the frame the next call renders
    int digits = 4;
    std::unique_ptr<HostImage> from;   // every frame starts from these pixels
    FootageReader *footage = nullptr;  // when set, each frame from its own frame of it instead
    std::string footagePath;           // where the footage was read from
    std::string note;                  // what the video could not keep (alpha, audio), as animate notes it
    std::unique_ptr<HostImage> kept;   // the session's image, put back at the end
    int64_t frameBefore = 0;
    std::string error;                         // why the render stopped early
    std::unique_ptr<StraightFrames> straight;  // each frame's input straight pixels, for a video
    std::unique_ptr<FrameSink> sink;
    bool finished = false;  // the sink has everything and has put it in place

    int64_t total() const { return last - first + 1; }
    int64_t done() const { return next - first; }
};

// A stem a file name may start with: letters, digits, "-", "_" and inner
// dots, at most 100 characters.
bool PlainStem(std::string_view stem);

// The file a frame goes to: its numbered PNG, or the one video.
std::filesystem::path FrameFile(const FrameRender &render, int64_t frame);

// Starts the sequence on the session's current image; false with *error when
// the frames cannot be written there.
bool BeginFrameRender(HostSession &session, FrameRender *render, std::string *error);

// Renders and writes render->next; false once the last frame is written or a
// file could not be (render->error says why).
bool RenderNextFrame(HostSession &session, FrameRender *render);

// Puts the session's image and frame back and tells the plug-in its values
// may have changed. A video that was not finished is dropped.
void EndFrameRender(HostSession &session, FrameRender *render);

}  // namespace vitrelle::host

#endif
