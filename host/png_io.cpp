/*
 * Converts between PNG files, which hold straight alpha, and HostImage, which holds premultiplied
 * pixels in a chosen channel order. Reading goes from ReadPng through DecodePng, which parses the
 * header, to FinishRead, which checks the size, decodes to RGBA and premultiplies. Writing runs
 * the other way: EncodePng unpremultiplies and compresses in memory, and WritePng hands the bytes
 * to WriteFileAtomically.
 */
#include "host/png_io.h"

#include <png.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "host/input_file.h"
#include "host/output_file.h"

namespace vitrelle::host {

void Premultiply(const uint8_t *rgba, HostImage *image) {
    const PixelLayout layout = image->layout();
    const size_t pixels = size_t(image->width()) * size_t(image->height());
    uint8_t *out = image->pixels();
    for (size_t i = 0; i < pixels; ++i, rgba += 4, out += 4) {
        const unsigned a = rgba[3];
        // Adding 127, half of 255, rounds to nearest: 201 at alpha 128 gives 25855 / 255 = 101,
        // where plain division gives 100. Alpha 255 leaves the colour unchanged.
        out[layout.channel0] = uint8_t((rgba[0] * a + 127) / 255);
        out[layout.channel1] = uint8_t((rgba[1] * a + 127) / 255);
        out[layout.channel2] = uint8_t((rgba[2] * a + 127) / 255);
        out[layout.alpha] = uint8_t(a);
    }
}

void Unpremultiply(const HostImage &image, uint8_t *rgba) {
    const PixelLayout layout = image.layout();
    const size_t pixels = size_t(image.width()) * size_t(image.height());
    const uint8_t *in = image.pixels();
    for (size_t i = 0; i < pixels; ++i, in += 4, rgba += 4) {
        const unsigned a = in[layout.alpha];
        const unsigned colour[3] = {in[layout.channel0], in[layout.channel1], in[layout.channel2]};
        for (int c = 0; c < 3; ++c) {
            // Inverse of Premultiply, rounded by half the alpha: 101 at alpha 128 gives 25819 /
            // 128 = 201. Low alpha loses detail: 200 at alpha 1 is stored as 1 and comes back as
            // 255. Alpha 0 has no colour left and gives black.
            unsigned value = a == 0 ? 0 : (colour[c] * 255 + a / 2) / a;
            // A colour above its alpha would pass 255: 130 at alpha 128 gives 259.
            rgba[c] = uint8_t(value > 255 ? 255 : value);
        }
        rgba[3] = uint8_t(a);
    }
}

namespace {

// The rest of a read once the header is in: size limits, then the pixels.
std::unique_ptr<HostImage> FinishRead(png_image &png, const std::string &name, PixelLayout layout,
                                      std::string *error) {
    // Checked from the header alone, before any memory is taken for pixels.
    if (png.width == 0 || png.height == 0 || png.width > uint32_t(kMaxImageSide) ||
        png.height > uint32_t(kMaxImageSide) || int64_t(png.width) * png.height > kMaxImagePixels) {
        *error = name + ": image of " + std::to_string(png.width) + " x " + std::to_string(png.height) +
                 " pixels is above the limit (" + std::to_string(kMaxImageSide) + " a side, " +
                 std::to_string(kMaxImagePixels) + " pixels)";
        png_image_free(&png);
        return nullptr;
    }
    // Set before PNG_IMAGE_SIZE, which depends on it. libpng converts grey, palette and 16-bit
    // images to these four bytes a pixel.
    png.format = PNG_FORMAT_RGBA;
    // Left unfilled: the reader writes every byte of an image it finishes, and a
    // header that promises a large image without its data then costs nothing.
    std::unique_ptr<uint8_t[]> rgba(new (std::nothrow) uint8_t[PNG_IMAGE_SIZE(png)]);
    if (!rgba) {
        *error = name + ": not enough memory for " + std::to_string(png.width) + " x " + std::to_string(png.height) +
                 " pixels";
        png_image_free(&png);
        return nullptr;
    }
    // Stride 0 means tightly packed rows, as Premultiply expects. On success libpng has already
    // released its own state.
    if (!png_image_finish_read(&png, nullptr, rgba.get(), 0, nullptr)) {
        *error = name + ": " + png.message;
        png_image_free(&png);
        return nullptr;
    }
    auto image = HostImage::Create(int32_t(png.width), int32_t(png.height), layout);
    Premultiply(rgba.get(), image.get());
    return image;
}

}  // namespace

std::unique_ptr<HostImage> ReadPng(const std::filesystem::path &path, PixelLayout layout, std::string *error) {
    std::string bytes;
    if (!ReadInputFile(path.string(), &bytes, error)) return nullptr;
    return DecodePng(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), path.string(), layout, error);
}

std::unique_ptr<HostImage> DecodePng(const uint8_t *data, size_t size, const std::string &name, PixelLayout layout,
                                     std::string *error) {
    png_image png;
    // Zeroing makes png_image_free harmless if reading never began, and leaves message empty,
    // which selects "not a PNG" below.
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    // libpng reads from data without copying it, so the bytes must stay alive until FinishRead
    // returns.
    if (data == nullptr || !png_image_begin_read_from_memory(&png, data, size)) {
        *error = name + ": " + (png.message[0] != '\0' ? png.message : "not a PNG");
        png_image_free(&png);
        return nullptr;
    }
    return FinishRead(png, name, layout, error);
}

std::optional<std::vector<uint8_t>> EncodePng(const HostImage &image, std::string *error) {
    std::vector<uint8_t> rgba(size_t(image.width()) * size_t(image.height()) * 4);
    Unpremultiply(image, rgba.data());
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = uint32_t(image.width());
    png.height = uint32_t(image.height());
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // This first pass only measures the file; the second writes it, taking size as the room
    // available and returning the bytes used.
    bool encoded = png_image_write_get_memory_size(png, size, 0, rgba.data(), 0, nullptr) != 0;
    std::vector<uint8_t> file(encoded ? size : 0);
    encoded = encoded && png_image_write_to_memory(&png, file.data(), &size, 0, rgba.data(), 0, nullptr) != 0;
    if (!encoded) {
        *error = png.message;
        png_image_free(&png);
        return std::nullopt;
    }
    png_image_free(&png);
    file.resize(size);
    return file;
}

// The image is encoded before the output is opened, so an encoding failure never touches path.
// Only that error needs the prefix, as OutputFile's messages already name the file.
bool WritePng(const std::filesystem::path &path, const HostImage &image, std::string *error) {
    auto file = EncodePng(image, error);
    if (!file) {
        *error = "cannot write " + path.string() + ": " + *error;
        return false;
    }
    return WriteFileAtomically(path.string(), file->data(), file->size(), error);
}

}  // namespace vitrelle::host
