// JPEG pixels decoded by libjpeg straight into the host's byte order.
#ifndef VITRELLE_JPEG_READER_H
#define VITRELLE_JPEG_READER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/base/host_image.h"

namespace vitrelle::host {

// Decodes a grey or colour (YCbCr or RGB) JPEG of width x height into out, four bytes a pixel
// in the layout, opaque. False with *error for a file whose data is damaged or cut short.
bool DecodeJpegPixels(const uint8_t *data, size_t size, int32_t width, int32_t height, PixelLayout layout,
                      uint8_t *out, std::string *error);

}  // namespace vitrelle::host

#endif
