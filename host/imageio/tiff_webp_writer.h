// TIFF and WebP files of the host's rows, with the metadata each holds.
#ifndef VITRELLE_TIFF_WEBP_WRITER_H
#define VITRELLE_TIFF_WEBP_WRITER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/imageio/image_info.h"
#include "host/imageio/image_rows.h"

namespace vitrelle::host {

// Deflate with the horizontal predictor, a strip at a time; ICC profile, XMP, the description,
// Make, Model, Orientation and the resolution (only where the input had one). False with *error.
bool EncodeTiff(const ImageRows &rows, const ImageInfo &info, std::vector<uint8_t> *file, std::string *error);

// Lossless (colour under transparent pixels kept), or lossy at quality; ICC profile, EXIF and XMP
// in their chunks. RGB or RGBA rows only.
bool EncodeWebp(const ImageRows &rows, const ImageInfo &info, std::optional<int> quality,
                std::vector<uint8_t> *file, std::string *error);

}  // namespace vitrelle::host

#endif
