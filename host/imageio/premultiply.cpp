#include "host/imageio/premultiply.h"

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

}  // namespace vitrelle::host
