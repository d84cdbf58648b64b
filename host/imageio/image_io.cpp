/*
 * Turns encoded image bytes into the host's premultiplied 8-bit pixels, and those pixels back into
 * files. Reading finds the format with libvips, checks the size, gathers metadata in an ImageInfo,
 * then fills a HostImage either through DecodeJpegPixels or strip by strip through ToRgba and
 * PremultiplyPixel. Writing goes the other way: rows are unpremultiplied on demand, for PNG and
 * JPEG through RowsOf and a byte sink, for TIFF and WebP through a libvips pipeline. StartVips has
 * to come before other libvips calls, and the first kept warning is shared by the whole process
 * until VipsError or the next decode takes it.
 */
#include "host/imageio/image_io.h"

#include <sys/stat.h>

#include <png.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <vips/vips.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>

#include "host/base/input_file.h"
#include "host/imageio/jpeg_reader.h"
#include "host/imageio/jpeg_writer.h"
#include "host/base/output_file.h"

namespace vitrelle::host {

namespace {

// Scales each colour by alpha / 255, rounded to nearest by the 127, and stores it where the layout
// wants it. Colour 200 at alpha 128 gives (25600 + 127) / 255 = 100. No result exceeds alpha, and
// alpha 0 gives 0.
inline void PremultiplyPixel(const uint8_t *rgba, PixelLayout layout, uint8_t *out) {
    const unsigned a = rgba[3];
    if (a == 255) {  // the rounding gives the colour itself
        out[layout.channel0] = rgba[0];
        out[layout.channel1] = rgba[1];
        out[layout.channel2] = rgba[2];
        out[layout.alpha] = 255;
        return;
    }
    out[layout.channel0] = uint8_t((rgba[0] * a + 127) / 255);
    out[layout.channel1] = uint8_t((rgba[1] * a + 127) / 255);
    out[layout.channel2] = uint8_t((rgba[2] * a + 127) / 255);
    out[layout.alpha] = uint8_t(a);
}

// channels 3 drops alpha.
inline void UnpremultiplyPixels(const uint8_t *in, PixelLayout layout, size_t count, int channels, uint8_t *out) {
    // The two pointers move by different steps when alpha is dropped: 4 bytes in, 3 out.
    for (size_t i = 0; i < count; ++i, in += 4, out += channels) {
        const unsigned a = in[layout.alpha];
        const unsigned colour[3] = {in[layout.channel0], in[layout.channel1], in[layout.channel2]};
        if (a == 255) {  // most pixels: the rounding gives the colour itself
            out[0] = uint8_t(colour[0]);
            out[1] = uint8_t(colour[1]);
            out[2] = uint8_t(colour[2]);
            if (channels == 4) out[3] = 255;
            continue;
        }
        // The division is done for 3 channels too, so dropping alpha leaves the straight colour
        // and not one darkened towards black.
        for (int c = 0; c < 3; ++c) {
            // Alpha 0 has no colour to recover and must not reach the division, so it gives black.
            // The 100 that 200 became at alpha 128 gives (25500 + 64) / 128 = 199: a round trip
            // may lose a little below full alpha.
            unsigned value = a == 0 ? 0 : (colour[c] * 255 + a / 2) / a;
            // A colour above its alpha is no proper premultiplied value; 200 at alpha 100 would
            // give 510, which the cast alone would wrap.
            out[c] = uint8_t(value > 255 ? 255 : value);
        }
        if (channels == 4) out[3] = uint8_t(a);
    }
}

// Standard error is used so that notes cannot mix with an image sent to standard output.
void Note(const std::string &text) { std::fprintf(stderr, "vitrelle-host: note: %s\n", text.c_str()); }

// libvips' warnings, which often say more than its errors; kept for the error line rather than printed.
std::mutex warningLock;
// Guarded by warningLock. Messages that come while it is filled are discarded.
std::string firstWarning;

// The swap reads and empties the text under one lock, so the next message counts as the first
// again.
std::string TakeWarning() {
    std::lock_guard<std::mutex> hold(warningLock);
    std::string text;
    text.swap(firstWarning);
    return text;
}

// DecodePixels and WriteWithVips both begin with this. call_once runs the body one time and makes
// other threads wait until it has finished.
void StartVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (vips_init("vitrelle-host") != 0) return;
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                          [](const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
                              // libvips may log from its worker threads, hence the lock.
                              std::lock_guard<std::mutex> hold(warningLock);
                              if (firstWarning.empty() && message != nullptr) firstWarning = message;
                          },
                          nullptr);
        // Every image is read once; a cache would only hold memory.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
    });
}

