/*
 * Encodes rows of 8-bit pixels as a complete TIFF or WebP file in a byte vector, pulling the
 * pixels through rows.fill. The TIFF path gives libtiff callbacks over a Memory, so its seeks and
 * writes land in the caller's vector, and it hands over one strip at a time. The WebP path gathers
 * the whole picture first, because libwebp encodes it in one call, and builds a mux container only
 * when there is metadata to add. libtiff's error text reaches EncodeTiff through the thread-local
 * g_tiffError.
 */
#include "host/imageio/tiff_webp_writer.h"

#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>

#include "host/imageio/exif_fields.h"

namespace vitrelle::host {

namespace {

// libtiff writes through these into a growing buffer.
struct Memory {
    std::vector<uint8_t> *bytes;
    // Write position. It may lie before the end, when libtiff goes back to patch an offset, or
    // past it after a seek.
    size_t at = 0;
};

tsize_t MemoryRead(thandle_t, tdata_t, tsize_t) {
    return 0;
}

tsize_t MemoryWrite(thandle_t handle, tdata_t data, tsize_t size) {
    auto *m = static_cast<Memory *>(handle);
    // Grows only when the write passes the end; a write inside the buffer overwrites in place. If
    // a seek left a gap, resize fills it with zeros.
    if (m->at + size_t(size) > m->bytes->size()) m->bytes->resize(m->at + size_t(size));
    std::memcpy(m->bytes->data() + m->at, data, size_t(size));
    m->at += size_t(size);
    return size;
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
    auto *m = static_cast<Memory *>(handle);
    const size_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->bytes->size();
    m->at = base + size_t(offset);
    return toff_t(m->at);
}

int MemoryClose(thandle_t) {
    return 0;
}
toff_t MemorySize(thandle_t handle) {
    return toff_t(static_cast<Memory *>(handle)->bytes->size());
}
// Zero tells libtiff that there is no mapping, so it uses the read and write callbacks.
int NoMap(thandle_t, tdata_t *, toff_t *) {
    return 0;
}
void NoUnmap(thandle_t, tdata_t, toff_t) {}

// The handler set in libtiff serves the whole process, but the text is per thread, so encoders
// running in parallel do not mix their messages.
thread_local std::string g_tiffError;

void TiffError(const char *, const char *format, va_list args) {
    char text[512];
    // Cuts a message at 511 characters plus the terminator. A later error replaces an earlier one.
    std::vsnprintf(text, sizeof(text), format, args);
    g_tiffError = text;
}

}  // namespace

bool EncodeTiff(const ImageRows &rows, const ImageInfo &info, std::vector<uint8_t> *file,
                std::string *error) {
    file->clear();
    // Borrows the caller's vector; it must outlive TIFFClose, which still uses the callbacks.
    Memory memory{file};
    TIFFSetErrorHandler(TiffError);
    TIFFSetWarningHandler(nullptr);
    TIFF *tiff = TIFFClientOpen("memory", "w", &memory, MemoryRead, MemoryWrite, MemorySeek, MemoryClose,
                                MemorySize, NoMap, NoUnmap);
    if (tiff == nullptr) {
        *error = "libtiff could not start";
        return false;
    }
    const int channels = rows.channels;
    // One channel is grey, two are grey with alpha, three RGB and four RGBA.
    const bool grey = channels <= 2;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(rows.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(rows.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (channels == 2 || channels == 4) {
        // Declares the last channel as straight alpha, so readers do not take the colours as
        // premultiplied.
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // Must come before the predictor, a tag that libtiff knows only once a codec that uses it is
    // chosen.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // Aims at strips of about 64 KiB but at least one row. RGBA 1000 wide gives 65536 / 4000 = 16
    // rows; 20000 wide gives 0, raised to 1. Width and height must be positive, as the width
    // divides and the height is the upper bound of the clamp.
    const uint32_t perStrip =
        uint32_t(std::clamp<int64_t>((int64_t(1) << 16) / (int64_t(rows.width) * channels), 1, rows.height));
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, perStrip);
    if (!info.icc.empty()) TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(info.icc.size()), info.icc.data());
    if (!info.xmp.empty()) TIFFSetField(tiff, TIFFTAG_XMLPACKET, uint32_t(info.xmp.size()), info.xmp.data());
    for (const auto &[key, text] : info.texts) {
        if (key == "Description") TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, text.c_str());
    }
    const ExifFields exif = ReadExifFields(info.exif);
    if (exif.make) TIFFSetField(tiff, TIFFTAG_MAKE, exif.make->c_str());
    if (exif.model) TIFFSetField(tiff, TIFFTAG_MODEL, exif.model->c_str());
    if (exif.orientation) TIFFSetField(tiff, TIFFTAG_ORIENTATION, *exif.orientation);
    if (info.resolution) {
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // Turns pixels per millimetre into pixels per inch: 11.811 becomes about 300.
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(info.resolution->first * 25.4));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(info.resolution->second * 25.4));
    }
    const size_t stride = size_t(rows.width) * size_t(channels);
    std::vector<uint8_t> strip(size_t(perStrip) * stride);
    bool ok = true;
    for (int32_t top = 0; top < rows.height && ok; top += int32_t(perStrip)) {
        // The last strip may be shorter: with 100 rows and 16 a strip, top 96 is strip 6 and holds
        // 4 rows.
        const int32_t count = std::min<int32_t>(int32_t(perStrip), rows.height - top);
        rows.fill(top, count, strip.data());
        ok = TIFFWriteEncodedStrip(tiff, uint32_t(top) / perStrip, strip.data(),
                                   tmsize_t(size_t(count) * stride)) >= 0;
    }
    // Written explicitly because TIFFClose returns nothing, so a failure there could not be
    // reported.
    ok = ok && TIFFWriteDirectory(tiff) != 0;
    TIFFClose(tiff);
    if (!ok) *error = g_tiffError.empty() ? std::string("libtiff failed") : g_tiffError;
    return ok;
}

