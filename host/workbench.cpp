/*
 * Runs a plug-in session on one worker thread and hands its state to other threads as read-only
 * snapshots. Start launches Main and waits until the first snapshot is out or the start has
 * failed. Run queues a request and blocks on its future; Main takes jobs in order, Carry turns
 * each into session calls, and Publish replaces the snapshot that Latest and WaitNewer return.
 * queueMutex_ guards the queue and the closing flag, publishMutex_ the latest snapshot; the worker
 * uses its session, log and picture state without a lock.
 */
#include "host/workbench.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "host/image_io.h"
#include "host/state_dump.h"

namespace vitrelle::host {

namespace {

using nlohmann::json;

// Enough of the message log for the page to show what the last actions sent;
// a preview alone takes two messages a row, so the calls are kept apart too.
constexpr size_t kLogKept = 150;
constexpr size_t kCallsKept = 200;

// A failed encoding gives a null pointer and its error text is dropped, so users of the bytes must
// expect null.
PngBytes Encode(const HostImage &image) {
    std::string error;
    auto bytes = EncodePng(image, &error);
    return bytes ? std::make_shared<const std::vector<uint8_t>>(std::move(*bytes)) : nullptr;
}

// Truncates toward zero: 1.5 pixels give 98304, and -0.00001 gives 0, not -1.
int32_t Fixed(double pixels) {
    // Request parsing keeps positions well inside the 16.16 range.
    return int32_t(std::trunc(pixels * 65536.0));
}

json BackgroundJson(const Background &background) {
    return {{"kind", background.kind == Background::kColor ? "color" : "check"},
            {"first", background.first},
            {"second", background.second}};
}

}  // namespace

std::unique_ptr<Workbench> Workbench::Start(WorkbenchSetup setup, std::string *error) {
    std::unique_ptr<Workbench> workbench(new Workbench());
    std::promise<std::string> started;
    std::future<std::string> result = started.get_future();
    workbench->worker_ = std::thread(&Workbench::Main, workbench.get(), std::move(setup), std::move(started));
    // Main fulfils the promise with an empty string only after its first Publish. WaitNewer
    // dereferences latest_ unchecked and relies on that order.
    std::string failure = result.get();
    if (!failure.empty()) {
        workbench->worker_.join();
        *error = failure;
        return nullptr;
    }
    return workbench;
}

Workbench::~Workbench() {
    Close();
}

void Workbench::Close() {
    {
        // The flag changes under the mutex so that the worker cannot miss it between testing its
        // wait condition and going to sleep.
        std::lock_guard<std::mutex> lock(queueMutex_);
        closing_ = true;
    }
    queueChanged_.notify_all();
    if (worker_.joinable()) worker_.join();
}

WorkbenchAnswer Workbench::Run(const WorkbenchRequest &request) {
    std::future<WorkbenchAnswer> answer;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (closing_) return {false, "the workbench is closing", Latest()};
        queue_.push_back(Job{request, {}});
        // The future is taken while the lock is held; once it is released, the worker may already
        // have moved the job out of the queue.
        answer = queue_.back().answer.get_future();
    }
    queueChanged_.notify_one();
    return answer.get();
}

std::shared_ptr<const WorkbenchSnapshot> Workbench::Latest() const {
    std::lock_guard<std::mutex> lock(publishMutex_);
    return latest_;
}

std::shared_ptr<const WorkbenchSnapshot> Workbench::WaitNewer(uint64_t version,
                                                              std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(publishMutex_);
    // Versions may be skipped: a caller holding 7 gets 9 at once if 9 is already out. After a
    // timeout the snapshot returned can still be version 7, so callers compare versions. A closed
    // snapshot ends the wait, as no newer one follows.
    publishedChanged_.wait_for(lock, timeout, [&] { return latest_->version > version || latest_->closed; });
    return latest_;
}

