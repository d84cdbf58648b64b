// JPEG encoding on all cores: row strips encoded apart by libjpeg and joined at restart markers.
#ifndef VITRELLE_JPEG_WRITER_H
#define VITRELLE_JPEG_WRITER_H

#include <string>

#include "host/imageio/image_info.h"
#include "host/imageio/image_rows.h"

namespace vitrelle::host {

struct JpegWriteSettings {
    int quality = 90;  // 1-100; from 90 the colour is kept at full resolution (4:4:4), below it 4:2:0
    int strips = 0;    // strips encoded apart; 0 picks about 256 KB of pixels a strip
    // Huffman tables made for the image (about a sixth smaller; each strip is encoded twice).
    bool optimize = true;
    // Progressive scans: the joined strips' coefficients coded again, on one core.
    bool progressive = false;
};

// Encodes 1- or 3-channel rows as a JPEG with the ICC profile, resolution, EXIF and XMP of
// info, streaming to sink. Every strip starts at a restart marker, where a decoder starts its DC
// prediction afresh, as each strip's encoder did. False with *error.
bool EncodeJpegRows(const ImageRows &rows, const ImageInfo &info, const JpegWriteSettings &settings,
                    const ByteSink &sink, std::string *error);

}  // namespace vitrelle::host

#endif
