/*
 * Describes, as a pure lookup, the layout of the block that comes with each message code: its
 * length in words and the positions of its text pointers. HS_REQUESTER is resolved a second time
 * by sub-operation, because its blocks differ in length. Each text index is below the word count
 * beside it, a relation that new entries must keep.
 */
#include "host/session/message_shapes.h"

#include "vitrelle/host_api.h"

namespace vitrelle::host {

BlockShape ShapeOf(int32_t code, int32_t sub) {
    switch (code) {
        case HS_APPLY_FILTER:
            return {3, {}};
        case HS_MESSAGE:
            return {1, {0}};
        case HS_UPDATE_RECT:
            return {4, {}};
        case HS_RUN_SCRIPT:
            return {2, {0}};
        case HS_READ_PIXELS:
            return {7, {}};
        case HS_CLOSE_REQUESTER:
            return {1, {}};
        case HS_OPEN_REQUESTER:
            return {5, {}};
        case HS_GRAB_SCREEN:
            return {3, {}};
        case HS_RELEASE_SCREEN:
            return {3, {}};
        case HS_PREF_WRITE:
            return {3, {0, 1, 2}};
        case HS_PREF_READ:
            // Of the five words, 0, 1 and 3 point to text; 2 and 4 are plain values.
            return {5, {0, 1, 3}};
        case HS_NEW_BUFFER:
            return {3, {}};
        case HS_FREE_BUFFER:
            return {1, {}};
        case HS_ROW_LOOP:
            return {8, {}};
        case HS_LOC_OPEN:
            return {2, {0}};
        case HS_LOC_STRING:
            return {2, {}};
        case HS_NEW_PARAMSET:
            return {2, {0, 1}};
        case HS_REQUESTER:
            switch (sub) {
                case RQ_SET_TITLE:
                    return {3, {2}};
                case RQ_RAISE:
                    return {2, {}};
                case RQ_ADD_CONTROL:
                    return {9, {8}};
                case RQ_SET_FLAGS:
                    return {5, {}};
                case RQ_SET_HELP:
                    return {4, {3}};
                case RQ_GET_TEXT:
                    // No word is listed as text here, unlike RQ_SET_TEXT, which has the same
                    // length but names word 3.
                    return {5, {}};
                case RQ_SET_TEXT:
                    return {5, {3}};
                case RQ_SET_SUFFIX:
                    return {5, {3}};
                case RQ_SET_IMAGE:
                    return {5, {}};
                case RQ_SET_LABEL:
                    return {5, {3}};
                case RQ_SET_DIAL:
                    return {4, {}};
                case RQ_DIAL_VALUE:
                    return {2, {}};
                case RQ_DIAL_DONE:
                    return {1, {}};
                default:
                    // The sub-operation itself is the one word known to be there, so an unknown
                    // one still yields a block of length 1.
                    return {1, {}};
            }
        default:
            return {0, {}};  // unknown: the block's length is unknown too
    }
}

}  // namespace vitrelle::host