// The last line of libvips' error buffer and its first warning, which it then forgets.
std::string VipsError() {
    // Copied before the clear, because the buffer belongs to libvips.
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // The buffer can hold several lines. With the trailing newline already trimmed, "a: x\nb: y"
    // is cut after the newline that is left and gives "b: y".
    const size_t line = text.rfind('\n');
    if (line != std::string::npos) text = text.substr(line + 1);
    std::string warning = TakeWarning();
    // Keeps the whole message on one line.
    std::replace(warning.begin(), warning.end(), '\n', ' ');
    // The result is not empty in any case: a warning stands in for a missing error, and a fixed
    // phrase for both.
    if (text.empty()) return warning.empty() ? "unreadable image" : warning;
    return warning.empty() ? text : text + " (" + warning + ")";
}

// Gives up one reference. An image derived from another holds its own reference to its source, so
// resetting a VipsImagePtr to the derived image does not end the source too early.
struct VipsUnref {
    void operator()(void *object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
using VipsImagePtr = std::unique_ptr<VipsImage, VipsUnref>;
using VipsRegionPtr = std::unique_ptr<VipsRegion, VipsUnref>;

// What libpng says of a PNG's colour chunks, texts, resolution and EXIF; the pixels come
// from libvips. Nothing is filled for a file libpng cannot read to its image data.
void ReadPngInfo(const uint8_t *data, size_t size, ImageInfo *info) {
    // A read position over the caller's bytes. libpng is given its address, so it has to live as
    // long as the png struct.
    struct Source {
        const uint8_t *data;
        size_t size;
        size_t at;
    } source{data, size, 0};
    // Warnings are swallowed. Errors keep libpng's default handler, which jumps to the setjmp
    // below.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, [](png_structp, png_const_charp) {});
    if (png == nullptr) return;
    png_infop pngInfo = png_create_info_struct(png);
    // Reached both when the info struct cannot be made and, by a jump, when a later libpng call
    // fails, including the "truncated" of the read callback.
    if (pngInfo == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, pngInfo != nullptr ? &pngInfo : nullptr, nullptr);
        return;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t count) {
        auto *s = static_cast<Source *>(png_get_io_ptr(p));
        // Since at does not pass size, the subtraction cannot wrap, while at + count might
        // overflow. png_error does not return, so the copy runs only when the bytes are there.
        if (count > s->size - s->at) png_error(p, "truncated");
        std::memcpy(out, s->data + s->at, count);
        s->at += count;
    });
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    // This stops at the first image data, so the getters below answer from the chunks placed
    // before it.
    png_read_info(png, pngInfo);
    info->bitsPerChannel = png_get_bit_depth(png, pngInfo);
    int intent = 0;
    if (png_get_sRGB(png, pngInfo, &intent)) info->srgbIntent = uint8_t(intent);
    // libpng fills gAMA and cHRM in from an sRGB chunk or a profile; only a file without either has its own.
    const bool described = info->srgbIntent || png_get_valid(png, pngInfo, PNG_INFO_iCCP);
    png_fixed_point gamma = 0;
    if (!described && png_get_valid(png, pngInfo, PNG_INFO_gAMA) && png_get_gAMA_fixed(png, pngInfo, &gamma) &&
        gamma > 0) {
        info->gamma = uint32_t(gamma);
    }
    png_fixed_point c[8];
    if (!described && png_get_valid(png, pngInfo, PNG_INFO_cHRM) &&
        png_get_cHRM_fixed(png, pngInfo, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) {
        std::array<uint32_t, 8> values{};
        // libpng's values are signed; a negative one becomes 0, as the cast would turn it into a
        // huge number.
        for (int i = 0; i < 8; ++i) values[size_t(i)] = uint32_t(std::max<png_fixed_point>(c[i], 0));
        info->chromaticities = values;
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(png, pngInfo, &name, &compression, &profile, &profileSize) && profileSize > 0) {
        // Copied with its length, because a profile may contain zero bytes and libpng's buffer is
        // freed with the structs.
        info->icc.assign(reinterpret_cast<const char *>(profile), profileSize);
    }
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    // Without the metre unit, pHYs gives only the shape of a pixel and not a size, so it is passed
    // over. 11811 per metre becomes 11.811 per millimetre, about 300 an inch.
    if (png_get_pHYs(png, pngInfo, &x, &y, &unit) && unit == PNG_RESOLUTION_METER && x > 0 && y > 0) {
        info->resolution = std::make_pair(x / 1000.0, y / 1000.0);
    }
    png_textp texts = nullptr;
    const int count = png_get_text(png, pngInfo, &texts, nullptr);
    for (int i = 0; i < count; ++i) {
        std::string key = texts[i].key;
        // Compression values from PNG_ITXT_COMPRESSION_NONE up mark iTXt entries, which keep their
        // length in a field of their own; tEXt and zTXt use text_length.
        std::string text(texts[i].text, texts[i].compression >= PNG_ITXT_COMPRESSION_NONE ? texts[i].itxt_length
                                                                                          : texts[i].text_length);
        // XMP is stored in a PNG as a text under this key. Keeping it apart lets it go into the
        // XMP field of other formats and keeps it out of the list of plain texts.
        if (key == "XML:com.adobe.xmp") {
            info->xmp = text;
        } else {
            info->texts.emplace_back(key, text);
        }
    }
    png_bytep exif = nullptr;
    png_uint_32 exifSize = 0;
    // An eXIf chunk begins with the TIFF structure itself, so there is no header to strip as in
    // ReadVipsInfo.
    if (png_get_eXIf_1(png, pngInfo, &exifSize, &exif) && exifSize > 0) {
        info->exif.assign(reinterpret_cast<const char *>(exif), exifSize);
    }
    png_destroy_read_struct(&png, &pngInfo, nullptr);
}

// Strings are made from it with the length 6 given, since one made from the pointer alone would
// end at the first zero.
constexpr char kExifHeader[] = "Exif\0\0";  // 6 bytes before the TIFF structure in JPEG and libvips

// Asks for the field's type first, because getting a missing field would leave a message in
// libvips' error buffer. A missing field or one that is not a blob gives an empty string. The
// bytes are copied, as the image owns them.
std::string Blob(VipsImage *image, const char *field) {
    const void *data = nullptr;
    size_t size = 0;
    if (vips_image_get_typeof(image, field) == 0 || vips_image_get_blob(image, field, &data, &size) != 0) return {};
    return std::string(static_cast<const char *>(data), size);
}

// What libvips read of a JPEG, TIFF or WebP file's metadata.
void ReadVipsInfo(VipsImage *image, ImageInfo *info) {
    info->icc = Blob(image, VIPS_META_ICC_NAME);
    info->xmp = Blob(image, VIPS_META_XMP_NAME);
    info->exif = Blob(image, VIPS_META_EXIF_NAME);
    // A blob shorter than 6 bytes compares unequal and is left alone.
    if (info->exif.compare(0, 6, std::string(kExifHeader, 6)) == 0) info->exif.erase(0, 6);
    // libvips gives every image a resolution; the unit is there only when the file had one.
    if (vips_image_get_typeof(image, VIPS_META_RESOLUTION_UNIT) != 0 && image->Xres > 0 && image->Yres > 0) {
        // Xres and Yres are already in pixels per millimetre, so they need no conversion.
        info->resolution = std::make_pair(image->Xres, image->Yres);
    }
    const char *description = nullptr;
    if (vips_image_get_typeof(image, VIPS_META_IMAGEDESCRIPTION) != 0 &&
        vips_image_get_string(image, VIPS_META_IMAGEDESCRIPTION, &description) == 0 && description != nullptr) {
        // WriteWithVips and NoteDropped look for exactly this key when they handle a TIFF.
        info->texts.emplace_back("Description", description);
    }
    // Has to be read before Displayable, which may cast the image to 8 bits and so hide the depth
    // of the file.
    info->bitsPerChannel = image->BandFmt == VIPS_FORMAT_USHORT ? 16 : 8;
}

// One row of libvips samples (1 to 4 bands of 8 or 16 bits) as 8-bit RGBA. 16-bit samples are
// reduced in their own encoding, to the nearest 8-bit value.
void ToRgba(const void *row, int bands, bool sixteen, int32_t width, uint8_t *rgba) {
    // The index counts samples, not bytes. A 16-bit 385 gives (98175 + 32767) / 65535 = 1 and 386
    // gives 2, the halfway point being 385.5; the largest product fits easily in 32 bits.
    auto sample = [row, sixteen](size_t i) -> uint8_t {
        if (!sixteen) return static_cast<const uint8_t *>(row)[i];
        return uint8_t((unsigned(static_cast<const uint16_t *>(row)[i]) * 255u + 32767u) / 65535u);
    };
    for (size_t x = 0; x < size_t(width); ++x, rgba += 4) {
        const size_t at = x * size_t(bands);
        // One band is grey and two are grey with alpha; three are RGB and four RGBA. A missing
        // alpha becomes 255, so later steps can count on four bytes.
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
    // Takes over the image and returns either it or one built on it. Null means failure, with the
    // error set.
    const VipsInterpretation kind = image->Type;
    const bool plain = kind == VIPS_INTERPRETATION_B_W || kind == VIPS_INTERPRETATION_GREY16 ||
                       kind == VIPS_INTERPRETATION_sRGB || kind == VIPS_INTERPRETATION_RGB16 ||
                       kind == VIPS_INTERPRETATION_MULTIBAND || kind == VIPS_INTERPRETATION_RGB;
    // Grey or RGB in other sample types, such as float, is converted as well, because ToRgba reads
    // just these two.
    const bool samples = image->BandFmt == VIPS_FORMAT_UCHAR || image->BandFmt == VIPS_FORMAT_USHORT;
    if (!plain || !samples) {
        VipsImage *converted = nullptr;
        if (vips_colourspace(image.get(), &converted, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
            *error = name + ": " + VipsError();
            return nullptr;
        }
        image.reset(converted);
        // The conversion can keep another sample type; the cast makes sure that what follows is
        // 8-bit.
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
    // ToRgba steps by the band count and takes a fourth band as alpha, so further bands have to go
    // before it runs.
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

// rgba holds width x height pixels in R, G, B, A order with no gaps between rows. The image must
// already have its size and layout, which set how much is read and where the bytes go.
void Premultiply(const uint8_t *rgba, HostImage *image) {
    const PixelLayout layout = image->layout();
    const size_t pixels = size_t(image->width()) * size_t(image->height());
    uint8_t *out = image->pixels();
    for (size_t i = 0; i < pixels; ++i, rgba += 4, out += 4) PremultiplyPixel(rgba, layout, out);
}

// Needs room for width x height x 4 bytes. Where alpha is below 255 the result can differ from
// what Premultiply was given.
void Unpremultiply(const HostImage &image, uint8_t *rgba) {
    UnpremultiplyPixels(image.pixels(), image.layout(), size_t(image.width()) * size_t(image.height()), 4, rgba);
}

namespace {

bool DecodePixels(const uint8_t *data, size_t size, const std::string &name, PixelLayout layout,
                  std::string *error, ImageInfo *info, std::unique_ptr<HostImage> *out);

}  // namespace

// The path doubles as the name in notes and errors. The bytes have to stay until the decode is
// over, because libvips reads from them as it goes and does not copy them.
std::unique_ptr<HostImage> ReadImage(const std::string &path, PixelLayout layout, std::string *error,
                                     ImageInfo *info) {
    std::string bytes;
    if (!ReadInputFile(path, &bytes, error)) return nullptr;
    return DecodeImage(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), path, layout, error, info);
}

// When decoding fails after the allocation, the half-filled image is released here and is not
// handed out.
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
    // A caller that passes no info gets its metadata gathered in a local and thrown away. The
    // reset below keeps fields of an earlier image from surviving in a reused info, even when this
    // decode fails.
    ImageInfo &meta = info != nullptr ? *info : local;
    meta = ImageInfo{};
    // A warning left by an earlier image would otherwise be added to an error about this one.
    TakeWarning();
    const char *loader = data != nullptr && size > 0 ? vips_foreign_find_load_buffer(data, size) : nullptr;
    // A failed search leaves text in the error buffer. That case gets its own message below, so
    // the text is dropped.
    vips_error_clear();
    const std::string kind = loader != nullptr ? loader : "";
    // Only the four formats the host is made for: libvips knows many more, not all as well kept.
    for (const char *format : {"png", "jpeg", "tiff", "webp"}) {
        std::string lower = kind;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        // The loader is a class name such as VipsForeignLoadPngBuffer. In lower case it begins
        // with "vipsforeignloadpng", so the format becomes "png"; testing only the beginning
        // leaves the ending free.
        if (lower.rfind(std::string("vipsforeignload") + format, 0) == 0) meta.format = format;
    }
    if (meta.format.empty()) {
        *error = name + ": not a PNG, JPEG, TIFF or WebP file";
        return false;
    }
    // This reads the header; pixels are decoded later, as rows are asked for. Sequential access
    // allows them to be read once from top to bottom, and fail_on turns damaged data into an error
    // in place of a partly filled picture.
    VipsImagePtr image(vips_image_new_from_buffer(data, size, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                  VIPS_FAIL_ON_ERROR, nullptr));
    if (!image) {
        *error = name + ": " + VipsError();
        return false;
    }
    const int64_t width = image->Xsize, height = image->Ysize;
    // The sides are tested before the product and all are 64-bit, so the product cannot overflow.
    // This comes before any allocation of pixels.
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
        width * height > kMaxImagePixels) {
        *error = name + ": image of " + SizeText(width, height) + " pixels is above the limit (" +
                 std::to_string(kMaxImageSide) + " a side, " + std::to_string(kMaxImagePixels) + " pixels)";
        return false;
    }
    if (const int pages = vips_image_get_n_pages(image.get()); pages > 1) {
        Note(name + " has " + std::to_string(pages) + " pages or frames; the first is read");
    }
    if (meta.format == "png") {
        ReadPngInfo(data, size, &meta);
    } else {
        ReadVipsInfo(image.get(), &meta);
    }
    // Called only after the checks, and on the general path after the conversion is set up, so a
    // file refused by them takes no pixel memory. Both paths need it before they touch *out.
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
        // The decoder's own message does not carry the name, so it is put in front here.
        if (!DecodeJpegPixels(data, size, int32_t(width), int32_t(height), layout, (*out)->pixels(), error)) {
            *error = name + ": " + *error;
            return false;
        }
        return true;
    }
    // PNG, TIFF and WebP come here, and so do JPEGs that the test above did not accept, such as
    // CMYK ones.
    image = Displayable(std::move(image), name, &meta, error);
    if (!image) return false;
    // Depth and band count are taken after Displayable, which may have changed both.
    const bool sixteen = image->BandFmt == VIPS_FORMAT_USHORT;
    const int bands = image->Bands;
    // A 16-bit CMYK TIFF is already 8-bit by now while meta still says 16, so both are asked.
    if (sixteen || meta.bitsPerChannel > 8) {
        Note(name + " has " + std::to_string(std::max(meta.bitsPerChannel, 16)) +
             " bits a channel; the host works in 8, and so does the output");
    }
    if (!allocate()) return false;
    VipsRegionPtr region(vips_region_new(image.get()));
    // The loader runs top to bottom; each strip's rows are converted on all cores.
    constexpr int kStripRows = 64;
    // A height of 150 gives strips of 64, 64 and 22 rows. They must go downwards in order, because
    // of the sequential access.
    for (int32_t top = 0; top < height; top += kStripRows) {
        const int32_t rows = int32_t(std::min<int64_t>(kStripRows, height - top));
        VipsRect rect{0, top, int(width), rows};
        // Prepares the whole strip on this thread, so the parallel loop below only reads the
        // region. A fault in the compressed data shows up here, not when the image is opened.
        if (vips_region_prepare(region.get(), &rect) != 0) {
            *error = name + ": " + VipsError();
            return false;
        }
        // Each row writes its own part of the target, so no lock is needed.
        tbb::parallel_for(0, rows, [&](int32_t r) {
            // Converts 256 pixels at a time on the stack, which avoids allocating for each row; a
            // width of 600 goes as 256, 256 and 88.
            uint8_t rgba[4 * 256];
            const auto *row = reinterpret_cast<const uint8_t *>(VIPS_REGION_ADDR(region.get(), 0, top + r));
            const size_t sampleBytes = sixteen ? 2 : 1;
            // Widened before multiplying, since the byte offset in a large image may not fit in 32
            // bits.
            uint8_t *target = (*out)->pixels() + size_t(top + r) * size_t(width) * 4;
            for (int32_t x = 0; x < width; x += 256) {
                const int32_t n = int32_t(std::min<int64_t>(256, width - x));
                ToRgba(row + size_t(x) * size_t(bands) * sampleBytes, bands, sixteen, n, rgba);
                for (int32_t i = 0; i < n; ++i) PremultiplyPixel(rgba + 4 * i, layout, target + 4 * size_t(x + i));
            }
        });
    }
    return true;
}

}  // namespace

