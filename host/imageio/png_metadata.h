// What libpng says of a PNG besides its pixels.
#ifndef VITRELLE_PNG_METADATA_H
#define VITRELLE_PNG_METADATA_H

#include <cstddef>
#include <cstdint>

#include "host/imageio/image_info.h"

namespace vitrelle::host {

// What libpng says of a PNG's colour chunks, texts, resolution and EXIF; the pixels come
// from libvips. Nothing is filled for a file libpng cannot read to its image data.
void ReadPngInfo(const uint8_t *data, size_t size, ImageInfo *info);

}  // namespace vitrelle::host

#endif
