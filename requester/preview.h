// The requester's live preview: the current image reduced, mirrored, and
// composited over the layers beneath, under those above and on the host's background.
#ifndef VITRELLE_PREVIEW_H
#define VITRELLE_PREVIEW_H

#include <stdint.h>

#include "vitrelle/host_api.h"

void RefreshPreview(FilterRecord *record);
// A nearest-neighbour copy of image whose longer side is `side`; nullptr when the host has no buffer.
ImageBuffer *ReduceImage(FilterRecord *record, ImageBuffer *image, int32_t side);
void CompositeBelow(FilterRecord *record, ImageBuffer *preview);
void CompositeAbove(FilterRecord *record, ImageBuffer *preview);
void MakeOpaque(FilterRecord *record, ImageBuffer *preview);

#endif
