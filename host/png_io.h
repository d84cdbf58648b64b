// PNG files to and from the host's premultiplied pixels.
#ifndef VITRELLE_PNG_IO_H
#define VITRELLE_PNG_IO_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_image.h"

namespace vitrelle::host {

// Largest side the host reads; together with kMaxImagePixels.
inline constexpr int32_t kMaxImageSide = 65535;

// Reads a PNG as premultiplied pixels in the layout; nullptr with *error naming the problem.
std::unique_ptr<HostImage> ReadPng(const std::filesystem::path &path, PixelLayout layout, std::string *error);
// The same from a PNG file's bytes; name stands for the file in *error.
std::unique_ptr<HostImage> DecodePng(const uint8_t *data, size_t size, const std::string &name, PixelLayout layout,
                                     std::string *error);

// A PNG file's bytes, straight-alpha RGBA; nullopt with *error on failure.
std::optional<std::vector<uint8_t>> EncodePng(const HostImage &image, std::string *error);

// Writes straight-alpha RGBA through a temporary file in the same directory,
// renamed into place, so a failure leaves no partial file.
bool WritePng(const std::filesystem::path &path, const HostImage &image, std::string *error);

// Straight 8-bit RGBA to premultiplied, and back, with rounding to nearest.
void Premultiply(const uint8_t *rgba, HostImage *image);
void Unpremultiply(const HostImage &image, uint8_t *rgba);

}  // namespace vitrelle::host

#endif