// WriteImage asks this before encoding, so a refused path costs no work and no output is opened.
// The error is set only when nothing is returned.
std::optional<ImageFormat> OutputFormat(const std::string &path, std::string *error) {
    if (path == "-") return ImageFormat::kPng;
    // Just the last extension counts, and a name that is nothing but ".png" has none, because a
    // leading dot does not begin an extension.
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension == ".png") return ImageFormat::kPng;
    if (extension == ".jpg" || extension == ".jpeg") return ImageFormat::kJpeg;
    if (extension == ".tif" || extension == ".tiff") return ImageFormat::kTiff;
    if (extension == ".webp") return ImageFormat::kWebp;
    // A device or a pipe has no name to go by: it gets PNG, as standard output does.
    struct stat status;
    // A path that does not exist fails stat and gets the error, like a regular file or directory
    // without an extension.
    if (extension.empty() && ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        return ImageFormat::kPng;
    }
    *error = path + ": the output's extension must be .png, .jpg, .jpeg, .tif, .tiff or .webp";
    return std::nullopt;
}

namespace {

// Lets the writers leave alpha out of the file. The scan runs in parallel over ranges of pixels,
// and each stops at the first one that is not opaque. An image without pixels counts as opaque.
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

// Hands the encoders straight rows as they ask for them, so no second full image is held. fill
// keeps a reference to the image, so the rows must not outlive it, and its buffer needs count x
// width x channels bytes.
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
        // PNG takes any text; for TIFF this has to match WriteWithVips, which writes the
        // description alone.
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
        // The length of a marker goes up to 65535 and includes its own 2 bytes; less the 6 of the
        // Exif header, 65527 remain.
        dropped.push_back("the EXIF");
    }
    // The same sum with the 29-byte XMP identifier: 65535 - 2 - 29 = 65504.
    if (format == ImageFormat::kJpeg && info.xmp.size() > 65504) dropped.push_back("the XMP");
    if (dropped.empty()) return;
    std::string list;
    for (size_t i = 0; i < dropped.size(); ++i) {
        // Two items read "a and b", three "a, b and c". The first is tested before the last, so a
        // single item gets no joining word.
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
    // Leaving here skips Commit, so an encoder that fails halfway does not put its partial output
    // in place.
    if (!encode(sink, error)) {
        // A message that already begins this way is kept, so that the words are not doubled;
        // others gain the path.
        if (error->rfind("cannot write", 0) != 0) *error = "cannot write " + path + ": " + *error;
        return false;
    }
    return out.Commit(error);
}

