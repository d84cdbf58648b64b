/*
 * Renders a mirrored preview of an image at display size and encodes it for the page's update
 * channel. ParseLiveView or FrameView yields the values, LivePreview::Render scales the image,
 * runs the engine on the copy and caches the frame, and LiveMessage writes it out, in full or as
 * differences from a base. The source image, its scaled copy, the kept frames and the bases belong
 * together under one mutex. Base relies on the scaled copy that Render left behind, so Render has
 * to come first.
 */
#include "host/workbench/live_preview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/imageio/image_io.h"
#include "mirror/mirror_engine.h"

namespace vitrelle::host {

namespace {

bool Number(std::string_view query, std::string_view name, double low, double high, double *out) {
    const std::optional<std::string_view> found = QueryValue(query, name);
    if (!found) return false;
    // Copied because strtod needs a terminating zero, which a view into the query does not have.
    const std::string text(*found);
    char *stop = nullptr;
    const double value = std::strtod(text.c_str(), &stop);
    // The whole text must be a number, so "12px" is refused. The finite check is needed besides
    // the range below, since NaN compares false with both limits and would pass.
    if (text.empty() || stop != text.c_str() + text.size() || !std::isfinite(value)) return false;
    if (value < low || value > high) return false;
    *out = value;
    return true;
}

}  // namespace

bool ParseLiveView(std::string_view target, LiveView *view) {
    const size_t mark = target.find('?');
    if (mark == std::string_view::npos) return false;
    const std::string_view query = target.substr(mark + 1);
    double width = 0, height = 0;
    // The fields are written as they are parsed, so on a false return the view may be partly
    // filled and must not be used.
    if (!Number(query, "x", -30000, 30000, &view->x) || !Number(query, "y", -30000, 30000, &view->y) ||
        !Number(query, "angle", -1e6, 1e6, &view->angle) || !Number(query, "fade", -10, 10, &view->fade) ||
        !Number(query, "w", 1, kMaxRegionSide, &width) || !Number(query, "h", 1, kMaxRegionSide, &height)) {
        return false;
    }
    if (!ParseViewRegion(target, "r", &view->region)) return false;
    // A whole frame stays within kMaxLiveSide; a region's own size is bounded when it is rendered.
    if (view->region.empty() && (width > kMaxLiveSide || height > kMaxLiveSide)) return false;
    // Fractions are cut off, so 640.7 becomes 640; the lower limit of 1 above keeps this from
    // giving 0.
    view->width = int32_t(width);
    view->height = int32_t(height);
    return true;
}

void LiveSize(int32_t width, int32_t height, int32_t wanted, int32_t wantedHeight, int32_t *outWidth,
              int32_t *outHeight) {
    // The tighter side decides, and 1.0 keeps an image from being enlarged: 6000 x 4000 wanted at
    // 1500 x 1500 takes min(1, 0.25, 0.375) and becomes 1500 x 1000. Width and height must be at
    // least 1, as they are divisors here and upper limits of the clamps below.
    const double scale = std::min({1.0, double(wanted) / width, double(wantedHeight) / height});
    *outWidth = std::clamp(int32_t(std::lround(width * scale)), 1, width);
    *outHeight = std::clamp(int32_t(std::lround(height * scale)), 1, height);
}

std::unique_ptr<HostImage> ScaleDown(const HostImage &image, int32_t width, int32_t height) {
    auto scaled = HostImage::CreateUnfilled(width, height, image.layout());
    const int32_t sourceWidth = image.width(), sourceHeight = image.height();
    // The source columns each output column takes, by their centres.
    std::vector<int32_t> columns(width + 1);
    // There is one more entry than output columns, so that columns[x + 1] ends column x. For 5
    // source columns on 2 the edges are 0, 3 and 5: the first output pixel averages three columns,
    // the second two. The product is taken in 64 bits so that it cannot overflow for large sides.
    for (int32_t x = 0; x <= width; ++x) columns[x] = int32_t((int64_t(x) * sourceWidth + width / 2) / width);
    // One row of running totals, reset for each output row. A 32-bit total has room for about 16.8
    // million source pixels of value 255 in one output pixel.
    std::vector<uint32_t> sums(size_t(width) * 4);
    for (int32_t y = 0; y < height; ++y) {
        const int32_t top = int32_t((int64_t(y) * sourceHeight + height / 2) / height);
        const int32_t bottom =
            std::max(top + 1, int32_t((int64_t(y + 1) * sourceHeight + height / 2) / height));
        std::fill(sums.begin(), sums.end(), 0u);
        for (int32_t row = top; row < std::min(bottom, sourceHeight); ++row) {
            const uint8_t *line = image.pixels() + size_t(row) * sourceWidth * 4;
            for (int32_t x = 0; x < width; ++x) {
                const int32_t left = columns[x], right = std::max(left + 1, columns[x + 1]);
                uint32_t *sum = &sums[size_t(x) * 4];
                for (int32_t column = left; column < std::min(right, sourceWidth); ++column) {
                    const uint8_t *pixel = line + size_t(column) * 4;
                    sum[0] += pixel[0];
                    sum[1] += pixel[1];
                    sum[2] += pixel[2];
                    sum[3] += pixel[3];
                }
            }
        }
        uint8_t *out = scaled->pixels() + size_t(y) * width * 4;
        const int32_t rows = std::min(bottom, sourceHeight) - top;
        for (int32_t x = 0; x < width; ++x) {
            // Counts the pixels with the same limits as the summing loops above; if one of them
            // changes, the other must too, or the mean goes wrong.
            const int32_t count =
                rows * (std::min(std::max(columns[x] + 1, columns[x + 1]), sourceWidth) - columns[x]);
            for (int c = 0; c < 4; ++c) {
                // Half the count is added to round to the nearest value: a sum of 10 over 4 pixels
                // gives (10 + 2) / 4 = 3.
                out[size_t(x) * 4 + c] =
                    uint8_t(count > 0 ? (sums[size_t(x) * 4 + c] + count / 2) / count : 0);
            }
        }
    }
    return scaled;
}

bool FrameView(const ParamStore &keys, int64_t frame, int32_t width, int32_t height, LiveView *view) {
    auto find = [&keys](std::string_view name) -> const ParamTrack * {
        for (const ParamTrack &track : keys.tracks) {
            if (track.name == name) return &track;
        }
        return nullptr;
    };
    const ParamTrack *position = find("Position");
    const ParamTrack *angle = find("Angle");
    const ParamTrack *fade = find("Fade");
    // A missing track, or below a value with too few components, returns before the view is
    // touched. On success the region is left as the caller had it.
    if (position == nullptr || angle == nullptr || fade == nullptr) return false;
    const std::vector<double> at = position->ValueAt(frame), turn = angle->ValueAt(frame),
                              cover = fade->ValueAt(frame);
    if (at.size() < 2 || turn.empty() || cover.empty()) return false;
    // Rounds by printing and reading back, so that the result is the very double that parsing the
    // shown text gives. Render compares the values exactly when it looks for a kept frame, so a
    // frame rendered ahead at 100.456 would be missed by a request for 100.46.
    auto shown = [](double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", value);
        return std::strtod(text, nullptr);
    };
    view->x = shown(at[0]);
    view->y = shown(at[1]);
    view->angle = shown(turn[0]);
    // The fade is rounded as a percentage and then turned back: 0.123456 shows as 12.35 and
    // becomes 0.1235.
    view->fade = shown(cover[0] * 100) / 100;
    view->width = width;
    view->height = height;
    return true;
}

namespace {

// Runs the engine's rows only where they meet the region: each row is
// rendered from the whole source on its own, so those rows come out as a
// render of the whole image has them.
struct OnlyRows {
    // Both ends are inclusive, as are the engine's rows.
    int32_t first, last;
};

void VT_CDECL RunOnlyRows(RowFunction rows, int32_t firstRow, int32_t lastRow, void *rowsUser, void *user) {
    const OnlyRows &only = *static_cast<const OnlyRows *>(user);
    // Intersects the engine's rows with the wanted ones: rows 0 to 99 with a region at 40 to 59
    // run 40 to 59 only. Without an overlap the row function is not called at all.
    const int32_t first = std::max(firstRow, only.first), last = std::min(lastRow, only.last);
    if (first <= last) rows(0, first, last, rowsUser);
}

// The mirrored region of the scaled image, straight.
void RenderRegion(const HostImage &scaled, const MirrorRequest &whole, const ViewRegion &part,
                  std::vector<uint8_t> *rgba) {
    // Full-sized, as the engine wants; only the region's rows are ever touched.
    auto dest = HostImage::CreateUnfilled(scaled.width(), scaled.height(), scaled.layout());
    const size_t rowBytes = size_t(scaled.width()) * 4;
    // Dest was created unfilled, so the region's rows first get the source's pixels, just as a
    // whole frame starts from a clone. The region must lie inside the scaled image, since its rows
    // are copied without a check.
    std::memcpy(dest->pixels() + size_t(part.top) * rowBytes, scaled.pixels() + size_t(part.top) * rowBytes,
                size_t(part.height) * rowBytes);
    OnlyRows only{part.top, part.top + part.height - 1};
    MirrorRequest request = whole;
    request.dest = dest->buffer();
    request.dispatch = RunOnlyRows;
    request.dispatchUser = &only;
    MirrorWork work{};
    // On MIRROR_CLEAR dest is not read; a new image of the region's size takes the place of the
    // crop.
    auto crop = RenderWholeImage(&request, &work) == MIRROR_CLEAR
                    ? HostImage::Create(part.width, part.height, scaled.layout())
                    : CropImage(*dest, part);
    rgba->resize(size_t(part.width) * part.height * 4);
    Unpremultiply(*crop, rgba->data());
}

}  // namespace

std::shared_ptr<const LiveFrame> LivePreview::Render(const std::shared_ptr<const HostImage> &image,
                                                     const LiveView &view) {
    auto made = std::make_shared<LiveFrame>();
    LiveFrame &frame = *made;
    // Without an image the frame has size zero and no pixels, but the pointer is never null.
    if (!image) return made;
    LiveSize(image->width(), image->height(), view.width, view.height, &frame.wholeWidth, &frame.wholeHeight);
    frame.at = {0, 0, frame.wholeWidth, frame.wholeHeight};
    if (!view.region.empty()) {
        frame.at =
            ScaledRegion(view.region, image->width(), image->height(), frame.wholeWidth, frame.wholeHeight);
        // A region seen at a large scale may exceed the limit; it is cut at its right and bottom,
        // while its left and top stay.
        frame.at.width = std::min(frame.at.width, kMaxLiveSide);
        frame.at.height = std::min(frame.at.height, kMaxLiveSide);
    }
    frame.width = frame.at.width;
    frame.height = frame.at.height;
    // Decided by size, so a region that covers everything takes the whole-frame path as well.
    const bool whole = frame.width == frame.wholeWidth && frame.height == frame.wholeHeight;
    // Compares the resulting geometry, not the size asked for: two views that scale to the same
    // size and place share one kept frame.
    auto same = [&frame](const Kept &kept) {
        return kept.frame->wholeWidth == frame.wholeWidth && kept.frame->wholeHeight == frame.wholeHeight &&
               kept.frame->at == frame.at;
    };
    std::shared_ptr<const HostImage> scaled;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Images are told apart by pointer. Kept frames and bases do not record their image, so
        // they must go as soon as another one comes. source_ is not set yet, because the test
        // further down still needs the difference to replace a scaled copy of the same size.
        if (source_ != image) {
            kept_.clear();
            keptBytes_ = 0;
            bases_.clear();
        }
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            const LiveView &a = it->view;
            if (same(*it) && a.x == view.x && a.y == view.y && a.angle == view.angle && a.fade == view.fade) {
                // Moves the hit to the front without copying, so that the frames unused the
                // longest are dropped first.
                kept_.splice(kept_.begin(), kept_, it);
                return kept_.front().frame;
            }
        }
        if (source_ != image || !scaled_ || scaled_->width() != frame.wholeWidth ||
            scaled_->height() != frame.wholeHeight) {
            source_ = image;
            // At full size the image itself serves as the scaled copy. Scaling happens under the
            // lock, so calls that come together wait for one copy instead of each making their
            // own.
            scaled_ = frame.wholeWidth == image->width() && frame.wholeHeight == image->height()
                          ? image
                          : std::shared_ptr<const HostImage>(
                                ScaleDown(*image, frame.wholeWidth, frame.wholeHeight));
        }
        // This reference keeps the copy alive while the engine runs outside the lock, even if
        // another call replaces scaled_ meanwhile.
        scaled = scaled_;
    }
    // Each axis has its own factor because LiveSize rounds the sides separately. A pivot x of 3000
    // in an image 6000 wide, shown at 1500, lands at 750.
    const double sx = double(frame.wholeWidth) / image->width(),
                 sy = double(frame.wholeHeight) / image->height();
    const MirrorRequest request = {scaled->buffer(), nullptr,   view.x * sx, view.y * sy,
                                   view.angle,       view.fade, nullptr,     nullptr};
    if (whole) {
        auto dest = scaled->Clone();
        MirrorRequest all = request;
        all.dest = dest->buffer();
        MirrorWork work{};
        if (RenderWholeImage(&all, &work) == MIRROR_CLEAR)
            std::fill_n(dest->pixels(), dest->byteCount(), uint8_t(0));
        frame.rgba.resize(size_t(frame.width) * frame.height * 4);
        Unpremultiply(*dest, frame.rgba.data());
    } else {
        RenderRegion(*scaled, request, frame.at, &frame.rgba);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Another call may have brought a new image during the rendering; this frame is then still
    // returned but not kept, as it would be served for the wrong image.
    if (source_ == image) {
        kept_.push_front({view, made});
        keptBytes_ += frame.rgba.size();
        // Bytes are counted by pixel data alone, and the total must change with each push and pop.
        // A frame of 4096 x 4096 takes 64 MiB, so four of them fit.
        while (keptBytes_ > kLiveCacheBytes && !kept_.empty()) {
            keptBytes_ -= kept_.back().frame->rgba.size();
            kept_.pop_back();
        }
    }
    return made;
}

