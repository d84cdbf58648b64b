// The mirror line's value at a point: its signed distance from the line,
// positive on the side that is filled.
#ifndef VITRELLE_MIRROR_LINE_H
#define VITRELLE_MIRROR_LINE_H

#include "mirror/mirror_engine.h"

inline double LineValue(const RowPassPlan &plan, double x, double y) {
    return plan.lineA * x + plan.lineB * y + plan.lineC;
}

#endif
