/*
 * Runs one plug-in session on a worker thread and lets other threads drive it through a queue. Run
 * queues a job and blocks on its future; Main takes the jobs in order, and Carry changes the
 * session, records an undo step where one is due and publishes the new state for Latest and
 * WaitNewer. Between jobs the same loop renders animation frames, advances playback or renders the
 * result. queueMutex_ guards the queue and the closing flag, publishMutex_ the latest snapshot;
 * the remaining working state belongs to the worker and has no lock.
 */
#include "host/workbench/workbench.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/base/output_file.h"
#include "host/imageio/image_io.h"
#include "host/session/open_plugin.h"

namespace vitrelle::host {

namespace {

// Converts to 16.16 fixed point, dropping what is left toward zero: 1.5 becomes 98304.
int32_t Fixed(double pixels) {
    // Request parsing keeps positions well inside the 16.16 range.
    return int32_t(std::trunc(pixels * 65536.0));
}

// Undo goes back this far; each Apply among the steps keeps a copy of the
// image, and those copies stay within a budget (the latest always kept), so a
// large image costs steps, not memory.
constexpr size_t kEditsKept = 200;
// 256 MiB, counted over the distinct images that undo steps hold and the current state does not.
constexpr size_t kUndoImageBytes = size_t(256) << 20;
// How much later than its period the first frame of a Play comes.
constexpr auto kPlayPreroll = std::chrono::milliseconds(250);

// Looks from entry `from` on, so that a PI_Work logged by an earlier request is not taken for this
// one's.
bool SawWork(const MessageLog &log, size_t from) {
    const auto &entries = log.entries();
    for (size_t i = from; i < entries.size(); ++i) {
        if (entries[i].kind == LoggedMessage::kEntryPoint && entries[i].name == "PI_Work") return true;
    }
    return false;
}

}  // namespace

bool OpenFootageSetup(const std::string &path, int threads, bool framesGiven, bool fpsGiven,
                      WorkbenchSetup *setup, std::string *error) {
    setup->footage = OpenFootage(path, setup->options.layout, threads, error);
    if (!setup->footage) return false;
    const FootageInfo &footage = setup->footage->info();
    // Without a given count the timeline takes the footage's length. A given count may be shorter,
    // but one that is longer is refused, because its last frames would have no image.
    if (!framesGiven) {
        setup->frames = footage.frames;
    } else if (setup->frames > footage.frames) {
        *error = "--frames " + std::to_string(setup->frames) + ": " + path + " has " +
                 std::to_string(footage.frames) + " frames";
        return false;
    }
    // Footage that reports no rate leaves the setup's rate in place, which keeps a zero numerator
    // out of FramePeriod's division.
    if (!fpsGiven && footage.rateNum > 0) {
        setup->rateNum = footage.rateNum;
        setup->rateDen = footage.rateDen;
    }
    setup->footagePath = path;
    setup->image = HostImage::CreateUnfilled(footage.width, footage.height, setup->options.layout);
    // The image was created unfilled, so its pixels mean nothing until this read succeeds.
    return setup->footage->Seek(0, error) && setup->footage->Read(setup->image.get(), error);
}

// Returns null when encoding fails and drops the message. The bytes are const and shared, so
// several snapshots can hold one picture without copying it.
PngBytes Workbench::Encode(const HostImage &image) {
    std::string error;
    auto bytes = EncodePng(image, &error);
    return bytes ? std::make_shared<const std::vector<uint8_t>>(std::move(*bytes)) : nullptr;
}

// Copies the keys track by track, in the store's order; Restore relies on that order to put them
// back by index. Without a parameter set the result is empty.
Workbench::Keys Workbench::KeysOf(HostSession &session) {
    Keys keys;
    if (HostParamSet *set = session.paramSet()) {
        for (const ParamTrack &track : set->store.tracks) keys.push_back(track.keys);
    }
    return keys;
}

// Blocks until Main fulfils the promise. An empty string means the session is up; other text is
// the reason it failed, and Main returns right after sending it.
std::unique_ptr<Workbench> Workbench::Start(WorkbenchSetup setup, std::string *error) {
    std::unique_ptr<Workbench> workbench(new Workbench());
    std::promise<std::string> started;
    std::future<std::string> result = started.get_future();
    workbench->worker_ = std::thread(&Workbench::Main, workbench.get(), std::move(setup), std::move(started));
    std::string failure = result.get();
    if (!failure.empty()) {
        // Main has finished or is about to, so this join is short. A std::thread destroyed while
        // still joinable would end the program.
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
        // Set under the lock so that the worker cannot test its wake condition, miss the change
        // and then sleep through the notification.
        std::lock_guard<std::mutex> lock(queueMutex_);
        closing_ = true;
    }
    queueChanged_.notify_all();
    // A later call, such as the destructor's after an explicit Close, finds no joinable thread and
    // has nothing more to do.
    if (worker_.joinable()) worker_.join();
}

WorkbenchAnswer Workbench::Run(const WorkbenchRequest &request) {
    std::future<WorkbenchAnswer> answer;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Tested under the lock that Main takes to answer leftover jobs. A job is therefore either
        // refused here or answered there, and its caller is not left waiting.
        if (closing_) return {false, "the workbench is closing", Latest()};
        queue_.push_back(Job{request, {}});
        // The future is taken before the lock is released, because the worker may move the job out
        // of the queue right afterwards.
        answer = queue_.back().answer.get_future();
    }
    queueChanged_.notify_one();
    // Waits for the worker, so calling Run from the worker thread itself would block for good.
    return answer.get();
}

