#include "mirror/polygon_split.h"

namespace {

int32_t Successor(int32_t index, int32_t distinct) {
    return index + 1 < distinct ? index + 1 : 0;
}

// The next on-line vertex after index, going round; index itself when it is the only one.
int32_t NextOnLine(const ClipPolygon &border, int32_t index, int32_t distinct) {
    int32_t j = Successor(index, distinct);
    while (j != index && border.vertices[j].onLine != 1) {
        j = Successor(j, distinct);
    }
    return j;
}

bool Append(ClipPolygon *half, const PolygonVertex &vertex) {
    const int32_t before = half->count;
    return InsertVertex(half, vertex, before) > before;
}

// Walks the border from start, crossing along the line at every on-line
// vertex, until it is back at the start point. False when the walk does not
// fit the half's seven places: an odd count of on-line vertices can send it
// across the line more than once.
bool WalkHalf(ClipPolygon *border, int32_t distinct, int32_t start, bool markVisited, ClipPolygon *half) {
    PolygonVertex *places = border->vertices;
    const PolygonVertex origin = places[start];
    if (markVisited) {
        places[start].visited = 1;
    }
    Append(half, origin);
    int32_t i = Successor(start, distinct);
    // Each step maps vertices one to one, so the walk is back at its start
    // within `distinct` steps; the bound only guards against malformed input.
    for (int32_t step = 0; step <= distinct; ++step) {
        if (places[i].x == origin.x && places[i].y == origin.y) {
            return Append(half, origin);
        }
        if (!Append(half, places[i])) {
            return false;
        }
        if (markVisited) {
            places[i].visited = 1;
        }
        if (places[i].onLine == 1) {
            const int32_t j = NextOnLine(*border, i, distinct);
            if (!Append(half, places[j])) {
                return false;
            }
            i = j;
        }
        i = Successor(i, distinct);
    }
    return false;
}

}  // namespace

void SplitPolygon(ClipPolygon border, ClipPolygon *firstHalf, ClipPolygon *secondHalf) {
    firstHalf->count = 0;
    secondHalf->count = 0;
    if (border.count > CLIP_POLYGON_CAPACITY) {
        border.count = CLIP_POLYGON_CAPACITY;
    }
    for (int32_t i = 0; i < border.count; ++i) {
        border.vertices[i].visited = 0;
    }
    // The closing entry repeats entry 0 and is never walked on its own.
    const int32_t distinct = border.count - 1;
    if (distinct < 1) {
        return;
    }

    int32_t start = -1;
    for (int32_t i = 0; i < distinct; ++i) {
        if (border.vertices[i].onLine != 1) {
            start = i;
            break;
        }
    }
    if (start < 0) {
        return;
    }
    // A half that does not fit has no meaning, and without it the other
    // half's side is unknown: such a cut renders nothing.
    if (!WalkHalf(&border, distinct, start, true, firstHalf)) {
        firstHalf->count = 0;
        return;
    }
    for (int32_t i = 0; i < distinct; ++i) {
        if (border.vertices[i].onLine != 1 && border.vertices[i].visited == 0) {
            if (!WalkHalf(&border, distinct, i, false, secondHalf)) {
                firstHalf->count = 0;
                secondHalf->count = 0;
            }
            return;
        }
    }
}
