/* Deterministic test images, in plain C so that the native tests and the
   Windows conformance program make the very same pixels. */
#ifndef VITRELLE_TEST_IMAGES_H
#define VITRELLE_TEST_IMAGES_H

#include <stdint.h>

static inline uint32_t TestImageNext(uint32_t *state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

/* Premultiplied RGBA (bytes 0..3: three colours, then alpha). Smooth
   gradients with noise, so that interpolation errors show, and a quarter of
   the pixels transparent or partly transparent. */
static inline void MakeTestImage(uint8_t *pixels, int32_t width, int32_t height, uint32_t seed) {
    uint32_t state = seed * 2654435761u + 1u;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t *p = pixels + ((int64_t)y * width + x) * 4;
            uint32_t r = TestImageNext(&state);
            uint32_t alpha = 255;
            if ((r & 7u) == 0) {
                alpha = 0;
            } else if ((r & 7u) == 1) {
                alpha = (r >> 8) & 255u;
            }
            uint32_t c0 = (uint32_t)((x * 255) / (width > 1 ? width - 1 : 1));
            uint32_t c1 = (uint32_t)((y * 255) / (height > 1 ? height - 1 : 1));
            uint32_t c2 = (r >> 16) & 255u;
            p[0] = (uint8_t)(c0 * alpha / 255);
            p[1] = (uint8_t)(c1 * alpha / 255);
            p[2] = (uint8_t)(c2 * alpha / 255);
            p[3] = (uint8_t)alpha;
        }
    }
}

#endif