std::shared_ptr<const WorkbenchSnapshot> Workbench::Latest() const {
    std::lock_guard<std::mutex> lock(publishMutex_);
    return latest_;
}

std::shared_ptr<const WorkbenchSnapshot> Workbench::WaitNewer(uint64_t version,
                                                              std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(publishMutex_);
    // latest_ is read without a null test, which holds because Main publishes once before Start
    // returns. A closed snapshot ends the wait too, as nothing newer will follow it.
    publishedChanged_.wait_for(lock, timeout, [&] { return latest_->version > version || latest_->closed; });
    return latest_;
}

void Workbench::Main(WorkbenchSetup setup, std::promise<std::string> started) {
    frames_ = setup.frames;
    // The clone and the encoded pictures must be made before OpenPlugin takes the images by move.
    source_ = setup.image->Clone();
    footage_ = std::move(setup.footage);
    if (setup.below) belowPng_ = Encode(*setup.below);
    if (setup.above) abovePng_ = Encode(*setup.above);
    OpenedPlugin plugin =
        OpenPlugin(setup.options, {std::move(setup.image), std::move(setup.below), std::move(setup.above)});
    // Without a session there may be an error text or none; the fallback matters because an empty
    // string would tell Start that all went well.
    if (!plugin.session) {
        started.set_value(plugin.error.empty() ? "cannot load the plug-in" : plugin.error);
        return;
    }
    if (!plugin.opened) {
        started.set_value(kPluginNotOpened);
        return;
    }
    std::unique_ptr<HostSession> session = std::move(plugin.session);
    session->Parameters(nullptr);
    if (!setup.keys.empty()) {
        HostParamSet *set = session->paramSet();
        std::string failure = set == nullptr ? "the plug-in made no parameter set" : "";
        if (set != nullptr && !LoadKeys(setup.keys, &set->store, &failure))
            failure = setup.keysFile + ": " + failure;
        if (!failure.empty()) {
            session->Close();
            started.set_value(failure);
            return;
        }
        // Changing to the frame already shown makes the plug-in read the keys just loaded.
        session->ChangeFrame(session->currentFrame());
    }
    keysFile_ = setup.keysFile;
    if (setup.writeKeysAtStart && session->paramSet() != nullptr) {
        // As animate's --keys-out: the store as loaded.
        const std::string text = FormatKeys(session->paramSet()->store);
        std::string failure;
        if (!WriteFileAtomically(keysFile_, text.data(), text.size(), &failure)) {
            session->Close();
            started.set_value(failure);
            return;
        }
    }
    // The baseline for telling unsaved edits: loading keys at the start does not count as one.
    savedKeys_ = KeysOf(*session);
    rateNum_ = setup.rateNum;
    rateDen_ = setup.rateDen;
    videoThreads_ = setup.videoThreads;
    footagePath_ = setup.footagePath;
    info_ = setup.info;
    renderFolder_ = setup.renderFolder.empty() ? std::filesystem::current_path() : setup.renderFolder;
    // The state the first edit starts from, so undoing that edit returns to the loaded keys and
    // the opening image.
    recorded_ = {KeysOf(*session), std::shared_ptr<const HostImage>(session->image()->Clone()), false};
    // Published before the promise is fulfilled, so that Latest and WaitNewer have a snapshot as
    // soon as Start returns.
    Publish(*session, false, true);
    started.set_value("");

    for (;;) {
        std::unique_lock<std::mutex> lock(queueMutex_);
        // Requests first: the result is rendered once they are all carried
        // out, of the state they leave, so no page waits for a stale render.
        // While playing, the page shows live frames at the screen's size; the
        // exact result waits for the pause, so that the frames keep their time.
        const bool work = render_ || (resultDue_ && !EditUnsettled() && !playing_);
        auto wake = [&] { return closing_ || !queue_.empty(); };
        // While playing, the wait ends at the next tick at the latest; otherwise a request or
        // closing must end it.
        if (!work && playing_) {
            queueChanged_.wait_until(lock, nextTick_, wake);
        } else if (!work) {
            queueChanged_.wait(lock, wake);
        }
        // Closing goes ahead of queued requests; those still waiting are answered with a refusal
        // after the loop.
        if (closing_) break;
        if (!queue_.empty()) {
            Job job = std::move(queue_.front());
            queue_.pop_front();
            // Released before the request is carried out, so that other threads can queue more
            // work during a slow plug-in call.
            lock.unlock();
            job.answer.set_value(Carry(*session, job.request));
            continue;
        }
        lock.unlock();
        // One piece of work a turn, then back to the queue: a request waits for one frame at most,
        // and a cancel gets in between the frames of a render.
        if (render_) {
            RenderStep(*session);
        } else if (playing_ && std::chrono::steady_clock::now() >= nextTick_) {
            Tick(*session);
        } else if (resultDue_ && !EditUnsettled() && !playing_) {
            RenderResult(*session);
            Publish(*session, false, false);
        }
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // A promise dropped without a value would make get() in Run throw, so each leftover job
        // gets an answer.
        for (Job &job : queue_) job.answer.set_value({false, "the workbench is closing", Latest()});
        queue_.clear();
    }
    if (render_) {
        // An unfinished render is ended while the session it uses is still open.
        EndFrameRender(*session, render_.get());
        render_.reset();
    }
    // Closing the window first ends on-screen editing while the plug-in is
    // still open; left to PI_Close, the end would be reported after it.
    if (session->screenRouted() && session->window().open) session->UserClosesRequester(true);
    session->Close();
    unsavedPreferences_ = session->unsavedPreferences();
    // The closed flag releases threads still waiting in WaitNewer.
    Publish(*session, true, false);
    session.reset();
}

