/*
 * Turns the rectangle named in a request's URL into pixels copied from an image. ParseViewRegion
 * reads four numbers through QueryValue and WholeNumber, ClipRegion fits the rectangle to an
 * image's bounds, ScaledRegion carries it over to a resized image, and CropImage copies it row by
 * row. An empty region stands for the whole image until ClipRegion gives it real bounds, so clip
 * before cropping. No state is kept between calls.
 */
#include "host/workbench/view_region.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vitrelle::host {

std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        // The size test comes first so that pair[name.size()] is inside the pair. Requiring '='
        // right after the name keeps "x" from matching "xy=3"; a bare "x" is passed over as if
        // absent.
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
            return pair.substr(name.size() + 1);
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return std::nullopt;
}

namespace {

// 1: the whole number named; 0: not there; -1: there and not one in range.
int WholeNumber(std::string_view query, std::string_view name, int32_t low, int32_t high, int32_t *out) {
    const std::optional<std::string_view> digits = QueryValue(query, name);
    if (!digits) return 0;
    // Six digits stay below 1000000, so the sum in the loop cannot overflow. Leading zeros count
    // too: "0000001" is refused.
    if (digits->empty() || digits->size() > 6) return -1;
    int32_t value = 0;
    for (char c : *digits) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return -1;
    *out = value;
    return 1;
}

}  // namespace

bool ParseViewRegion(std::string_view target, std::string_view prefix, ViewRegion *region) {
    const size_t mark = target.find('?');
    const std::string_view query =
        mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    const std::string p(prefix);
    // Filled apart from *region, so a query that is refused leaves the caller's region as it was.
    ViewRegion read;
    // Width and height start at 1, so a region that was given is not empty() and cannot be taken
    // for the whole image.
    const int found[] = {WholeNumber(query, p + "x", 0, kMaxRegionSide, &read.left),
                         WholeNumber(query, p + "y", 0, kMaxRegionSide, &read.top),
                         WholeNumber(query, p + "w", 1, kMaxRegionSide, &read.width),
                         WholeNumber(query, p + "h", 1, kMaxRegionSide, &read.height)};
    if (std::all_of(std::begin(found), std::end(found), [](int f) { return f == 0; })) {
        *region = {};
        return true;
    }
    if (!std::all_of(std::begin(found), std::end(found), [](int f) { return f == 1; })) return false;
    *region = read;
    return true;
}

ViewRegion ClipRegion(const ViewRegion &region, int32_t width, int32_t height) {
    const ViewRegion whole{0, 0, width, height};
    if (region.empty()) return whole;
    const int64_t left = std::max<int64_t>(0, region.left), top = std::max<int64_t>(0, region.top);
    // Added in 64 bits, since left plus width may pass the 32-bit range before the image's width
    // cuts it down.
    const int64_t right = std::min<int64_t>(width, int64_t(region.left) + region.width);
    const int64_t bottom = std::min<int64_t>(height, int64_t(region.top) + region.height);
    if (right <= left || bottom <= top) return whole;
    return {int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
}

ViewRegion ScaledRegion(const ViewRegion &region, int32_t width, int32_t height, int32_t scaledWidth,
                        int32_t scaledHeight) {
    const ViewRegion clipped = ClipRegion(region, width, height);
    // Outward to whole scaled pixels: floor of the start, ceiling of the end.
    auto low = [](int64_t at, int64_t scaled, int64_t size) { return int32_t(at * scaled / size); };
    // With a width of 100 scaled to 30, columns 5 to 15 start at 5 * 30 / 100 = 1 and end at (450
    // + 99) / 100 = 5, which gives scaled columns 1 to 4.
    auto high = [](int64_t at, int64_t scaled, int64_t size) {
        return int32_t((at * scaled + size - 1) / size);
    };
    const int32_t left = low(clipped.left, scaledWidth, width), top = low(clipped.top, scaledHeight, height);
    const int32_t right = high(int64_t(clipped.left) + clipped.width, scaledWidth, width);
    const int32_t bottom = high(int64_t(clipped.top) + clipped.height, scaledHeight, height);
    return {left, top, std::max(1, right - left), std::max(1, bottom - top)};
}

std::unique_ptr<HostImage> CropImage(const HostImage &image, const ViewRegion &region) {
    auto crop = HostImage::CreateUnfilled(region.width, region.height, image.layout());
    const size_t rowBytes = size_t(region.width) * 4;
    for (int32_t y = 0; y < region.height; ++y) {
        // Rows are packed at four bytes a pixel. In an image 100 wide, a region at left 5, top 2
        // starts at byte (2 * 100 + 5) * 4 = 820.
        std::memcpy(crop->pixels() + size_t(y) * rowBytes,
                    image.pixels() + (size_t(region.top + y) * image.width() + region.left) * 4, rowBytes);
    }
    return crop;
}

}  // namespace vitrelle::host
