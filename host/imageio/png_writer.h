// PNG encoding on all cores: row strips filtered and deflated independently, joined into one zlib stream.
#ifndef VITRELLE_PNG_WRITER_H
#define VITRELLE_PNG_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/imageio/image_info.h"
#include "host/imageio/image_rows.h"

namespace vitrelle::host {

// Deflate level of PNG output (libdeflate's): the fastest. A photograph's grain is coded as
// literals at every level, so its file is about the same at 1 as at 6; on flat artwork level 6 makes the
// file about 14 % smaller than level 1 for little more time.
inline constexpr int kDefaultPngCompression = 1;

struct PngWriteSettings {
    int level = kDefaultPngCompression;  // 0 (stored) to 9
    int strips = 0;                      // row strips deflated apart; 0 picks about 256 KB of pixels a strip
};

// Encodes rows as a PNG with the metadata PNG holds (ICC profile, colour chunks, resolution,
// texts, EXIF, XMP), streaming to sink. False with *error.
bool EncodePngRows(const ImageRows &rows, const ImageInfo &info, const PngWriteSettings &settings,
                   const ByteSink &sink, std::string *error);

}  // namespace vitrelle::host

#endif