// libvips pulls the image's rows through this, on its own threads.
int GenerateRows(VipsRegion *region, void *, void *a, void *, gboolean *) {
    // Can run for several regions at once. It only reads the image and writes to the region it was
    // given, so the threads share nothing that changes.
    const auto *image = static_cast<const HostImage *>(a);
    const VipsRect &r = region->valid;
    const int channels = region->im->Bands;
    for (int y = r.top; y < r.top + r.height; ++y) {
        // The wanted rectangle need not begin at the left edge or span the width, so r.left counts
        // in both addresses.
        const uint8_t *in = image->pixels() + (size_t(y) * size_t(image->width()) + size_t(r.left)) * 4;
        UnpremultiplyPixels(in, image->layout(), size_t(r.width), channels,
                            reinterpret_cast<uint8_t *>(VIPS_REGION_ADDR(region, r.left, y)));
    }
    return 0;
}

bool WriteWithVips(const std::string &path, ImageFormat format, const HostImage &image, const ImageInfo &info,
                   const ImageWriteSettings &settings, std::string *error) {
    StartVips();
    // GenerateRows finds this choice again in the band count of the image.
    const int channels = Opaque(image) ? 3 : 4;
    // 72 pixels an inch where the input gave no resolution, as most programs assume.
    const double xres = info.resolution ? info.resolution->first : 72 / 25.4;
    const double yres = info.resolution ? info.resolution->second : 72 / 25.4;
    VipsImagePtr out(vips_image_new());
    vips_image_init_fields(out.get(), image.width(), image.height(), channels, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                           VIPS_INTERPRETATION_sRGB, xres, yres);
    // No rows are made yet: the savers below pull them through GenerateRows, so the image has to
    // stay alive until they finish. The const_cast only fits the void pointer; nothing is written
    // through it.
    if (vips_image_pipelinev(out.get(), VIPS_DEMAND_STYLE_THINSTRIP, nullptr) != 0 ||
        vips_image_generate(out.get(), nullptr, GenerateRows, nullptr, const_cast<HostImage *>(&image), nullptr) !=
            0) {
        *error = "cannot write " + path + ": " + VipsError();
        return false;
    }
    // Metadata has to be attached before a saver runs, as savers take it from the image. The
    // copying call is needed for the EXIF below, whose string ends with its block.
    if (!info.icc.empty()) vips_image_set_blob_copy(out.get(), VIPS_META_ICC_NAME, info.icc.data(), info.icc.size());
    if (!info.exif.empty()) {
        // Puts back the header that ImageInfo leaves out, the reverse of ReadVipsInfo.
        const std::string exif = std::string(kExifHeader, 6) + info.exif;
        vips_image_set_blob_copy(out.get(), VIPS_META_EXIF_NAME, exif.data(), exif.size());
    }
    if (!info.xmp.empty()) vips_image_set_blob_copy(out.get(), VIPS_META_XMP_NAME, info.xmp.data(), info.xmp.size());
    if (format == ImageFormat::kTiff) {
        for (const auto &[key, text] : info.texts) {
            // With several descriptions the last one stays, since each call replaces the value.
            if (key == "Description") vips_image_set_string(out.get(), VIPS_META_IMAGEDESCRIPTION, text.c_str());
        }
    }
    NoteDropped(path, format, info);
    void *buffer = nullptr;
    size_t size = 0;
    int failed = 0;
    switch (format) {
        case ImageFormat::kTiff:
            // Deflate is lossless, and the predictor stores differences between neighbouring
            // pixels, which usually pack smaller.
            failed = vips_tiffsave_buffer(out.get(), &buffer, &size, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE,
                                          "predictor", VIPS_FOREIGN_TIFF_PREDICTOR_HORIZONTAL, nullptr);
            break;
        case ImageFormat::kWebp:
            // A given quality selects lossy WebP; without one the file is lossless.
            failed = settings.quality
                         ? vips_webpsave_buffer(out.get(), &buffer, &size, "Q", *settings.quality, nullptr)
                         : vips_webpsave_buffer(out.get(), &buffer, &size, "lossless", TRUE, nullptr);
            break;
        case ImageFormat::kPng:
        case ImageFormat::kJpeg:
            // WriteImage sends these two to their own encoders, so here they count as a failure.
            failed = -1;
            break;
    }
    if (failed != 0) {
        // The buffer is still null if nothing was encoded, which g_free accepts.
        g_free(buffer);
        *error = "cannot write " + path + ": " + VipsError();
        return false;
    }
    // The file is complete in memory before the output is touched. The buffer came from libvips
    // and is freed with g_free whether or not the write succeeds.
    const bool written = WriteFileAtomically(path, buffer, size, error);
    g_free(buffer);
    return written;
}

}  // namespace

