// The installed C interface (vitrelle/mirror.h) over the engine: it checks
// the images, copies the kept side, packs strided rows for the row pass,
// which reads and writes rows of width * 4 bytes, and clears a destination
// that lies wholly on the fill side.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mirror/float_render.h"
#include "mirror/mirror_engine.h"
#include "vitrelle/mirror.h"

// Two steps are needed because # takes its argument unexpanded: the outer macro lets the version
// macro turn into its number first, and the inner one then quotes that number. With one step the
// string would hold the macro's name.
#define VITRELLE_MIRROR_STRINGIFY2(x) #x
#define VITRELLE_MIRROR_STRINGIFY(x) VITRELLE_MIRROR_STRINGIFY2(x)

// Two scratch buffers that outlive a render, so that a series of renders of like size allocates
// once. A size is the room its buffer has, not what the last image used, and is 0 while the
// pointer is null. The record owns both buffers. Two renders at the same time must not share one,
// since both would write the same scratch.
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

// The plan arrives as the untyped argument the engine handed to its dispatcher; 0 fills the
// parameter that RunRowPass leaves unread.
void RowsOfPlan(int32_t first, int32_t last, void *plan) {
    RunRowPass(0, first, last, plan);
}

// The row function passed in is left unnamed because RowsOfPlan calls RunRowPass itself, so
// rowsUser has to be the RowPassPlan. The caller's own user pointer goes along untouched.
void BridgeDispatch(RowFunction, int32_t firstRow, int32_t lastRow, void *rowsUser, void *user) {
    const DispatchBridge *bridge = static_cast<const DispatchBridge *>(user);
    bridge->dispatch(RowsOfPlan, firstRow, lastRow, rowsUser, bridge->user);
}

// The float pass's own row function and its argument, behind the public one.
struct FloatShare {
    RowFunction rows;
    void *rowsUser;
};

void RowsOfFloatShare(int32_t first, int32_t last, void *share) {
    const FloatShare *own = static_cast<const FloatShare *>(share);
    own->rows(0, first, last, own->rowsUser);
}

// Here the row function is not fixed, so it travels with its argument in a FloatShare. That share
// sits in this stack frame: a dispatcher that returned before its last share had finished would
// leave a thread reading a dead frame.
void FloatBridgeDispatch(RowFunction rows, int32_t firstRow, int32_t lastRow, void *rowsUser, void *user) {
    const DispatchBridge *bridge = static_cast<const DispatchBridge *>(user);
    FloatShare share = {rows, rowsUser};
    bridge->dispatch(RowsOfFloatShare, firstRow, lastRow, &share, bridge->user);
}

// The overloads of PixelBytes and Bytes are what let the templates below serve both image types:
// four channels of one byte here, four 4-byte floats in the other.
size_t PixelBytes(const VitrelleMirrorImage &) {
    return 4;
}

size_t PixelBytes(const VitrelleMirrorFloatImage &) {
    return 16;
}

uint8_t *Bytes(const VitrelleMirrorImage &image) {
    return image.pixels;
}

uint8_t *Bytes(const VitrelleMirrorFloatImage &image) {
    return reinterpret_cast<uint8_t *>(image.pixels);
}

template <typename Image>
bool IsPermutation(const Image &image) {
    // Each position sets one bit, and only 0, 1, 2 and 3 used once each give 0xF. Positions 2, 1,
    // 0, 3 give 4 + 2 + 1 + 8 = 15; 0, 0, 1, 2 give 7 and are refused. The mask by 7 keeps the
    // shift within the width of an unsigned.
    const unsigned seen = 1u << (image.red & 7u) | 1u << (image.green & 7u) | 1u << (image.blue & 7u) |
                          1u << (image.alpha & 7u);
    return seen == 0xFu;
}

