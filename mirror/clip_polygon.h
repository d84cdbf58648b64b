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

// Inserts x, y and onLine at index and returns the new count. The visited
// word belongs to the place and stays put. A full polygon, or an index outside
// 0..count, is left as it is and its count returned unchanged.
int32_t InsertVertex(ClipPolygon *polygon, const PolygonVertex &vertex, int32_t index);

// The infinite line through p and q against the segment from e to f.
SegmentHit IntersectLineSegment(const PolygonVertex &p, const PolygonVertex &q, const PolygonVertex &e,
                                const PolygonVertex &f);

// Fills an empty polygon with the source's border (corners at 0 and size - 1)
// and flags the places where the mirror line of settings meets it.
void BuildBorderPolygon(const ImageBuffer *source, const MirrorSettings *settings, ClipPolygon *polygon);

#endif
