// Polygon records of the mirror engine: the image border with the mirror
// line's crossings, and the two halves it is split into.
#ifndef VITRELLE_CLIP_POLYGON_H
#define VITRELLE_CLIP_POLYGON_H

#include <stdint.h>

#include "mirror/mirror_engine.h"

// Inserts x, y and onLine at index and returns the new count. The visited
// word belongs to the place and stays put. A full polygon, or an index outside
// 0..count, is left as it is and its count returned unchanged.
int32_t InsertVertex(ClipPolygon *polygon, const PolygonVertex &vertex, int32_t index);

// The infinite line through p and q against the segment from e to f.
SegmentHit IntersectLineSegment(const PolygonVertex &p, const PolygonVertex &q, const PolygonVertex &e,
                                const PolygonVertex &f);

// Fills an empty polygon with the source's border (corners at 0 and size - 1)
// and flags the places where the mirror line of render meets it.
void BuildBorderPolygon(const ImageBuffer *source, const RowPassPlan *render, ClipPolygon *polygon);

#endif
