// The mirror engine: mirrors an image of 4-byte premultiplied pixels across
// the line through a pivot at an angle, filling the side the line's normal
// points to with an area-sampled reflection of the other side, scaled by a
// fade. It keeps no state of its own: whatever a render works with lives in a
// record its caller owns, so renders with records of their own may run at once.
#ifndef VITRELLE_MIRROR_ENGINE_H
#define VITRELLE_MIRROR_ENGINE_H

#include <stdint.h>

// ImageBuffer (size, byte positions, pixel rows) and RowFunction.
#include "vitrelle/host_api.h"

struct PolygonVertex {
    double x;
    double y;
    int32_t onLine;
    int32_t visited;
};

// Room for the border rectangle (5 entries, closed) plus two inserted crossings.
enum { CLIP_POLYGON_CAPACITY = 7 };

// Stored closed: the last entry repeats the first.
struct ClipPolygon {
    PolygonVertex vertices[CLIP_POLYGON_CAPACITY];
    int32_t count;
};

struct SegmentHit {
    double x;
    double y;
    int32_t isPoint;
    int32_t hit;
};

// What the row pass reads. Nothing in it changes while the rows run.
struct RowPassPlan {
    const ImageBuffer *source;
    ImageBuffer *dest;
    double fade;    // 0..1; outside that held to it, NaN as 0
    double angle;   // degrees: below 180 (after fmod 360) the fill side lies right of the line
    int32_t width;  // the source's size
    int32_t height;
    const ClipPolygon *fillPolygon;  // the half to fill; null until one is chosen
    const double *lineNormal;        // unit normal, towards the fill side
    // The line value lineA * x + lineB * y + lineC: the signed distance from
    // the line, positive on the fill side.
    double lineA;
    double lineB;
    double lineC;
    const double *pivotPoint;  // a point of the line, and a second one
    const double *linePoint;
};

// The working state of one render, owned by the caller. plan's pointers
// point into this record, so it must not move while a render runs.
struct MirrorWork {
    RowPassPlan plan;
    double pivotPoint[2];
    double linePoint[2];
    double lineNormal[2];
    // The image border with the line's crossings, and its two halves.
    ClipPolygon borderPolygon;
    ClipPolygon firstHalf;
    ClipPolygon secondHalf;
    // The rows handed to the dispatcher, eleven beyond the fill half each way.
    int32_t firstRow;
    int32_t lastRow;
};

// Runs rows(k, first, last, rowsUser) (k of the dispatcher's choosing, unread)
// over shares that together cover firstRow..lastRow exactly once, possibly on
// several threads at once, and returns when every share has returned. Shares
// may come in any order; rows outside the image are skipped by rows itself.
typedef void (*MirrorDispatch)(RowFunction rows, int32_t firstRow, int32_t lastRow, void *rowsUser,
                               void *user);

struct MirrorRequest {
    // The destination holds a copy of the source's pixels and has its size and
    // byte positions; only the fill side is rewritten.
    const ImageBuffer *source;
    ImageBuffer *dest;
    double pivotX;  // image pixels; pixel (i, j) covers i..i+1, j..j+1
    double pivotY;
    double angle;  // degrees: 0 fills below the line, 90 right of it, 180 above, 270 left
    double fade;
    MirrorDispatch dispatch;  // null: the rows run on the calling thread
    void *dispatchUser;
};

enum {
    // No source or destination, sizes that differ, or no pixels: nothing
    // written, not even to the work record.
    MIRROR_NOTHING = 0,
    // The line does not cut the image, which lies on the kept side: the
    // destination is unchanged.
    MIRROR_KEPT = 1,
    // The line does not cut the image, which lies on the fill side: the caller
    // is to make the whole destination transparent (its buffer may have a
    // faster way to than the engine would know).
    MIRROR_CLEAR = 2,
    // The fill side's rows were rendered.
    MIRROR_ROWS = 3
};

// Builds the line, splits the image along it and renders the fill side.
// Returns one of MIRROR_*.
int32_t RenderWholeImage(const MirrorRequest *request, MirrorWork *work);

// The row function the dispatcher runs; user is the RowPassPlan (for a
// render, &work->plan). Writes only inside rows firstRow..lastRow of the
// destination; returns 1.
int32_t VT_CDECL RunRowPass(int32_t unused, int32_t firstRow, int32_t lastRow, void *user);

#endif
