/*
 * Turns the host's premultiplied pixels into PNG, JPEG, TIFF or WebP data. WriteImage picks the
 * format from the path, then a plan fixes the channel count and the metadata before the output is
 * opened, so that the pixels and the colour profile written with them agree. Encoders pull strips
 * of straight rows through a callback that borrows the image and the saved input pixels, so both
 * must live until encoding ends. PNG and JPEG bytes stream into the output file as they are made,
 * while TIFF and WebP files are built in memory first. EncodePng works without a plan and returns
 * the bytes.
 */
#include "host/imageio/image_io.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <cstring>
#include <functional>

#include "host/base/output_file.h"
#include "host/imageio/exif_fields.h"
#include "host/imageio/image_notes.h"
#include "host/imageio/jpeg_writer.h"
#include "host/imageio/premultiply.h"
#include "host/imageio/tiff_webp_writer.h"

namespace vitrelle::host {

namespace {

// Blocks of about 65536 pixels are scanned in parallel and their results joined with "and". The
// reduction starts from true, so an image of no pixels counts as opaque.
bool Opaque(const HostImage &image) {
    const uint8_t *alpha = image.pixels() + image.layout().alpha;
    return tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, size_t(image.width()) * size_t(image.height()), size_t(1) << 16), true,
        [alpha](const tbb::blocked_range<size_t> &range, bool opaque) {
            // The loop ends at the first translucent pixel, or at once when the value handed in is
            // already false; blocks running on other threads are not interrupted.
            for (size_t i = range.begin(); i < range.end() && opaque; ++i) opaque = alpha[4 * i] == 255;
            return opaque;
        },
        [](bool a, bool b) { return a && b; });
}

// Straight pixels of the image (see StraightRow), packed in channels; 1 and 2 are grey (the first
// colour channel) without and with alpha.
void PackedStraightRow(const HostImage &image, const ImageInfo::StraightPixels *input, int32_t y,
                       int channels, uint8_t *out, uint8_t *rgba) {
    const size_t width = size_t(image.width());
    StraightRow(image, input, y, rgba);
    switch (channels) {
        case 4:
            std::memcpy(out, rgba, width * 4);
            break;
        case 3:
            for (size_t x = 0; x < width; ++x) std::memcpy(out + 3 * x, rgba + 4 * x, 3);
            break;
        case 2:
            for (size_t x = 0; x < width; ++x) {
                // Grey is simply the first channel, so 1 or 2 channels are asked for only after
                // Grey has found the three stored colour channels equal.
                out[2 * x] = rgba[4 * x];
                out[2 * x + 1] = rgba[4 * x + 3];
            }
            break;
        default:
            for (size_t x = 0; x < width; ++x) out[x] = rgba[4 * x];
            break;
    }
}

ImageRows RowsOf(const HostImage &image, int channels, const ImageInfo *info) {
    ImageRows rows;
    rows.width = image.width();
    rows.height = image.height();
    rows.channels = channels;
    const ImageInfo::StraightPixels *input = info != nullptr ? info->straight.get() : nullptr;
    // The closure owns nothing: it holds a reference to the image and a bare pointer into info's
    // shared straight pixels, so it must not outlive either.
    rows.fill = [&image, channels, input](int32_t first, int32_t count, uint8_t *out) {
        const size_t stride = size_t(image.width()) * size_t(channels);
        // The scratch row belongs to this call, because several threads run fill at once and a
        // shared one would mix their rows.
        std::vector<uint8_t> rgba(size_t(image.width()) * 4);
        for (int32_t r = 0; r < count; ++r) {
            // Rows are packed without padding: at 100 pixels of RGB the stride is 300, so the
            // third row of a strip starts at byte 600.
            PackedStraightRow(image, input, first + r, channels, out + size_t(r) * stride, rgba.data());
        }
    };
    return rows;
}

// Compares the premultiplied values as stored. Channels that are equal when straight stay equal
// once scaled by the same alpha, so nothing needs to be divided back.
bool Grey(const HostImage &image) {
    const PixelLayout l = image.layout();
    const uint8_t *p = image.pixels();
    return tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, size_t(image.width()) * size_t(image.height()), size_t(1) << 16), true,
        [p, l](const tbb::blocked_range<size_t> &range, bool grey) {
            for (size_t i = range.begin(); i < range.end() && grey; ++i) {
                const uint8_t *q = p + 4 * i;
                grey = q[l.channel0] == q[l.channel1] && q[l.channel1] == q[l.channel2];
            }
            return grey;
        },
        [](bool a, bool b) { return a && b; });
}

