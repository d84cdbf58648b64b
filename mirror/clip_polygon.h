// Polygon records of the mirror engine: the image border with the mirror
// line's crossings, and the two halves it is split into.
#ifndef VITRELLE_CLIP_POLYGON_H
#define VITRELLE_CLIP_POLYGON_H

#include <stdint.h>

#include "vitrelle/host_api.h"

struct MirrorSettings;

struct PolygonVertex {
    double x;
    double y;
    int32_t onLine;
    int32_t visited;
};

// Room for the border rectangle (5 entries, closed) plus two inserted crossings.
enum { CLIP_POLYGON_CAPACITY = 7 };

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

#endif