std::shared_ptr<const LiveFrame> LivePreview::Base(const std::shared_ptr<const HostImage> &image,
                                                   const LiveFrame &frame) {
    std::shared_ptr<const HostImage> scaled;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A frame of an earlier image gets no base, since the scaled copy now shows other pixels.
        if (!image || source_ != image) return nullptr;
        for (const auto &base : bases_) {
            if (base->at == frame.at && base->wholeWidth == frame.wholeWidth &&
                base->wholeHeight == frame.wholeHeight) {
                return base;
            }
        }
        // Nothing is scaled here: if a view of another size has replaced the copy since the frame
        // was rendered, the result is null.
        if (!scaled_ || scaled_->width() != frame.wholeWidth || scaled_->height() != frame.wholeHeight)
            return nullptr;
        scaled = scaled_;
    }
    auto made = std::make_shared<LiveFrame>();
    made->width = frame.width;
    made->height = frame.height;
    made->at = frame.at;
    made->wholeWidth = frame.wholeWidth;
    made->wholeHeight = frame.wholeHeight;
    made->rgba.resize(size_t(frame.width) * frame.height * 4);
    Unpremultiply(*CropImage(*scaled, {frame.at.left, frame.at.top, frame.width, frame.height}),
                  made->rgba.data());
    std::lock_guard<std::mutex> lock(mutex_);
    if (source_ == image) {
        // A base that is found again is not moved up, so the one made first is dropped first.
        // Callers that still hold it keep it alive.
        bases_.push_front(made);
        if (bases_.size() > kKeptBases) bases_.pop_back();
    }
    return made;
}

