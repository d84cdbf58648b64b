// The result while a value is still changing: the mirror engine run on a copy
// of the image scaled down to the size it is shown at, with the values the
// page sends, straight from the engine, so that no key is written or undone.
#ifndef VITRELLE_LIVE_PREVIEW_H
#define VITRELLE_LIVE_PREVIEW_H

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "host/base/host_image.h"
#include "host/session/param_store.h"
#include "host/workbench/view_region.h"

namespace vitrelle::host {

struct LiveView {
    double x = 0, y = 0;  // the pivot in the full image's pixels
    double angle = 0;
    double fade = 1;
    int32_t width = 0, height = 0;  // the most pixels wanted; never more than the image's
    // Zoomed in or panned: only this part, in the full image's pixels, at the scale above.
    ViewRegion region;

    bool operator==(const LiveView &) const = default;
};

// Largest side a live frame is rendered at.
inline constexpr int32_t kMaxLiveSide = 4096;

// The view in "/api/live?x=..&y=..&angle=..&fade=..&w=..&h=..", with "&rx=..&ry=..&rw=..&rh=.."
// for a region; false for anything else.
bool ParseLiveView(std::string_view target, LiveView *view);

struct LiveFrame {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // straight, row by row
    // Where the frame lies in the whole image at the frame's scale, and that size.
    ViewRegion at;
    int32_t wholeWidth = 0, wholeHeight = 0;
};

// The size an image of width x height is scaled to for a view wanting at most wanted x wantedHeight.
void LiveSize(int32_t width, int32_t height, int32_t wanted, int32_t wantedHeight, int32_t *outWidth,
              int32_t *outHeight);

// The image averaged down to width x height, each pixel the mean of the
// source pixels whose centres fall in it (premultiplied, as stored).
std::unique_ptr<HostImage> ScaleDown(const HostImage &image, int32_t width, int32_t height);

// Frames kept for a replay or a scrub back over them, newest first; a new
// image (an Apply, an undo) empties it. Keys need not: a frame is kept by the
// values it was rendered at.
inline constexpr size_t kLiveCacheBytes = size_t(256) << 20;

// The view of a frame as the plug-in's fields show its keys' values (two
// decimals; the fade in per cent), which is what the page asks for; false
// when the keys lack a track.
bool FrameView(const ParamStore &keys, int64_t frame, int32_t width, int32_t height, LiveView *view);

// A live frame as one binary message of the page's update channel: a header
// of kLiveHeaderWords little-endian 32-bit words (the request's sequence
// number, width, height, the frame's place and the whole frame's size, the
// format; then, for a frame of a playing timeline sent before the timeline
// reaches it, 1 and its frame number, and the values it was rendered at as
// four little-endian doubles: x, y, angle, fade), then its pixels. Only the fill side changes while a value
// moves, and a half-plane meets each row in one run of pixels, so a frame over a base (the unmirrored image
// where the frame lies, which the page keeps) carries per row the first and the end column that differ from
// it (two 16-bit numbers) and those pixels alone; the page lays them over its base.
inline constexpr size_t kLiveHeaderWords = 24;
inline constexpr size_t kLivePlayedWord = 8;   // 1 for a played frame sent ahead, else 0
inline constexpr size_t kLiveValuesWord = 10;  // where its values start (8-byte aligned)
enum class LiveFormat : uint32_t {
    kWhole = 0,         // width x height straight RGBA pixels
    kSpans = 1,         // the rows' spans over the base the page holds
    kBaseAndSpans = 2,  // a new base, width x height pixels, then the spans over it
};
// A frame of a playing timeline, rendered before the timeline reaches it.
struct PlayedFrame {
    int64_t frame = 0;
    LiveView view;
};
std::vector<uint8_t> LiveMessage(const LiveFrame &frame, uint32_t sequence, const LiveFrame *base,
                                 LiveFormat format, const PlayedFrame *played = nullptr);

// Keeps the last scaled copy, so that a drag scales the image once, and the
// latest frames.
class LivePreview {
  public:
    std::shared_ptr<const LiveFrame> Render(const std::shared_ptr<const HostImage> &image,
                                            const LiveView &view);
    // The image scaled as for frame, unmirrored, where frame lies, straight:
    // the same object while neither changes; null once the image has.
    std::shared_ptr<const LiveFrame> Base(const std::shared_ptr<const HostImage> &image,
                                          const LiveFrame &frame);

  private:
    struct Kept {
        LiveView view;
        std::shared_ptr<const LiveFrame> frame;
    };
    std::mutex mutex_;
    std::shared_ptr<const HostImage> source_;
    std::shared_ptr<const HostImage> scaled_;
    std::list<Kept> kept_;
    size_t keptBytes_ = 0;
    // Pages of different sizes, or zoomed in on different parts, each keep a base of their own.
    static constexpr size_t kKeptBases = 4;
    std::list<std::shared_ptr<const LiveFrame>> bases_;
};

}  // namespace vitrelle::host

#endif
