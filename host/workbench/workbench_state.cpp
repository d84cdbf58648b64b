// What the page is shown: the host's state as one JSON document, with the
// images it names, published as a snapshot after every change.
#include "host/workbench/workbench.h"

#include <cstring>
#include <utility>

#include "host/replay/state_dump.h"
#include "host/workbench/control_names.h"

namespace vitrelle::host {

namespace {

using nlohmann::json;

// Enough of the message log for the page to show what the last actions sent;
// a preview alone takes two messages a row, so the calls are kept apart too.
constexpr size_t kLogKept = 150;
constexpr size_t kCallsKept = 200;
constexpr size_t kHandlesKept = 4096;

json BackgroundJson(const Background &background) {
    return {{"kind", background.kind == Background::kColor ? "color" : "check"},
            {"first", background.first},
            {"second", background.second}};
}

// The mirror at the current frame as the keys give it, for the host's own drawing.
json MirrorJson(HostSession &session, int64_t frame) {
    HostParamSet *set = session.paramSet();
    if (set == nullptr) return nullptr;
    json mirror = json::object();
    for (auto [name, member] : {std::pair{"Position", "position"}, {"Angle", "angle"}, {"Fade", "fade"}}) {
        const ParamTrack *track = set->store.FindByName(name);
        if (track == nullptr) return nullptr;
        mirror[member] = track->ValueAt(frame);
    }
    return mirror;
}

}  // namespace

// Handles and buffers are addresses here: the page gets "#1", "#2"... in
// their place, the same name for the same handle. Plug-in words are 32-bit,
// so a word beyond that range can only be an address.
void Workbench::HideAddresses(json &entry) {
    auto hide = [this](json &word) {
        if (!word.is_number_integer()) return;
        const int64_t value = word.get<int64_t>();
        if (value >= INT32_MIN && value <= INT32_MAX) return;
        // Buffers come and go all day: forget old addresses, never reuse a name.
        if (handleIds_.size() >= kHandlesKept && handleIds_.count(value) == 0) handleIds_.clear();
        auto [found, added] = handleIds_.try_emplace(value, lastHandleId_ + 1);
        if (added) ++lastHandleId_;
        word = "#" + std::to_string(found->second);
    };
    for (json &word : entry["words"]) hide(word);
    hide(entry["result"]);
}

void Workbench::Publish(HostSession &session, bool closed, bool imageChanged) {
    for (const LoggedMessage &entry : session.log().entries()) {
        if (entry.kind == LoggedMessage::kEntryPoint && entry.name == "PI_Work") {
            imageChanged = true;
            applied_ = true;
        }
        json logged = DumpLogEntry(entry);
        HideAddresses(logged);
        logged["n"] = ++logCount_;
        if (entry.kind != LoggedMessage::kHostService) {
            calls_.push_back(logged);
            if (calls_.size() > kCallsKept) calls_.pop_front();
        }
        log_.push_back(std::move(logged));
        if (log_.size() > kLogKept) log_.pop_front();
    }
    // The log would otherwise grow for as long as the page is used.
    session.log().Clear();
    if (imageChanged) {
        ++imageRevision_;
        imagePng_ = Encode(*session.image());
    }

    auto snapshot = std::make_shared<WorkbenchSnapshot>();
    snapshot->version = ++version_;
    snapshot->closed = closed;
    snapshot->applied = applied_;
    snapshot->pixels = recorded_.image;
    if (HostParamSet *set = session.paramSet())
        snapshot->keys = std::make_shared<const ParamStore>(set->store);
    snapshot->frame = session.currentFrame();
    snapshot->frames = frames_;
    snapshot->playing = playing_;
    snapshot->loop = loop_;
    snapshot->footage = footage_ != nullptr;
    snapshot->image = imagePng_;
    snapshot->result = resultPng_;
    snapshot->resultPixels = resultPixels_;
    snapshot->below = belowPng_;
    snapshot->above = abovePng_;

    json requester = DumpRequester(session.window());
    if (session.window().open) {
        for (json &control : requester["controls"]) {
            const int32_t id = control["id"].get<int32_t>();
            const WindowControl *model = session.window().Find(id);
            if (model == nullptr || !model->picture) continue;
            const HostImage &picture = *model->picture;
            Picture &shown = pictures_[id];
            const uint8_t *pixels = picture.pixels();
            const bool same = shown.png && shown.width == picture.width() &&
                              shown.pixels.size() == picture.byteCount() &&
                              std::memcmp(shown.pixels.data(), pixels, picture.byteCount()) == 0;
            if (!same) {
                shown.width = picture.width();
                shown.pixels.assign(pixels, pixels + picture.byteCount());
                shown.png = Encode(picture);
                ++shown.revision;
            }
            control["picture"]["url"] =
                "/api/picture/" + std::to_string(id) + ".png?rev=" + std::to_string(shown.revision);
            snapshot->pictures[id] = shown.png;
        }
    }
    NameControls(requester);

    // While frames are rendered the page keeps showing the user's frame.
    const int64_t frame = render_ ? render_->frameBefore : session.currentFrame();
    json state;
    state["version"] = snapshot->version;
    state["closed"] = closed;
    if (closed && !session.unsavedPreferences().empty())
        state["unsavedPreferences"] = session.unsavedPreferences();
    state["frame"] = frame;
    state["frames"] = frames_;
    state["requester"] = std::move(requester);
    state["controlNames"] = ControlLogNames();
    state["tracks"] = DumpTracks(session);
    json segments = json::array();
    for (const GhostSegment &s : session.canvas().segments()) segments.push_back({s.x1, s.y1, s.x2, s.y2});
    state["ghostSegments"] = std::move(segments);
    state["screenHeld"] = session.screenRouted();
    state["image"] = {{"width", session.image()->width()},
                      {"height", session.image()->height()},
                      {"url", "/api/image.png?rev=" + std::to_string(imageRevision_)},
                      {"applied", applied_}};
    if (!closed &&
        (resultFrame_ != frame || resultImage_ != imageRevision_ || resultKeys_ != KeysOf(session))) {
        resultDue_ = true;
    }
    state["result"] = {
        {"url", resultPng_ ? json("/api/result.png?rev=" + std::to_string(resultRevision_)) : json()},
        {"frame", resultFrame_},
        {"pending", resultDue_ || EditUnsettled()}};
    state["mirror"] = MirrorJson(session, frame);
    state["history"] = {{"undo", undo_.size()}, {"redo", redo_.size()}};
    state["playback"] = {{"playing", playing_},
                         {"loop", loop_},
                         {"fps", double(rateNum_) / rateDen_},
                         {"rate", std::to_string(rateNum_) + "/" + std::to_string(rateDen_)},
                         // Frames rendered from this image are sent ahead to a page that plays;
                         // footage has an image of its own each frame.
                         {"sentAhead", footage_ == nullptr}};
    state["keysFile"] = {
        {"name", keysFile_.empty() ? std::string() : std::filesystem::path(keysFile_).filename().string()},
        {"unsaved", KeysOf(session) != savedKeys_}};
    json render = {{"active", bool(render_)}, {"folder", renderFolder_.string()}, {"ended", lastRender_}};
    if (render_) {
        render["done"] = render_->done();
        render["total"] = render_->total();
        render["name"] = render_->stem;
    }
    state["render"] = std::move(render);
    state["layers"] = {{"below", belowPng_ ? json("/api/layer/below.png") : json()},
                       {"above", abovePng_ ? json("/api/layer/above.png") : json()}};
    state["background"] = BackgroundJson(session.canvas().background);
    json shown = json::array();
    for (const std::string &text : session.shownMessages()) shown.push_back(Latin1ToUtf8(text));
    state["shownMessages"] = std::move(shown);
    state["log"] = log_;
    state["calls"] = calls_;
    snapshot->state = state.dump();

    {
        std::lock_guard<std::mutex> lock(publishMutex_);
        latest_ = std::move(snapshot);
    }
    publishedChanged_.notify_all();
}

}  // namespace vitrelle::host
