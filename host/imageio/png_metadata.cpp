#include "host/imageio/png_metadata.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace vitrelle::host {

void ReadPngInfo(const uint8_t *data, size_t size, ImageInfo *info) {
    struct Source {
        const uint8_t *data;
        size_t size;
        size_t at;
    } source{data, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, [](png_structp, png_const_charp) {});
    if (png == nullptr) return;
    png_infop pngInfo = png_create_info_struct(png);
    if (pngInfo == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, pngInfo != nullptr ? &pngInfo : nullptr, nullptr);
        return;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t count) {
        auto *s = static_cast<Source *>(png_get_io_ptr(p));
        if (count > s->size - s->at) png_error(p, "truncated");
        std::memcpy(out, s->data + s->at, count);
        s->at += count;
    });
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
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
        for (int i = 0; i < 8; ++i) values[size_t(i)] = uint32_t(std::max<png_fixed_point>(c[i], 0));
        info->chromaticities = values;
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(png, pngInfo, &name, &compression, &profile, &profileSize) && profileSize > 0) {
        info->icc.assign(reinterpret_cast<const char *>(profile), profileSize);
    }
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, pngInfo, &x, &y, &unit) && unit == PNG_RESOLUTION_METER && x > 0 && y > 0) {
        info->resolution = std::make_pair(x / 1000.0, y / 1000.0);
    }
    png_textp texts = nullptr;
    const int count = png_get_text(png, pngInfo, &texts, nullptr);
    for (int i = 0; i < count; ++i) {
        std::string key = texts[i].key;
        std::string text(texts[i].text, texts[i].compression >= PNG_ITXT_COMPRESSION_NONE ? texts[i].itxt_length
                                                                                          : texts[i].text_length);
        if (key == "XML:com.adobe.xmp") {
            info->xmp = text;
        } else {
            info->texts.emplace_back(key, text);
        }
    }
    png_bytep exif = nullptr;
    png_uint_32 exifSize = 0;
    if (png_get_eXIf_1(png, pngInfo, &exifSize, &exif) && exifSize > 0) {
        info->exif.assign(reinterpret_cast<const char *>(exif), exifSize);
    }
    png_destroy_read_struct(&png, &pngInfo, nullptr);
}

}  // namespace vitrelle::host