// An ICC profile's colour space, from its header ("RGB ", "GRAY", "CMYK", "Lab "...).
std::string ProfileSpace(const std::string &icc) {
    // A profile too short to hold these four bytes gives an empty string, which matches neither
    // "RGB " nor "GRAY", so PlanOutput leaves that profile out.
    return icc.size() >= 20 ? icc.substr(16, 4) : std::string();
}

// What is written: the channels, and the metadata that goes with them. A grey input, with a grey
// profile or none, is written grey where the format holds grey and the pixels are still grey; a
// profile goes only with pixels of its colour space.
struct Plan {
    int channels = 4;
    ImageInfo info;
};

Plan PlanOutput(const std::string &path, ImageFormat format, const HostImage &image, const ImageInfo &meta) {
    Plan plan;
    // The copy shares the saved straight pixels and keeps them alive; edits to the profile or EXIF
    // below do not reach the caller's info.
    plan.info = meta;
    const bool opaque = Opaque(image);
    plan.channels = opaque ? 3 : 4;
    const std::string space = ProfileSpace(meta.icc);
    // The profile outranks the grey flag: pixels that look grey but carry an RGB profile stay at 3
    // or 4 channels, so the profile still fits them.
    const bool greyIn = meta.icc.empty() ? meta.grey : space == "GRAY";
    const bool greyHeld =
        format == ImageFormat::kPng || format == ImageFormat::kTiff || format == ImageFormat::kJpeg;
    const bool grey = greyIn && greyHeld && Grey(image);
    if (grey) plan.channels = opaque ? 1 : 2;
    // This drops a grey profile when the pixels have gained colour or the format is WebP, and a
    // CMYK one in each case, since none of them describes RGB samples.
    if (!meta.icc.empty() && space != "RGB " && !grey) {
        plan.info.icc.clear();
        Note(path + " cannot hold the input's " +
             (space == "GRAY" ? std::string("grey") : "\"" + space + "\"") +
             " colour profile with its pixels; it is left out");
    }
    // WebP and TIFF give a resolution through EXIF or their own field; WebP only has EXIF.
    if (format == ImageFormat::kWebp && meta.resolution) {
        ExifFields fields = ReadExifFields(meta.exif);
        // Only an input without EXIF gets a block made for its resolution; EXIF that is already
        // there goes through unchanged.
        if (meta.exif.empty()) {
            fields.resolution = meta.resolution;
            plan.info.exif = MakeExif(fields);
        }
    }
    return plan;
}

// One note naming what of the input the output's format cannot hold.
void NoteDropped(const std::string &path, ImageFormat format, const ImageInfo &info) {
    std::vector<std::string> dropped;
    for (const auto &[key, text] : info.texts) {
        const bool held =
            format == ImageFormat::kPng || (format == ImageFormat::kTiff && key == "Description");
        if (!held) dropped.push_back("the text \"" + key + "\"");
    }
    if (format != ImageFormat::kPng && (info.gamma || info.chromaticities))
        dropped.push_back("the gamma and colour chunks");
    if (format != ImageFormat::kPng && info.background) dropped.push_back("the background colour");
    if (format != ImageFormat::kPng && !info.time.empty()) dropped.push_back("the modification time");
    // A JPEG marker holds 64 KB; TIFF holds Make, Model, Orientation and the resolution of the EXIF.
    if (!info.exif.empty() && format == ImageFormat::kJpeg && info.exif.size() > 65527)
        dropped.push_back("the EXIF");
    if (!info.exif.empty() && format == ImageFormat::kTiff && ReadExifFields(info.exif).others) {
        dropped.push_back("the EXIF beyond Make, Model, Orientation and the resolution");
    }
    // A JPEG marker's 16-bit length counts its own two bytes, leaving 65533. The EXIF limit above
    // is that less its 6-byte header; XMP has a longer header and so a lower limit.
    if (format == ImageFormat::kJpeg && info.xmp.size() > 65504) dropped.push_back("the XMP");
    if (dropped.empty()) return;
    std::string list;
    for (size_t i = 0; i < dropped.size(); ++i) {
        // Joins as prose: two items give "a and b", three give "a, b and c".
        list += (i == 0 ? "" : i + 1 == dropped.size() ? " and " : ", ") + dropped[i];
    }
    Note(path + " cannot hold " + list + " of the input");
}

