#include "host/imageio/image_io.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "host/base/input_file.h"
#include "host/imageio/exif_fields.h"
#include "host/imageio/image_notes.h"
#include "host/imageio/jpeg_reader.h"
#include "host/imageio/png_metadata.h"
#include "host/imageio/premultiply.h"
#include "host/imageio/vips_init.h"

namespace vitrelle::host {

namespace {

std::string Blob(VipsImage *image, const char *field) {
    const void *data = nullptr;
    size_t size = 0;
    if (vips_image_get_typeof(image, field) == 0 || vips_image_get_blob(image, field, &data, &size) != 0)
        return {};
    return std::string(static_cast<const char *>(data), size);
}

// What libvips read of a JPEG, TIFF or WebP file's metadata.
void ReadVipsInfo(VipsImage *image, ImageInfo *info) {
    info->icc = Blob(image, VIPS_META_ICC_NAME);
    info->xmp = Blob(image, VIPS_META_XMP_NAME);
    info->exif = Blob(image, VIPS_META_EXIF_NAME);
    if (info->exif.compare(0, 6, std::string(kExifHeader, 6)) == 0) info->exif.erase(0, 6);
    // libvips gives every image a resolution; the unit is there only when the file had one.
    if (vips_image_get_typeof(image, VIPS_META_RESOLUTION_UNIT) != 0 && image->Xres > 0 && image->Yres > 0) {
        info->resolution = std::make_pair(image->Xres, image->Yres);
    }
    const char *description = nullptr;
    if (vips_image_get_typeof(image, VIPS_META_IMAGEDESCRIPTION) != 0 &&
        vips_image_get_string(image, VIPS_META_IMAGEDESCRIPTION, &description) == 0 &&
        description != nullptr) {
        info->texts.emplace_back("Description", description);
    }
    info->bitsPerChannel = image->BandFmt == VIPS_FORMAT_USHORT ? 16 : 8;
}

// One row of libvips samples (1 to 4 bands of 8 or 16 bits) as 8-bit RGBA. 16-bit samples are
// reduced in their own encoding, to the nearest 8-bit value.
void ToRgba(const void *row, int bands, bool sixteen, int32_t width, uint8_t *rgba) {
    auto sample = [row, sixteen](size_t i) -> uint8_t {
        if (!sixteen) return static_cast<const uint8_t *>(row)[i];
        return uint8_t((unsigned(static_cast<const uint16_t *>(row)[i]) * 255u + 32767u) / 65535u);
    };
    for (size_t x = 0; x < size_t(width); ++x, rgba += 4) {
        const size_t at = x * size_t(bands);
        if (bands <= 2) {
            rgba[0] = rgba[1] = rgba[2] = sample(at);
            rgba[3] = bands == 2 ? sample(at + 1) : 255;
        } else {
            rgba[0] = sample(at);
            rgba[1] = sample(at + 1);
            rgba[2] = sample(at + 2);
            rgba[3] = bands == 4 ? sample(at + 3) : 255;
        }
    }
}

std::string SizeText(int64_t width, int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// The image as 1 to 4 bands of unsigned 8 or 16 bits that ToRgba takes: colour spaces other
// than grey and RGB are converted to sRGB by libvips.
VipsImagePtr Displayable(VipsImagePtr image, const std::string &name, ImageInfo *info, std::string *error) {
    const VipsInterpretation kind = image->Type;
    const bool plain = kind == VIPS_INTERPRETATION_B_W || kind == VIPS_INTERPRETATION_GREY16 ||
                       kind == VIPS_INTERPRETATION_sRGB || kind == VIPS_INTERPRETATION_RGB16 ||
                       kind == VIPS_INTERPRETATION_MULTIBAND || kind == VIPS_INTERPRETATION_RGB;
    const bool cmykProfile = kind == VIPS_INTERPRETATION_CMYK && !info->icc.empty() && vips_icc_present();
    if (cmykProfile) {
        // Through the file's own profile to sRGB, as colour-managed programs show it; the output
        // carries the sRGB profile the pixels are now in.
        VipsImage *converted = nullptr;
        if (vips_icc_transform(image.get(), &converted, "srgb", "embedded", TRUE, "depth", 8, nullptr) != 0) {
            *error = name + ": " + VipsError();
            return nullptr;
        }
        image.reset(converted);
        info->icc = Blob(image.get(), VIPS_META_ICC_NAME);
        Note(name + " is CMYK, converted to sRGB through its embedded profile");
        return image->Bands > 4 ? Displayable(std::move(image), name, info, error) : std::move(image);
    }
    // Float samples hold alpha from 0 to 1 (libvips' scRGB); it is scaled apart from the colour,
    // which libvips converts, and joined again.
    const bool floating = image->BandFmt == VIPS_FORMAT_FLOAT || image->BandFmt == VIPS_FORMAT_DOUBLE;
    if (floating && (image->Bands == 2 || image->Bands == 4)) {
        VipsImage *colour = nullptr, *alpha = nullptr, *srgb = nullptr, *scaled = nullptr, *joined = nullptr;
        bool ok = vips_extract_band(image.get(), &colour, 0, "n", image->Bands - 1, nullptr) == 0 &&
                  vips_extract_band(image.get(), &alpha, image->Bands - 1, nullptr) == 0 &&
                  vips_colourspace(colour, &srgb, VIPS_INTERPRETATION_sRGB, nullptr) == 0 &&
                  vips_linear1(alpha, &scaled, 255.0, 0.5, "uchar", TRUE, nullptr) == 0;
        if (ok) {
            VipsImage *colourBytes = nullptr;
            ok = vips_cast_uchar(srgb, &colourBytes, nullptr) == 0;
            if (ok) {
                VipsImage *parts[2] = {colourBytes, scaled};
                ok = vips_bandjoin(parts, &joined, 2, nullptr) == 0;
                g_object_unref(colourBytes);
            }
        }
        for (VipsImage *part : {colour, alpha, srgb, scaled}) {
            if (part != nullptr) g_object_unref(part);
        }
        if (!ok) {
            *error = name + ": " + VipsError();
            return nullptr;
        }
        image.reset(joined);
        info->icc.clear();
        Note(name + " is converted to 8-bit sRGB");
        return image;
    }
    // Integer samples of other widths, or signed, are scaled from their full range (32-bit
    // 0x80808080 is 128), where a cast would clip them.
    double top = 0;
    switch (image->BandFmt) {
        case VIPS_FORMAT_UINT:
            top = 4294967295.0;
            break;
        case VIPS_FORMAT_INT:
            top = 2147483647.0;
            break;
        case VIPS_FORMAT_SHORT:
            top = 32767.0;
            break;
        case VIPS_FORMAT_CHAR:
            top = 127.0;
            break;
        default:
            break;
    }
    if (top > 0) {
        VipsImage *scaled = nullptr;
        if (vips_linear1(image.get(), &scaled, 255.0 / top, 0.5, "uchar", TRUE, nullptr) != 0) {
            *error = name + ": " + VipsError();
            return nullptr;
        }
        const int bits = image->BandFmt == VIPS_FORMAT_UINT || image->BandFmt == VIPS_FORMAT_INT ? 32
                         : image->BandFmt == VIPS_FORMAT_SHORT                                   ? 16
                                                                                                 : 8;
        const bool colour = image->Bands >= 3;
        image.reset(scaled);
        image->Type = colour ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
        Note(name + " has " + std::to_string(bits) + "-bit " + (bits == 8 ? "signed " : "") +
             "samples, scaled to 8 bits");
        return Displayable(std::move(image), name, info, error);
    }
    const bool samplesNow = image->BandFmt == VIPS_FORMAT_UCHAR || image->BandFmt == VIPS_FORMAT_USHORT;
    if (!plain || !samplesNow) {
        VipsImage *converted = nullptr;
        if (vips_colourspace(image.get(), &converted, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
            *error = name + ": " + VipsError();
            return nullptr;
        }
        image.reset(converted);
        if (image->BandFmt != VIPS_FORMAT_UCHAR) {
            VipsImage *cast = nullptr;
            if (vips_cast_uchar(image.get(), &cast, nullptr) != 0) {
                *error = name + ": " + VipsError();
                return nullptr;
            }
            image.reset(cast);
        }
        // The profile described the colours before they were converted.
        info->icc.clear();
        Note(name + " is converted to 8-bit sRGB");
    }
    if (image->Bands > 4) {
        VipsImage *first = nullptr;
        if (vips_extract_band(image.get(), &first, 0, "n", 4, nullptr) != 0) {
            *error = name + ": " + VipsError();
            return nullptr;
        }
        image.reset(first);
        Note(name + ": only the first four channels are read");
    }
    return image;
}

}  // namespace

namespace {

bool DecodePixels(const uint8_t *data, size_t size, const std::string &name, PixelLayout layout,
                  std::string *error, ImageInfo *info, std::unique_ptr<HostImage> *out);

}  // namespace

std::unique_ptr<HostImage> ReadImage(const std::string &path, PixelLayout layout, std::string *error,
                                     ImageInfo *info) {
    std::string bytes;
    if (!ReadInputFile(path, &bytes, error, MaxImageFileBytes())) return nullptr;
    return DecodeImage(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), path, layout, error,
                       info);
}

std::optional<std::pair<int32_t, int32_t>> ReadImageSize(const std::string &path) {
    if (path == "-") return std::nullopt;
    StartVips();
    // A source, not a file name: libvips would read "[...]" in a name as load options.
    std::unique_ptr<VipsSource, VipsUnref> source(vips_source_new_from_file(path.c_str()));
    if (!source) {
        vips_error_clear();
        return std::nullopt;
    }
    const char *loader = vips_foreign_find_load_source(source.get());
    std::string kind = loader != nullptr ? loader : "";
    std::transform(kind.begin(), kind.end(), kind.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    bool known = false;
    for (const char *format : {"png", "jpeg", "tiff", "webp"})
        known = known || kind.rfind(std::string("vipsforeignload") + format, 0) == 0;
    // Sequential access: the loader reads the header now and the pixels only when asked for.
    VipsImagePtr image(
        known ? vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr)
              : nullptr);
    vips_error_clear();
    if (!image || image->Xsize <= 0 || image->Ysize <= 0) return std::nullopt;
    return std::pair<int32_t, int32_t>(image->Xsize, image->Ysize);
}

std::unique_ptr<HostImage> DecodeImage(const uint8_t *data, size_t size, const std::string &name,
                                       PixelLayout layout, std::string *error, ImageInfo *info) {
    std::unique_ptr<HostImage> image;
    if (!DecodePixels(data, size, name, layout, error, info, &image)) return nullptr;
    return image;
}

namespace {

// The pixels go into an unfilled image, so a header that promises a large image without its data
// costs no memory.
bool DecodePixels(const uint8_t *data, size_t size, const std::string &name, PixelLayout layout,
                  std::string *error, ImageInfo *info, std::unique_ptr<HostImage> *out) {
    StartVips();
    ImageInfo local;
    ImageInfo &meta = info != nullptr ? *info : local;
    meta = ImageInfo{};
    TakeWarning();
    const char *loader = data != nullptr && size > 0 ? vips_foreign_find_load_buffer(data, size) : nullptr;
    vips_error_clear();
    const std::string kind = loader != nullptr ? loader : "";
    // Only the four formats the host is made for: libvips knows many more, not all as well kept.
    for (const char *format : {"png", "jpeg", "tiff", "webp"}) {
        std::string lower = kind;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (lower.rfind(std::string("vipsforeignload") + format, 0) == 0) meta.format = format;
    }
    if (meta.format.empty()) {
        *error = name + ": not a PNG, JPEG, TIFF or WebP file";
        return false;
    }
    if (meta.format == "png" && !PngChunksFit(data, size)) {
        *error = name + ": truncated PNG: a chunk runs past the end of the file";
        return false;
    }
    VipsImagePtr image(vips_image_new_from_buffer(data, size, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                  VIPS_FAIL_ON_ERROR, nullptr));
    if (!image) {
        *error = name + ": " + VipsError();
        return false;
    }
    const int64_t width = image->Xsize, height = image->Ysize;
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
        width * height > MaxImagePixels()) {
        *error = name + ": image of " + SizeText(width, height) + " pixels is above the limit (" +
                 std::to_string(kMaxImageSide) + " a side, " + std::to_string(MaxImagePixels()) + " pixels)";
        return false;
    }
    if (const int pages = vips_image_get_n_pages(image.get()); pages > 1) {
        Note(name + " has " + std::to_string(pages) + " pages or frames; the first is read");
    }
    if (meta.format == "png") {
        ReadPngInfo(data, size, name, &meta);
    } else {
        ReadVipsInfo(image.get(), &meta);
    }
    meta.grey = image->Bands <= 2;
    if (meta.format == "tiff" && meta.exif.empty()) {
        // A TIFF file's own Make, Model and Orientation are its EXIF for the other formats.
        ExifFields fields = ReadExifFields(data, size);
        fields.others = false;
        if (fields.make || fields.model || fields.orientation) {
            fields.resolution = meta.resolution;
            meta.exif = MakeExif(fields);
        }
    }
    if (meta.format == "webp") {
        // WebP has no resolution of its own; libvips' is its default unless the EXIF gives one.
        meta.resolution = ReadExifFields(meta.exif).resolution;
    }
    const auto allocate = [&] {
        *out = HostImage::CreateUnfilled(int32_t(width), int32_t(height), layout);
        return *out != nullptr;
    };
    // Grey and colour JPEGs go from libjpeg straight into the host's byte order, opaque, so
    // nothing is left to convert; libvips has read their metadata.
    if (meta.format == "jpeg" && image->BandFmt == VIPS_FORMAT_UCHAR &&
        ((image->Bands == 3 && image->Type == VIPS_INTERPRETATION_sRGB) ||
         (image->Bands == 1 && image->Type == VIPS_INTERPRETATION_B_W))) {
        if (!allocate()) return false;
        if (!DecodeJpegPixels(data, size, int32_t(width), int32_t(height), layout, (*out)->pixels(), error)) {
            *error = name + ": " + *error;
            return false;
        }
        return true;
    }
    image = Displayable(std::move(image), name, &meta, error);
    if (!image) return false;
    const bool sixteen = image->BandFmt == VIPS_FORMAT_USHORT;
    const int bands = image->Bands;
    if (sixteen || meta.bitsPerChannel > 8) {
        Note(name + " has " + std::to_string(std::max(meta.bitsPerChannel, 16)) +
             " bits a channel; the host works in 8, and so does the output");
    }
    if (!allocate()) return false;
    // Made at the first pixel that is not opaque.
    std::shared_ptr<ImageInfo::StraightPixels> straight;
    std::once_flag straightMade;
    const auto keepStraight = [&](int32_t y, int32_t x, const uint8_t *rgba, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            if (rgba[4 * i + 3] == 255) continue;
            std::call_once(straightMade, [&] {
                auto made = std::make_shared<ImageInfo::StraightPixels>();
                made->width = int32_t(width);
                made->height = int32_t(height);
                made->rgba.assign(size_t(width) * size_t(height) * 4, 0);
                straight = std::move(made);
            });
            std::memcpy(straight->rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4, rgba,
                        size_t(n) * 4);
            return;
        }
    };
    const bool mayHaveAlpha = bands == 2 || bands == 4;
    VipsRegionPtr region(vips_region_new(image.get()));
    // The loader runs top to bottom; each strip's rows are converted on all cores.
    constexpr int kStripRows = 64;
    for (int32_t top = 0; top < height; top += kStripRows) {
        const int32_t rows = int32_t(std::min<int64_t>(kStripRows, height - top));
        VipsRect rect{0, top, int(width), rows};
        if (vips_region_prepare(region.get(), &rect) != 0) {
            *error = name + ": " + VipsError();
            return false;
        }
        tbb::parallel_for(0, rows, [&](int32_t r) {
            uint8_t rgba[4 * 256];
            const auto *row = reinterpret_cast<const uint8_t *>(VIPS_REGION_ADDR(region.get(), 0, top + r));
            const size_t sampleBytes = sixteen ? 2 : 1;
            uint8_t *target = (*out)->pixels() + size_t(top + r) * size_t(width) * 4;
            for (int32_t x = 0; x < width; x += 256) {
                const int32_t n = int32_t(std::min<int64_t>(256, width - x));
                ToRgba(row + size_t(x) * size_t(bands) * sampleBytes, bands, sixteen, n, rgba);
                if (mayHaveAlpha) keepStraight(top + r, x, rgba, n);
                for (int32_t i = 0; i < n; ++i)
                    PremultiplyPixel(rgba + 4 * i, layout, target + 4 * size_t(x + i));
            }
        });
    }
    // Pieces of rows before the first translucent pixel were opaque: their straight pixels are
    // the image's own, filled in now.
    if (straight) {
        tbb::parallel_for(int32_t(0), int32_t(height), [&](int32_t y) {
            uint8_t *row = straight->rgba.data() + size_t(y) * size_t(width) * 4;
            const uint8_t *source = (*out)->pixels() + size_t(y) * size_t(width) * 4;
            for (int32_t x = 0; x < width; ++x) {
                if (row[4 * x + 3] != 0 || row[4 * x] != 0 || row[4 * x + 1] != 0 || row[4 * x + 2] != 0)
                    continue;
                const uint8_t *p = source + 4 * size_t(x);
                if (p[layout.alpha] != 255) continue;  // a transparent black pixel, kept as such
                row[4 * x] = p[layout.channel0];
                row[4 * x + 1] = p[layout.channel1];
                row[4 * x + 2] = p[layout.channel2];
                row[4 * x + 3] = 255;
            }
        });
    }
    meta.straight = std::move(straight);
    return true;
}

}  // namespace

}  // namespace vitrelle::host
