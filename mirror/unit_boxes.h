// The 1 x 1 boxes of the row pass, four components of a pixel at once: the
// sums, products and roundings of SampleArea for such a box, in its order.
// One kernel an instruction set (unit_boxes_*.cpp), listed in kernel_table.h.
#ifndef VITRELLE_UNIT_BOXES_H
#define VITRELLE_UNIT_BOXES_H

#include <stdint.h>

#include "mirror/area_sampler.h"

// Writes pixels (at most what remains) of a cursor whose boxes are 1 x 1 and
// whose source has its four byte positions once each, with the cursor's kernel.
void SampleUnitBoxes(SpanCursor *cursor, int32_t pixels);

// Per-kernel entry points, built for their instruction sets; pixels is at
// least 1 and at most what remains.
void SampleUnitBoxesSse2(SpanCursor *cursor, int32_t pixels);
void SampleUnitBoxesAvx2(SpanCursor *cursor, int32_t pixels);

#endif
