// Guide lines on the host's canvas while the mirror is edited there: the
// mirror line, a cross on the pivot and a pointer towards the filled side.
#ifndef VITRELLE_GUIDE_LINES_H
#define VITRELLE_GUIDE_LINES_H

#include "vitrelle/host_api.h"

// Erases the last drawing, then draws the current pivot and angle unless
// guideState asked for an erase only.
void DrawGuideLines(FilterRecord *record);

#endif
