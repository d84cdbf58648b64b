/*
 * Gathers a PNG's metadata from bytes held in memory, without decoding pixels. ReadPngInfo goes
 * over the data twice: libpng first gives the values it parses and checks itself, then a walk over
 * the raw chunks fills in the rest. The two passes share only the ImageInfo they write to, so the
 * walk still runs when libpng gives up. Texts draw on one byte budget for the whole file, and what
 * is left out is reported through Note. PngChunksFit is a separate check of chunk lengths alone
 * and reads no contents.
 */
#include "host/imageio/png_metadata.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "host/imageio/image_notes.h"

namespace vitrelle::host {

namespace {

// Big-endian, as PNG stores its numbers: 00 00 01 00 gives 256. The casts come before the shifts
// because a byte promoted to int could be shifted into the sign bit.
uint32_t Word(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// zlib data inflated up to limit bytes; nullopt when damaged or longer.
std::optional<std::string> Inflate(const uint8_t *data, size_t size, size_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    std::string out;
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = uInt(size);
    int result = Z_OK;
    while (result == Z_OK) {
        // Tested before each growth, so the output passes limit by 64 KB at most, however much the
        // data would expand to. With a limit of 100000, two full rounds give 131072 bytes and the
        // third is not begun.
        if (out.size() > limit) break;
        const size_t at = out.size();
        out.resize(at + 65536);
        z.next_out = reinterpret_cast<Bytef *>(out.data() + at);
        z.avail_out = 65536;
        result = inflate(&z, Z_NO_FLUSH);
        // Cut back to the bytes inflate really wrote, so the next round appends right after them.
        out.resize(at + (65536 - z.avail_out));
        if (result == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    // Only a stream that reached its own end counts; one cut short is refused even if it gave some
    // output.
    if (result != Z_STREAM_END || out.size() > limit) return std::nullopt;
    return out;
}

// libpng: the sRGB intent, the profile, the resolution and the bit depth.
void ReadWithLibpng(const uint8_t *data, size_t size, ImageInfo *info) {
    struct Source {
        const uint8_t *data;
        size_t size;
        size_t at;
    } source{data, size, 0};
    // With no error handler given, libpng's default jumps to the setjmp below. The empty warning
    // handler keeps warnings off stderr.
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, [](png_structp, png_const_charp) {});
    if (png == nullptr) return;
    png_infop pngInfo = png_create_info_struct(png);
    // Any later libpng error comes back here. png_read_info runs before the first write to info,
    // so an error while it reads leaves info as it was.
    if (pngInfo == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, pngInfo != nullptr ? &pngInfo : nullptr, nullptr);
        return;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t count) {
        auto *s = static_cast<Source *>(png_get_io_ptr(p));
        // png_error doesn't return, so the copy is never reached with too few bytes. at grows only
        // by counts that passed this test, so the subtraction can't wrap.
        if (count > s->size - s->at) png_error(p, "truncated");
        std::memcpy(out, s->data + s->at, count);
        s->at += count;
    });
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    // Texts are read below, without libpng's limits on their number and size.
    static const png_byte kTexts[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kTexts, 3);
    png_read_info(png, pngInfo);
    info->bitsPerChannel = png_get_bit_depth(png, pngInfo);
    int intent = 0;
    if (png_get_sRGB(png, pngInfo, &intent)) info->srgbIntent = uint8_t(intent);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(png, pngInfo, &name, &compression, &profile, &profileSize) && profileSize > 0) {
        // Copied, since the profile belongs to pngInfo, which is destroyed below.
        info->icc.assign(reinterpret_cast<const char *>(profile), profileSize);
    }
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, pngInfo, &x, &y, &unit) && unit == PNG_RESOLUTION_METER && x > 0 && y > 0) {
        // Pixels per metre to pixels per millimetre: 11811 becomes 11.811, which is 300 dpi.
        info->resolution = std::make_pair(x / 1000.0, y / 1000.0);
    }
    png_destroy_read_struct(&png, &pngInfo, nullptr);
}

}  // namespace

bool PngChunksFit(const uint8_t *data, size_t size) {
    for (size_t at = 8; at + 8 <= size;) {
        const uint32_t length = Word(data + at);
        // A chunk is its data plus 12 bytes: length, type and CRC. The first test keeps the
        // subtraction in the second from wrapping. An IHDR of 13 bytes at 8 puts the next chunk at
        // 33.
        if (size - at < 12 || length > size - at - 12) return false;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0) return true;
        at += size_t(length) + 12;
    }
    // Data that runs out without an IEND passes too, as long as no chunk overran it.
    return true;
}

