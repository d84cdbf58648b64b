// What a video rendered from footage takes over from it, for every command that writes one.
#ifndef VITRELLE_FOOTAGE_VIDEO_H
#define VITRELLE_FOOTAGE_VIDEO_H

#include <cstdint>
#include <string>

#include "host/animation/footage_reader.h"
#include "host/animation/video_writer.h"

namespace vitrelle::host {

// Settings for a video of footage's frames first..last (read from path): its colour tags and
// rotation, its audio from the first frame's time on, and its own frame rate unless settings
// already give one (rateNum). The footage outlives the writer opened with them.
void TakeFromFootage(const std::string &path, const FootageReader &footage, int64_t first, int64_t last,
                     VideoSettings *settings);

}  // namespace vitrelle::host

#endif
