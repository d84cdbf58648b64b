#include "requester/preview.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "plugin/host_messages.h"
#include "plugin/mirror_settings.h"
#include "plugin/module_state.h"
#include "plugin/render_mirror.h"
#include "requester/background_answer.h"
#include "vitrelle/requester_controls.h"

namespace {

enum { SELECTOR_BELOW = 3, SELECTOR_ABOVE = 1 };

// Nearest integer with halves to the even neighbour, whatever rounding mode
// the host left the processor in.
double RoundHalfEven(double v) {
    const double below = floor(v);
    const double rest = v - below;
    if (rest > 0.5) {
        return below + 1.0;
    }
    if (rest < 0.5) {
        return below;
    }
    return fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

// The rounded index of a column or row, kept inside 0..last: enlarging an
// image more than twofold rounds the last positions one past the end.
int32_t RoundedIndex(double v, int32_t last) {
    if (!(v > 0.0)) {
        return 0;
    }
    if (v >= static_cast<double>(last)) {
        return last;
    }
    return static_cast<int32_t>(RoundHalfEven(v));
}

// trunc(v) for a size that is 0..limit for any sane image; NaN gives 0.
int32_t TruncatedSize(double v, int32_t limit) {
    if (!(v > 0.0)) {
        return 0;
    }
    if (v >= static_cast<double>(limit)) {
        return limit;
    }
    return static_cast<int32_t>(v);
}

bool UsableBuffer(const ImageBuffer *buffer) {
    return buffer != nullptr && buffer->pixels != nullptr && buffer->width > 0 && buffer->height > 0;
}

uint8_t *PixelAt(ImageBuffer *buffer, int32_t x, int32_t y) {
    return buffer->pixels +
           (static_cast<size_t>(y) * static_cast<size_t>(buffer->width) + static_cast<size_t>(x)) * 4;
}

// One full-image row of a layer, read from the host.
uint8_t *AllocateRow(const FilterRecord *record) {
    if (record->imageWidth <= 0 || static_cast<size_t>(record->imageWidth) > SIZE_MAX / 4) {
        return nullptr;
    }
    return static_cast<uint8_t *>(malloc(static_cast<size_t>(record->imageWidth) * 4));
}

bool CanComposite(const FilterRecord *record, const ImageBuffer *preview) {
    return record != nullptr && UsableBuffer(preview) && record->imageWidth > 0 && record->imageHeight > 0;
}

// Lays the background the host reports under every pixel that is not opaque.
void CompositeBackground(FilterRecord *record, ImageBuffer *preview) {
    char text[BACKGROUND_ANSWER_SIZE] = {0};
    HostRunScript(record, "vm_BackGround", text);
    text[BACKGROUND_ANSWER_SIZE - 1] = '\0';
    const BackgroundAnswer answer = ReadBackgroundAnswer(text);
    if (answer.kind == BACKGROUND_NONE) {
        return;
    }
    const uint8_t channels[3] = {preview->channel0, preview->channel1, preview->channel2};
    const uint8_t alpha = preview->alphaChannel;
    const int32_t width = preview->width;
    for (int32_t y = 0; y < preview->height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t *p = PixelAt(preview, x, y);
            const int32_t a = p[alpha];
            if (a == 255) {
                continue;
            }
            // Checker columns count from the right-hand edge.
            const int32_t remaining = width - x;
            const bool second = answer.kind == BACKGROUND_CHECK && ((remaining & 16) != 0) == ((y & 16) != 0);
            const int *colour = second ? answer.colour2 : answer.colour1;
            for (int k = 0; k < 3; ++k) {
                if (a == 0) {
                    p[channels[k]] = static_cast<uint8_t>(colour[k]);
                } else {
                    // 64 bits: the answer's integers are whatever the host wrote.
                    const int64_t gain = static_cast<int64_t>(colour[k]) * (255 - a) / 255;
                    p[channels[k]] = static_cast<uint8_t>(p[channels[k]] + gain);
                }
            }
            p[alpha] = 255;
        }
    }
}

}  // namespace

ImageBuffer *ReduceImage(FilterRecord *record, ImageBuffer *image, int32_t side) {
    // The record's size must describe the image, or the indices below could leave it.
    if (record == nullptr || !UsableBuffer(image) || side <= 0 || record->imageWidth != image->width ||
        record->imageHeight != image->height) {
        return nullptr;
    }
    const int32_t longer = image->width > image->height ? image->width : image->height;
    const double f = static_cast<double>(side) / longer;
    const int32_t width = TruncatedSize(record->imageWidth * f, side);
    const int32_t height = TruncatedSize(record->imageHeight * f, side);
    // A strip far thinner than it is long has no row or column left.
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    ImageBuffer *reduced = HostNewBuffer(record, width, height);
    if (reduced == nullptr) {
        return nullptr;
    }
    if (reduced->pixels == nullptr || reduced->width != width || reduced->height != height) {
        HostFreeBuffer(record, reduced);
        return nullptr;
    }
    const double stepX = static_cast<double>(image->width) / width;
    const double stepY = static_cast<double>(image->height) / height;
    double sy = 0.0;
    for (int32_t j = 0; j < height; ++j) {
        const int32_t row = RoundedIndex(sy, image->height - 1);
        double sx = 0.0;
        for (int32_t i = 0; i < width; ++i) {
            memcpy(PixelAt(reduced, i, j), PixelAt(image, RoundedIndex(sx, image->width - 1), row), 4);
            sx += stepX;
        }
        sy += stepY;
    }
    return reduced;
}

