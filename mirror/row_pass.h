// The row pass (RunRowPass): the fill polygon's run on each row,
// reflected across the mirror line and resampled from the source.
#ifndef VITRELLE_ROW_PASS_H
#define VITRELLE_ROW_PASS_H

#include <stdint.h>

#include "mirror/clip_polygon.h"

// Where the polygon covers the row: x is the left end, y the right end, hit
// the found flag. spanWidth receives right - left + 1 when found and is left
// untouched otherwise.
SegmentHit PolygonRowSpan(ClipPolygon polygon, int32_t row, double *spanWidth);

#endif
