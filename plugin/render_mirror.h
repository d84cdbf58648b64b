// The plug-in's side of a render: the mirror engine run for a FilterRecord,
// with its render state left in MirrorSettings and its polygons in the
// module state, and its rows handed to the host's row loop.
#ifndef VITRELLE_RENDER_MIRROR_H
#define VITRELLE_RENDER_MIRROR_H

#include <stdint.h>

#include "mirror/mirror_engine.h"
#include "plugin/mirror_settings.h"
#include "vitrelle/host_api.h"

// The destination must hold a copy of the source, of the same size. The fade
// and the row pass's angle come from settings. Leaves the render state in
// settings; its pointers point into this call's storage and mean nothing once
// it returns.
void RenderMirror(FilterRecord *record, ImageBuffer *source, ImageBuffer *dest, MirrorSettings *settings,
                  double pivotX, double pivotY, double angle);

// Hands rows first..last to the host's row loop (host 5.1 and later), or runs
// function directly with 0 as its first argument. Returns when all rows are done.
void DispatchRows(FilterRecord *record, RowFunction function, int32_t first, int32_t last, void *user);

// The row function handed to the host; user is the MirrorSettings record,
// whose render state the engine's rows run over. Returns 1.
int32_t VT_CDECL MirrorRows(int32_t unused, int32_t firstRow, int32_t lastRow, void *user);

// The engine's view of the render state kept in settings.
RowPassPlan RenderStateOf(const MirrorSettings &settings);

#endif
