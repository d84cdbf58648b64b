// The page's names for the requester's controls, their kinds and their on
// state, made here from the numbers host and plug-in share, so that the page
// holds none of those numbers itself.
#ifndef VITRELLE_CONTROL_NAMES_H
#define VITRELLE_CONTROL_NAMES_H

#include <nlohmann/json.hpp>

#include <cstdint>

namespace vitrelle::host {

// "button", "field", "arrows", "toggle", "picture", "checkbox" or "separator" for a control created with
// these kind flags (the on flag aside); "unknown" otherwise.
const char *ControlKindName(int32_t kindFlags);

// The page's name of a control the plug-in makes, such as "pivotX" or "preview"; null for another number.
const char *ControlName(int32_t id);

// Every control number the plug-in uses, by the name the message log shows: {"10": "CTL_APPLY", ...}.
const nlohmann::json &ControlLogNames();

// A requester's controls as DumpRequester gives them, their kind and on flags turned into the page's names.
void NameControls(nlohmann::json &requester);

}  // namespace vitrelle::host

#endif
