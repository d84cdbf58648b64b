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

// RunRowPass over ReferenceResampleSpan; user is the RowPassPlan.
int32_t VT_CDECL ReferenceMirrorRows(int32_t unused, int32_t firstRow, int32_t lastRow, void *user);

#endif
