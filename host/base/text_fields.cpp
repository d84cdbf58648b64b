/*
 * Checks and tidies text given by the user and words what is wrong with it. The functions share no
 * state and print nothing: the caller gets a value, a flag or a message to show.
 */
#include "host/base/text_fields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vitrelle::host {

std::optional<double> ParseFinite(const std::string &text) {
    // strtod skips leading white space by itself, so " 1" would pass the check on end below;
    // refusing white space first keeps the rule that the number fills the text.
    if (text.empty() || text.find_first_of(" \t\n\r\v\f") != std::string::npos) {
        return std::nullopt;
    }
    char *end = nullptr;
    // ERANGE is not checked: it also reports underflow, and a denormal is a finite number. Overflow
    // gives infinity, which isfinite refuses.
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string Shown(const std::string &token) {
    constexpr size_t kKept = 57;
    if (token.size() <= 60) return token;
    // 57 bytes and the three dots make 60, so a shortened token is never longer than one shown
    // whole.
    size_t cut = kKept;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80) --cut;
    return token.substr(0, cut) + "...";
}

bool PrepareText(std::string *text, std::string *error) {
    if (text->compare(0, 3, "\xEF\xBB\xBF") == 0) text->erase(0, 3);
    const size_t nul = text->find('\0');
    if (nul == std::string::npos) return true;
    const long line = 1 + std::count(text->begin(), text->begin() + std::ptrdiff_t(nul), '\n');
    *error = "line " + std::to_string(line) + ": a NUL byte";
    return false;
}

std::optional<std::string> FadeWarning(double fade) {
    if (fade >= 0 && fade <= 1) return std::nullopt;
    char text[96];
    std::snprintf(text, sizeof(text), "fade %.15g is outside 0 to 1; the plug-in holds it at %d", fade,
                  fade > 1 ? 1 : 0);
    return std::string(text);
}

}  // namespace vitrelle::host