namespace {

// How a layer's pixel s joins the preview's pixel p; channels lists the four byte positions.
typedef void (*LayerBlend)(uint8_t *p, const uint8_t *s, const uint8_t channels[4], uint8_t alpha);

void BlendBeneath(uint8_t *p, const uint8_t *s, const uint8_t channels[4], uint8_t alpha) {
    const int32_t a = p[alpha];
    if (a == 255) {
        return;
    }
    if (a == 0) {
        memcpy(p, s, 4);
        return;
    }
    for (int k = 0; k < 4; ++k) {
        p[channels[k]] = static_cast<uint8_t>(p[channels[k]] + s[channels[k]] * (255 - a) / 255);
    }
}

void BlendOver(uint8_t *p, const uint8_t *s, const uint8_t channels[4], uint8_t alpha) {
    const int32_t sa = s[alpha];
    if (sa == 0) {
        return;
    }
    if (sa == 255) {
        memcpy(p, s, 4);
        return;
    }
    for (int k = 0; k < 4; ++k) {
        p[channels[k]] = static_cast<uint8_t>(p[channels[k]] * (255 - sa) / 255 + s[channels[k]]);
    }
}

// Blends one of the host's layers into the preview, one full-image row per
// preview row; a row the host cannot deliver ends the pass. False only when
// there is no memory for the row.
bool CompositeLayer(FilterRecord *record, ImageBuffer *preview, int32_t selector, LayerBlend blend) {
    uint8_t *row = AllocateRow(record);
    if (row == nullptr) {
        return false;
    }
    const uint8_t channels[4] = {preview->channel0, preview->channel1, preview->channel2,
                                 preview->alphaChannel};
    const double ratioX = static_cast<double>(record->imageWidth) / preview->width;
    const double ratioY = static_cast<double>(record->imageHeight) / preview->height;
    for (int32_t j = 0; j < preview->height; ++j) {
        const int32_t source = RoundedIndex(j * ratioY, record->imageHeight - 1);
        if (HostReadPixels(record, row, 0, source, record->imageWidth, 1, selector) == 0) {
            break;
        }
        double sx = 0.0;
        for (int32_t i = 0; i < preview->width; ++i) {
            const uint8_t *s = row + static_cast<size_t>(RoundedIndex(sx, record->imageWidth - 1)) * 4;
            sx += ratioX;
            blend(PixelAt(preview, i, j), s, channels, preview->alphaChannel);
        }
    }
    free(row);
    return true;
}

}  // namespace

void CompositeBelow(FilterRecord *record, ImageBuffer *preview) {
    // Without a row buffer the background is left out too.
    if (CanComposite(record, preview) && CompositeLayer(record, preview, SELECTOR_BELOW, BlendBeneath)) {
        CompositeBackground(record, preview);
    }
}

void CompositeAbove(FilterRecord *record, ImageBuffer *preview) {
    if (CanComposite(record, preview)) {
        CompositeLayer(record, preview, SELECTOR_ABOVE, BlendOver);
    }
}

void MakeOpaque(FilterRecord *, ImageBuffer *preview) {
    if (!UsableBuffer(preview)) {
        return;
    }
    const size_t count = static_cast<size_t>(preview->width) * static_cast<size_t>(preview->height);
    for (size_t i = 0; i < count; ++i) {
        preview->pixels[i * 4 + preview->alphaChannel] = 255;
    }
}

void RefreshPreview(FilterRecord *record) {
    if (record == nullptr || gModule.requester == 0) {
        return;
    }
    if (gModule.previewEnabled == 0) {
        RequesterSetImage(record, gModule.requester, CTL_PREVIEW_IMAGE, nullptr);
        return;
    }
    MirrorSettings *settings = static_cast<MirrorSettings *>(record->pluginData);
    if (settings == nullptr) {
        return;
    }
    ImageBuffer *image = record->destBuffer;
    ImageBuffer *reduced = ReduceImage(record, image, PREVIEW_SIDE);
    if (reduced == nullptr) {
        return;
    }
    ImageBuffer *preview = HostNewBuffer(record, reduced->width, reduced->height);
    if (preview != nullptr && (preview->pixels == nullptr || preview->width != reduced->width ||
                               preview->height != reduced->height)) {
        HostFreeBuffer(record, preview);
        preview = nullptr;
    }
    if (preview != nullptr) {
        memcpy(preview->pixels, reduced->pixels,
               static_cast<size_t>(reduced->width) * static_cast<size_t>(reduced->height) * 4);
        const double scale = static_cast<double>(preview->width) / image->width;
        RenderMirror(record, reduced, preview, settings, settings->pivotX * scale, settings->pivotY * scale,
                     settings->angle);
        CompositeBelow(record, preview);
        CompositeAbove(record, preview);
        MakeOpaque(record, preview);
        // Handed over: the host owns the picture from here on.
        RequesterSetImage(record, gModule.requester, CTL_PREVIEW_IMAGE, preview);
    }
    HostFreeBuffer(record, reduced);
}