void Workbench::Main(WorkbenchSetup setup, std::promise<std::string> started) {
    std::string error;
    auto session = HostSession::Create(setup.options, &error);
    if (!session) {
        started.set_value(error.empty() ? "cannot load the plug-in" : error);
        return;
    }
    frames_ = setup.frames;
    // The copy for kUndo and the layers' PNGs are made here because the images are moved into the
    // session just below. The layers are encoded this once, so their URLs carry no revision.
    source_ = setup.image->Clone();
    if (setup.below) belowPng_ = Encode(*setup.below);
    if (setup.above) abovePng_ = Encode(*setup.above);
    session->SetImage(std::move(setup.image));
    session->SetLayerBelow(std::move(setup.below));
    session->SetLayerAbove(std::move(setup.above));
    if (session->Open() == 0) {
        started.set_value("the plug-in could not be opened");
        return;
    }
    session->Parameters(nullptr);
    // Passing true for imageChanged forces the first encoding; without it the snapshot would have
    // no image until the plug-in did some work.
    Publish(*session, false, true);
    started.set_value("");

    for (;;) {
        std::unique_lock<std::mutex> lock(queueMutex_);
        queueChanged_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (closing_) break;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        // Unlocked before Carry, so other threads can queue requests or start closing while the
        // plug-in is busy.
        lock.unlock();
        job.answer.set_value(Carry(*session, job.request));
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Jobs still queued are refused, not carried out. Each needs an answer, or its caller in
        // Run would get a broken promise exception from the future. No job can join them, since
        // Run refuses once closing_ is set.
        for (Job &job : queue_) job.answer.set_value({false, "the workbench is closing", Latest()});
        queue_.clear();
    }
    // Closing the window first ends on-screen editing while the plug-in is
    // still open; left to PI_Close, the end would be reported after it.
    if (session->screenRouted() && session->requester().open) session->UserClosesRequester(true);
    session->Close();
    // Published after Close so the last snapshot includes what the plug-in logged while closing,
    // and before the reset because Publish still reads the session.
    Publish(*session, true, false);
    session.reset();
}

WorkbenchAnswer Workbench::Carry(HostSession &session, const WorkbenchRequest &request) {
    std::string error;
    if (!FitsRequester(request, session.requester(), &error)) return {false, error, Latest()};
    // Frames count from zero: with frames_ at 10, frame 9 is the last one accepted.
    if (request.kind == WorkbenchRequest::kFrame && request.frame >= frames_) {
        return {false, "frame must be below " + std::to_string(frames_), Latest()};
    }
    const HostWord requester = session.requester().open ? session.requester().handle : 0;
    auto message = [&](int32_t code, int32_t word0 = 0, int32_t word1 = 0) {
        const int32_t event[5] = {word0, word1, 0, 0, 0};
        session.Msg(code, requester, event);
    };
    bool imageChanged = false;
    switch (request.kind) {
        case WorkbenchRequest::kText:
            // A host changes the field's text first, then reports the change.
            session.requester().Find(request.control)->text = request.text;
            message(MSG_TEXT_CHANGED, request.control);
            break;
        case WorkbenchRequest::kCommit: message(MSG_CONTROL_COMMIT, request.control); break;
        case WorkbenchRequest::kStep: message(MSG_ARROW_STEP, request.control, request.step); break;
        case WorkbenchRequest::kDial: message(MSG_DIAL_REQUEST, request.control); break;
        case WorkbenchRequest::kReset: message(MSG_RESET); break;
        case WorkbenchRequest::kRefresh: message(MSG_REFRESH); break;
        case WorkbenchRequest::kClose: session.UserClosesRequester(request.reopen); break;
        case WorkbenchRequest::kOpen: session.Parameters(nullptr); break;
        case WorkbenchRequest::kMouse:
            session.MouseReport(Fixed(request.x), Fixed(request.y), request.held ? 1 : 0, request.ctrl);
            break;
        case WorkbenchRequest::kFrame: session.ChangeFrame(request.frame); break;
        case WorkbenchRequest::kUndo:
            session.image()->CopyPixelsFrom(*source_);
            applied_ = false;
            // Publish detects a changed image only by a PI_Work entry in the log, so undo has to
            // report its own change.
            imageChanged = true;
            // The preview shows the image, which has changed under it.
            if (session.requester().open) message(MSG_REFRESH);
            break;
    }
    // Published before the answer is built, so the snapshot in the answer already shows what the
    // request did.
    Publish(session, false, imageChanged);
    return {true, "", Latest()};
}

