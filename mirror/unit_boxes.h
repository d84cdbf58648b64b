// The 1 x 1 boxes of the row pass, four components of a pixel at once: the
// sums, products and roundings of SampleArea for such a box, in its order.
#ifndef VITRELLE_UNIT_BOXES_H
#define VITRELLE_UNIT_BOXES_H

#include <stdint.h>

#include "mirror/area_sampler.h"

// The fastest kernel this processor runs; SPAN_KERNEL_BOXES where there is none.
int32_t BestUnitBoxKernel();
bool UnitBoxKernelRuns(int32_t kernel);

// Writes pixels (at most what remains) of a cursor whose boxes are 1 x 1 and
// whose source has its four byte positions once each, with the cursor's kernel.
void SampleUnitBoxes(SpanCursor *cursor, int32_t pixels);

#endif
