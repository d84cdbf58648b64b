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

// The run of a row of the fill side: count pixels of the destination row
// from column on, sampled evenly from (startX, startY), the reflection of
// the first one's centre, to (endX, endY), the last one's.
struct RowRun {
    int64_t column;
    int64_t count;  // at least 2
    double startX;
    double startY;
    double endX;
    double endY;
};

// False when the row has nothing to write. Reads the plan's size, angle,
// line and fill polygon only, so that the float render finds the same runs.
bool FindRowRun(const RowPassPlan &plan, int64_t row, RowRun *run);

#endif
