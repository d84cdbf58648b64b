// State shared by every FilterRecord that the loaded library serves. Touched
// only from the host's thread; the row pass reads none of it.
#ifndef VITRELLE_MODULE_STATE_H
#define VITRELLE_MODULE_STATE_H

#include <stdint.h>

#include "mirror/clip_polygon.h"
#include "vitrelle/host_api.h"

enum { GUIDE_NONE = 0, GUIDE_DRAWN = 1, GUIDE_ERASE_ONLY = 2 };

// Geometry of the last guide-line drawing, so that exactly those segments can be erased.
struct GuideGeometry {
    double lineStartX;
    double lineStartY;
    double lineEndX;
    double lineEndY;
    double centreX;
    double centreY;
    double alongX;
    double alongY;
    double acrossX;
    double acrossY;
};

struct ModuleState {
    HostWord localisation;
    HostWord requester;
    int32_t previewEnabled;
    int32_t onScreenActive;
    int32_t guideState;
    GuideGeometry guide;
    int32_t dragStarted;
    double lastMouseX;
    double lastMouseY;
    ClipPolygon borderPolygon;
    ClipPolygon firstHalf;
    ClipPolygon secondHalf;
};

extern ModuleState gModule;

#endif