// Encodes into memory through the same row source and encoder as WriteImage. A failure discards
// the bytes gathered so far and leaves the reason in error.
std::optional<std::vector<uint8_t>> EncodePng(const HostImage &image, std::string *error, const ImageInfo *info,
                                              const PngWriteSettings &settings) {
    std::vector<uint8_t> file;
    // Appends each piece in the order it comes and has no failure of its own to report.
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
    // Stands in for a missing info. It is a named object so that the reference below stays valid
    // while the encoders run.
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
            // The three-channel rows carry straight colours: a half-transparent red comes out as
            // full red, and RowsOf gives black for fully transparent pixels.
            if (!Opaque(image)) Note(path + ": JPEG holds no transparency; the alpha is dropped");
            NoteDropped(path, *format, meta);
            return WriteStreamed(
                path,
                [&](const ByteSink &sink, std::string *message) {
                    JpegWriteSettings jpeg;
                    // The default applies only when no quality was given.
                    jpeg.quality = settings.quality.value_or(kDefaultJpegQuality);
                    return EncodeJpegRows(RowsOf(image, 3), meta, jpeg, sink, message);
                },
                error);
        // Both leave the switch for WriteWithVips, which also does their NoteDropped call.
        case ImageFormat::kTiff:
        case ImageFormat::kWebp:
            break;
    }
    return WriteWithVips(path, *format, image, meta, settings, error);
}

}  // namespace vitrelle::host
