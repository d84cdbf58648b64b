/*
 * Turns the JSON text of one user action into a WorkbenchRequest and checks it in two stages.
 * ParseWorkbenchRequest looks the type up in a table of allowed members, then checks each member's
 * form and range without knowing the plug-in's state. FitsRequester afterwards compares the parsed
 * request with the controls of the requester that is open. Both return false with a reason in
 * *error.
 */
#include "host/workbench/workbench_request.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "host/workbench/workbench_render.h"
#include "vitrelle/requester_controls.h"

namespace vitrelle::host {

namespace {

using nlohmann::json;

// The members are at once the required and the only permitted ones; a type has no optional
// members.
struct TypeShape {
    WorkbenchRequest::Kind kind;
    std::set<std::string> members;  // besides "type"
};

// Built once, on first use, which the language keeps safe when several threads arrive together. A
// new request type needs its row here, and a new member also needs its own check in
// ParseWorkbenchRequest.
const std::map<std::string, TypeShape> &Types() {
    static const std::map<std::string, TypeShape> types = {
        {"text", {WorkbenchRequest::kText, {"control", "text"}}},
        {"commit", {WorkbenchRequest::kCommit, {"control"}}},
        {"step", {WorkbenchRequest::kStep, {"control", "step"}}},
        {"dial", {WorkbenchRequest::kDial, {"control"}}},
        {"reset", {WorkbenchRequest::kReset, {}}},
        {"refresh", {WorkbenchRequest::kRefresh, {}}},
        {"close", {WorkbenchRequest::kClose, {"reopen"}}},
        {"open", {WorkbenchRequest::kOpen, {}}},
        {"mouse", {WorkbenchRequest::kMouse, {"x", "y", "held", "ctrl"}}},
        {"frame", {WorkbenchRequest::kFrame, {"frame"}}},
        {"undo", {WorkbenchRequest::kUndo, {}}},
        {"delete-keys", {WorkbenchRequest::kDeleteKeys, {"keys"}}},
        {"move-keys", {WorkbenchRequest::kMoveKeys, {"keys", "by"}}},
        {"undo-edit", {WorkbenchRequest::kUndoEdit, {}}},
        {"redo-edit", {WorkbenchRequest::kRedoEdit, {}}},
        {"play", {WorkbenchRequest::kPlay, {"loop"}}},
        {"pause", {WorkbenchRequest::kPause, {}}},
        {"render", {WorkbenchRequest::kRender, {"name", "first", "last"}}},
        {"render-cancel", {WorkbenchRequest::kRenderCancel, {}}},
        {"save-keys", {WorkbenchRequest::kSaveKeys, {}}},
        {"open-keys", {WorkbenchRequest::kOpenKeys, {"keysText"}}},
    };
    return types;
}

// Accepts JSON integers only, so 3.0 is refused. The bounds are inclusive, high must not be
// negative, and *out may have been written even when the result is false.
bool Whole(const json &value, int64_t low, int64_t high, int64_t *out) {
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        // Compared as unsigned before the cast: 18446744073709551615 would otherwise turn into -1
        // and could pass a range that allows negatives.
        if (v > uint64_t(high)) return false;
        *out = int64_t(v);
        return int64_t(v) >= low;
    }
    if (!value.is_number_integer()) return false;
    *out = value.get<int64_t>();
    return *out >= low && *out <= high;
}

bool Coordinate(const json &value, double *out) {
    if (!value.is_number()) return false;
    *out = value.get<double>();
    return std::isfinite(*out) && std::fabs(*out) <= kMaxCoordinate;
}

bool Fail(std::string *error, const std::string &reason) {
    *error = reason;
    return false;
}

// The kind a control was created as, without the "on" flag of toggles.
int32_t BaseKind(const WindowControl &control) {
    // Without this a toggle that is on would match none of the kinds FitsRequester compares it
    // with.
    return control.kindFlags & ~int32_t(FLAG_ON);
}

}  // namespace

