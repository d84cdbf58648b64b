// PNG encoding on all cores: row strips filtered and deflated independently, joined into one zlib stream.
#ifndef VITRELLE_PNG_WRITER_H
#define VITRELLE_PNG_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/imageio/image_info.h"
#include "host/imageio/image_rows.h"

namespace vitrelle::host {

// zlib level of PNG output: the fastest. Levels 1 to 3 make files of the same size; from 4 zlib
// matches lazily, which on a photograph saves about 3 % for a third more compressing time, and on
// flat artwork makes the file about a third of the size.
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
