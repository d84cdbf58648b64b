// What an image file says besides its pixels, carried from the input to the output.
#ifndef VITRELLE_IMAGE_INFO_H
#define VITRELLE_IMAGE_INFO_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vitrelle::host {

struct ImageInfo {
    std::string format;      // "png", "jpeg", "tiff", "webp"; empty for an image made in memory
    int bitsPerChannel = 8;  // of the file; the pixels are always 8-bit
    bool grey = false;       // the file's pixels are grey, with alpha or without
    std::string icc;         // ICC profile bytes
    // Pixels per millimetre, when the file gives a physical resolution.
    std::optional<std::pair<double, double>> resolution;
    std::vector<std::pair<std::string, std::string>> texts;  // key, text (UTF-8 or Latin-1 as read)
    std::string exif;  // the TIFF structure, without the "Exif\0\0" of JPEG files
    std::string xmp;
    // PNG colour chunks, kept to be written again; the pixels are never re-encoded by them.
    std::optional<uint32_t> gamma;  // gAMA: the file gamma x 100000 (45455 for 1 / 2.2)
    std::optional<uint8_t> srgbIntent;
    std::optional<std::array<uint32_t, 8>> chromaticities;  // cHRM, each x 100000
    std::optional<std::array<uint8_t, 3>> background;       // bKGD, as 8-bit RGB
    std::string time;                                       // tIME's 7 bytes
    // The input's straight 8-bit RGBA, kept when some pixel is not opaque: the writer gives back
    // the straight pixel wherever the premultiplied one is unchanged, which premultiplying alone
    // would lose (colour under low alpha).
    struct StraightPixels {
        int32_t width = 0;
        int32_t height = 0;
        std::vector<uint8_t> rgba;
    };
    std::shared_ptr<const StraightPixels> straight;
};

}  // namespace vitrelle::host

#endif
