#include "host/png_io.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vitrelle::host {

void Premultiply(const uint8_t *rgba, HostImage *image) {
    const PixelLayout layout = image->layout();
    const size_t pixels = size_t(image->width()) * size_t(image->height());
    uint8_t *out = image->pixels();
    for (size_t i = 0; i < pixels; ++i, rgba += 4, out += 4) {
        const unsigned a = rgba[3];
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
            unsigned value = a == 0 ? 0 : (colour[c] * 255 + a / 2) / a;
            rgba[c] = uint8_t(value > 255 ? 255 : value);
        }
        rgba[3] = uint8_t(a);
    }
}

std::unique_ptr<HostImage> ReadPng(const std::filesystem::path &path, PixelLayout layout, std::string *error) {
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        *error = path.string() + ": " + (png.message[0] != '\0' ? png.message : std::strerror(errno));
        png_image_free(&png);
        return nullptr;
    }
    if (png.width == 0 || png.height == 0 || png.width > uint32_t(kMaxImageSide) ||
        png.height > uint32_t(kMaxImageSide) || int64_t(png.width) * png.height > kMaxImagePixels) {
        *error = path.string() + ": image of " + std::to_string(png.width) + " x " + std::to_string(png.height) +
                 " pixels is above the limit (" + std::to_string(kMaxImageSide) + " a side, " +
                 std::to_string(kMaxImagePixels) + " pixels)";
        png_image_free(&png);
        return nullptr;
    }
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
        *error = path.string() + ": " + png.message;
        png_image_free(&png);
        return nullptr;
    }
    auto image = HostImage::Create(int32_t(png.width), int32_t(png.height), layout);
    Premultiply(rgba.data(), image.get());
    return image;
}

bool WritePng(const std::filesystem::path &path, const HostImage &image, std::string *error) {
    std::vector<uint8_t> rgba(size_t(image.width()) * size_t(image.height()) * 4);
    Unpremultiply(image, rgba.data());

    std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
    std::string temporary = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        *error = "cannot write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    FILE *file = fdopen(fd, "wb");
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = uint32_t(image.width());
    png.height = uint32_t(image.height());
    png.format = PNG_FORMAT_RGBA;
    bool written = file != nullptr && png_image_write_to_stdio(&png, file, 0, rgba.data(), 0, nullptr);
    std::string reason = written ? "" : (png.message[0] ? png.message : std::strerror(errno));
    if (file != nullptr) {
        if (std::fflush(file) != 0 || fsync(fileno(file)) != 0) {
            written = false;
            reason = std::strerror(errno);
        }
        std::fclose(file);
    } else {
        ::close(fd);
    }
    png_image_free(&png);
    if (written) {
        std::error_code ec;
        std::filesystem::permissions(temporary,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                                     ec);
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            written = false;
            reason = std::strerror(errno);
        }
    }
    if (!written) {
        std::remove(temporary.c_str());
        *error = "cannot write " + path.string() + ": " + reason;
    }
    return written;
}

}  // namespace vitrelle::host
