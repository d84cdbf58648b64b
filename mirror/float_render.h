// The mirror in float: premultiplied RGBA of 4 floats a pixel, any values
// (above 1 too), with the 8-bit engine's geometry: the same line, fill
// polygon, runs, sample positions and boxes, only the sums kept in full
// instead of rounded down to bytes.
#ifndef VITRELLE_FLOAT_RENDER_H
#define VITRELLE_FLOAT_RENDER_H

#include <stddef.h>
#include <stdint.h>

#include "mirror/mirror_engine.h"

struct FloatImage {
    float *pixels;
    int32_t width;
    int32_t height;
    ptrdiff_t rowFloats;  // floats from a row to the next
    uint8_t position[4];  // red, green, blue, alpha: float positions in a pixel
};

struct FloatMirrorRequest {
    // The destination holds a copy of the source; only the fill side is
    // rewritten. Separate buffers of the same size and positions.
    const FloatImage *source;
    FloatImage *dest;
    double pivotX;
    double pivotY;
    double angle;
    double fade;
    MirrorDispatch dispatch;  // null: the rows run on the calling thread
    void *dispatchUser;
};

// Returns one of MIRROR_* as RenderWholeImage does; on MIRROR_CLEAR the
// caller clears the destination.
int32_t RenderWholeImageFloat(const FloatMirrorRequest *request, MirrorWork *work);

#endif
