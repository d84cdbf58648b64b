/*
 * Builds a JSON picture of a HostSession, as one value in DumpState or as finished text in
 * DumpStateText. Both start from DumpStateWithoutLog, which fills in everything else and leaves
 * the log an empty array, and both make the log's entries with DumpLogEntry, so the two forms
 * agree. Window, track, preference and message texts pass through Latin1ToUtf8 first, because by
 * default nlohmann::json throws when it dumps a string that is not valid UTF-8.
 */
#include "host/replay/state_dump.h"

namespace vitrelle::host {

// Each byte from 0x80 up becomes two: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29). The loop
// variable must be unsigned, since a signed char would be negative there and pass as ASCII. Text
// that is already UTF-8 would be encoded a second time.
std::string Latin1ToUtf8(const std::string &latin1) {
    std::string out;
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

nlohmann::json DumpRequester(const WindowModel &requester) {
    nlohmann::json out = {{"open", requester.open}};
    // A closed requester yields the open flag alone, so readers must not count on the other keys.
    if (!requester.open) return out;
    out["title"] = Latin1ToUtf8(requester.title);
    out["width"] = requester.width;
    out["height"] = requester.height;
    out["controls"] = nlohmann::json::array();
    for (int32_t id : requester.order) {
        // Controls come out in the sequence of requester.order. at() throws for an id that
        // controls lacks, so the two must be kept in step.
        const WindowControl &c = requester.controls.at(id);
        nlohmann::json control = {{"id", c.id},
                                  {"x", c.x},
                                  {"y", c.y},
                                  {"width", c.width},
                                  {"height", c.height},
                                  {"kind", c.kindFlags},
                                  {"flags", c.flags},
                                  {"text", Latin1ToUtf8(c.text)},
                                  {"label", Latin1ToUtf8(c.label)},
                                  {"suffix", Latin1ToUtf8(c.suffix)},
                                  {"help", Latin1ToUtf8(c.help)},
                                  {"dial", c.dialValue / 65536.0}};
        // Only the size of a picture is dumped, and the key is absent for a control without one.
        if (c.picture) control["picture"] = {{"width", c.picture->width()}, {"height", c.picture->height()}};
        out["controls"].push_back(control);
    }
    return out;
}

nlohmann::json DumpTracks(const HostSession &session) {
    nlohmann::json tracks = nlohmann::json::array();
    // The tracks of all parameter sets end up in one flat list; the set a track came from is not
    // recorded.
    for (const auto &set : session.paramSets()) {
        for (const ParamTrack &track : set->store.tracks) {
            nlohmann::json keys = nlohmann::json::array();
            for (const auto &[frame, values] : track.keys)
                keys.push_back({{"frame", frame}, {"values", values}});
            tracks.push_back({{"name", Latin1ToUtf8(track.name)},
                              {"id", track.id},
                              {"kind", track.kind},
                              {"initial", track.initial},
                              {"keys", keys}});
        }
    }
    return tracks;
}

nlohmann::json DumpLogEntry(const LoggedMessage &m) {
    const char *kind = m.kind == LoggedMessage::kEntryPoint ? "call"
                       : m.kind == LoggedMessage::kParamSet ? "paramset"
                                                            : "message";
    nlohmann::json entry = {
        {"kind", kind}, {"name", m.name}, {"code", m.code}, {"words", m.words}, {"result", m.result}};
    // Readers must treat values and texts as optional, since an empty one leaves no key behind.
    if (!m.values.empty()) entry["values"] = m.values;
    if (!m.texts.empty()) {
        nlohmann::json texts = nlohmann::json::object();
        // JSON object keys are strings, so an index such as 3 becomes the key "3".
        for (const auto &[index, text] : m.texts) texts[std::to_string(index)] = Latin1ToUtf8(text);
        entry["texts"] = texts;
    }
    return entry;
}

namespace {

nlohmann::json DumpStateWithoutLog(HostSession &session) {
    nlohmann::json state;
    state["frame"] = session.currentFrame();
    state["requester"] = DumpRequester(session.window());
    state["tracks"] = DumpTracks(session);
    nlohmann::json segments = nlohmann::json::array();
    for (const GhostSegment &s : session.canvas().segments()) segments.push_back({s.x1, s.y1, s.x2, s.y2});
    state["ghostSegments"] = segments;
    state["screenHeld"] = session.screenRouted();
    nlohmann::json preferences = nlohmann::json::object();
    // A section without keys does not show up, since only the inner loop adds anything.
    for (const auto &[section, keys] : session.preferences().all()) {
        for (const auto &[key, value] : keys) {
            preferences[Latin1ToUtf8(section)][Latin1ToUtf8(key)] = Latin1ToUtf8(value);
        }
    }
    state["preferences"] = preferences;
    nlohmann::json shown = nlohmann::json::array();
    for (const auto &text : session.shownMessages()) shown.push_back(Latin1ToUtf8(text));
    state["shownMessages"] = shown;
    // The empty array has to be there: DumpState appends to it, and DumpStateText searches the
    // dumped text for it.
    state["log"] = nlohmann::json::array();
    // The log keeps the most recent entries; this many older ones were dropped.
    state["logDropped"] = session.log().dropped();
    return state;
}

}  // namespace

nlohmann::json DumpState(HostSession &session) {
    nlohmann::json state = DumpStateWithoutLog(session);
    nlohmann::json &log = state["log"];
    for (const LoggedMessage &m : session.log().entries()) log.push_back(DumpLogEntry(m));
    return state;
}

std::string DumpStateText(HostSession &session) {
    std::string text = DumpStateWithoutLog(session).dump(2);
    const auto &entries = session.log().entries();
    if (entries.empty()) return text + "\n";
    // The top level's "log" key, two blanks in; its entries go in one at a time, as dump(2) lays them out.
    const std::string empty = "\n  \"log\": []";
    // Only the top-level key can match: line breaks inside JSON strings are written as escapes,
    // and nested keys are indented by more than two blanks.
    const size_t at = text.find(empty);
    std::string log = "\n  \"log\": [";
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string entry = DumpLogEntry(entries[i]).dump(2);
        log += i == 0 ? "\n    " : ",\n    ";
        // An entry dumped by itself starts at column 0 but belongs two levels deep, so four blanks
        // follow each of its line breaks: a key at two blanks lands at six.
        for (char c : entry) {
            log += c;
            if (c == '\n') log += "    ";
        }
    }
    log += "\n  ]";
    text.replace(at, empty.size(), log);
    return text + "\n";
}

}  // namespace vitrelle::host
