// The row pass: the fill polygon's run on each row, reflected across the
// mirror line and resampled from the source.
#ifndef VITRELLE_ROW_PASS_H
#define VITRELLE_ROW_PASS_H

#include <stdint.h>

#include "mirror/clip_polygon.h"
#include "vitrelle/host_api.h"

// Hands rows first..last to the host's row loop (host 5.1 and later), or runs
// function directly with 0 as its first argument. Returns when all rows are done.
void DispatchRows(FilterRecord *record, RowFunction function, int32_t first, int32_t last, void *user);

// Where the polygon covers the row: x is the left end, y the right end, hit
// the found flag. spanWidth receives right - left + 1 when found and is left
// untouched otherwise.
SegmentHit PolygonRowSpan(ClipPolygon polygon, int32_t row, double *spanWidth);

// Row function of the pass; user is the MirrorSettings record. Writes only
// inside the destination rows first..last and returns 1.
int32_t VT_CDECL MirrorRows(int32_t unused, int32_t firstRow, int32_t lastRow, void *user);

#endif
