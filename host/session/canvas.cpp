/*
 * Answers the script commands vm_ghostline and vm_BackGround and parses the background setting.
 * Canvas::Run changes the list of segments or reports the background, and a failed command comes
 * back as an answer starting with 'error:'. ParseBackground only fills a Background; it takes
 * effect once the caller stores it in Canvas::background.
 */
#include "host/session/canvas.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "host/base/text_fields.h"

namespace vitrelle::host {

namespace {

// Wants exactly count finite numbers and nothing after them. Checking where strtod stopped in each
// word refuses '1x', and isfinite refuses 'inf' and 'nan', which strtod accepts. After a failure,
// values may be partly overwritten.
bool ParseNumbers(std::istringstream &in, double *values, int count) {
    for (int i = 0; i < count; ++i) {
        std::string word;
        if (!(in >> word)) {
            return false;
        }
        char *end = nullptr;
        errno = 0;
        values[i] = std::strtod(word.c_str(), &end);
        if (end == word.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(values[i])) {
            return false;
        }
    }
    std::string extra;
    return !(in >> extra);
}

}  // namespace

bool ParseBackground(const std::string &text, Background *out, std::string *error) {
    Background result;
    std::string numbers;
    size_t expected;
    if (text.rfind("color:", 0) == 0) {
        result.kind = Background::kColor;
        numbers = text.substr(6);
        expected = 3;
    } else if (text.rfind("check:", 0) == 0) {
        result.kind = Background::kCheck;
        numbers = text.substr(6);
        expected = 6;
    } else {
        *error = "background must be color:R,G,B or check:R,G,B,R,G,B";
        return false;
    }
    std::vector<int> values;
    std::istringstream in(numbers);
    std::string item;
    while (std::getline(in, item, ',')) {
        char *end = nullptr;
        long v = std::strtol(item.c_str(), &end, 10);
        // An empty item, as between two commas, needs its own test because strtol gives 0 for it.
        // Numbers too large for long come back as its limits and fail the range test.
        if (item.empty() || *end != '\0' || v < 0 || v > 255) {
            *error = "background component '" + Shown(item) + "' is not a number from 0 to 255";
            return false;
        }
        values.push_back(int(v));
    }
    if (values.size() != expected) {
        *error = "background needs " + std::to_string(expected) + " components";
        return false;
    }
    result.first = {values[0], values[1], values[2]};
    // A plain colour fills both halves, so vm_BackGround answers with six numbers either way:
    // color:10,20,30 is reported as 'color 10 20 30 10 20 30'.
    result.second = expected == 6 ? std::array<int, 3>{values[3], values[4], values[5]} : result.first;
    *out = result;
    return true;
}

std::string Canvas::Run(const std::string &command) {
    std::istringstream in(command);
    std::string verb;
    in >> verb;
    if (verb == "vm_ghostline") {
        std::string mode;
        in >> mode;
        double v[4];
        if ((mode != "0" && mode != "1") || !ParseNumbers(in, v, 4)) {
            return "error: vm_ghostline takes 0 or 1 and four numbers";
        }
        GhostSegment segment{v[0], v[1], v[2], v[3]};
        if (mode == "1") {
            segments_.push_back(segment);
        } else {
            for (auto it = segments_.begin(); it != segments_.end(); ++it) {
                // Coordinates must be equal exactly, so erasing takes the same numbers as drawing.
                // One command removes one match: a segment drawn twice needs two erasures. Finding
                // none still answers 'ok'.
                if (*it == segment) {
                    segments_.erase(it);
                    // The loop has to end here, since erase has invalidated the iterator.
                    break;
                }
            }
        }
        return "ok";
    }
    if (verb == "vm_BackGround") {
        std::ostringstream answer;
        answer << (background.kind == Background::kColor ? "color" : "check");
        for (int c : background.first) answer << ' ' << c;
        for (int c : background.second) answer << ' ' << c;
        return answer.str();
    }
    return "error: unknown command '" + verb + "'";
}

}  // namespace vitrelle::host