// Runs the filter on the real session image, keeps the outcome as PNG and pixels, then puts the
// old image back. The log and the update rectangles are cleaned up as well, so that the page sees
// no trace of the render.
void Workbench::RenderResult(HostSession &session) {
    resultDue_ = false;
    const size_t logged = session.log().entries().size();
    auto current = session.image()->Clone();
    // Exactly what "Apply Filter" would make of the current image, which stays as it is.
    session.ApplyFilter();
    PngBytes png = Encode(*session.image());
    // Both the PNG and this copy must be taken before the next line puts the old pixels back.
    resultPixels_ = session.image()->Clone();
    session.image()->CopyPixelsFrom(*current);
    // The host's own renders are not the user's doing: they stay out of the message log.
    session.log().Truncate(logged);
    session.ClearUpdateRects();
    resultPng_ = std::move(png);
    ++resultRevision_;
    // The frame, the keys and the image revision record what this result was made from.
    resultFrame_ = session.currentFrame();
    resultKeys_ = KeysOf(session);
    resultImage_ = imageRevision_;
}

void Workbench::Tick(HostSession &session) {
    const auto now = std::chrono::steady_clock::now();
    // At 24 frames a second this is (1000000000 + 12) / 24 = 41666667 nanoseconds.
    const auto period = FramePeriod();
    // A frame that took longer than its period delays the next, rather than
    // having a burst of frames catch up.
    nextTick_ += period;
    // With a period of 40 ms, a tick due at 0 but reached at 100 moves nextTick_ to 40, which is
    // past, so the next frame comes at 140.
    if (nextTick_ < now) nextTick_ = now + period;
    int64_t frame = session.currentFrame() + 1;
    if (frame >= frames_) {
        // Without looping, playback stops on the last frame and the session stays there.
        if (!loop_) {
            playing_ = false;
            Publish(session, false, false);
            return;
        }
        frame = 0;
    }
    bool imageChanged = false;
    std::string error;
    // Footage that cannot be read ends playback at the frame already shown; publishing still
    // follows, so the page learns that it stopped.
    if (!GoToFrame(session, frame, &imageChanged, &error)) playing_ = false;
    Publish(session, false, imageChanged);
}