// Decodes one code point per round and writes one byte for it. "é" arrives as C3 A9: 3 shifted
// left by 6 is C0, joined with 29 gives E9. *latin1 is left alone on failure.
bool Utf8ToLatin1(std::string_view utf8, std::string *latin1, std::string *error) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        uint32_t code = 0;
        size_t length = 0;
        if (lead < 0x80) {
            code = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            code = lead & 0x1F;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            code = lead & 0x0F;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            code = lead & 0x07;
            length = 4;
        } else {
            // Bytes 80 to BF cannot start a character, C0 and C1 could only start overlong forms,
            // and F5 upwards would exceed 10FFFF.
            return Fail(error, "text is not UTF-8");
        }
        // Has to precede the loop, which reads the following bytes without a bounds check of its
        // own.
        if (i + length > utf8.size()) return Fail(error, "text is not UTF-8");
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return Fail(error, "text is not UTF-8");
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by sequence length, to refuse overlong forms the lead byte alone does not
        // reveal: E0 80 80 decodes to 0, below the 800 that three bytes must reach. F4 90 80 80
        // gives 110000 and fails the upper limit.
        const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return Fail(error, "text is not UTF-8");
        }
        // This covers tabs and line breaks too, so a field's text is a single line.
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            return Fail(error, "text holds a control character");
        out += code <= 0xFF ? char(code) : '?';
        i += length;
    }
    *latin1 = std::move(out);
    return true;
}

// Fills a local request and moves it into *out only after every check has passed, so a refused
// body leaves *out unchanged.
bool ParseWorkbenchRequest(std::string_view body, WorkbenchRequest *out, std::string *error) {
    // The larger limit applies first because the type is not known until the body is parsed; types
    // other than "open-keys" meet the smaller one further down.
    if (body.size() > kMaxKeysRequestBytes) return Fail(error, "request is too long");
    // The last argument turns exceptions off; malformed text comes back as a discarded value
    // instead.
    const json request = json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.is_object()) return Fail(error, "request must be a JSON object");
    auto type = request.find("type");
    if (type == request.end() || !type->is_string()) return Fail(error, "request needs a \"type\"");
    auto shape = Types().find(type->get<std::string>());
    if (shape == Types().end()) return Fail(error, "unknown request type");
    for (const auto &[name, value] : request.items()) {
        if (name != "type" && shape->second.members.count(name) == 0) {
            return Fail(error, "\"" + shape->first + "\" takes no \"" + name + "\"");
        }
    }
    // Once both loops pass, the members are exactly those of the type. The checks below depend on
    // it: finding "x" guarantees "y", and "first" guarantees "last", which matters because
    // operator[] on a const object must not be given a missing key.
    for (const std::string &name : shape->second.members) {
        if (!request.contains(name)) return Fail(error, "\"" + shape->first + "\" needs \"" + name + "\"");
    }
    WorkbenchRequest parsed;
    parsed.kind = shape->second.kind;
    if (parsed.kind != WorkbenchRequest::kOpenKeys && body.size() > kMaxRequestBytes) {
        return Fail(error, "request is too long");
    }
    if (request.contains("keysText")) {
        if (!request["keysText"].is_string()) return Fail(error, "keysText must be a string");
        parsed.keysText = request["keysText"].get<std::string>();
    }
    int64_t whole = 0;
    if (request.contains("control")) {
        if (!Whole(request["control"], INT32_MIN, INT32_MAX, &whole))
            return Fail(error, "control must be a 32-bit whole number");
        parsed.control = int32_t(whole);
    }
    if (request.contains("text")) {
        const json &text = request["text"];
        if (!text.is_string()) return Fail(error, "text must be a string");
        if (!Utf8ToLatin1(text.get<std::string>(), &parsed.text, error)) return false;
        // Measured after conversion, so it counts characters: 400 times "é" is 800 bytes of UTF-8
        // and still fits.
        if (parsed.text.size() > kMaxFieldText) return Fail(error, "text is longer than 400 characters");
    }
    if (request.contains("step")) {
        if (!Whole(request["step"], -kMaxStep, kMaxStep, &whole) || whole == 0) {
            return Fail(error, "step must be a whole number from -1000 to 1000, not 0");
        }
        parsed.step = int32_t(whole);
    }
    if (request.contains("x")) {
        if (!Coordinate(request["x"], &parsed.x) || !Coordinate(request["y"], &parsed.y)) {
            return Fail(error, "x and y must be numbers from -30000 to 30000");
        }
    }
    // The first entry names std::pair so that the list's type can be deduced; the others follow
    // it.
    for (auto [name, flag] : {std::pair{"held", &parsed.held},
                              {"ctrl", &parsed.ctrl},
                              {"reopen", &parsed.reopen},
                              {"loop", &parsed.loop}}) {
        if (!request.contains(name)) continue;
        if (!request[name].is_boolean()) return Fail(error, std::string(name) + " must be true or false");
        *flag = request[name].get<bool>();
    }
    if (request.contains("frame")) {
        if (!Whole(request["frame"], 0, kMaxFrames - 1, &parsed.frame))
            return Fail(error, "frame must be a whole number from 0");
    }
    if (request.contains("keys")) {
        const json &keys = request["keys"];
        if (!keys.is_array() || keys.empty() || keys.size() > kMaxKeysEdited) {
            return Fail(error, "keys must be a list of 1 to 300 [track, frame] pairs");
        }
        // Pairs keep the order they were sent in, and repeated ones are kept and count towards the
        // limit.
        for (const json &key : keys) {
            int64_t track = 0, frame = 0;
            if (!key.is_array() || key.size() != 2 || !Whole(key[0], INT32_MIN, INT32_MAX, &track) ||
                !Whole(key[1], 0, kMaxFrames - 1, &frame)) {
                return Fail(error, "each key must be [track id, frame]");
            }
            parsed.keys.emplace_back(int32_t(track), frame);
        }
    }
    if (request.contains("by")) {
        // The bound is the greatest distance between two valid frames, in either direction.
        if (!Whole(request["by"], -(kMaxFrames - 1), kMaxFrames - 1, &parsed.by) || parsed.by == 0) {
            return Fail(error, "by must be a whole number of frames, not 0");
        }
    }
    if (request.contains("name")) {
        const json &name = request["name"];
        // An inner dot is allowed, so a name such as clip.mp4 can ask for a video.
        if (!name.is_string() || !PlainStem(name.get<std::string>())) {
            return Fail(error, "name must be a plain file name: letters, digits, - _ and inner dots");
        }
        parsed.name = name.get<std::string>();
    }
    if (request.contains("first")) {
        // The parsed first frame is the lower bound for the last, so the order of the two calls
        // matters. 10 to 10 is a single frame; 10 to 9 is refused.
        if (!Whole(request["first"], 0, kMaxFrames - 1, &parsed.first) ||
            !Whole(request["last"], parsed.first, kMaxFrames - 1, &parsed.last)) {
            return Fail(error, "first and last must be frames, first not after last");
        }
    }
    *out = std::move(parsed);
    return true;
}

