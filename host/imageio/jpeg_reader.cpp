#include "host/imageio/jpeg_reader.h"

#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include "host/imageio/jpeg_errors.h"

namespace vitrelle::host {

namespace {

constexpr int kMaxJpegScans = 500;
constexpr long kMaxJpegWarnings = 100;

// libjpeg's own byte orders; others are decoded as RGBA and reordered.
J_COLOR_SPACE ColourSpace(PixelLayout layout) {
    const auto is = [layout](int c0, int c1, int c2, int a) {
        return layout.channel0 == c0 && layout.channel1 == c1 && layout.channel2 == c2 && layout.alpha == a;
    };
    if (is(0, 1, 2, 3)) return JCS_EXT_RGBA;
    if (is(2, 1, 0, 3)) return JCS_EXT_BGRA;
    if (is(1, 2, 3, 0)) return JCS_EXT_ARGB;
    if (is(3, 2, 1, 0)) return JCS_EXT_ABGR;
    return JCS_UNKNOWN;
}

}  // namespace

bool DecodeJpegPixels(const uint8_t *data, size_t size, int32_t width, int32_t height, PixelLayout layout,
                      uint8_t *out, std::string *error) {
    jpeg_decompress_struct c;
    JpegErrors errors;
    c.err = UseJpegErrors(&errors);
    // Warnings that mean pixels were lost (the data cut short or damaged) refuse the file, and so do
    // too many of any kind: each may stand for work on damaged data.
    errors.base.emit_message = [](j_common_ptr common, int level) {
        const int code = common->err->msg_code;
        if (level >= 0) return;
        if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC) {
            common->err->error_exit(common);
        }
        if (++common->err->num_warnings > kMaxJpegWarnings) {
            auto *own = reinterpret_cast<JpegErrors *>(common->err);
            std::snprintf(own->message, sizeof(own->message), "the JPEG gave more than %d warnings",
                          int(kMaxJpegWarnings));
            std::longjmp(own->jump, 1);
        }
    };
    // Each scan of a progressive JPEG is a pass over the whole image: a few kilobytes of scans can
    // cost minutes, so their number is bounded as libjpeg-turbo's own tools suggest.
    jpeg_progress_mgr progress{};
    progress.progress_monitor = [](j_common_ptr common) {
        if (!common->is_decompressor) return;
        const int scans = reinterpret_cast<j_decompress_ptr>(common)->input_scan_number;
        if (scans <= kMaxJpegScans) return;
        auto *own = reinterpret_cast<JpegErrors *>(common->err);
        std::snprintf(own->message, sizeof(own->message), "the JPEG has more than %d scans", kMaxJpegScans);
        std::longjmp(own->jump, 1);
    };
    if (setjmp(errors.jump)) {
        *error = errors.message;
        jpeg_destroy_decompress(&c);
        return false;
    }
    jpeg_create_decompress(&c);
    c.progress = &progress;  // after the create, which clears the struct
    jpeg_mem_src(&c, data, static_cast<unsigned long>(size));
    jpeg_read_header(&c, TRUE);
    const J_COLOR_SPACE direct = ColourSpace(layout);
    c.out_color_space = direct != JCS_UNKNOWN ? direct : JCS_EXT_RGBA;
    jpeg_start_decompress(&c);
    if (c.output_width != JDIMENSION(width) || c.output_height != JDIMENSION(height) ||
        c.output_components != 4) {
        jpeg_destroy_decompress(&c);
        *error = "the JPEG's size differs from its header";
        return false;
    }
    const size_t stride = size_t(width) * 4;
    while (c.output_scanline < c.output_height) {
        JSAMPROW rows[16];
        const JDIMENSION first = c.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, c.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = out + size_t(first + i) * stride;
        jpeg_read_scanlines(&c, rows, count);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    if (direct == JCS_UNKNOWN) {
        for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
            uint8_t *p = out + 4 * i;
            const uint8_t rgba[4] = {p[0], p[1], p[2], p[3]};
            p[layout.channel0] = rgba[0];
            p[layout.channel1] = rgba[1];
            p[layout.channel2] = rgba[2];
            p[layout.alpha] = rgba[3];
        }
    }
    return true;
}

}  // namespace vitrelle::host