bool Workbench::GoToFrame(HostSession &session, int64_t frame, bool *imageChanged, std::string *error) {
    if (footage_) {
        // Read into a copy of its own, so that a frame that cannot be read changes nothing.
        auto image = HostImage::CreateUnfilled(source_->width(), source_->height(), source_->layout());
        // Frames asked for in order are read on without a seek; a jump in either direction needs
        // one.
        const bool sought = frame == footageNext_ || footage_->Seek(frame, error);
        // Cleared until the read succeeds. After a failed seek or read the reader's position is
        // not known, and -1 forces a seek the next time.
        footageNext_ = -1;
        if (!sought || !footage_->Read(image.get(), error)) return false;
        footageNext_ = frame + 1;
        source_ = std::move(image);
        session.image()->CopyPixelsFrom(*source_);
        // The new frame's own pixels have replaced whatever the plug-in had applied.
        applied_ = false;
        // Edits that left the image as it was showed the source, which is now this frame.
        std::shared_ptr<const HostImage> shown = source_->Clone();
        auto follow = [&shown](Edit &edit) {
            if (!edit.applied) edit.image = shown;
        };
        follow(recorded_);
        for (Edit &edit : undo_) follow(edit);
        for (Edit &edit : redo_) follow(edit);
        *imageChanged = true;
    }
    // The plug-in reads the new frame's keys over any values not yet committed.
    stepped_.clear();
    session.ChangeFrame(frame);
    // With footage the image has changed under an open requester, so it is told to redraw; without
    // footage the image is the same one at each frame.
    if (footage_ && session.window().open) {
        const int32_t event[5] = {0, 0, 0, 0, 0};
        session.Msg(MSG_REFRESH, session.window().handle, event);
    }
    return true;
}