namespace {

void PutWord(uint8_t *at, uint32_t word) {
    // Shifts fix the byte order whatever the machine's own: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(word >> (8 * i));
}

uint32_t PixelAt(const uint8_t *row, int32_t x) {
    uint32_t pixel;
    // Copying avoids an unaligned read. The value serves only to compare pixels, so its byte order
    // does not matter.
    std::memcpy(&pixel, row + size_t(x) * 4, 4);
    return pixel;
}

}  // namespace

std::vector<uint8_t> LiveMessage(const LiveFrame &frame, uint32_t sequence, const LiveFrame *base,
                                 LiveFormat format, const PlayedFrame *played) {
    const size_t pixels = size_t(frame.width) * frame.height;
    // Spans mean something only over a base of the same size, so without one the frame goes out
    // whole, whatever format was asked for. The header carries the format finally used.
    if (!base || base->width != frame.width || base->height != frame.height ||
        base->rgba.size() != pixels * 4)
        format = LiveFormat::kWhole;
    constexpr size_t header = kLiveHeaderWords * 4;
    // Starts as zeros, so words not written below read as 0: not a played frame, and not packed.
    std::vector<uint8_t> message(header);
    const uint32_t words[] = {sequence,
                              uint32_t(frame.width),
                              uint32_t(frame.height),
                              uint32_t(frame.at.left),
                              uint32_t(frame.at.top),
                              uint32_t(frame.wholeWidth),
                              uint32_t(frame.wholeHeight),
                              uint32_t(format)};
    for (size_t i = 0; i < std::size(words); ++i) PutWord(message.data() + i * 4, words[i]);
    if (played) {
        PutWord(message.data() + kLivePlayedWord * 4, 1);
        PutWord(message.data() + (kLivePlayedWord + 1) * 4, uint32_t(played->frame));
        const double values[] = {played->view.x, played->view.y, played->view.angle, played->view.fade};
        for (size_t i = 0; i < std::size(values); ++i) {
            uint64_t bits;
            std::memcpy(&bits, &values[i], 8);
            // The low half goes first: 1.0 is sent as the words 0 and 0x3FF00000.
            PutWord(message.data() + (kLiveValuesWord + 2 * i) * 4, uint32_t(bits));
            PutWord(message.data() + (kLiveValuesWord + 2 * i + 1) * 4, uint32_t(bits >> 32));
        }
    }
    if (format == LiveFormat::kWhole) {
        message.insert(message.end(), frame.rgba.begin(), frame.rgba.end());
        return message;
    }
    if (format == LiveFormat::kBaseAndSpans)
        message.insert(message.end(), base->rgba.begin(), base->rgba.end());
    // Each row's first and end column that differ from the base, then those pixels row by row.
    const size_t table = message.size();
    message.resize(table + size_t(frame.height) * 4);
    size_t changed = 0;
    std::vector<std::pair<int32_t, int32_t>> spans(frame.height);
    for (int32_t y = 0; y < frame.height; ++y) {
        const uint8_t *row = frame.rgba.data() + size_t(y) * frame.width * 4,
                      *under = base->rgba.data() + size_t(y) * frame.width * 4;
        // In a row of 8 where pixels 3 and 6 differ, first is 3 and end is 7, so 4 and 5 are sent
        // along. A row equal to the base stops with both at the width and sends no pixels.
        int32_t first = 0, end = frame.width;
        while (first < end && PixelAt(row, first) == PixelAt(under, first)) ++first;
        while (end > first && PixelAt(row, end - 1) == PixelAt(under, end - 1)) --end;
        spans[y] = {first, end};
        changed += size_t(end - first);
        uint8_t *entry = message.data() + table + size_t(y) * 4;
        // Columns are stored in 16 bits, which suffices for sides up to kMaxLiveSide.
        entry[0] = uint8_t(first);
        entry[1] = uint8_t(first >> 8);
        entry[2] = uint8_t(end);
        entry[3] = uint8_t(end >> 8);
    }
    size_t at = message.size();
    // The first pass has counted the changed pixels, so the message grows once and the spans are
    // copied in the order of the table, without gaps. The reader finds each row's pixels by adding
    // up the span lengths before it.
    message.resize(at + changed * 4);
    for (int32_t y = 0; y < frame.height; ++y) {
        const auto [first, end] = spans[y];
        const size_t bytes = size_t(end - first) * 4;
        std::memcpy(message.data() + at, frame.rgba.data() + (size_t(y) * frame.width + first) * 4, bytes);
        at += bytes;
    }
    return message;
}

}  // namespace vitrelle::host