bool EncodeWebp(const ImageRows &rows, const ImageInfo &info, std::optional<int> quality,
                std::vector<uint8_t> *file, std::string *error) {
    if (rows.channels != 3 && rows.channels != 4) {
        *error = "WebP holds RGB or RGBA only";
        return false;
    }
    WebPConfig config;
    if (!WebPConfigInit(&config)) {
        *error = "libwebp could not start";
        return false;
    }
    // No quality means lossless. The 75 then sets the compression effort, not the loss.
    config.lossless = quality ? 0 : 1;
    config.quality = float(quality.value_or(75));
    config.method = 4;
    config.exact = 1;  // lossless keeps the colour of transparent pixels
    config.thread_level = 1;
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = rows.width;
    picture.height = rows.height;
    // Must be set before the import, which stores ARGB or converts to YUV according to it.
    // Lossless needs ARGB.
    picture.use_argb = config.lossless;
    const size_t stride = size_t(rows.width) * size_t(rows.channels);
    std::vector<uint8_t> pixels(stride * size_t(rows.height));
    constexpr int32_t kBand = 64;
    for (int32_t top = 0; top < rows.height; top += kBand) {
        // Fills at most 64 rows a call: 150 rows arrive as 64, 64 and 22.
        rows.fill(top, std::min(kBand, rows.height - top), pixels.data() + size_t(top) * stride);
    }
    const int imported = rows.channels == 4 ? WebPPictureImportRGBA(&picture, pixels.data(), int(stride))
                                            : WebPPictureImportRGB(&picture, pixels.data(), int(stride));
    pixels = {};
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool encoded = imported && WebPEncode(&config, &picture);
    if (!encoded) *error = "libwebp failed (error " + std::to_string(int(picture.error_code)) + ")";
    WebPPictureFree(&picture);
    if (!encoded) {
        WebPMemoryWriterClear(&writer);
        return false;
    }
    // Without metadata the encoder's output is already a whole file.
    if (info.icc.empty() && info.exif.empty() && info.xmp.empty()) {
        file->assign(writer.mem, writer.mem + writer.size);
        WebPMemoryWriterClear(&writer);
        return true;
    }
    WebPMux *mux = WebPMuxNew();
    const WebPData image{writer.mem, writer.size};
    // The 1 makes the mux copy the image, which is why the writer can be cleared right after.
    bool ok = mux != nullptr && WebPMuxSetImage(mux, &image, 1) == WEBP_MUX_OK;
    WebPMemoryWriterClear(&writer);
    // The EXIF chunk holds the TIFF structure itself, without JPEG's "Exif\0\0".
    const auto chunk = [&](const char *name, const std::string &bytes) {
        // Once a step has failed the remaining chunks are skipped, so ok keeps the first failure.
        // Empty metadata adds no chunk.
        if (!ok || bytes.empty()) return;
        const WebPData data{reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()};
        ok = WebPMuxSetChunk(mux, name, &data, 1) == WEBP_MUX_OK;
    };
    chunk("ICCP", info.icc);
    chunk("EXIF", info.exif);
    // Chunk names are four characters, so the blank belongs to this one.
    chunk("XMP ", info.xmp);
    WebPData assembled{nullptr, 0};
    ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    if (ok) file->assign(assembled.bytes, assembled.bytes + assembled.size);
    // The assembled bytes belong to libwebp and were copied above. Clearing is harmless when
    // nothing was assembled.
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    if (!ok) *error = "libwebp could not add the metadata chunks";
    return ok;
}

}  // namespace vitrelle::host