void Workbench::RenderStep(HostSession &session) {
    const size_t logged = session.log().entries().size();
    // Renders a single frame and returns to Main, which looks at the queue before the next.
    const bool more = RenderNextFrame(session, render_.get());
    if (!more) {
        // Gathered before the render is ended and released, since these values are read from it.
        lastRender_ = {{"done", render_->done()},
                       {"total", render_->total()},
                       {"cancelled", false},
                       {"error", render_->error},
                       {"first", FrameFile(*render_, render_->first).string()},
                       {"note", render_->note}};
        EndFrameRender(session, render_.get());
        render_.reset();
    }
    // Every frame would otherwise fill the log with the same four calls.
    session.log().Truncate(logged);
    session.ClearUpdateRects();
    Publish(session, false, false);
}

// Called after a change: recorded_ still holds the state before it, which becomes the undo step,
// and the present state takes its place.
void Workbench::Remember(HostSession &session, bool imageChanged) {
    Keys keys = KeysOf(session);
    // A request that altered neither keys nor image leaves no step, so undo does not stop at
    // states that look the same.
    if (keys == recorded_.keys && !imageChanged) return;
    // An edit of keys alone shares the earlier image by pointer and costs no copy. Restore
    // compares those pointers to tell whether the image differs.
    std::shared_ptr<const HostImage> image = recorded_.image;
    if (imageChanged) image = session.image()->Clone();
    undo_.push_back(std::move(recorded_));
    // A new edit starts from here, so the states that were undone can no longer be reached by
    // redo.
    redo_.clear();
    recorded_ = {std::move(keys), std::move(image), applied_};
    // The copies only undo holds: not the current image.
    auto held = [this](size_t *copies) {
        size_t bytes = 0;
        *copies = 0;
        for (size_t i = 0; i < undo_.size(); ++i) {
            const auto &image = undo_[i].image;
            // Neighbouring steps that share an image count it once. With images A, A, B in undo_
            // and B current, only A counts: one copy.
            if (image == recorded_.image || (i > 0 && image == undo_[i - 1].image)) continue;
            bytes += image->byteCount();
            ++*copies;
        }
        return bytes;
    };
    // Set by held before the loop compares it, as && evaluates left to right. Four copies of 64
    // MiB make exactly 256 MiB and stay; a fifth drops steps from the oldest end until the total
    // fits. One copy larger than the budget is kept.
    size_t copies = 0;
    while (undo_.size() > kEditsKept || (held(&copies) > kUndoImageBytes && copies > 1)) undo_.pop_front();
}

// Makes the given edit the present state and tells whether the image changed. The caller must
// already have put recorded_ on the opposite stack, because it is overwritten here.
bool Workbench::Restore(HostSession &session, Edit edit) {
    HostParamSet *set = session.paramSet();
    // Keys are matched to tracks by position, so they are put back only when the number of tracks
    // agrees.
    if (set != nullptr && set->store.tracks.size() == edit.keys.size()) {
        for (size_t i = 0; i < edit.keys.size(); ++i) set->store.tracks[i].keys = edit.keys[i];
    }
    // Must be compared before recorded_ is replaced below.
    const bool imageChanged = edit.image != recorded_.image;
    if (imageChanged) session.image()->CopyPixelsFrom(*edit.image);
    applied_ = edit.applied;
    recorded_ = std::move(edit);
    // The set's notification, so that the plug-in and its requester follow.
    session.ChangeFrame(session.currentFrame());
    if (imageChanged && session.window().open) {
        const int32_t event[5] = {0, 0, 0, 0, 0};
        session.Msg(MSG_REFRESH, session.window().handle, event);
    }
    return imageChanged;
}

