/*
 * Turns the numbers of a requester's controls into the strings that the page and the message log
 * use. One table pairs each id with both of its strings: ControlName searches it for the page's
 * name, and ControlLogNames builds its JSON from the logged one. NameControls rewrites a
 * requester's JSON in place with the help of ControlKindName and ControlName.
 */
#include "host/workbench/control_names.h"

#include <string>

#include "vitrelle/requester_controls.h"

namespace vitrelle::host {

namespace {

struct NamedControl {
    int32_t id;
    const char *name;     // the page's
    const char *logName;  // the header's
};

// The log name is the constant's own spelling (#id), so renaming a CTL_ constant changes what the
// log shows, while the page's name stays.
#define VITRELLE_CONTROL(id, name) \
    { id, name, #id }
constexpr NamedControl kControls[] = {
    VITRELLE_CONTROL(CTL_APPLY, "apply"),
    VITRELLE_CONTROL(CTL_PIVOT_X, "pivotX"),
    VITRELLE_CONTROL(CTL_PIVOT_X_STEP, "pivotXStep"),
    VITRELLE_CONTROL(CTL_PIVOT_Y, "pivotY"),
    VITRELLE_CONTROL(CTL_PIVOT_Y_STEP, "pivotYStep"),
    VITRELLE_CONTROL(CTL_ANGLE, "angle"),
    VITRELLE_CONTROL(CTL_ANGLE_STEP, "angleStep"),
    VITRELLE_CONTROL(CTL_FADE, "fade"),
    VITRELLE_CONTROL(CTL_FADE_STEP, "fadeStep"),
    VITRELLE_CONTROL(CTL_SET, "set"),
    VITRELLE_CONTROL(CTL_PREVIEW_IMAGE, "previewImage"),
    VITRELLE_CONTROL(CTL_PREVIEW, "preview"),
    VITRELLE_CONTROL(CTL_RULE_TOP, "ruleTop"),
    VITRELLE_CONTROL(CTL_RULE_BOTTOM, "ruleBottom"),
};
#undef VITRELLE_CONTROL

}  // namespace

const char *ControlKindName(int32_t kindFlags) {
    // Only FLAG_ON is masked off; what is left must equal a kind exactly, or the result is
    // "unknown".
    switch (kindFlags & ~int32_t(FLAG_ON)) {
        case KIND_BUTTON:
            return "button";
        case KIND_NUMBER_FIELD:
            return "field";
        case KIND_ARROWS:
            return "arrows";
        case KIND_TOGGLE_BUTTON:
            return "toggle";
        case KIND_PICTURE:
            return "picture";
        case KIND_CHECKBOX:
            return "checkbox";
        case KIND_SEPARATOR:
            return "separator";
        default:
            return "unknown";
    }
}

const char *ControlName(int32_t id) {
    for (const NamedControl &control : kControls) {
        if (control.id == id) return control.name;
    }
    return nullptr;
}

const nlohmann::json &ControlLogNames() {
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid.
    static const nlohmann::json names = [] {
        nlohmann::json all = nlohmann::json::object();
        for (const NamedControl &control : kControls) all[std::to_string(control.id)] = control.logName;
        return all;
    }();
    return names;
}

void NameControls(nlohmann::json &requester) {
    if (!requester.contains("controls")) return;
    for (nlohmann::json &control : requester["controls"]) {
        // The number is read before its string replaces it, so a second pass over the same JSON
        // would throw here.
        control["kind"] = ControlKindName(control["kind"].get<int32_t>());
        control["on"] = (control["flags"].get<int32_t>() & FLAG_ON) != 0;
        control.erase("flags");
        const char *name = ControlName(control["id"].get<int32_t>());
        // An id outside the table gets an explicit JSON null, so "name" is present on each
        // control.
        control["name"] = name != nullptr ? nlohmann::json(name) : nlohmann::json();
    }
}

}  // namespace vitrelle::host
