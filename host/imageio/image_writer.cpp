#include "host/imageio/image_io.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <functional>

#include "host/base/output_file.h"
#include "host/imageio/image_notes.h"
#include "host/imageio/jpeg_writer.h"
#include "host/imageio/premultiply.h"
#include "host/imageio/vips_init.h"

namespace vitrelle::host {

namespace {

bool Opaque(const HostImage &image) {
    const uint8_t *alpha = image.pixels() + image.layout().alpha;
    return tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, size_t(image.width()) * size_t(image.height()), size_t(1) << 16), true,
        [alpha](const tbb::blocked_range<size_t> &range, bool opaque) {
            for (size_t i = range.begin(); i < range.end() && opaque; ++i) opaque = alpha[4 * i] == 255;
            return opaque;
        },
        [](bool a, bool b) { return a && b; });
}

ImageRows RowsOf(const HostImage &image, int channels) {
    ImageRows rows;
    rows.width = image.width();
    rows.height = image.height();
    rows.channels = channels;
    rows.fill = [&image, channels](int32_t first, int32_t count, uint8_t *out) {
        const size_t width = size_t(image.width());
        UnpremultiplyPixels(image.pixels() + size_t(first) * width * 4, image.layout(), size_t(count) * width,
                            channels, out);
    };
    return rows;
}

// One note naming what of the input the output's format cannot hold.
void NoteDropped(const std::string &path, ImageFormat format, const ImageInfo &info) {
    std::vector<std::string> dropped;
    for (const auto &[key, text] : info.texts) {
        const bool held = format == ImageFormat::kPng || (format == ImageFormat::kTiff && key == "Description");
        if (!held) dropped.push_back("the text \"" + key + "\"");
    }
    // An untagged file is taken as sRGB, so only other colour chunks are missed.
    if (format != ImageFormat::kPng && (info.gamma || info.chromaticities) && !info.srgbIntent && info.icc.empty()) {
        dropped.push_back("the gamma and colour chunks");
    }
    if (info.resolution && format == ImageFormat::kWebp && info.exif.empty()) dropped.push_back("the resolution");
    // A JPEG marker holds 64 KB.
    if (!info.exif.empty() && (format == ImageFormat::kTiff || (format == ImageFormat::kJpeg && info.exif.size() > 65527))) {
        dropped.push_back("the EXIF");
    }
    if (format == ImageFormat::kJpeg && info.xmp.size() > 65504) dropped.push_back("the XMP");
    if (dropped.empty()) return;
    std::string list;
    for (size_t i = 0; i < dropped.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == dropped.size() ? " and " : ", ") + dropped[i];
    }
    Note(path + " cannot hold " + list + " of the input");
}

// Encodes straight into the output file, which is put in place only when all of it is written.
bool WriteStreamed(const std::string &path, const std::function<bool(const ByteSink &, std::string *)> &encode,
                   std::string *error) {
    OutputFile out;
    if (!out.Open(path, error)) return false;
    const ByteSink sink = [&out](const uint8_t *data, size_t size, std::string *message) {
        return out.Write(data, size, message);
    };
    if (!encode(sink, error)) {
        if (error->rfind("cannot write", 0) != 0) *error = "cannot write " + path + ": " + *error;
        return false;
    }
    return out.Commit(error);
}

// libvips pulls the image's rows through this, on its own threads.
int GenerateRows(VipsRegion *region, void *, void *a, void *, gboolean *) {
    const auto *image = static_cast<const HostImage *>(a);
    const VipsRect &r = region->valid;
    const int channels = region->im->Bands;
    for (int y = r.top; y < r.top + r.height; ++y) {
        const uint8_t *in = image->pixels() + (size_t(y) * size_t(image->width()) + size_t(r.left)) * 4;
        UnpremultiplyPixels(in, image->layout(), size_t(r.width), channels,
                            reinterpret_cast<uint8_t *>(VIPS_REGION_ADDR(region, r.left, y)));
    }
    return 0;
}