// Deletes keys or moves them by request.by frames. The first loop checks them all and the second
// takes them out of their tracks; for a move, a third puts them back at their new frames.
WorkbenchAnswer Workbench::CarryKeyEdit(HostSession &session, const WorkbenchRequest &request) {
    HostParamSet *set = session.paramSet();
    if (set == nullptr) return {false, "the plug-in has no key frames", Latest()};
    // All checked before anything changes, so a refused edit leaves every key.
    std::vector<std::pair<ParamTrack *, int64_t>> keys;
    for (auto [id, frame] : request.keys) {
        ParamTrack *track = set->store.Find(id);
        if (track == nullptr) return {false, "no track " + std::to_string(id), Latest()};
        if (track->keys.count(frame) == 0) {
            return {false, "no " + track->name + " key at frame " + std::to_string(frame), Latest()};
        }
        // Frames run from 0 to frames_ - 1: on a timeline of 30, moving a key at 26 by 5 would
        // reach 31 and is refused.
        if (request.kind == WorkbenchRequest::kMoveKeys &&
            (frame + request.by < 0 || frame + request.by >= frames_)) {
            return {false, "keys must stay on the timeline", Latest()};
        }
        keys.emplace_back(track, frame);
    }
    std::vector<std::pair<ParamTrack *, std::pair<int64_t, std::vector<double>>>> moved;
    // All keys are lifted before one is set down. Moving keys 3 and 4 by 1 in a single pass would
    // write 3 over 4 before 4 had moved.
    for (auto &[track, frame] : keys) {
        auto found = track->keys.find(frame);
        if (found == track->keys.end()) continue;  // named twice
        moved.push_back({track, {frame + request.by, found->second}});
        track->keys.erase(found);
    }
    // A moved key takes the place of one already at its new frame.
    if (request.kind == WorkbenchRequest::kMoveKeys) {
        for (auto &[track, key] : moved) track->keys[key.first] = key.second;
    }
    session.ChangeFrame(session.currentFrame());
    // No snapshot here: Carry looks at ok alone, then publishes and returns an answer of its own.
    return {true, "", nullptr};
}

WorkbenchAnswer Workbench::CarryRender(HostSession &session, const WorkbenchRequest &request) {
    if (request.last >= frames_) return {false, "last must be below " + std::to_string(frames_), Latest()};
    auto render = std::make_unique<FrameRender>();
    render->directory = renderFolder_;
    render->stem = request.name;
    render->first = request.first;
    render->last = request.last;
    render->video.rateNum = rateNum_;
    render->video.rateDen = rateDen_;
    render->video.fps = double(rateNum_) / rateDen_;
    render->video.threads = videoThreads_;
    // The render borrows info_ and footage_ by pointer, so neither may be replaced while render_
    // exists.
    render->info = &info_;
    render->footage = footage_.get();
    render->footagePath = footagePath_;
    std::string error;
    const size_t logged = session.log().entries().size();
    // Returning before the lines below means that a render that cannot begin leaves playback and
    // the last render's report alone.
    if (!BeginFrameRender(session, render.get(), &error)) return {false, error, Latest()};
    session.log().Truncate(logged);
    playing_ = false;
    lastRender_ = nullptr;
    footageNext_ = -1;  // the render reads the footage on
    // From here Main calls RenderStep each turn, and Carry refuses everything but a cancel.
    render_ = std::move(render);
    return {true, "", nullptr};
}

WorkbenchAnswer Workbench::CarryKeysFile(HostSession &session, const WorkbenchRequest &request) {
    HostParamSet *set = session.paramSet();
    if (set == nullptr) return {false, "the plug-in has no key frames", Latest()};
    std::string error;
    if (request.kind == WorkbenchRequest::kSaveKeys) {
        if (keysFile_.empty())
            return {false, "no keys file: start serve with --keys FILE or --keys-out FILE", Latest()};
        const std::string text = FormatKeys(set->store);
        if (!WriteFileAtomically(keysFile_, text.data(), text.size(), &error))
            return {false, error, Latest()};
        // Updated after the write has succeeded, so a failed save still counts as unsaved.
        savedKeys_ = KeysOf(session);
        return {true, "", nullptr};
    }
    std::vector<KeyLine> keys;
    if (!ParseKeys(request.keysText, &keys, &error)) return {false, error, Latest()};
    for (const KeyLine &key : keys) {
        // Keys past the last frame are refused before the store is touched: with 30 frames, 29 is
        // the highest allowed.
        if (key.frame >= frames_)
            return {false, "a key at frame " + std::to_string(key.frame) + " is past the timeline", Latest()};
    }
    // Into a copy first: a file naming a parameter the set lacks changes nothing.
    ParamStore loaded = set->store;
    // Cleared first, so that the file replaces the present keys and a track it leaves out ends up
    // with none.
    for (ParamTrack &track : loaded.tracks) track.keys.clear();
    if (!LoadKeys(keys, &loaded, &error)) return {false, error, Latest()};
    set->store = std::move(loaded);
    stepped_.clear();
    session.ChangeFrame(session.currentFrame());
    return {true, "", nullptr};
}