template <typename Image>
bool SameLayout(const Image &a, const Image &b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

template <typename Image>
ptrdiff_t RowBytes(const Image &image) {
    // The width is widened before it is multiplied, so a wide image does not overflow 32 bits.
    return static_cast<ptrdiff_t>(static_cast<size_t>(image.width) * PixelBytes(image));
}

template <typename Image>
ptrdiff_t StrideOf(const Image &image) {
    // A stride of 0 stands for rows that follow each other without padding.
    return image.stride == 0 ? RowBytes(image) : image.stride;
}

// The bytes from the first row's start to the last row's end.
template <typename Image>
size_t SpanOf(const Image &image) {
    // The last row counts without its padding, which the caller need not have allocated: 3 rows of
    // 16 bytes at a stride of 20 span 2 * 20 + 16 = 56 bytes. The height must be at least 1, or
    // height - 1 would wrap as a size_t.
    return static_cast<size_t>(StrideOf(image)) * static_cast<size_t>(image.height - 1) +
           static_cast<size_t>(RowBytes(image));
}

template <typename Image>
bool Overlap(const Image &a, const Image &b) {
    // Compared as integers, since the order of pointers into separate objects is not defined. The
    // ranges are half open, so buffers that merely touch do not overlap. Two images side by side
    // in one larger picture do count as overlapping although they share no pixel; that costs a
    // copy and nothing else.
    const uintptr_t aStart = reinterpret_cast<uintptr_t>(Bytes(a));
    const uintptr_t bStart = reinterpret_cast<uintptr_t>(Bytes(b));
    return aStart < bStart + SpanOf(b) && bStart < aStart + SpanOf(a);
}

// Both render functions call this before anything else, and the helpers rely on it: sizes above
// zero, strides that cover a row and byte counts that fit their types. Nothing has been written
// when it returns false.
template <typename Image>
bool Valid(const Image *source, const Image *dest, const VitrelleMirrorSettings *settings) {
    if (source == nullptr || dest == nullptr || settings == nullptr || source->pixels == nullptr ||
        dest->pixels == nullptr || settings->reserved != 0) {
        return false;
    }
    if (source->width <= 0 || source->height <= 0 || source->width != dest->width ||
        source->height != dest->height) {
        return false;
    }
    // Every byte of the image must be addressable: rows whose total fits a
    // size_t, strides of at least a row and of whole channels.
    const uint64_t row = static_cast<uint64_t>(source->width) * PixelBytes(*source);
    for (const Image *image : {source, dest}) {
        // PixelBytes / 4 is the size of one channel: 1 for bytes, where any stride divides evenly,
        // and 4 for floats, where a stride of 18 is refused. The float render later divides
        // strides by 4 and would otherwise lose the remainder.
        if (image->stride != 0 && (image->stride < 0 || static_cast<uint64_t>(image->stride) < row ||
                                   static_cast<uint64_t>(image->stride) % (PixelBytes(*image) / 4) != 0)) {
            return false;
        }
        const uint64_t stride = image->stride == 0 ? row : static_cast<uint64_t>(image->stride);
        // Dividing the limit instead of multiplying stride by height keeps the test itself from
        // overflowing; the height is known to be positive here. The second limit is there because
        // strides are used as ptrdiff_t in pointer arithmetic.
        if (stride > SIZE_MAX / static_cast<uint64_t>(image->height) || stride > PTRDIFF_MAX) {
            return false;
        }
    }
    // Equal layouts let whole rows be copied between the images with memcpy, and make the source's
    // permutation check hold for the destination too.
    return IsPermutation(*source) && SameLayout(*source, *dest);
}

bool Packed(const VitrelleMirrorImage &image) {
    return StrideOf(image) == RowBytes(image);
}

// A packed buffer of bytes from the work record, or of the caller's own
// when there is none (owned then, to be freed).
uint8_t *Scratch(VitrelleMirrorWork *work, bool forSource, size_t bytes, uint8_t **owned) {
    // Only this branch sets *owned. With a work record it stays null, so the caller's free at the
    // end does nothing and the buffer remains the record's.
    if (work == nullptr) {
        *owned = static_cast<uint8_t *>(std::malloc(bytes));
        return *owned;
    }
    // References, so that the new pointer and size below land in the record itself.
    uint8_t *&buffer = forSource ? work->source : work->dest;
    size_t &size = forSource ? work->sourceBytes : work->destBytes;
    // A buffer only grows: one of 4000 bytes also serves a request for 3000. Old contents are not
    // carried over, so the old block is freed before the new one is requested and the two never
    // take up memory together.
    if (size < bytes) {
        std::free(buffer);
        // Zeroed before the allocation, so that a failure leaves a null pointer with size 0 and a
        // later render simply tries again.
        size = 0;
        buffer = static_cast<uint8_t *>(std::malloc(bytes));
        if (buffer == nullptr) {
            return nullptr;
        }
        size = bytes;
    }
    return buffer;
}

void CopyRows(uint8_t *to, ptrdiff_t toStride, const uint8_t *from, ptrdiff_t fromStride, size_t row,
              int32_t height) {
    if (toStride == fromStride && toStride == static_cast<ptrdiff_t>(row)) {
        std::memcpy(to, from, row * static_cast<size_t>(height));
        return;
    }
    // Row by row, the padding between the destination's rows is left as it was.
    for (int32_t j = 0; j < height; ++j) {
        std::memcpy(to + j * toStride, from + j * fromStride, row);
    }
}

template <typename Image>
void ClearRows(const Image &image) {
    const ptrdiff_t stride = StrideOf(image);
    const size_t row = static_cast<size_t>(RowBytes(image));
    // Zero in every channel is transparent black for premultiplied pixels, as bytes and as floats.
    // The padding is not touched.
    for (int32_t j = 0; j < image.height; ++j) {
        std::memset(Bytes(image) + j * stride, 0, row);
    }
}

// The pixels come separately from the image because a packed copy may stand in for them; the
// buffer carries no stride, so they must be packed rows.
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
    // Zeroing also leaves the dispatcher null, which runs the rows on the calling thread, and
    // reserved at 0, which Valid insists on. The pivot is the image's centre: 640 x 481 gives 320
    // and 240.5.
    std::memset(settings, 0, sizeof(*settings));
    settings->pivotX = width * 0.5;
    settings->pivotY = height * 0.5;
    settings->angle = 0.0;
    settings->fade = 1.0;
}

