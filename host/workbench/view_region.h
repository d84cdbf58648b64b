// The part of the image the canvas shows when zoomed in or panned: the page
// asks for it alone, so that a large image costs what is on screen.
#ifndef VITRELLE_VIEW_REGION_H
#define VITRELLE_VIEW_REGION_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "host/base/host_image.h"

namespace vitrelle::host {

// A rectangle of pixels; empty (width or height 0) stands for the whole image.
struct ViewRegion {
    int32_t left = 0, top = 0, width = 0, height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const ViewRegion &) const = default;
};

// The largest side a region's query may give.
inline constexpr int32_t kMaxRegionSide = 1 << 16;

// The value of name=VALUE in a URL query (the part after "?"), the first if named twice.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name);

// The region "rx", "ry", "rw", "rh" (or, with prefix "", "x", "y", "w", "h")
// of a query: true with an empty region when none of them is there, false
// when only some are or one is not a whole number in range.
bool ParseViewRegion(std::string_view target, std::string_view prefix, ViewRegion *region);

// The region within an image of width x height, cut to its bounds; the whole
// image for an empty region or one that misses it.
ViewRegion ClipRegion(const ViewRegion &region, int32_t width, int32_t height);

// The pixels that cover the region of a width x height image once it is
// scaled to scaledWidth x scaledHeight: every scaled pixel that overlaps it.
ViewRegion ScaledRegion(const ViewRegion &region, int32_t width, int32_t height, int32_t scaledWidth,
                        int32_t scaledHeight);

// A copy of the region's pixels, which must lie inside the image.
std::unique_ptr<HostImage> CropImage(const HostImage &image, const ViewRegion &region);

}  // namespace vitrelle::host

#endif
