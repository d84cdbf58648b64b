// Cuts the border polygon along the mirror line into the two halves of the image.
#ifndef VITRELLE_POLYGON_SPLIT_H
#define VITRELLE_POLYGON_SPLIT_H

#include "mirror/clip_polygon.h"

// border is a copy, so that its visited flags may be written freely. Both
// halves come out closed, or empty when there is nothing on that side.
void SplitPolygon(ClipPolygon border, ClipPolygon *firstHalf, ClipPolygon *secondHalf);

#endif