void ReadPngInfo(const uint8_t *data, size_t size, const std::string &fileName, ImageInfo *info) {
    ReadWithLibpng(data, size, info);
    // The chunks themselves, before and after the image data: the file's own gAMA and cHRM (libpng
    // makes them up from an sRGB chunk or a profile), bKGD, tIME, texts and EXIF.
    if (size < 8) return;
    int colourType = 2, bitDepth = 8;
    std::vector<std::array<uint8_t, 3>> palette;
    size_t textBytes = 0;
    int droppedTexts = 0;
    bool profileChunk = false;
    for (size_t at = 8; at + 12 <= size;) {
        const uint32_t length = Word(data + at);
        if (length > size - at - 12) break;
        const std::string type(reinterpret_cast<const char *>(data + at + 4), 4);
        const uint8_t *body = data + at + 8;
        // Moved on before the body is read, so each continue below goes to the next chunk.
        at += size_t(length) + 12;
        if (type == "IHDR" && length >= 13) {
            bitDepth = body[8];
            colourType = body[9];
        } else if (type == "PLTE") {
            palette.clear();
            for (uint32_t i = 0; i + 3 <= length; i += 3)
                palette.push_back({body[i], body[i + 1], body[i + 2]});
        } else if (type == "gAMA" && length == 4 && Word(body) > 0) {
            info->gamma = Word(body);
        } else if (type == "cHRM" && length == 32) {
            std::array<uint32_t, 8> values{};
            for (size_t i = 0; i < 8; ++i) values[i] = Word(body + 4 * i);
            info->chromaticities = values;
        } else if (type == "bKGD") {
            // To 8 bits, as the pixels are.
            const auto scale = [bitDepth](unsigned v) {
                const unsigned top = (1u << std::min(bitDepth, 16)) - 1;
                // Adding half of top rounds to nearest: at 4 bits top is 15, and 7 becomes (1785 +
                // 7) / 15 = 119.
                return uint8_t((std::min(v, top) * 255u + top / 2) / top);
            };
            if ((colourType == 0 || colourType == 4) && length == 2) {
                const uint8_t grey = scale(unsigned(body[0]) << 8 | body[1]);
                info->background = std::array<uint8_t, 3>{grey, grey, grey};
            } else if ((colourType == 2 || colourType == 6) && length == 6) {
                info->background = std::array<uint8_t, 3>{scale(unsigned(body[0]) << 8 | body[1]),
                                                          scale(unsigned(body[2]) << 8 | body[3]),
                                                          scale(unsigned(body[4]) << 8 | body[5])};
            } else if (colourType == 3 && length == 1 && body[0] < palette.size()) {
                info->background = palette[body[0]];
            }
        } else if (type == "tIME" && length == 7) {
            info->time.assign(reinterpret_cast<const char *>(body), 7);
        } else if (type == "iCCP") {
            // Only noted here; the profile itself comes from libpng, and the two are compared
            // after the loop.
            profileChunk = true;
        } else if (type == "eXIf" && length > 0) {
            // Kept without an "Exif" prefix, which the JPEG writer adds itself.
            info->exif.assign(reinterpret_cast<const char *>(body), length);
        } else if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
            const uint8_t *end = body + length;
            const uint8_t *keyEnd = std::find(body, end, 0);
            if (keyEnd == end) continue;
            std::string key(reinterpret_cast<const char *>(body), size_t(keyEnd - body));
            const uint8_t *rest = keyEnd + 1;
            std::optional<std::string> text;
            // What is left of the budget. A text too big for it is dropped, yet a smaller one
            // later may still fit.
            const size_t room = kMaxPngTextBytes - std::min(textBytes, kMaxPngTextBytes);
            if (type == "tEXt") {
                text = std::string(reinterpret_cast<const char *>(rest), size_t(end - rest));
            } else if (type == "zTXt") {
                // The byte skipped is the compression method. With nothing after the keyword, text
                // stays unset and counts as dropped.
                if (rest < end) text = Inflate(rest + 1, size_t(end - rest - 1), room);
            } else if (end - rest >= 2) {
                const bool compressed = rest[0] != 0;
                const uint8_t *language = rest + 2;
                const uint8_t *languageEnd = std::find(language, end, 0);
                // The NUL ending the translated keyword, or end if either terminator is missing,
                // which leaves text unset.
                const uint8_t *translated = languageEnd == end ? end : std::find(languageEnd + 1, end, 0);
                if (translated != end) {
                    const uint8_t *value = translated + 1;
                    text = compressed
                               ? Inflate(value, size_t(end - value), room)
                               : std::string(reinterpret_cast<const char *>(value), size_t(end - value));
                }
            }
            // Inflate already keeps to room; the size test is for texts stored uncompressed.
            if (!text || text->size() > room) {
                ++droppedTexts;
                continue;
            }
            textBytes += text->size();
            if (key == "XML:com.adobe.xmp") {
                info->xmp = std::move(*text);
            } else {
                info->texts.emplace_back(std::move(key), std::move(*text));
            }
        }
        if (type == "IEND") break;
    }
    if (droppedTexts > 0) {
        Note(fileName + ": " + std::to_string(droppedTexts) + " text chunk" +
             (droppedTexts == 1 ? " is" : "s are") + " damaged or beyond the " +
             std::to_string(kMaxPngTextBytes >> 20) + " MB the host reads of texts, and left out");
    }
    if (profileChunk && info->icc.empty())
        Note(fileName + ": its colour profile (iCCP) is damaged or above libpng's 8 MB and is left out");
}

}  // namespace vitrelle::host
