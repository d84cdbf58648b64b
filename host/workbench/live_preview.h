// The result while a value is still changing: the mirror engine run on a copy
// of the image scaled down to the size it is shown at, with the values the
// page sends, straight from the engine, so that no key is written or undone.
#ifndef VITRELLE_LIVE_PREVIEW_H
#define VITRELLE_LIVE_PREVIEW_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "host/base/host_image.h"

namespace vitrelle::host {

struct LiveView {
    double x = 0, y = 0;  // the pivot in the full image's pixels
    double angle = 0;
    double fade = 1;
    int32_t width = 0, height = 0;  // the most pixels wanted; never more than the image's
};

// Largest side a live frame is rendered at.
inline constexpr int32_t kMaxLiveSide = 4096;

// The view in "/api/live?x=..&y=..&angle=..&fade=..&w=..&h=.."; false for anything else.
bool ParseLiveView(std::string_view target, LiveView *view);

struct LiveFrame {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // straight, row by row
};

// The size an image of width x height is scaled to for a view wanting at most wanted x wantedHeight.
void LiveSize(int32_t width, int32_t height, int32_t wanted, int32_t wantedHeight, int32_t *outWidth,
              int32_t *outHeight);

// The image averaged down to width x height, each pixel the mean of the
// source pixels whose centres fall in it (premultiplied, as stored).
std::unique_ptr<HostImage> ScaleDown(const HostImage &image, int32_t width, int32_t height);

// Keeps the last scaled copy, so that a drag scales the image once.
class LivePreview {
public:
    LiveFrame Render(const std::shared_ptr<const HostImage> &image, const LiveView &view);

private:
    std::mutex mutex_;
    std::shared_ptr<const HostImage> source_;
    std::shared_ptr<const HostImage> scaled_;
};

}  // namespace vitrelle::host

#endif
