// The host's premultiplied pixels to and from straight 8-bit colour, rounded to nearest.
#ifndef VITRELLE_PREMULTIPLY_H
#define VITRELLE_PREMULTIPLY_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "host/base/host_image.h"
#include "host/imageio/image_info.h"

namespace vitrelle::host {

// Inline: every reader and writer runs these once a pixel.
inline void PremultiplyPixel(const uint8_t *rgba, PixelLayout layout, uint8_t *out) {
    const unsigned a = rgba[3];
    if (a == 255) {  // the rounding gives the colour itself
        out[layout.channel0] = rgba[0];
        out[layout.channel1] = rgba[1];
        out[layout.channel2] = rgba[2];
        out[layout.alpha] = 255;
        return;
    }
    out[layout.channel0] = uint8_t((rgba[0] * a + 127) / 255);
    out[layout.channel1] = uint8_t((rgba[1] * a + 127) / 255);
    out[layout.channel2] = uint8_t((rgba[2] * a + 127) / 255);
    out[layout.alpha] = uint8_t(a);
}

// channels 3 drops alpha.
inline void UnpremultiplyPixels(const uint8_t *in, PixelLayout layout, size_t count, int channels,
                                uint8_t *out) {
    for (size_t i = 0; i < count; ++i, in += 4, out += channels) {
        const unsigned a = in[layout.alpha];
        const unsigned colour[3] = {in[layout.channel0], in[layout.channel1], in[layout.channel2]};
        if (a == 255) {  // most pixels: the rounding gives the colour itself
            out[0] = uint8_t(colour[0]);
            out[1] = uint8_t(colour[1]);
            out[2] = uint8_t(colour[2]);
            if (channels == 4) out[3] = 255;
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            unsigned value = a == 0 ? 0 : (colour[c] * 255 + a / 2) / a;
            out[c] = uint8_t(value > 255 ? 255 : value);
        }
        if (channels == 4) out[3] = uint8_t(a);
    }
}

// Row y of the image as straight RGBA: the input's own straight pixel wherever the premultiplied
// pixel is still what that one premultiplies to, so that colour under low alpha, which premultiplied
// pixels cannot hold, comes back where the plug-in left it; elsewhere the pixel unpremultiplied.
// input may be null, or of another size (then unused).
void StraightRow(const HostImage &image, const ImageInfo::StraightPixels *input, int32_t y, uint8_t *rgba);
// Every row so.
void StraightImage(const HostImage &image, const ImageInfo::StraightPixels *input, uint8_t *rgba);

// Each frame's input straight pixels, from the thread that reads the frames to the one that writes
// them; a still's, when given, stand for every frame without its own.
class StraightFrames {
  public:
    using Pixels = std::shared_ptr<const ImageInfo::StraightPixels>;
    explicit StraightFrames(Pixels still = nullptr) : still_(std::move(still)) {}
    // Null pixels (an opaque frame) are not kept.
    void Keep(int64_t frame, Pixels pixels);
    // The frame's, which are then given up.
    Pixels Take(int64_t frame);

  private:
    std::mutex mutex_;
    std::map<int64_t, Pixels> frames_;
    Pixels still_;
};

}  // namespace vitrelle::host

#endif
