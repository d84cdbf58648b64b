/*
 * Renders a run of frames to numbered PNG files, one frame a call, so the caller keeps control
 * between frames. BeginFrameRender checks the folder and the image and takes two copies of that
 * image: one is the source of each frame, the other is put back afterwards. RenderNextFrame is
 * called until it returns false, then EndFrameRender restores the session's image and frame.
 */
#include "host/workbench_render.h"

#include <cctype>
#include <cstdio>
#include <system_error>

#include "host/image_io.h"

namespace vitrelle::host {

// Letters, digits, dash, underscore and inner dots pass, so "shot-01.v2" does, while "a/b" and
// ".." cannot lead out of the folder.
bool PlainStem(std::string_view stem) {
    if (stem.empty() || stem.size() > 100 || stem.front() == '.' || stem.back() == '.') return false;
    for (char c : stem) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
    }
    return true;
}

std::filesystem::path FrameFile(const FrameRender &render, int64_t frame) {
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
    // At least four digits, more when the last frame needs them: 250 gives "_0250.png", 12000
    // gives five, so names sort in frame order.
    render->digits = std::max(4, int(std::to_string(render->last).size()));
    render->next = render->first;
    render->frameBefore = session.currentFrame();
    render->from = session.image()->Clone();
    render->kept = session.image()->Clone();
    session.BeginSequence();
    return true;
}

bool RenderNextFrame(HostSession &session, FrameRender *render) {
    // False means finished or failed; only error tells which.
    if (render->next > render->last || !render->error.empty()) return false;
    session.SetCurrentFrame(render->next);
    session.RenderFrame(*render->from);
    std::string error;
    if (!WriteImage(FrameFile(*render, render->next), *session.image(), &error)) {
        render->error = error;
        return false;
    }
    ++render->next;
    return render->next <= render->last;
}

void EndFrameRender(HostSession &session, FrameRender *render) {
    if (render->kept) session.image()->CopyPixelsFrom(*render->kept);
    session.ClearUpdateRects();
    session.ChangeFrame(render->frameBefore);
    render->from.reset();
    render->kept.reset();
}

}  // namespace vitrelle::host
