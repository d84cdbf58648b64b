// The plug-in's settings record, kept by the host between calls. Byte-exact on
// 32-bit targets: the "Position" parameter is read and written as three
// consecutive doubles from pivotX.
#ifndef VITRELLE_MIRROR_SETTINGS_H
#define VITRELLE_MIRROR_SETTINGS_H

#include <stddef.h>
#include <stdint.h>

#include "vitrelle/host_api.h"

// Only a pointer is stored, so the full type is not needed here.
struct ClipPolygon;

// Holds two kinds of data: parameter values that last between calls, and render state that each
// render publishes for the row function. Fields must not be moved, resized or inserted, because
// the layout is fixed.
struct MirrorSettings {
    // Nonzero makes PI_Work render the values stored here instead of reading the parameter set.
    int32_t scriptDepth;
    int32_t reopenRequester;
    int32_t zero0[2];
    double fade;
    ImageBuffer *source;
    ImageBuffer *dest;
    // Pivot in pixels, by default the image centre. The three pivot fields must stay adjacent,
    // even though the renderer is passed only the first two.
    double pivotX;
    double pivotY;
    double pivotZ;
    // In degrees.
    double angle;
    // Points to one of the two halves in gModule; a render that picks neither leaves the earlier
    // pointer.
    ClipPolygon *fillPolygon;
    int32_t work0;
    // Like pivotPoint and linePoint, this points into storage of the running render and must not
    // be followed afterwards.
    double *lineNormal;
    int32_t zero1;
    double lineA;
    double lineB;
    double lineC;
    double *pivotPoint;
    double *linePoint;
    int32_t height;
    int32_t width;
    int32_t work1[3];
    // Null until EnsureParamSet has made the set; ReadParams does nothing before that.
    ParamSet *paramSet;
};

// Checked on every target, since a gap here would make a three-double read land in the wrong
// fields.
static_assert(offsetof(MirrorSettings, pivotY) == offsetof(MirrorSettings, pivotX) + 8, "Position block");
static_assert(offsetof(MirrorSettings, pivotZ) == offsetof(MirrorSettings, pivotX) + 16, "Position block");

#if UINTPTR_MAX == 0xFFFFFFFFu
// Offsets are checked only with 32-bit pointers, as wider ones shift the fields behind them. Every
// double falls on a multiple of 8: zero1 at 76, for instance, brings lineA to 80.
static_assert(offsetof(MirrorSettings, scriptDepth) == 0, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, reopenRequester) == 4, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, zero0) == 8, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, fade) == 16, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, source) == 24, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, dest) == 28, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, pivotX) == 32, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, pivotY) == 40, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, pivotZ) == 48, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, angle) == 56, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, fillPolygon) == 64, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, work0) == 68, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, lineNormal) == 72, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, zero1) == 76, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, lineA) == 80, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, lineB) == 88, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, lineC) == 96, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, pivotPoint) == 104, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, linePoint) == 108, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, height) == 112, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, width) == 116, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, work1) == 120, "MirrorSettings layout");
static_assert(offsetof(MirrorSettings, paramSet) == 132, "MirrorSettings layout");
static_assert(sizeof(MirrorSettings) == 136, "MirrorSettings size");
#endif

#endif
