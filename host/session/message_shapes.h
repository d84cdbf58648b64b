// How many words each host service's block has, and which of them point to
// text: what the message log copies from a call before the host serves it.
#ifndef VITRELLE_MESSAGE_SHAPES_H
#define VITRELLE_MESSAGE_SHAPES_H

#include <cstdint>
#include <vector>

namespace vitrelle::host {

struct BlockShape {
    int words;               // block words, the HS_REQUESTER sub-operation included
    std::vector<int> texts;  // indices of words that point to text
};

// For HS_REQUESTER, sub is the sub-operation; a code the host does not know has no known length.
BlockShape ShapeOf(int32_t code, int32_t sub);

}  // namespace vitrelle::host

#endif