// Checks the request against the session, carries it out, then records and publishes what came of
// it. An early return skips those last steps and hands back the latest snapshot with the reason.
WorkbenchAnswer Workbench::Carry(HostSession &session, const WorkbenchRequest &request) {
    std::string error;
    if (render_ && request.kind != WorkbenchRequest::kRenderCancel) {
        return {false, "an animation is being rendered", Latest()};
    }
    // Must come before the switch: kText uses the control it finds without a null test.
    if (!FitsRequester(request, session.window(), &error)) return {false, error, Latest()};
    if (request.kind == WorkbenchRequest::kFrame && request.frame >= frames_) {
        return {false, "frame must be below " + std::to_string(frames_), Latest()};
    }
    const HostWord requester = session.window().open ? session.window().handle : 0;
    auto message = [&](int32_t code, int32_t word0 = 0, int32_t word1 = 0) {
        const int32_t event[5] = {word0, word1, 0, 0, 0};
        session.Msg(code, requester, event);
    };
    // Marks where this request's log entries begin, for SawWork after the switch.
    const size_t logStart = session.log().entries().size();
    bool imageChanged = false;
    bool remember = true;
    switch (request.kind) {
        case WorkbenchRequest::kText:
            // A host changes the field's text first, then reports the change.
            session.window().Find(request.control)->text = request.text;
            message(MSG_TEXT_CHANGED, request.control);
            break;
        case WorkbenchRequest::kCommit:
            // Taking the control out of stepped_ lets Main render the result again, once no other
            // control is stepped and no button is held.
            stepped_.erase(request.control);
            message(MSG_CONTROL_COMMIT, request.control);
            break;
        case WorkbenchRequest::kStep:
            // Holds back the result render until a commit, since the stepped value is not a key
            // yet.
            stepped_.insert(request.control);
            message(MSG_ARROW_STEP, request.control, request.step);
            break;
        case WorkbenchRequest::kDial:
            message(MSG_DIAL_REQUEST, request.control);
            break;
        case WorkbenchRequest::kReset:
            message(MSG_RESET);
            break;
        case WorkbenchRequest::kRefresh:
            message(MSG_REFRESH);
            break;
        case WorkbenchRequest::kClose:
            // Steps without a commit end with the requester; left in the set, they would hold back
            // the result for good.
            stepped_.clear();
            session.UserClosesRequester(request.reopen);
            break;
        case WorkbenchRequest::kOpen:
            session.Parameters(nullptr);
            break;
        case WorkbenchRequest::kMouse:
            // Only the press, the moves with the button held and the release
            // are reported: a report with the button up writes keys.
            if (!request.held && !mouseHeld_) return {false, "no button is held", Latest()};
            // Stays true only while the report is accepted and the button is down. The release is
            // still reported, as mouseHeld_ was true before it, and then clears the flag.
            mouseHeld_ =
                session.MouseReport(Fixed(request.x), Fixed(request.y), request.held ? 1 : 0, request.ctrl) &&
                request.held;
            break;
        case WorkbenchRequest::kFrame:
            if (!GoToFrame(session, request.frame, &imageChanged, &error)) return {false, error, Latest()};
            // Footage's next frame is no edit to undo.
            remember = false;
            break;
        case WorkbenchRequest::kUndo:
            // Brings back the source pixels. This counts as an edit, so kUndoEdit can return to
            // the applied image.
            session.image()->CopyPixelsFrom(*source_);
            applied_ = false;
            imageChanged = true;
            // The preview shows the image, which has changed under it.
            if (session.window().open) message(MSG_REFRESH);
            break;
        case WorkbenchRequest::kDeleteKeys:
        case WorkbenchRequest::kMoveKeys: {
            WorkbenchAnswer refused = CarryKeyEdit(session, request);
            if (!refused.ok) return refused;
            break;
        }
        case WorkbenchRequest::kUndoEdit:
        case WorkbenchRequest::kRedoEdit: {
            // Undo and redo are one operation with the stacks swapped. After states A, B, C, undo_
            // holds A and B; undoing moves C to redo_ and restores B.
            auto &from = request.kind == WorkbenchRequest::kUndoEdit ? undo_ : redo_;
            auto &to = request.kind == WorkbenchRequest::kUndoEdit ? redo_ : undo_;
            if (from.empty()) return {false, "nothing to undo or redo", Latest()};
            Edit edit = std::move(from.back());
            from.pop_back();
            to.push_back(recorded_);
            imageChanged = Restore(session, std::move(edit));
            // Remember would take the restored state for a new edit and clear redo_.
            remember = false;
            break;
        }
        case WorkbenchRequest::kPlay:
            // Play on the last frame starts over: with 30 frames, at 29, 29 + 1 reaches the end
            // and the session goes to 0. A timeline of one frame has nowhere to go back to.
            if (session.currentFrame() + 1 >= frames_ && frames_ > 1 &&
                !GoToFrame(session, 0, &imageChanged, &error)) {
                return {false, error, Latest()};
            }
            remember = false;
            // The first frame waits a little longer, so that the page has the
            // next frames in hand (they are sent ahead) before the timeline
            // moves; a Play while playing (the loop changed) keeps the clock.
            if (!playing_) nextTick_ = std::chrono::steady_clock::now() + FramePeriod() + kPlayPreroll;
            playing_ = true;
            loop_ = request.loop;
            break;
        case WorkbenchRequest::kPause:
            playing_ = false;
            break;
        case WorkbenchRequest::kRender: {
            WorkbenchAnswer refused = CarryRender(session, request);
            if (!refused.ok) return refused;
            remember = false;
            break;
        }
        case WorkbenchRequest::kSaveKeys:
        case WorkbenchRequest::kOpenKeys: {
            WorkbenchAnswer refused = CarryKeysFile(session, request);
            if (!refused.ok) return refused;
            // Opening keys changes them and can be undone; saving changes nothing in the session.
            remember = request.kind == WorkbenchRequest::kOpenKeys;
            break;
        }
        case WorkbenchRequest::kRenderCancel:
            if (!render_) return {false, "no animation is being rendered", Latest()};
            // Read from the render before it is ended and released below.
            lastRender_ = {{"done", render_->done()},
                           {"total", render_->total()},
                           {"cancelled", true},
                           {"error", ""},
                           {"first", FrameFile(*render_, render_->first).string()},
                           {"note", render_->note}};
            EndFrameRender(session, render_.get());
            render_.reset();
            remember = false;
            break;
    }
    // Once the screen is no longer routed, no release will be reported, and a flag left set would
    // hold back the result.
    if (!session.screenRouted()) mouseHeld_ = false;
    // Many messages can make the plug-in render of its own accord, so the log, not the kind of
    // request, decides whether the image counts as changed and applied.
    if (SawWork(session.log(), logStart)) {
        imageChanged = true;
        applied_ = true;
    }
    // Comes after the check for PI_Work, so that the step records the new pixels and the right
    // applied_ flag.
    if (remember) Remember(session, imageChanged);
    Publish(session, false, imageChanged);
    return {true, "", Latest()};
}

}  // namespace vitrelle::host
