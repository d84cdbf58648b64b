// What the host's text inputs share: keys, events and localisation files, and command-line values.
#ifndef VITRELLE_TEXT_FIELDS_H
#define VITRELLE_TEXT_FIELDS_H

#include <optional>
#include <string>

namespace vitrelle::host {

// A finite decimal number filling the whole text; denormals and numbers too small to tell from 0 count.
std::optional<double> ParseFinite(const std::string &text);

// A token for an error line: as given up to about 60 characters, else its start and "...".
std::string Shown(const std::string &token);

// Drops a UTF-8 byte-order mark at the start; false with *error "line N: a NUL byte" for the first
// line holding one.
bool PrepareText(std::string *text, std::string *error);

// Set when fade lies outside 0 to 1: "fade 2 is outside 0 to 1; the plug-in holds it at 1".
std::optional<std::string> FadeWarning(double fade);

}  // namespace vitrelle::host

#endif
