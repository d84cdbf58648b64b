// The reference host's own text inputs: keys files, events files, background
// specifications, frame patterns and ranges, and preference values. The first byte picks
// which one reads the rest.
#include <cstdio>
#include <fstream>
#include <vector>

#include "host/animation/frame_pattern.h"
#include "host/animation/keys_file.h"
#include "host/replay/session_events.h"
#include "host/session/canvas.h"
#include "host/session/preferences.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vitrelle;

namespace {

// What a keys file stores must be written out and read back unchanged.
void Keys(const std::string &text) {
    std::vector<host::KeyLine> keys;
    std::string error;
    if (!host::ParseKeys(text, &keys, &error)) {
        fuzz::Check(error.rfind("line ", 0) == 0 && error.find('\n') == std::string::npos,
                    "a keys error without its line");
        return;
    }
    host::ParamStore store;
    for (const auto &[id, name, count] :
         {std::tuple{PARAM_POSITION, "Position", 3}, {PARAM_ANGLE, "Angle", 1}, {PARAM_FADE, "Fade", 1}}) {
        host::ParamTrack track;
        track.id = id;
        track.name = name;
        track.initial.assign(size_t(count), 0.0);
        store.tracks.push_back(track);
    }
    fuzz::Check(host::LoadKeys(keys, &store, &error), "keys that parsed did not load");
    const std::string written = host::FormatKeys(store);
    std::vector<host::KeyLine> again;
    fuzz::Check(host::ParseKeys(written, &again, &error), "written keys did not parse");
    host::ParamStore reread = store;
    for (auto &track : reread.tracks) track.keys.clear();
    fuzz::Check(host::LoadKeys(again, &reread, &error), "written keys did not load");
    for (size_t i = 0; i < store.tracks.size(); ++i) {
        fuzz::Check(store.tracks[i].keys == reread.tracks[i].keys,
                    "keys changed through writing and reading back");
    }
}

// Events that parse are replayed on the plug-in.
void Events(const std::string &text) {
    std::vector<host::SessionEvent> events;
    std::string error;
    if (!host::ParseSessionEvents(text, &events, &error)) {
        fuzz::Check(error.rfind("line ", 0) == 0 && error.find('\n') == std::string::npos,
                    "an events error without its line");
        return;
    }
    if (events.size() > 64) events.resize(64);
    auto session = fuzz::StartSession(fuzz::SessionOptions(), 24, 18, 5);
    if (!session || session->Open() == 0) return;
    for (const auto &event : events) {
        if (event.kind == host::SessionEvent::kType && event.text.size() > 40)
            continue;  // keystrokes cost time
        host::ReplaySessionEvent(*session, event);
    }
    fuzz::EndSession(std::move(session));
}

void BackgroundSpec(const std::string &text) {
    host::Background background;
    std::string error;
    if (!host::ParseBackground(text, &background, &error)) return;
    for (int c : background.first) fuzz::Check(c >= 0 && c <= 255, "a background component outside 0..255");
    for (int c : background.second) fuzz::Check(c >= 0 && c <= 255, "a background component outside 0..255");
    host::Canvas canvas;
    canvas.background = background;
    canvas.Run("vm_BackGround");
}

// An accepted pattern is a format with one integer conversion: any frame number fits its name buffer.
void Pattern(const std::string &text) {
    if (text.find('\0') != std::string::npos || !host::FramePattern(text)) return;
    std::vector<char> name(text.size() + 128);
    for (int frame : {0, 7, 99999, 2147483647}) {
        const int length = std::snprintf(name.data(), name.size(), text.c_str(), frame);
        fuzz::Check(length >= 0 && size_t(length) < name.size(), "a frame name longer than its buffer");
    }
}

// An accepted --range is two frame numbers in order that a frame name can hold; a refusal is one line.
void Range(const std::string &text) {
    std::string error;
    const auto range = host::ParseFrameRange(text, &error);
    if (!range) {
        fuzz::Check(!error.empty() && error.find('\n') == std::string::npos,
                    "a range refused without one line");
        return;
    }
    fuzz::Check(range->first >= 0 && range->first <= range->last && range->last <= 2147483647,
                "an accepted range out of order or past an int");
    fuzz::Check(text.find_first_not_of("0123456789-") == std::string::npos,
                "an accepted range with other characters");
}

// A value the store accepts must come back unchanged from its file.
void Preference(const std::string &text) {
    // Names and values reach the store as C strings.
    const std::string c = text.substr(0, text.find('\0'));
    const size_t split = c.find('\x01');
    const std::string key = split == std::string::npos ? "Open" : c.substr(0, split);
    const std::string value = split == std::string::npos ? c : c.substr(split + 1);
    const std::filesystem::path file = fuzz::ScratchDirectory() / "preferences.ini";
    std::filesystem::remove(file);
    bool stored;
    {
        host::Preferences preferences(file);
        stored = preferences.Set("Vitrelle", key, value);
    }
    if (!stored) return;
    host::Preferences reread(file);
    const auto back = reread.Get("Vitrelle", key);
    fuzz::Check(back.has_value() && *back == value, "a preference changed through its file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0:
            Keys(text);
            break;
        case 1:
            Events(text);
            break;
        case 2:
            BackgroundSpec(text);
            break;
        case 3:
            Pattern(text);
            Range(text);
            break;
        default:
            Preference(text);
            break;
    }
    return 0;
}
