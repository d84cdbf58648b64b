/*
 * Draws the mirror line, a cross at the pivot and a pointer to the filled side over the host's
 * image by sending script commands. Each call first erases the segments remembered in gModule,
 * then computes new ones from the settings and remembers those. The guide state tells whether
 * something is on screen and whether the next call should only erase.
 */
#include "requester/guide_lines.h"

#include <math.h>
#include <stdio.h>

#include "plugin/host_messages.h"
#include "plugin/mirror_settings.h"
#include "plugin/module_state.h"

namespace {

constexpr double kDegreesToRadians = 0.017453292519944444;
// The same quarter turn as the mirror line's construction, so the pointer
// shows the side the engine fills.
constexpr double kQuarterTurn = 1.570796326795;
// Long enough to run far beyond the pivot in both directions; the ends are not clipped to the
// image.
constexpr double kLineReach = 10000.0;
constexpr double kCrossHalf = 10.0;
constexpr double kPointerLength = 35.0;

enum { COMMAND_SIZE = 512 };

// Apart from the leading 1 or 0 both formats must stay alike, so that an erase names exactly the
// numbers that were drawn.
const char kDrawFormat[] = "vm_ghostline 1 %f %f %f %f";
const char kEraseFormat[] = "vm_ghostline 0 %f %f %f %f";

void SendSegment(FilterRecord *record, const char *format, double x1, double y1, double x2, double y2) {
    char command[COMMAND_SIZE];
    int length = snprintf(command, sizeof(command), format, x1, y1, x2, y2);
    // Numbers of huge magnitude do not fit; a cut text would name a different
    // segment, or none, so such a segment is left out.
    if (length < 0 || length >= COMMAND_SIZE) {
        return;
    }
    HostRunScript(record, command, nullptr);
}

// Sends six segments: the mirror line, two for the cross, and three that form the pointer, whose
// apex lies 35 pixels from the pivot. Drawing and erasing share this code and so cannot drift
// apart.
void SendSegments(FilterRecord *record, const char *format, const GuideGeometry &g) {
    const double mx = g.centreX;
    const double my = g.centreY;
    const double apexX = mx + kPointerLength * g.acrossX;
    const double apexY = my + kPointerLength * g.acrossY;
    SendSegment(record, format, g.lineStartX, g.lineStartY, g.lineEndX, g.lineEndY);
    SendSegment(record, format, mx - kCrossHalf, my, mx + kCrossHalf, my);
    SendSegment(record, format, mx, my - kCrossHalf, mx, my + kCrossHalf);
    SendSegment(record, format, mx + kPointerLength * g.alongX, my + kPointerLength * g.alongY, apexX, apexY);
    SendSegment(record, format, mx - kPointerLength * g.alongX, my - kPointerLength * g.alongY, apexX, apexY);
    SendSegment(record, format, mx, my, apexX, apexY);
}

// Rotates a vector by an angle in radians; a quarter turn takes (1, 0) to (0, -1).
void Turn(double dx, double dy, double angle, double *outX, double *outY) {
    const double c = cos(angle);
    const double s = sin(angle);
    *outX = dx * c + dy * s;
    *outY = dy * c - dx * s;
}

}  // namespace

void DrawGuideLines(FilterRecord *record) {
    if (record == nullptr || record->pluginData == nullptr) {
        return;
    }
    const MirrorSettings *settings = static_cast<const MirrorSettings *>(record->pluginData);

    // The erase uses the stored geometry, because the pivot or angle may have changed since the
    // drawing.
    if (gModule.guideState != GUIDE_NONE) {
        SendSegments(record, kEraseFormat, gModule.guide);
        const int32_t previous = gModule.guideState;
        gModule.guideState = GUIDE_NONE;
        if (previous == GUIDE_ERASE_ONLY) {
            return;
        }
    }

    const double px = settings->pivotX;
    const double py = settings->pivotY;
    // The two angles are half a turn apart, so the line runs both ways from the pivot. With angle
    // 0 and pivot (100, 50) it goes from about (-9900, 50) to (10100, 50).
    const double a1 = (settings->angle + 90.0) * kDegreesToRadians;
    const double a2 = (settings->angle + 270.0) * kDegreesToRadians;

    GuideGeometry g;
    double dx, dy;
    Turn(0.0, -kLineReach, a1, &dx, &dy);
    g.lineStartX = px + dx;
    g.lineStartY = py + dy;
    Turn(0.0, -kLineReach, a2, &dx, &dy);
    g.lineEndX = px + dx;
    g.lineEndY = py + dy;
    g.centreX = px;
    g.centreY = py;
    // With angle 0, along is about (-1, 0) and across about (0, 1), so the pointer's apex lies 35
    // pixels below the pivot in a y-down image.
    Turn(cos(a1), -sin(a1), kQuarterTurn, &g.alongX, &g.alongY);
    Turn(g.alongX, g.alongY, kQuarterTurn, &g.acrossX, &g.acrossY);

    SendSegments(record, kDrawFormat, g);
    gModule.guideState = GUIDE_DRAWN;
    gModule.guide = g;
}
