// The installed C interface (vitrelle/mirror.h) over the engine: it checks
// the images, copies the kept side, packs strided rows for the row pass,
// which reads and writes rows of width * 4 bytes, and clears a destination
// that lies wholly on the fill side.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mirror/mirror_engine.h"
#include "vitrelle/mirror.h"

#define VITRELLE_MIRROR_STRINGIFY2(x) #x
#define VITRELLE_MIRROR_STRINGIFY(x) VITRELLE_MIRROR_STRINGIFY2(x)

struct VitrelleMirrorWork {
    uint8_t *source;
    size_t sourceBytes;
    uint8_t *dest;
    size_t destBytes;
};

namespace {

// Keeps a caller's dispatcher behind the engine's, whose row function takes
// an argument the public one does not have.
struct DispatchBridge {
    VitrelleMirrorDispatch dispatch;
    void *user;
};

void RowsOfPlan(int32_t first, int32_t last, void *plan) {
    RunRowPass(0, first, last, plan);
}

void BridgeDispatch(RowFunction, int32_t firstRow, int32_t lastRow, void *rowsUser, void *user) {
    const DispatchBridge *bridge = static_cast<const DispatchBridge *>(user);
    bridge->dispatch(RowsOfPlan, firstRow, lastRow, rowsUser, bridge->user);
}

bool IsPermutation(const VitrelleMirrorImage &image) {
    const unsigned seen = 1u << (image.red & 7u) | 1u << (image.green & 7u) | 1u << (image.blue & 7u) |
                          1u << (image.alpha & 7u);
    return seen == 0xFu;
}

bool SameLayout(const VitrelleMirrorImage &a, const VitrelleMirrorImage &b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

ptrdiff_t StrideOf(const VitrelleMirrorImage &image) {
    return image.stride == 0 ? static_cast<ptrdiff_t>(image.width) * 4 : image.stride;
}

// The bytes from the first row's start to the last row's end.
size_t SpanOf(const VitrelleMirrorImage &image) {
    return static_cast<size_t>(StrideOf(image)) * static_cast<size_t>(image.height - 1) +
           static_cast<size_t>(image.width) * 4;
}

bool Overlap(const VitrelleMirrorImage &a, const VitrelleMirrorImage &b) {
    const uintptr_t aStart = reinterpret_cast<uintptr_t>(a.pixels);
    const uintptr_t bStart = reinterpret_cast<uintptr_t>(b.pixels);
    return aStart < bStart + SpanOf(b) && bStart < aStart + SpanOf(a);
}

bool Valid(const VitrelleMirrorImage *source, const VitrelleMirrorImage *dest,
           const VitrelleMirrorSettings *settings) {
    if (source == nullptr || dest == nullptr || settings == nullptr || source->pixels == nullptr ||
        dest->pixels == nullptr || settings->reserved != 0) {
        return false;
    }
    if (source->width <= 0 || source->height <= 0 || source->width != dest->width ||
        source->height != dest->height) {
        return false;
    }
    // Every byte of the image must be addressable: rows of 4-byte pixels
    // whose total fits a size_t, strides of at least a row.
    const uint64_t row = static_cast<uint64_t>(source->width) * 4;
    for (const VitrelleMirrorImage *image : {source, dest}) {
        if (image->stride != 0 && (image->stride < 0 || static_cast<uint64_t>(image->stride) < row)) {
            return false;
        }
        const uint64_t stride = image->stride == 0 ? row : static_cast<uint64_t>(image->stride);
        if (stride > SIZE_MAX / static_cast<uint64_t>(image->height) || stride > PTRDIFF_MAX) {
            return false;
        }
    }
    return IsPermutation(*source) && SameLayout(*source, *dest);
}

bool Packed(const VitrelleMirrorImage &image) {
    return StrideOf(image) == static_cast<ptrdiff_t>(image.width) * 4;
}

// A packed buffer of bytes from the work record, or of the caller's own
// when there is none (owned then, to be freed).
uint8_t *Scratch(VitrelleMirrorWork *work, bool forSource, size_t bytes, uint8_t **owned) {
    if (work == nullptr) {
        *owned = static_cast<uint8_t *>(std::malloc(bytes));
        return *owned;
    }
    uint8_t *&buffer = forSource ? work->source : work->dest;
    size_t &size = forSource ? work->sourceBytes : work->destBytes;
    if (size < bytes) {
        std::free(buffer);
        size = 0;
        buffer = static_cast<uint8_t *>(std::malloc(bytes));
        if (buffer == nullptr) {
            return nullptr;
        }
        size = bytes;
    }
    return buffer;
}

void CopyRows(uint8_t *to, ptrdiff_t toStride, const uint8_t *from, ptrdiff_t fromStride, int32_t width,
              int32_t height) {
    const size_t row = static_cast<size_t>(width) * 4;
    if (toStride == fromStride && toStride == static_cast<ptrdiff_t>(row)) {
        std::memcpy(to, from, row * static_cast<size_t>(height));
        return;
    }
    for (int32_t j = 0; j < height; ++j) {
        std::memcpy(to + j * toStride, from + j * fromStride, row);
    }
}

void ClearRows(const VitrelleMirrorImage &image) {
    const ptrdiff_t stride = StrideOf(image);
    const size_t row = static_cast<size_t>(image.width) * 4;
    for (int32_t j = 0; j < image.height; ++j) {
        std::memset(image.pixels + j * stride, 0, row);
    }
}

ImageBuffer BufferOf(const VitrelleMirrorImage &image, uint8_t *pixels) {
    ImageBuffer buffer;
    std::memset(&buffer, 0, sizeof(buffer));
    buffer.width = image.width;
    buffer.height = image.height;
    buffer.channel0 = image.red;
    buffer.channel1 = image.green;
    buffer.channel2 = image.blue;
    buffer.alphaChannel = image.alpha;
    buffer.pixels = pixels;
    buffer.fill = nullptr;
    return buffer;
}

}  // namespace

extern "C" {

const char *VitrelleMirrorVersion(void) {
    return VITRELLE_MIRROR_STRINGIFY(VITRELLE_MIRROR_VERSION_MAJOR) "." VITRELLE_MIRROR_STRINGIFY(
        VITRELLE_MIRROR_VERSION_MINOR) ".0";
}

void VitrelleMirrorDefaults(VitrelleMirrorSettings *settings, int32_t width, int32_t height) {
    if (settings == nullptr) {
        return;
    }
    std::memset(settings, 0, sizeof(*settings));
    settings->pivotX = width * 0.5;
    settings->pivotY = height * 0.5;
    settings->angle = 0.0;
    settings->fade = 1.0;
}

VitrelleMirrorWork *VitrelleMirrorWorkCreate(void) {
    return static_cast<VitrelleMirrorWork *>(std::calloc(1, sizeof(VitrelleMirrorWork)));
}

void VitrelleMirrorWorkDestroy(VitrelleMirrorWork *work) {
    if (work == nullptr) {
        return;
    }
    std::free(work->source);
    std::free(work->dest);
    std::free(work);
}

int VitrelleMirrorRender(const VitrelleMirrorImage *source, const VitrelleMirrorImage *dest,
                         const VitrelleMirrorSettings *settings, VitrelleMirrorWork *work) {
    if (!Valid(source, dest, settings)) {
        return VITRELLE_MIRROR_INVALID;
    }
    const bool holdsSource = (settings->flags & VITRELLE_MIRROR_DEST_HOLDS_SOURCE) != 0;
    const int32_t width = source->width;
    const int32_t height = source->height;
    const ptrdiff_t packedStride = static_cast<ptrdiff_t>(width) * 4;
    const size_t packedBytes = static_cast<size_t>(packedStride) * static_cast<size_t>(height);

    // The row pass reads the source while it writes the fill side, from
    // packed rows: a strided or shared source is read from a packed copy.
    uint8_t *ownedSource = nullptr;
    uint8_t *ownedDest = nullptr;
    const uint8_t *sourcePixels = source->pixels;
    if (!Packed(*source) || Overlap(*source, *dest)) {
        uint8_t *copy = Scratch(work, true, packedBytes, &ownedSource);
        if (copy == nullptr) {
            return VITRELLE_MIRROR_NO_MEMORY;
        }
        CopyRows(copy, packedStride, source->pixels, StrideOf(*source), width, height);
        sourcePixels = copy;
    }
    uint8_t *destPixels = dest->pixels;
    const bool destPacked = Packed(*dest);
    if (!destPacked) {
        destPixels = Scratch(work, false, packedBytes, &ownedDest);
        if (destPixels == nullptr) {
            std::free(ownedSource);
            return VITRELLE_MIRROR_NO_MEMORY;
        }
    }
    // The destination starts as the source: the kept side is its pixels.
    if (!destPacked) {
        CopyRows(destPixels, packedStride, sourcePixels, packedStride, width, height);
    } else if (!holdsSource && destPixels != sourcePixels) {
        CopyRows(destPixels, packedStride, sourcePixels, packedStride, width, height);
    }

    ImageBuffer sourceBuffer = BufferOf(*source, const_cast<uint8_t *>(sourcePixels));
    ImageBuffer destBuffer = BufferOf(*dest, destPixels);
    DispatchBridge bridge = {settings->dispatch, settings->dispatchUser};
    MirrorRequest request;
    request.source = &sourceBuffer;
    request.dest = &destBuffer;
    request.pivotX = settings->pivotX;
    request.pivotY = settings->pivotY;
    request.angle = settings->angle;
    request.fade = settings->fade;
    request.dispatch = settings->dispatch == nullptr ? nullptr : BridgeDispatch;
    request.dispatchUser = &bridge;
    MirrorWork engineWork;
    const int32_t outcome = RenderWholeImage(&request, &engineWork);

    int status = VITRELLE_MIRROR_KEPT;
    if (outcome == MIRROR_ROWS) {
        status = VITRELLE_MIRROR_RENDERED;
    } else if (outcome == MIRROR_CLEAR) {
        status = VITRELLE_MIRROR_CLEAR;
    }
    if (!destPacked && status != VITRELLE_MIRROR_CLEAR) {
        CopyRows(dest->pixels, StrideOf(*dest), destPixels, packedStride, width, height);
    }
    if (status == VITRELLE_MIRROR_CLEAR && (settings->flags & VITRELLE_MIRROR_CALLER_CLEARS) == 0) {
        ClearRows(*dest);
    }
    std::free(ownedSource);
    std::free(ownedDest);
    return status;
}

const char *VitrelleMirrorStatusText(int status) {
    switch (status) {
        case VITRELLE_MIRROR_INVALID:
            return "invalid argument";
        case VITRELLE_MIRROR_NO_MEMORY:
            return "out of memory";
        case VITRELLE_MIRROR_KEPT:
            return "kept: the line misses the image";
        case VITRELLE_MIRROR_CLEAR:
            return "cleared: the image lies on the fill side";
        case VITRELLE_MIRROR_RENDERED:
            return "rendered";
        default:
            return "unknown status";
    }
}

}  // extern "C"