// Requests that act on a control leave the switch with the kinds they accept; the others are
// decided inside it.
bool FitsRequester(const WorkbenchRequest &request, const WindowModel &requester, std::string *error) {
    std::vector<int32_t> kinds;
    switch (request.kind) {
        case WorkbenchRequest::kText:
            kinds = {KIND_NUMBER_FIELD};
            break;
        case WorkbenchRequest::kStep:
        case WorkbenchRequest::kDial:
            kinds = {KIND_ARROWS};
            break;
        case WorkbenchRequest::kCommit:
            kinds = {KIND_NUMBER_FIELD, KIND_ARROWS, KIND_BUTTON, KIND_TOGGLE_BUTTON, KIND_CHECKBOX};
            break;
        // These name no control but still need an open requester.
        case WorkbenchRequest::kReset:
        case WorkbenchRequest::kRefresh:
        case WorkbenchRequest::kClose:
            if (!requester.open) return Fail(error, "the requester is not open");
            return true;
        default:
            return true;
    }
    // A closed requester is treated like a missing control, so both get the same message.
    const WindowControl *control = requester.open ? requester.Find(request.control) : nullptr;
    if (control == nullptr)
        return Fail(error, "the requester has no control " + std::to_string(request.control));
    for (int32_t kind : kinds) {
        if (BaseKind(*control) == kind) return true;
    }
    return Fail(error, "control " + std::to_string(request.control) + " does not take that request");
}

}  // namespace vitrelle::host
