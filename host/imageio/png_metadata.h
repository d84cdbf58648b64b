// What libpng says of a PNG besides its pixels.
#ifndef VITRELLE_PNG_METADATA_H
#define VITRELLE_PNG_METADATA_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/imageio/image_info.h"

namespace vitrelle::host {

// Texts a PNG's chunks may hold in all, decompressed; what is beyond is left out with a note.
inline constexpr size_t kMaxPngTextBytes = size_t(64) << 20;

// A PNG's colour chunks, background, time, texts, resolution and EXIF, before and after the
// image data; the pixels come from libvips. name stands for the file in notes.
void ReadPngInfo(const uint8_t *data, size_t size, const std::string &name, ImageInfo *info);

// False when a chunk before IEND says it is longer than the rest of the file: the file is cut
// short, and a decoder would take the chunk's word for its size (a 100-byte file asking for
// gigabytes).
bool PngChunksFit(const uint8_t *data, size_t size);

}  // namespace vitrelle::host

#endif
