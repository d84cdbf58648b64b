/*
 * Converts between straight RGBA and premultiplied pixels in the image's own channel order, over
 * tightly packed rows of width times 4 bytes. StraightImage goes row by row through StraightRow,
 * which unpremultiplies first and then patches in originals. StraightFrames passes those originals
 * between threads under a mutex; a frame's Keep must come before its Take, or Take falls back to
 * the still's pixels.
 */
#include "host/imageio/premultiply.h"

#include <cstring>

#include "host/imageio/image_io.h"

namespace vitrelle::host {

void Premultiply(const uint8_t *rgba, HostImage *image) {
    const PixelLayout layout = image->layout();
    const size_t pixels = size_t(image->width()) * size_t(image->height());
    uint8_t *out = image->pixels();
    for (size_t i = 0; i < pixels; ++i, rgba += 4, out += 4) PremultiplyPixel(rgba, layout, out);
}

void Unpremultiply(const HostImage &image, uint8_t *rgba) {
    UnpremultiplyPixels(image.pixels(), image.layout(), size_t(image.width()) * size_t(image.height()), 4,
                        rgba);
}

void StraightRow(const HostImage &image, const ImageInfo::StraightPixels *input, int32_t y, uint8_t *rgba) {
    const size_t width = size_t(image.width());
    const PixelLayout layout = image.layout();
    const uint8_t *in = image.pixels() + size_t(y) * width * 4;
    UnpremultiplyPixels(in, layout, width, 4, rgba);
    if (input == nullptr || input->width != image.width() || input->height != image.height()) return;
    const uint8_t *original = input->rgba.data() + size_t(y) * width * 4;
    for (size_t x = 0; x < width; ++x) {
        const uint8_t *o = original + 4 * x;
        const uint8_t *p = in + 4 * x;
        // An opaque original that is unchanged already came back exactly, and a changed alpha
        // can't match.
        if (o[3] == 255 || p[layout.alpha] != o[3]) continue;
        uint8_t again[4];
        PremultiplyPixel(o, layout, again);
        // At alpha 2, red 200 premultiplies to 527 / 255 = 2, which unpremultiplies to 511 / 2 =
        // 255; the copy brings back 200.
        if (std::memcmp(again, p, 4) == 0) std::memcpy(rgba + 4 * x, o, 4);
    }
}

void StraightImage(const HostImage &image, const ImageInfo::StraightPixels *input, uint8_t *rgba) {
    const size_t stride = size_t(image.width()) * 4;
    for (int32_t y = 0; y < image.height(); ++y) StraightRow(image, input, y, rgba + size_t(y) * stride);
}

void StraightFrames::Keep(int64_t frame, Pixels pixels) {
    if (!pixels) return;
    std::lock_guard lock(mutex_);
    frames_[frame] = std::move(pixels);
}

StraightFrames::Pixels StraightFrames::Take(int64_t frame) {
    std::lock_guard lock(mutex_);
    const auto found = frames_.find(frame);
    // The still is shared out, not given up, so later frames get it too.
    if (found == frames_.end()) return still_;
    Pixels pixels = std::move(found->second);
    frames_.erase(found);
    return pixels;
}

}  // namespace vitrelle::host
