/*
 * Turns key-frame text into parsed lines, those lines into parameter tracks, and tracks back into
 * text. ParseKeys checks each line without seeing the store, and pads a short Position so its
 * value count can match a three-value track. LoadKeys then matches names and counts against the
 * store. FormatKeys walks the tracks and writes one line a key.
 */
#include "host/animation/keys_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "host/base/text_fields.h"

namespace vitrelle::host {

namespace {

size_t ValuesWanted(const std::string &parameter, size_t given) {
    // Any count other than 3 asks for 2, so the caller's comparison refuses a Position with 0, 1
    // or 4 values.
    if (parameter == "Position") return given == 3 ? 3 : 2;
    return 1;
}

}  // namespace

bool ParseKeys(const std::string &given, std::vector<KeyLine> *keys, std::string *error,
               std::vector<std::string> *warnings) {
    std::string text = given;
    if (!PrepareText(&text, error)) return false;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Filled apart from *keys, which therefore stays as it was when a line fails; warnings already
    // added for earlier lines remain.
    std::vector<KeyLine> parsed;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) fields.push_back(word);
        if (fields.empty() || fields[0][0] == '#') continue;
        auto fail = [&](const std::string &reason) {
            *error = "line " + std::to_string(number) + ": " + reason;
            return false;
        };
        const std::string &frameText = fields[0];
        // Digits only rules out signs and fractions, and at most nine of them keep the strtoll
        // below from overflowing.
        if (frameText.find_first_not_of("0123456789") != std::string::npos || frameText.size() > 9) {
            return fail("frame '" + Shown(frameText) + "' is not a whole number from 0 to 999999999");
        }
        if (fields.size() < 2) return fail("no parameter after the frame");
        KeyLine key;
        key.frame = std::strtoll(frameText.c_str(), nullptr, 10);
        key.parameter = fields[1];
        if (key.parameter != "Position" && key.parameter != "Angle" && key.parameter != "Fade") {
            return fail("unknown parameter '" + Shown(key.parameter) + "' (Position, Angle or Fade)");
        }
        const size_t given = fields.size() - 2;
        const size_t wanted = ValuesWanted(key.parameter, given);
        if (given != wanted) {
            return fail(
                key.parameter + " takes " +
                (key.parameter == "Position" ? std::string("2 or 3 values") : std::string("1 value")) +
                ", not " + std::to_string(given));
        }
        for (size_t i = 2; i < fields.size(); ++i) {
            const std::optional<double> value = ParseFinite(fields[i]);
            if (!value) return fail("value '" + Shown(fields[i]) + "' is not a finite number");
            key.values.push_back(*value);
        }
        // LoadKeys compares sizes exactly, so the values 10 20 become 10 20 0 here.
        if (key.parameter == "Position" && key.values.size() == 2) key.values.push_back(0);
        if (key.parameter == "Fade" && warnings != nullptr) {
            if (auto warning = FadeWarning(key.values[0]))
                warnings->push_back("line " + std::to_string(number) + ": " + *warning);
        }
        parsed.push_back(std::move(key));
    }
    *keys = std::move(parsed);
    return true;
}

// Keys stored before a failing one stay in the store. Of two lines for the same parameter and
// frame, the later replaces the earlier.
bool LoadKeys(const std::vector<KeyLine> &keys, ParamStore *store, std::string *error) {
    for (const KeyLine &key : keys) {
        ParamTrack *track = store->FindByName(key.parameter);
        if (track == nullptr || track->size() != key.values.size()) {
            *error = "the plug-in defined no parameter " + key.parameter;
            return false;
        }
        track->keys[key.frame] = key.values;
    }
    return true;
}

std::string FormatKeys(const ParamStore &store) {
    std::string out;
    char number[32];
    for (const ParamTrack &track : store.tracks) {
        for (const auto &[frame, values] : track.keys) {
            out += std::to_string(frame) + ' ' + track.name;
            for (double value : values) {
                // Seventeen significant digits let a double be read back exactly: 0.1 is written
                // as 0.10000000000000001. The longest result, about 25 characters with its leading
                // blank, fits the buffer.
                std::snprintf(number, sizeof(number), " %.17g", value);
                out += number;
            }
            out += '\n';
        }
    }
    return out;
}

}  // namespace vitrelle::host
