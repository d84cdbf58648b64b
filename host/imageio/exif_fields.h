// The few EXIF fields the host reads and writes itself, in a TIFF structure (an EXIF block or a
// whole TIFF file's first directory).
#ifndef VITRELLE_EXIF_FIELDS_H
#define VITRELLE_EXIF_FIELDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vitrelle::host {

struct ExifFields {
    std::optional<std::string> make;
    std::optional<std::string> model;
    std::optional<uint16_t> orientation;  // 1 to 8
    // Pixels per millimetre.
    std::optional<std::pair<double, double>> resolution;
    bool others = false;  // entries besides these, or an EXIF or GPS directory
};

// The fields of the first directory; nothing for bytes that are no TIFF structure.
ExifFields ReadExifFields(const uint8_t *data, size_t size);
inline ExifFields ReadExifFields(const std::string &tiff) {
    return ReadExifFields(reinterpret_cast<const uint8_t *>(tiff.data()), tiff.size());
}

// A little-endian TIFF structure with only the given fields; empty when none is given.
std::string MakeExif(const ExifFields &fields);

}  // namespace vitrelle::host

#endif