VitrelleMirrorWork *VitrelleMirrorWorkCreate(void) {
    // Zeroed memory is the valid empty state: no buffers, sizes 0. Null comes back when memory
    // runs out, and the renders accept a null record by allocating for the one call.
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
    const size_t rowBytes = static_cast<size_t>(packedStride);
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
        CopyRows(copy, packedStride, source->pixels, StrideOf(*source), rowBytes, height);
        sourcePixels = copy;
    }
    uint8_t *destPixels = dest->pixels;
    const bool destPacked = Packed(*dest);
    if (!destPacked) {
        destPixels = Scratch(work, false, packedBytes, &ownedDest);
        if (destPixels == nullptr) {
            // Frees the source copy only if this call allocated it; a copy in the work record
            // stays there for later renders.
            std::free(ownedSource);
            return VITRELLE_MIRROR_NO_MEMORY;
        }
    }
    // The destination starts as the source: the kept side is its pixels. A
    // strided destination's packed copy starts as what it holds, so that it
    // can be written back whole.
    if (!destPacked && holdsSource) {
        CopyRows(destPixels, packedStride, dest->pixels, StrideOf(*dest), rowBytes, height);
    } else if (!destPacked) {
        // sourcePixels is packed on every path by now, either the caller's own packed rows or the
        // copy made above, hence the packed stride on both sides.
        CopyRows(destPixels, packedStride, sourcePixels, packedStride, rowBytes, height);
    } else if (!holdsSource && destPixels != sourcePixels) {
        CopyRows(destPixels, packedStride, sourcePixels, packedStride, rowBytes, height);
    }

    // The cast is needed because ImageBuffer holds a writable pointer; the engine's plan takes the
    // source as a const ImageBuffer.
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
    // A null dispatcher must stay null, as the engine then runs the rows itself; the bridge would
    // call through the null pointer.
    request.dispatch = settings->dispatch == nullptr ? nullptr : BridgeDispatch;
    request.dispatchUser = &bridge;
    MirrorWork engineWork;
    const int32_t outcome = RenderWholeImage(&request, &engineWork);

    // Stands for every outcome other than the two below. MIRROR_NOTHING would also end here, but
    // Valid has already refused what leads to it.
    int status = VITRELLE_MIRROR_KEPT;
    if (outcome == MIRROR_ROWS) {
        status = VITRELLE_MIRROR_RENDERED;
    } else if (outcome == MIRROR_CLEAR) {
        status = VITRELLE_MIRROR_CLEAR;
    }
    // A kept image is written back too, since a strided destination has not yet received the
    // source's pixels. A cleared one is skipped: its rows are to become zero anyway.
    if (!destPacked && status != VITRELLE_MIRROR_CLEAR) {
        CopyRows(dest->pixels, StrideOf(*dest), destPixels, packedStride, rowBytes, height);
    }
    // With the caller-clears flag the status is still CLEAR, which tells the caller that the whole
    // destination is now its to clear.
    if (status == VITRELLE_MIRROR_CLEAR && (settings->flags & VITRELLE_MIRROR_CALLER_CLEARS) == 0) {
        ClearRows(*dest);
    }
    std::free(ownedSource);
    std::free(ownedDest);
    return status;
}

