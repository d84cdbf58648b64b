// The straightforward area sampler and row function, kept as the measure of
// the fast ones.
#ifndef VITRELLE_REFERENCE_SAMPLER_H
#define VITRELLE_REFERENCE_SAMPLER_H

#include <stdint.h>

#include "mirror/mirror_engine.h"

uint32_t ReferenceSampleArea(const ImageBuffer *source, double centreX, double centreY, double boxWidth,
                             double boxHeight);

void ReferenceResampleSpan(const ImageBuffer *source, uint8_t *run, double startX, double startY, double endX,
                           double endY, int32_t count, const RowPassPlan *plan);

// The run of a row of the fill side: count pixels from column on, sampled
// evenly from (startX, startY) to (endX, endY). False when the row has none.
struct ReferenceRun {
    int64_t column;
    int32_t count;
    double startX;
    double startY;
    double endX;
    double endY;
};
bool ReferenceRowRun(const RowPassPlan &plan, int64_t row, ReferenceRun *run);

// RunRowPass over ReferenceResampleSpan; user is the RowPassPlan.
int32_t VT_CDECL ReferenceMirrorRows(int32_t unused, int32_t firstRow, int32_t lastRow, void *user);

#endif