// Encodes straight into the output file, which is put in place only when all of it is written.
bool WriteStreamed(const std::string &path,
                   const std::function<bool(const ByteSink &, std::string *)> &encode, std::string *error) {
    OutputFile out;
    if (!out.Open(path, error)) return false;
    const ByteSink sink = [&out](const uint8_t *data, size_t size, std::string *message) {
        return out.Write(data, size, message);
    };
    if (!encode(sink, error)) {
        // A message that already opens with "cannot write" is kept as it is, so the prefix and
        // path are not put on twice.
        if (error->rfind("cannot write", 0) != 0) *error = "cannot write " + path + ": " + *error;
        return false;
    }
    // Reached only after the encoder has succeeded; the failure path above returns without a
    // commit.
    return out.Commit(error);
}

bool WriteTiffOrWebp(const std::string &path, ImageFormat format, const HostImage &image, const Plan &plan,
                     const ImageWriteSettings &settings, std::string *error) {
    NoteDropped(path, format, plan.info);
    std::vector<uint8_t> file;
    const ImageRows rows = RowsOf(image, plan.channels, &plan.info);
    // Quality is passed on as an optional, so the WebP encoder can tell "none given" from a
    // number; JPEG gets its default filled in by WriteImage instead.
    const bool encoded = format == ImageFormat::kTiff
                             ? EncodeTiff(rows, plan.info, &file, error)
                             : EncodeWebp(rows, plan.info, settings.quality, &file, error);
    if (!encoded) {
        *error = "cannot write " + path + ": " + *error;
        return false;
    }
    return WriteFileAtomically(path, file.data(), file.size(), error);
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodePng(const HostImage &image, std::string *error,
                                              const ImageInfo *info, const PngWriteSettings &settings) {
    std::vector<uint8_t> file;
    // Appending to memory reports no error of its own, so a failure here can come only from the
    // encoder, and the bytes gathered until then are discarded.
    const ByteSink sink = [&file](const uint8_t *data, size_t size, std::string *) {
        file.insert(file.end(), data, data + size);
        return true;
    };
    // Without a plan, grey images are written as RGB or RGBA and the metadata is handed over as
    // given, profile included.
    if (!EncodePngRows(RowsOf(image, Opaque(image) ? 3 : 4, info), info ? *info : ImageInfo{}, settings, sink,
                       error)) {
        return std::nullopt;
    }
    return file;
}

bool WriteImage(const std::string &path, const HostImage &image, std::string *error, const ImageInfo *info,
                const ImageWriteSettings &settings) {
    // An extension the host does not write ends the call here, before the pixels are scanned or an
    // output file is opened.
    const std::optional<ImageFormat> format = OutputFormat(path, error);
    if (!format) return false;
    // The plan must stay in scope to the end of the function: meta refers into it, and the row
    // callbacks point at the straight pixels it shares.
    const Plan plan = PlanOutput(path, *format, image, info ? *info : ImageInfo{});
    const ImageInfo &meta = plan.info;
    switch (*format) {
        case ImageFormat::kPng:
            return WriteStreamed(
                path,
                [&](const ByteSink &sink, std::string *message) {
                    PngWriteSettings png;
                    png.level = settings.compression;
                    return EncodePngRows(RowsOf(image, plan.channels, &meta), meta, png, sink, message);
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
                    jpeg.progressive = settings.progressive;
                    // JPEG takes only the colour part of the plan: 2 channels become 1 and 4
                    // become 3. Alpha is cut off, not blended against a background, and with null
                    // info the saved input pixels are not used.
                    return EncodeJpegRows(RowsOf(image, plan.channels <= 2 ? 1 : 3, nullptr), meta, jpeg,
                                          sink, message);
                },
                error);
        case ImageFormat::kTiff:
        case ImageFormat::kWebp:
            break;
    }
    return WriteTiffOrWebp(path, *format, image, plan, settings, error);
}

}  // namespace vitrelle::host
