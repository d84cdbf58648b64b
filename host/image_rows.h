// Straight pixels handed to an encoder a strip at a time, and the bytes it gives back.
#ifndef VITRELLE_IMAGE_ROWS_H
#define VITRELLE_IMAGE_ROWS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vitrelle::host {

// Rows of straight 8-bit pixels, 3 (RGB) or 4 (RGBA) channels. fill is called from several
// threads at once, for different rows.
struct ImageRows {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 4;
    std::function<void(int32_t first, int32_t count, uint8_t *out)> fill;
};

// Called with the file's bytes in order; false with *error stops the encoding.
using ByteSink = std::function<bool(const uint8_t *data, size_t size, std::string *error)>;

}  // namespace vitrelle::host

#endif
