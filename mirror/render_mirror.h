// Entry of the mirror engine: builds the mirror line from a pivot and an
// angle, picks the side to fill and renders it into the destination.
#ifndef VITRELLE_RENDER_MIRROR_H
#define VITRELLE_RENDER_MIRROR_H

#include "plugin/mirror_settings.h"
#include "vitrelle/host_api.h"

// The destination must hold a copy of the source, of the same size. Leaves
// the render state in settings; its pointers point into this call's storage
// and mean nothing once it returns.
void RenderMirror(FilterRecord *record, ImageBuffer *source, ImageBuffer *dest, MirrorSettings *settings,
                  double pivotX, double pivotY, double angle);

#endif
