/* The Vitrelle mirror engine, for C and C++ programs: mirrors an image across
 * the line through a pivot at an angle. The side of the line the engine fills
 * is replaced by an area-sampled reflection of the other side, scaled by a
 * fade; the other side (the kept side) is the source's pixels unchanged.
 *
 * Conventions, for every function below:
 *
 * - Coordinates are image pixels, x to the right and y down; pixel (i, j)
 *   covers the square i..i+1, j..j+1, so its centre is (i + 0.5, j + 0.5)
 *   and the image spans 0..width, 0..height.
 * - The side filled: an angle of 0 degrees fills below the line (larger y),
 *   90 right of it, 180 above it and 270 left of it. Any angle is taken, as
 *   its remainder after whole turns; the line passes through the pivot, which
 *   may lie anywhere, inside the image or not.
 * - Pixels are 4 bytes, 8 bits a channel (or 4 floats, for
 *   VitrelleMirrorRenderFloat), premultiplied by alpha (no colour
 *   byte above the alpha byte); the byte positions of red, green, blue and
 *   alpha in a pixel are the image's own (red 0, green 1, blue 2, alpha 3 is
 *   RGBA in memory order; 2, 1, 0, 3 is BGRA). Source and destination have
 *   the same positions. Colour is not converted: the engine averages the
 *   bytes as they are.
 * - Each filled pixel is the average of the source over a box about the
 *   reflected point, a box the size of a pixel or, where the reflection
 *   shrinks, larger. The part of a box off the image counts as transparent.
 *   The average of each byte is rounded down, after which colour bytes above
 *   alpha are lowered to it; the fade then scales every byte as
 *   byte * floor(fade * 256) / 256, rounded down (a fade of 1 leaves it,
 *   0 makes the fill side transparent). Rounding down is why an opaque
 *   source can come out with alpha 254 on the fill side at fade 1, even for
 *   a line along a pixel edge: the engine turns the line by a hair more than
 *   a right angle, so that no line is exactly parallel to a border, and the
 *   reflected boxes then straddle pixel edges by a sliver; their weights add
 *   up to 1 only within a double's precision, and 254.99999... rounds down.
 *   Where the reflection of a filled pixel lies off the image, the pixel is
 *   transparent or partly so.
 * - Filled pixels are written over what the destination held: a fade below
 *   1 does not blend the reflection with the pixels beneath it.
 * - A render keeps no state of its own; renders with work records of their
 *   own (or none) may run at once on different threads.
 */
#ifndef VITRELLE_MIRROR_H
#define VITRELLE_MIRROR_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define VITRELLE_MIRROR_API
#else
#define VITRELLE_MIRROR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define VITRELLE_MIRROR_VERSION_MAJOR 1
#define VITRELLE_MIRROR_VERSION_MINOR 0

/* An image the engine reads or writes: height rows of width pixels, each row
 * stride bytes after the one before (0 stands for width * 4, rows packed).
 * A stride lets a caller hand over part of a larger buffer or rows with
 * padding; only width * 4 bytes of each row are read or written. */
typedef struct VitrelleMirrorImage {
    uint8_t *pixels;
    int32_t width;
    int32_t height;
    ptrdiff_t stride;
    uint8_t red; /* byte positions in a pixel: 0..3, each once */
    uint8_t green;
    uint8_t blue;
    uint8_t alpha;
} VitrelleMirrorImage;

/* Runs rows(first, last, rowsUser) over shares of the rows firstRow..lastRow
 * that together cover each row exactly once, possibly on several threads at
 * once, and returns when every share has returned. rows writes only its own
 * rows of the destination. */
typedef void (*VitrelleMirrorRows)(int32_t first, int32_t last, void *rowsUser);
typedef void (*VitrelleMirrorDispatch)(VitrelleMirrorRows rows, int32_t firstRow, int32_t lastRow,
                                       void *rowsUser, void *user);

/* The destination holds a copy of the source already: the engine does not
 * copy the kept side. */
#define VITRELLE_MIRROR_DEST_HOLDS_SOURCE 1u
/* When the whole image lies on the fill side, return VITRELLE_MIRROR_CLEAR
 * without clearing: the caller clears the destination (its buffer may have a
 * faster way to), whose pixels are until then undefined. */
#define VITRELLE_MIRROR_CALLER_CLEARS 2u