void Workbench::Publish(HostSession &session, bool closed, bool imageChanged) {
    for (const LoggedMessage &entry : session.log().entries()) {
        if (entry.kind == LoggedMessage::kEntryPoint && entry.name == "PI_Work") {
            imageChanged = true;
            applied_ = true;
        }
        json logged = DumpLogEntry(entry);
        // The number keeps counting although the session's log is cleared below and old entries
        // are dropped: after 151 entries, log_ holds numbers 2 to 151.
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
        // The revision is part of the image's URL, so a new picture gets a new address and a
        // browser does not show its cached one.
        ++imageRevision_;
        imagePng_ = Encode(*session.image());
    }

    auto snapshot = std::make_shared<WorkbenchSnapshot>();
    snapshot->version = ++version_;
    snapshot->closed = closed;
    snapshot->image = imagePng_;
    snapshot->below = belowPng_;
    snapshot->above = abovePng_;

    json requester = DumpRequester(session.requester());
    if (session.requester().open) {
        for (json &control : requester["controls"]) {
            const int32_t id = control["id"].get<int32_t>();
            const RequesterControl *model = session.requester().Find(id);
            if (model == nullptr || !model->picture) continue;
            const HostImage &picture = *model->picture;
            Picture &shown = pictures_[id];
            const uint8_t *pixels = picture.pixels();
            // Comparing pixels avoids encoding an unchanged picture again and keeps its URL
            // stable. A null png counts as different, so a failed encoding is tried again at the
            // next Publish.
            const bool same = shown.png && shown.width == picture.width() &&
                              shown.pixels.size() == picture.byteCount() &&
                              std::memcmp(shown.pixels.data(), pixels, picture.byteCount()) == 0;
            if (!same) {
                shown.width = picture.width();
                shown.pixels.assign(pixels, pixels + picture.byteCount());
                shown.png = Encode(picture);
                ++shown.revision;
            }
            control["picture"]["url"] = "/api/picture/" + std::to_string(id) + ".png?rev=" + std::to_string(shown.revision);
            // The snapshot shares ownership of the bytes, so a reader holding an old snapshot
            // keeps its pictures after pictures_ moves on.
            snapshot->pictures[id] = shown.png;
        }
    }

    json state;
    state["version"] = snapshot->version;
    state["closed"] = closed;
    state["frame"] = session.currentFrame();
    state["frames"] = frames_;
    state["requester"] = std::move(requester);
    state["tracks"] = DumpTracks(session);
    json segments = json::array();
    for (const GhostSegment &s : session.canvas().segments()) segments.push_back({s.x1, s.y1, s.x2, s.y2});
    state["ghostSegments"] = std::move(segments);
    state["screenHeld"] = session.screenRouted();
    state["image"] = {{"width", session.image()->width()},
                      {"height", session.image()->height()},
                      {"url", "/api/image.png?rev=" + std::to_string(imageRevision_)},
                      {"applied", applied_}};
    state["layers"] = {{"below", belowPng_ ? json("/api/layer/below.png") : json()},
                       {"above", abovePng_ ? json("/api/layer/above.png") : json()}};
    state["background"] = BackgroundJson(session.canvas().background);
    json shown = json::array();
    // The JSON library's dump throws on strings that are not valid UTF-8, so the text is converted
    // first.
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