int VitrelleMirrorRenderFloat(const VitrelleMirrorFloatImage *source, const VitrelleMirrorFloatImage *dest,
                              const VitrelleMirrorSettings *settings, VitrelleMirrorWork *work) {
    if (!Valid(source, dest, settings)) {
        return VITRELLE_MIRROR_INVALID;
    }
    const int32_t height = source->height;
    const size_t rowBytes = static_cast<size_t>(RowBytes(*source));
    // The float pass reads any stride; only a shared buffer needs a copy.
    uint8_t *ownedSource = nullptr;
    // Row lengths are given in floats here, not bytes: a stride of 48 bytes becomes 12.
    FloatImage sourceImage = {source->pixels,
                              source->width,
                              height,
                              StrideOf(*source) / 4,
                              {source->red, source->green, source->blue, source->alpha}};
    if (Overlap(*source, *dest)) {
        uint8_t *copy = Scratch(work, true, rowBytes * static_cast<size_t>(height), &ownedSource);
        if (copy == nullptr) {
            return VITRELLE_MIRROR_NO_MEMORY;
        }
        CopyRows(copy, static_cast<ptrdiff_t>(rowBytes), Bytes(*source), StrideOf(*source), rowBytes, height);
        // Pointer and row length must change together, because the copy is packed whatever the
        // source's stride was: a source 2 pixels wide with a stride of 48 bytes goes from 12
        // floats a row to 8.
        sourceImage.pixels = reinterpret_cast<float *>(copy);
        sourceImage.rowFloats = static_cast<ptrdiff_t>(rowBytes / 4);
    }
    if ((settings->flags & VITRELLE_MIRROR_DEST_HOLDS_SOURCE) == 0 && Bytes(*dest) != Bytes(*source)) {
        CopyRows(Bytes(*dest), StrideOf(*dest), Bytes(*source), StrideOf(*source), rowBytes, height);
    }
    FloatImage destImage = {dest->pixels,
                            dest->width,
                            height,
                            StrideOf(*dest) / 4,
                            {dest->red, dest->green, dest->blue, dest->alpha}};
    DispatchBridge bridge = {settings->dispatch, settings->dispatchUser};
    FloatMirrorRequest request;
    request.source = &sourceImage;
    request.dest = &destImage;
    request.pivotX = settings->pivotX;
    request.pivotY = settings->pivotY;
    request.angle = settings->angle;
    request.fade = settings->fade;
    request.dispatch = settings->dispatch == nullptr ? nullptr : FloatBridgeDispatch;
    request.dispatchUser = &bridge;
    MirrorWork engineWork;
    const int32_t outcome = RenderWholeImageFloat(&request, &engineWork);
    // The engine has returned, so no row still reads the copy; freeing it here spares each return
    // below its own cleanup.
    std::free(ownedSource);
    if (outcome == MIRROR_ROWS) {
        return VITRELLE_MIRROR_RENDERED;
    }
    if (outcome == MIRROR_CLEAR) {
        if ((settings->flags & VITRELLE_MIRROR_CALLER_CLEARS) == 0) {
            ClearRows(*dest);
        }
        return VITRELLE_MIRROR_CLEAR;
    }
    return VITRELLE_MIRROR_KEPT;
}

// The texts are literals that the caller must not free, and an unlisted status still gets one, so
// the result is never null.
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