typedef struct VitrelleMirrorSettings {
    double pivotX; /* image pixels */
    double pivotY;
    double angle;                    /* degrees */
    double fade;                     /* 0..1; outside that held to it, NaN as 0 */
    uint32_t flags;                  /* VITRELLE_MIRROR_* flags above */
    uint32_t reserved;               /* 0 */
    VitrelleMirrorDispatch dispatch; /* null: the rows run on the calling thread */
    void *dispatchUser;
} VitrelleMirrorSettings;

/* What a render did (non-negative) or why it did not (negative). */
enum {
    /* Null pointers, sizes that differ or are not positive, a stride below
     * width * 4, byte positions that are not a permutation or differ between
     * source and destination, or non-zero reserved fields: nothing written. */
    VITRELLE_MIRROR_INVALID = -1,
    /* Room for a copy could not be had: nothing written. */
    VITRELLE_MIRROR_NO_MEMORY = -2,
    /* The line misses the image, which lies on the kept side: the
     * destination is the source. */
    VITRELLE_MIRROR_KEPT = 0,
    /* The line misses the image, which lies on the fill side: the
     * destination is transparent (all bytes 0), or, with
     * VITRELLE_MIRROR_CALLER_CLEARS, is for the caller to clear. */
    VITRELLE_MIRROR_CLEAR = 1,
    /* The fill side was rendered, the kept side is the source. */
    VITRELLE_MIRROR_RENDERED = 2
};

/* Scratch room a render may reuse: copies of images whose strides or
 * placement the engine cannot work on directly. Opaque; one a thread. */
typedef struct VitrelleMirrorWork VitrelleMirrorWork;

/* "major.minor.patch" of the library the program runs with. */
VITRELLE_MIRROR_API const char *VitrelleMirrorVersion(void);

/* Pivot at the image's centre, angle 0, fade 1, no flags, no dispatcher. */
VITRELLE_MIRROR_API void VitrelleMirrorDefaults(VitrelleMirrorSettings *settings, int32_t width,
                                                int32_t height);

/* Null when there is no memory for it. */
VITRELLE_MIRROR_API VitrelleMirrorWork *VitrelleMirrorWorkCreate(void);
/* Takes null. */
VITRELLE_MIRROR_API void VitrelleMirrorWorkDestroy(VitrelleMirrorWork *work);

/* Mirrors source into dest; returns one of VITRELLE_MIRROR_*. dest may be
 * source itself (the engine then reads a copy of it). Rows packed at
 * width * 4 bytes in separate buffers are worked on directly; any other
 * stride, or an image in place, goes through a packed copy, kept in work
 * for the next render when work is not null. */
VITRELLE_MIRROR_API int VitrelleMirrorRender(const VitrelleMirrorImage *source,
                                             const VitrelleMirrorImage *dest,
                                             const VitrelleMirrorSettings *settings,
                                             VitrelleMirrorWork *work);

/* The same in float: pixels of 4 floats, premultiplied, of any value (above
 * 1 or below 0 too), the stride in bytes (0: width * 16; a multiple of 4).
 * The geometry is the 8-bit render's: the same fill side, sample positions
 * and boxes, and the fade scales by the same floor(fade * 256) / 256. Only
 * the averages are kept whole instead of rounded down, and colour above
 * alpha is kept (a bright premultiplied value is not clipped). So the kept
 * side is the source's floats bit for bit, and on the fill side an 8-bit
 * source (byte / 255) gives floats that, times 255 and rounded down, are
 * within one level of the 8-bit render's bytes. Rows of any stride are
 * worked on directly; in place goes through a copy of the source. */
typedef struct VitrelleMirrorFloatImage {
    float *pixels;
    int32_t width;
    int32_t height;
    ptrdiff_t stride;
    uint8_t red; /* float positions in a pixel: 0..3, each once */
    uint8_t green;
    uint8_t blue;
    uint8_t alpha;
} VitrelleMirrorFloatImage;

VITRELLE_MIRROR_API int VitrelleMirrorRenderFloat(const VitrelleMirrorFloatImage *source,
                                                  const VitrelleMirrorFloatImage *dest,
                                                  const VitrelleMirrorSettings *settings,
                                                  VitrelleMirrorWork *work);

/* A short English text for a status ("rendered", "invalid argument", ...). */
VITRELLE_MIRROR_API const char *VitrelleMirrorStatusText(int status);

#ifdef __cplusplus
}
#endif

#endif
