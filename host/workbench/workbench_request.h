// What a workbench page may ask of the host, checked before anything reaches
// the plug-in: one user action a request, in the host's own terms.
#ifndef VITRELLE_WORKBENCH_REQUEST_H
#define VITRELLE_WORKBENCH_REQUEST_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/animation/frame_pattern.h"
#include "host/session/window_model.h"

namespace vitrelle::host {

struct WorkbenchRequest {
    enum Kind {
        kText,
        kCommit,
        kStep,
        kDial,
        kReset,
        kRefresh,
        kClose,
        kOpen,
        kMouse,
        kFrame,
        kUndo,
        kDeleteKeys,
        kMoveKeys,
        kUndoEdit,
        kRedoEdit,
        kPlay,
        kPause,
        kRender,
        kRenderCancel,
        kSaveKeys,
        kOpenKeys
    };
    Kind kind = kOpen;
    int32_t control = 0;
    std::string text;  // Latin-1, as the plug-in reads a field
    int32_t step = 0;
    double x = 0, y = 0;  // image pixels
    bool held = false;
    bool ctrl = false;
    bool reopen = false;
    int64_t frame = 0;
    std::vector<std::pair<int32_t, int64_t>> keys;  // track id and frame of each key
    int64_t by = 0;                                 // frames a move shifts its keys
    bool loop = false;
    std::string name;  // the stem of rendered frames' file names
    int64_t first = 0, last = 0;
    std::string keysText;  // a keys file's text, for "open-keys"
};

// Bounds of what one request may carry.
inline constexpr size_t kMaxRequestBytes = 4096;
// "open-keys" alone carries a whole keys file.
inline constexpr size_t kMaxKeysRequestBytes = 256 * 1024;
inline constexpr size_t kMaxFieldText = 400;
inline constexpr int32_t kMaxStep = 1000;
inline constexpr double kMaxCoordinate = 30000;  // well inside the 16.16 range
inline constexpr size_t kMaxKeysEdited = 300;
// Frames are numbered below kMaxFrames, as for the animate command.

// A JSON object such as {"type":"step","control":21,"step":-1}; false with
// *error on anything else, including members a type does not take.
bool ParseWorkbenchRequest(std::string_view body, WorkbenchRequest *out, std::string *error);

// UTF-8 to the Latin-1 the plug-in reads: characters beyond Latin-1 become
// '?', as a single-byte host would type them; control characters and broken
// UTF-8 are refused.
bool Utf8ToLatin1(std::string_view utf8, std::string *latin1, std::string *error);

// Whether the control the request names is in the open requester, of a kind
// that takes the request; requests that name no control pass.
bool FitsRequester(const WorkbenchRequest &request, const WindowModel &requester, std::string *error);

}  // namespace vitrelle::host

#endif
