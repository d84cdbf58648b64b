/*
 * Fills a video's settings from the footage it is rendered from, leaving the audio fields
 * untouched when the input has no sound.
 */
#include "host/animation/footage_video.h"

namespace vitrelle::host {

void TakeFromFootage(const std::string &path, const FootageReader &footage, int64_t first, int64_t last,
                     VideoSettings *settings) {
    const FootageInfo &input = footage.info();
    if (settings->rateNum == 0 && input.rateNum > 0) {
        settings->rateNum = input.rateNum;
        settings->rateDen = input.rateDen;
        settings->fps = double(input.rateNum) / input.rateDen;
    }
    settings->footage = &input;
    if (!input.hasAudio) return;
    settings->audioFrom = path;
    settings->audioStart = footage.FrameTime(first);
    // With 10 input frames, last must be 9 for this to hold; a range ending earlier gives false.
    settings->audioToEnd = last == input.frames - 1;
    settings->audioFromStart = first == 0;
}

}  // namespace vitrelle::host
