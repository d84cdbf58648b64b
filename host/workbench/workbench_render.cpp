/*
 * Renders a span of timeline frames one call at a time, into numbered PNG files or one video when
 * VideoContainerFor recognises the stem. BeginFrameRender opens the sink, copies the session's
 * image and begins the sequence; RenderNextFrame is then called until it returns false, and
 * EndFrameRender puts the image and frame back. Everything carried between calls sits in the
 * caller's FrameRender.
 */
#include "host/workbench/workbench_render.h"

#include <cctype>
#include <cstdio>
#include <system_error>

#include "host/animation/footage_video.h"
#include "host/animation/video_writer.h"

namespace vitrelle::host {

bool PlainStem(std::string_view stem) {
    if (stem.empty() || stem.size() > 100 || stem.front() == '.' || stem.back() == '.') return false;
    for (char c : stem) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
    }
    return true;
}

// With digits at 4, frame 12 of stem "clip" gives clip_0012.png. The frame number is ignored for a
// video, whose stem is already the whole file name.
std::filesystem::path FrameFile(const FrameRender &render, int64_t frame) {
    if (VideoContainerFor(render.stem)) return render.directory / render.stem;
    char number[32];
    std::snprintf(number, sizeof(number), "_%0*lld.png", render.digits, static_cast<long long>(frame));
    return render.directory / (render.stem + number);
}

bool BeginFrameRender(HostSession &session, FrameRender *render, std::string *error) {
    std::error_code failed;
    if (!std::filesystem::is_directory(render->directory, failed)) {
        *error = "no folder " + render->directory.string() + " to render into";
        return false;
    }
    if (session.image() == nullptr) {
        *error = "there is no image";
        return false;
    }
    // The width comes from the last frame, so all names of a run have equal length and sort in
    // frame order: last 9999 gives 4 digits, 12000 gives 5.
    render->digits = std::max(4, int(std::to_string(render->last).size()));
    render->straight = std::make_unique<StraightFrames>(
        render->info != nullptr && render->footage == nullptr ? render->info->straight : nullptr);
    if (const std::optional<VideoContainer> video = VideoContainerFor(render->stem)) {
        VideoSettings settings = render->video;
        if (render->footage != nullptr)
            TakeFromFootage(render->footagePath, *render->footage, render->first, render->last, &settings);
        settings.straight = render->straight.get();
        render->sink =
            VideoWriter::Open(FrameFile(*render, render->first).string(), *video, session.image()->width(),
                              session.image()->height(), settings, &render->note, error);
        if (!render->sink) return false;
    } else {
        // The folder's own '%' must not read as a conversion.
        std::string pattern;
        for (char c : (render->directory / render->stem).string())
            pattern += c == '%' ? "%%" : std::string(1, c);
        // The pattern has to spell the same names as FrameFile: "clip" with 4 digits becomes
        // "clip_%04d.png".
        render->sink =
            std::make_unique<FrameFilesSink>(pattern + "_%0" + std::to_string(render->digits) + "d.png",
                                             render->info, ImageWriteSettings{}, render->straight.get());
    }
    render->next = render->first;
    render->frameBefore = session.currentFrame();
    // Two copies, because footage is read into the first while the second must stay untouched for
    // EndFrameRender.
    render->from = session.image()->Clone();
    render->kept = session.image()->Clone();
    session.BeginSequence();
    return true;
}

// False means finished or failed alike; render->finished and render->error tell which.
bool RenderNextFrame(HostSession &session, FrameRender *render) {
    if (render->next > render->last || !render->error.empty()) return false;
    std::string error;
    // Seeks only before the first frame; later frames rely on being read in order.
    if (render->footage != nullptr &&
        ((render->next == render->first && !render->footage->Seek(render->first, &error)) ||
         !render->footage->Read(render->from.get(), &error))) {
        render->error = error;
        return false;
    }
    if (render->footage != nullptr && render->straight)
        render->straight->Keep(render->next, render->footage->straight());
    if (!RenderAnimationFrame(session, *render->from, *render->sink, render->next, &error)) {
        render->error = error;
        return false;
    }
    ++render->next;
    if (render->next <= render->last) return true;
    // The sink is finished in the same call as the last frame. If that fails, finished stays false
    // and EndFrameRender aborts the sink.
    if (!render->sink->Finish(&error)) render->error = error;
    render->finished = render->error.empty();
    return false;
}

void EndFrameRender(HostSession &session, FrameRender *render) {
    if (render->sink && !render->finished) render->sink->Abort();
    // The sink goes first, as it was given a raw pointer to the straight frames.
    render->sink.reset();
    render->straight.reset();
    if (render->kept) session.image()->CopyPixelsFrom(*render->kept);
    session.ClearUpdateRects();
    session.ChangeFrame(render->frameBefore);
    render->from.reset();
    render->kept.reset();
}

}  // namespace vitrelle::host