bool WriteWithVips(const std::string &path, ImageFormat format, const HostImage &image, const ImageInfo &info,
                   const ImageWriteSettings &settings, std::string *error) {
    StartVips();
    const int channels = Opaque(image) ? 3 : 4;
    // 72 pixels an inch where the input gave no resolution, as most programs assume.
    const double xres = info.resolution ? info.resolution->first : 72 / 25.4;
    const double yres = info.resolution ? info.resolution->second : 72 / 25.4;
    VipsImagePtr out(vips_image_new());
    vips_image_init_fields(out.get(), image.width(), image.height(), channels, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                           VIPS_INTERPRETATION_sRGB, xres, yres);
    if (vips_image_pipelinev(out.get(), VIPS_DEMAND_STYLE_THINSTRIP, nullptr) != 0 ||
        vips_image_generate(out.get(), nullptr, GenerateRows, nullptr, const_cast<HostImage *>(&image), nullptr) !=
            0) {
        *error = "cannot write " + path + ": " + VipsError();
        return false;
    }
    if (!info.icc.empty()) vips_image_set_blob_copy(out.get(), VIPS_META_ICC_NAME, info.icc.data(), info.icc.size());
    if (!info.exif.empty()) {
        const std::string exif = std::string(kExifHeader, 6) + info.exif;
        vips_image_set_blob_copy(out.get(), VIPS_META_EXIF_NAME, exif.data(), exif.size());
    }
    if (!info.xmp.empty()) vips_image_set_blob_copy(out.get(), VIPS_META_XMP_NAME, info.xmp.data(), info.xmp.size());
    if (format == ImageFormat::kTiff) {
        for (const auto &[key, text] : info.texts) {
            if (key == "Description") vips_image_set_string(out.get(), VIPS_META_IMAGEDESCRIPTION, text.c_str());
        }
    }
    NoteDropped(path, format, info);
    void *buffer = nullptr;
    size_t size = 0;
    int failed = 0;
    switch (format) {
        case ImageFormat::kTiff:
            failed = vips_tiffsave_buffer(out.get(), &buffer, &size, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE,
                                          "predictor", VIPS_FOREIGN_TIFF_PREDICTOR_HORIZONTAL, nullptr);
            break;
        case ImageFormat::kWebp:
            failed = settings.quality
                         ? vips_webpsave_buffer(out.get(), &buffer, &size, "Q", *settings.quality, nullptr)
                         : vips_webpsave_buffer(out.get(), &buffer, &size, "lossless", TRUE, nullptr);
            break;
        case ImageFormat::kPng:
        case ImageFormat::kJpeg:
            failed = -1;
            break;
    }
    if (failed != 0) {
        g_free(buffer);
        *error = "cannot write " + path + ": " + VipsError();
        return false;
    }
    const bool written = WriteFileAtomically(path, buffer, size, error);
    g_free(buffer);
    return written;
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodePng(const HostImage &image, std::string *error, const ImageInfo *info,
                                              const PngWriteSettings &settings) {
    std::vector<uint8_t> file;
    const ByteSink sink = [&file](const uint8_t *data, size_t size, std::string *) {
        file.insert(file.end(), data, data + size);
        return true;
    };
    if (!EncodePngRows(RowsOf(image, Opaque(image) ? 3 : 4), info ? *info : ImageInfo{}, settings, sink, error)) {
        return std::nullopt;
    }
    return file;
}

bool WriteImage(const std::string &path, const HostImage &image, std::string *error, const ImageInfo *info,
                const ImageWriteSettings &settings) {
    const std::optional<ImageFormat> format = OutputFormat(path, error);
    if (!format) return false;
    const ImageInfo none;
    const ImageInfo &meta = info ? *info : none;
    switch (*format) {
        case ImageFormat::kPng:
            return WriteStreamed(
                path,
                [&](const ByteSink &sink, std::string *message) {
                    PngWriteSettings png;
                    png.level = settings.compression;
                    return EncodePngRows(RowsOf(image, Opaque(image) ? 3 : 4), meta, png, sink, message);
                },
                error);
        case ImageFormat::kJpeg:
            if (!Opaque(image)) Note(path + ": JPEG holds no transparency; the alpha is dropped");
            NoteDropped(path, *format, meta);
            return WriteStreamed(
                path,
                [&](const ByteSink &sink, std::string *message) {
                    JpegWriteSettings jpeg;
                    jpeg.quality = settings.quality.value_or(kDefaultJpegQuality);
                    return EncodeJpegRows(RowsOf(image, 3), meta, jpeg, sink, message);
                },
                error);
        case ImageFormat::kTiff:
        case ImageFormat::kWebp:
            break;
    }
    return WriteWithVips(path, *format, image, meta, settings, error);
}

}  // namespace vitrelle::host
