// Image files to and from the host's premultiplied pixels: PNG, JPEG, TIFF and WebP.
#ifndef VITRELLE_IMAGE_IO_H
#define VITRELLE_IMAGE_IO_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/base/host_image.h"
#include "host/imageio/image_info.h"
#include "host/imageio/png_writer.h"

namespace vitrelle::host {

// Largest side the host reads; together with kMaxImagePixels.
inline constexpr int32_t kMaxImageSide = 65535;

// Reads an image file, whatever its name says, as premultiplied 8-bit pixels in the layout; what
// the file says besides its pixels goes to *info when given. nullptr with *error naming the problem.
std::unique_ptr<HostImage> ReadImage(const std::string &path, PixelLayout layout, std::string *error,
                                     ImageInfo *info = nullptr);
// The same from a file's bytes; name stands for the file in *error and in notes.
std::unique_ptr<HostImage> DecodeImage(const uint8_t *data, size_t size, const std::string &name,
                                       PixelLayout layout, std::string *error, ImageInfo *info = nullptr);

// The width and height an image file's header gives, its pixels not read; nullopt for standard input
// and for a file ReadImage would not take (which says why).
std::optional<std::pair<int32_t, int32_t>> ReadImageSize(const std::string &path);

enum class ImageFormat { kPng, kJpeg, kTiff, kWebp };

// The format a file name asks for by its extension ("-", standard output, is PNG); nullopt
// with *error for one the host does not write.
std::optional<ImageFormat> OutputFormat(const std::string &path, std::string *error);

// JPEG quality when none is given.
inline constexpr int kDefaultJpegQuality = 90;

struct ImageWriteSettings {
    int compression = kDefaultPngCompression;  // PNG's zlib level, 0-9
    std::optional<int> quality;                // JPEG 1-100 (default kDefaultJpegQuality); WebP: lossy at it
    bool progressive = false;                  // JPEG
};

// Writes the image in the format its name asks for, with the metadata of info that the format
// holds; a note on standard error names what it cannot hold. False with *error.
bool WriteImage(const std::string &path, const HostImage &image, std::string *error,
                const ImageInfo *info = nullptr, const ImageWriteSettings &settings = {});

// A PNG file's bytes, straight alpha.
std::optional<std::vector<uint8_t>> EncodePng(const HostImage &image, std::string *error,
                                              const ImageInfo *info = nullptr,
                                              const PngWriteSettings &settings = {});

// Straight 8-bit RGBA to premultiplied, and back, with rounding to nearest.
void Premultiply(const uint8_t *rgba, HostImage *image);
void Unpremultiply(const HostImage &image, uint8_t *rgba);

}  // namespace vitrelle::host

#endif
