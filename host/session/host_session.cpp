/*
 * Plays the host for one loaded plug-in: calls go in through the entry points, and the plug-in's
 * requests come back through one service function that finds its session from a pointer kept in
 * the record. Create builds the session, SetImage gives it pixels, and ApplyFilter or the
 * RenderFrame methods run start, work and finish over them. Service logs a request, may refuse it
 * for a configured fault, then passes it to Serve, which changes the session's window, buffers,
 * preferences and other state. Calls nest, so CallEntry counts their depth, and messages owed to
 * the plug-in wait in flags until the outermost call has returned.
 */
#include "host/session/host_session.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/session/message_shapes.h"

namespace vitrelle::host {

namespace {

constexpr int32_t kAnswerBufferSize = 512;  // the size the plug-in's answer buffers have

// The word must be nonzero. The result still points into the plug-in's memory, so text that
// outlives the call is copied into a std::string.
const char *Text(HostWord word) {
    return reinterpret_cast<const char *>(word);
}

std::string TextOr(HostWord word, const std::string &fallback) {
    return word == 0 ? fallback : std::string(Text(word));
}

// Copies at most `maximum` bytes of text and a terminator.
void CopyAnswer(char *destination, const std::string &text, int64_t maximum) {
    if (destination == nullptr) return;
    // A negative maximum counts as 0. The terminator comes on top of the maximum, so the
    // destination needs maximum + 1 bytes: "hello" with 3 becomes "hel" in four bytes.
    size_t length = std::min<size_t>(text.size(), size_t(std::max<int64_t>(maximum, 0)));
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

HostSession *SessionOf(FilterRecord *record) {
    if (record == nullptr) return nullptr;
    HostSession *session = nullptr;
    std::memcpy(&session, record->hostData0, sizeof(session));
    return session;
}

}  // namespace

std::unique_ptr<HostSession> HostSession::Create(const HostOptions &options, std::string *error) {
    std::unique_ptr<HostSession> session(new HostSession(options));
    std::filesystem::path path = options.pluginPath.empty() ? DefaultPluginPath() : options.pluginPath;
    session->plugin_ = options.linkedEntryPoints ? PluginLibrary::Linked(*options.linkedEntryPoints, path)
                                                 : PluginLibrary::Load(path, error);
    if (!session->plugin_) {
        return nullptr;
    }
    if (options.faults.count(kFaultCalloc) != 0 || options.faults.count(kFaultMalloc) != 0) {
        if (!InterposeAllocator(session->plugin_->handle(), error)) {
            return nullptr;
        }
        SetAllocationGate(&HostSession::AllocationGate, session.get());
    }
    std::filesystem::path localeDir =
        options.localeDir ? *options.localeDir : session->plugin_->path().parent_path();
    session->localisation_ = std::make_unique<LocalisationStore>(localeDir);
    std::filesystem::path prefsFile;
    if (!options.memoryPreferences) {
        std::filesystem::path dir =
            options.configDir.empty() ? Preferences::DefaultDirectory() : options.configDir;
        prefsFile = dir / "preferences.ini";
    }
    session->preferences_ = std::make_unique<Preferences>(prefsFile);
    // A plug-in may save on every change; the file is written at most this often, and when it closes.
    session->preferences_->BatchSaves(std::chrono::milliseconds(500));
    return session;
}

HostSession::HostSession(const HostOptions &options) : options_(options) {
    record_.hostVersionMajor = options.hostVersionMajor;
    record_.hostVersionMinor = options.hostVersionMinor;
    HostSession *self = this;
    // Service is a static function and gets no object pointer, so the session travels inside the
    // record. The address stays good because sessions are not copyable and live on the heap behind
    // Create's unique_ptr.
    std::memcpy(record_.hostData0, &self, sizeof(self));
    record_.hostService = &HostSession::Service;
    canvas_.background = options.background;
    rowLoop_ = std::make_unique<RowLoop>(options.threads, options.rowShare);
}

HostSession::~HostSession() {
    // A host closes the filter before it lets the library go.
    if (plugin_ && record_.pluginData != nullptr) {
        Close();
    }
    // Done after Close, so PI_Close still runs under the gate, and before the members go, because
    // the gate holds a pointer to this session.
    ClearAllocationGate(this);
    // The plug-in's code must stay loaded while anything could still call it.
    window_.controls.clear();
    DestroyParamSets();
    buffers_.clear();
}

void HostSession::SetImage(std::unique_ptr<HostImage> image) {
    image_ = std::move(image);
    // The old copy belongs to the previous image. Dropping it makes the next RenderFrame clone a
    // new one, even where the size is unchanged but the layout is not.
    source_.reset();
    record_.sourceBuffer = nullptr;
    record_.destBuffer = image_ ? image_->buffer() : nullptr;
    record_.imageWidth = image_ ? image_->width() : 0;
    record_.imageHeight = image_ ? image_->height() : 0;
    record_.workRect[0] = 0;
    record_.workRect[1] = 0;
    record_.workRect[2] = record_.imageWidth;
    record_.workRect[3] = record_.imageHeight;
}

void HostSession::LogEntry(const char *name, int32_t code, std::vector<int64_t> words, int64_t result) {
    LoggedMessage entry;
    entry.kind = LoggedMessage::kEntryPoint;
    entry.name = name;
    entry.code = code;
    entry.words = std::move(words);
    entry.result = result;
    log_.Add(std::move(entry));
}

// Runs one entry point or callback and records it. The log entry is written after the return, so
// it follows the service messages the call caused, and before DeliverPending, so it precedes the
// messages sent as a consequence. For PI_Msg the first word is the message code and is logged as
// such.
template <typename F>
auto HostSession::CallEntry(const char *name, std::vector<int64_t> words, F &&call) {
    int32_t code = name == std::string("PI_Msg") && !words.empty() ? int32_t(words[0]) : 0;
    ++callDepth_;
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        --callDepth_;
        LogEntry(name, code, std::move(words), 0);
        DeliverPending();
    } else {
        auto result = call();
        --callDepth_;
        LogEntry(name, code, std::move(words), result);
        DeliverPending();
        return result;
    }
}

void HostSession::DeliverPending() {
    // Each flag is cleared before its Msg, because Msg goes through CallEntry and comes back here;
    // a flag still set would send the same message again without end. The loop also picks up flags
    // raised while a message is handled, and the end of screen editing goes ahead of a refresh.
    while (callDepth_ == 0 && (screenEndPending_ || refreshPending_)) {
        const int32_t event[5] = {0, 0, 0, 0, 0};
        if (screenEndPending_) {
            screenEndPending_ = false;
            Msg(MSG_SCREEN_END, window_.open ? window_.handle : 0, event);
        } else {
            refreshPending_ = false;
            if (window_.open) Msg(MSG_REFRESH, window_.handle, event);
        }
    }
}

int32_t HostSession::Open() {
    return CallEntry("PI_Open", {}, [&] { return plugin_->entry().open(&record_); });
}

int32_t HostSession::About() {
    return CallEntry("PI_About", {}, [&] { return plugin_->entry().about(&record_); });
}

int32_t HostSession::Parameters(const char *script) {
    return CallEntry("PI_Parameters", {}, [&] { return plugin_->entry().parameters(&record_, script); });
}

int32_t HostSession::Msg(int32_t code, HostWord requester, const int32_t event[5]) {
    int32_t copy[5];
    std::memcpy(copy, event, sizeof(copy));
    std::vector<int64_t> words = {code, requester, copy[0], copy[1], copy[2], copy[3], copy[4]};
    return CallEntry("PI_Msg", std::move(words),
                     [&] { return plugin_->entry().msg(&record_, code, requester, copy); });
}

void HostSession::Close() {
    CallEntry("PI_Close", {}, [&] { plugin_->entry().close(&record_); });
    FlushPreferences();
}

void HostSession::FlushPreferences() {
    if (!preferences_->Flush() && unsavedPreferences_.empty())
        unsavedPreferences_ = preferences_->lastError();
}

bool HostSession::ApplyFilter() {
    // applying_ blocks a plug-in that asks for HS_APPLY_FILTER from inside its own PI_Work, which
    // would otherwise recurse over the same buffers.
    if (!image_ || applying_) {
        return false;
    }
    BeginSequence();
    // Passing the current image as the frame makes runs stack: a second ApplyFilter starts from
    // the first one's output.
    return RenderFrame(*image_);
}

void HostSession::BeginSequence() {
    CallEntry("PI_SequenceStart", {}, [&] { return plugin_->entry().sequenceStart(0, 0); });
}

bool HostSession::RenderFrame(const HostImage &frame) {
    if (!image_ || applying_ || frame.width() != image_->width() || frame.height() != image_->height()) {
        return false;
    }
    // The destination is the current image; the source a copy of the same pixels.
    if (&frame != image_.get()) image_->CopyPixelsFrom(frame);
    if (!source_ || source_->width() != image_->width() || source_->height() != image_->height()) {
        source_ = image_->Clone();
    } else {
        source_->CopyPixelsFrom(*image_);
    }
    Work(*source_, image_.get());
    return true;
}

bool HostSession::RenderFrameInto(const HostImage &source, HostImage *destination) {
    const auto fits = [&](const HostImage &other) {
        return other.width() == image_->width() && other.height() == image_->height() &&
               other.layout() == image_->layout();
    };
    // fits reads through image_, so the null check has to stay ahead of it. Source and destination
    // must differ because the plug-in reads one while writing the other.
    if (!image_ || applying_ || destination == nullptr || destination == &source || !fits(source) ||
        !fits(*destination)) {
        return false;
    }
    destination->CopyPixelsFrom(source);
    Work(source, destination);
    // Outside a render the record points at the session's own buffers, as after RenderFrame.
    record_.sourceBuffer = source_ ? source_->buffer() : nullptr;
    record_.destBuffer = image_->buffer();
    return true;
}

// Shared by both render methods. PI_Start's result is not looked at, and PI_Finish follows even a
// PI_Work that returned 0. The outcome is counted in renders_ or failedRenders_ rather than
// returned, so RenderFrame answers true either way.
void HostSession::Work(const HostImage &source, HostImage *destination) {
    applying_ = true;
    // The plug-in only reads the source.
    record_.sourceBuffer = const_cast<ImageBuffer *>(source.buffer());
    record_.destBuffer = destination->buffer();
    const auto &entry = plugin_->entry();
    CallEntry("PI_Start", {}, [&] { return entry.start(0, 0, 0, 0, 0); });
    const auto workStart = std::chrono::steady_clock::now();
    const int32_t worked = CallEntry("PI_Work", {}, [&] { return entry.work(&record_); });
    ++(worked != 0 ? renders_ : failedRenders_);
    lastWorkTime_ = std::chrono::steady_clock::now() - workStart;
    CallEntry("PI_Finish", {}, [&] { entry.finish(&record_); });
    applying_ = false;
}

void HostSession::UserClosesRequester(bool reopen) {
    if (!window_.open) {
        return;
    }
    int64_t handle = window_.handle;
    // The window is reset before the message goes out, so a requester the plug-in opens while
    // handling MSG_CLOSED is not wiped afterwards. The handle is saved first because the reset
    // loses it.
    window_ = WindowModel{};
    const int32_t event[5] = {0, 0, 0, 0, reopen ? 1 : 0};
    Msg(MSG_CLOSED, handle, event);
}

bool HostSession::MouseReport(int32_t x, int32_t y, int32_t held, bool ctrl) {
    // A release still pending counts as routed, so reports keep arriving until MSG_SCREEN_END goes
    // out.
    if (!screenRouted()) {
        return false;
    }
    // Coordinates pass through unscaled; in 16.16, x = 98304 means column 1.5.
    const int32_t event[5] = {x, y, held, 0, ctrl ? 1 : 0};
    Msg(MSG_SCREEN_MOUSE, window_.open ? window_.handle : 0, event);
    return true;
}

void HostSession::ChangeFrame(int64_t frame) {
    currentFrame_ = frame;
    for (const auto &set : paramSets_) {
        ParamSet *slots = &set->slots;
        if (slots->notify != nullptr) {
            CallEntry("notify", {0}, [&] { return slots->notify(slots, 0); });
            // The first set with a callback is the only one told. Leaving at once also keeps the
            // loop from touching paramSets_ after a callback that may have added or removed sets.
            break;
        }
    }
}

HostWord VT_CDECL HostSession::Service(FilterRecord *record, int32_t code, HostWord *block) {
    HostSession *session = SessionOf(record);
    // A copied record carries the same session pointer but sits at another address, so it is
    // turned away here without being logged.
    if (session == nullptr || record != &session->record_) {
        return 0;
    }
    int32_t sub = code == HS_REQUESTER && block != nullptr ? int32_t(block[0]) : 0;
    BlockShape shape = ShapeOf(code, sub);
    LoggedMessage entry;
    entry.name = HostMessageName(code, sub);
    entry.code = code;
    if (block != nullptr) {
        for (int i = 0; i < shape.words; ++i) {
            entry.words.push_back(block[i]);
        }
        for (int index : shape.texts) {
            if (block[index] != 0) {
                entry.texts[index] = Text(block[index]);
            }
        }
    }
    // Logged before serving, so that nested calls appear after the message that caused them.
    if (code == HS_APPLY_FILTER) ++session->applyRequests_;
    // The position, not a reference, is kept because serving may add further entries before the
    // result is filled in.
    const uint64_t position = session->log_.Add(entry);
    // A missing block is tested first, so such a call does not advance the fault count. Cases in
    // Serve can index the block because shapes with words never get there without one.
    const bool refused = (block == nullptr && shape.words > 0) || session->Faulted(code);
    // A picture is handed over with the message, even one the host then refuses.
    if (refused && block != nullptr && code == HS_REQUESTER && sub == RQ_SET_IMAGE) {
        session->buffers_.erase(reinterpret_cast<ImageBuffer *>(block[3]));
    }
    HostWord result = refused ? 0 : session->Serve(code, block);
    session->log_.SetResult(position, result);
    return result;
}

bool HostSession::Faulted(int32_t code) {
    auto rule = options_.faults.find(code);
    if (rule == options_.faults.end()) {
        return false;
    }
    // Counts run per code, and just for codes with a rule. With a rule value of 2 the first call
    // passes, the second is refused and the third passes; 0 refuses each call.
    const int64_t call = ++serviceCalls_[code];
    const bool refused = rule->second == 0 || rule->second == call;
    if (refused) ++refusals_[code];
    return refused;
}

bool HostSession::AllocationGate(void *context, int32_t code, size_t bytes) {
    auto *session = static_cast<HostSession *>(context);
    const bool refused = session->Faulted(code);
    // Logged like a service call, so a test sees which allocation was refused.
    LoggedMessage entry;
    entry.name = code == kFaultCalloc ? "calloc" : "malloc";
    entry.code = code;
    entry.words = {int64_t(bytes)};
    entry.result = refused ? 0 : 1;
    session->log_.Add(std::move(entry));
    return refused;
}

HostWord HostSession::Serve(int32_t code, HostWord *block) {
    switch (code) {
        case HS_APPLY_FILTER:
            if (!ApplyFilter()) return 0;
            // The image changed under the requester's preview.
            refreshPending_ = true;
            return 1;
        case HS_MESSAGE:
            shownMessages_.push_back(TextOr(block[0], ""));
            return 1;
        case HS_UPDATE_RECT:
            updateRects_.push_back(
                {int32_t(block[0]), int32_t(block[1]), int32_t(block[2]), int32_t(block[3])});
            return 1;
        case HS_RUN_SCRIPT: {
            if (block[0] == 0) return 0;
            std::string answer = canvas_.Run(Text(block[0]));
            CopyAnswer(reinterpret_cast<char *>(block[1]), answer, kAnswerBufferSize - 1);
            return 1;
        }
        case HS_READ_PIXELS:
            return ReadPixels(block);
        case HS_CLOSE_REQUESTER: {
            if (!window_.open || block[0] != window_.handle) return 0;
            int64_t handle = window_.handle;
            window_ = WindowModel{};
            // The filter closed it while it was open: it should reopen next time.
            const int32_t event[5] = {0, 0, 0, 0, 1};
            Msg(MSG_CLOSED, handle, event);
            return 1;
        }
        case HS_REQUESTER:
            return ServeRequester(block);
        case HS_OPEN_REQUESTER: {
            // An open requester is replaced without MSG_CLOSED. Handles count up from 0x5200 and
            // are not reused, so requests carrying the old one no longer match.
            window_ = WindowModel{};
            window_.open = true;
            window_.handle = nextRequesterHandle_++;
            window_.width = int32_t(block[0]);
            window_.height = int32_t(block[1]);
            window_.paramSet = block[3];
            return window_.handle;
        }
        case HS_GRAB_SCREEN:
            screenGrabbed_ = true;
            return 1;
        case HS_RELEASE_SCREEN:
            // Editing ends for the plug-in only once its current call has returned.
            screenGrabbed_ = false;
            screenEndPending_ = true;
            return 1;
        case HS_PREF_WRITE:
            if (block[0] == 0 || block[1] == 0 || block[2] == 0) return 0;
            if (preferences_->Set(Text(block[0]), Text(block[1]), Text(block[2]))) return 1;
            // The plug-in ignores the answer, so the user hears of a preference that was not saved here.
            if (preferences_->writeFailed() && !preferenceWarned_ && options_.warn) {
                preferenceWarned_ = true;
                options_.warn(preferences_->lastError());
            }
            return 0;
        case HS_PREF_READ: {
            if (block[2] == 0) return 0;
            std::optional<std::string> value;
            if (block[0] != 0 && block[1] != 0) value = preferences_->Get(Text(block[0]), Text(block[1]));
            // A stored empty value is returned as such; the fallback in block[3] is for a missing
            // entry or a missing name. block[4] excludes the terminator.
            CopyAnswer(reinterpret_cast<char *>(block[2]), value ? *value : TextOr(block[3], ""), block[4]);
            return 1;
        }
        case HS_NEW_BUFFER: {
            auto image = HostImage::Create(int32_t(block[0]), int32_t(block[1]), options_.layout);
            if (!image) return 0;
            // Taken before the move empties image. The address is both the plug-in's handle and
            // the key by which later requests find the owner.
            ImageBuffer *buffer = image->buffer();
            buffers_[buffer] = std::move(image);
            return reinterpret_cast<HostWord>(buffer);
        }
        case HS_FREE_BUFFER:
            // An unknown pointer gets 0, as does one freed before or handed over through
            // RQ_SET_IMAGE, since its entry is gone.
            return buffers_.erase(reinterpret_cast<ImageBuffer *>(block[0])) > 0 ? 1 : 0;
        case HS_ROW_LOOP: {
            auto function = reinterpret_cast<RowFunction>(block[0]);
            rowLoop_->Run(function, int32_t(block[1]), int32_t(block[2]), reinterpret_cast<void *>(block[3]));
            return 1;
        }
        case HS_LOC_OPEN:
            return block[0] == 0 ? 0 : HostWord(localisation_->Open(Text(block[0])));
        case HS_LOC_STRING:
            return reinterpret_cast<HostWord>(localisation_->Lookup(block[0], block[1]));
        case HS_NEW_PARAMSET: {
            return reinterpret_cast<HostWord>(NewParamSet(TextOr(block[0], ""), TextOr(block[1], "")));
        }
        default:
            return 0;
    }
}

// block[0] is the operation and block[1] the requester handle, except in RQ_DIAL_VALUE, where
// block[1] is the new value. From the control lookup further down, block[2] is the control id.
HostWord HostSession::ServeRequester(HostWord *block) {
    const int32_t sub = int32_t(block[0]);
    // The dial operations name no requester: they go to the open one.
    if (sub == RQ_DIAL_VALUE || sub == RQ_DIAL_DONE) {
        if (!window_.open) return 0;
        if (sub == RQ_DIAL_VALUE) {
            window_.lastDialValue = int32_t(block[1]);
            if (WindowControl *dial = window_.Find(window_.dialControl)) dial->dialValue = int32_t(block[1]);
        } else {
            ++window_.dialDoneCount;
        }
        return 1;
    }
    if (!window_.open || block[1] != window_.handle) {
        // A picture is handed over whatever becomes of it.
        if (sub == RQ_SET_IMAGE) buffers_.erase(reinterpret_cast<ImageBuffer *>(block[3]));
        return 0;
    }
    if (sub == RQ_SET_TITLE) {
        window_.title = TextOr(block[2], "");
        return 1;
    }
    if (sub == RQ_RAISE) {
        ++window_.raiseCount;
        return 1;
    }
    if (sub == RQ_ADD_CONTROL) {
        WindowControl control;
        control.x = int32_t(block[2]);
        control.y = int32_t(block[3]);
        control.width = int32_t(block[4]);
        control.height = int32_t(block[5]);
        control.id = int32_t(block[6]);
        control.kindFlags = control.flags = int32_t(block[7]);
        control.text = TextOr(block[8], "");
        // Must run before the insertion below, or each id would seem known and never enter order.
        // Adding an id again replaces the whole control, picture and help included, but keeps its
        // place in order.
        if (window_.Find(control.id) == nullptr) {
            window_.order.push_back(control.id);
        }
        window_.controls[control.id] = std::move(control);
        return 1;
    }
    WindowControl *control = window_.Find(int32_t(block[2]));
    if (control == nullptr) {
        // A picture handed over for an unknown control is still the host's to free.
        if (sub == RQ_SET_IMAGE) buffers_.erase(reinterpret_cast<ImageBuffer *>(block[3]));
        return 0;
    }
    switch (sub) {
        case RQ_SET_FLAGS:
            control->flags = int32_t(block[3]);
            return 1;
        case RQ_SET_HELP:
            control->help = TextOr(block[3], "");
            return 1;
        case RQ_GET_TEXT:
            CopyAnswer(reinterpret_cast<char *>(block[3]), control->text, block[4]);
            return 1;
        case RQ_SET_TEXT:
            control->text = TextOr(block[3], "");
            return 1;
        case RQ_SET_SUFFIX:
            control->suffix = TextOr(block[3], "");
            return 1;
        case RQ_SET_LABEL:
            control->label = TextOr(block[3], "");
            return 1;
        case RQ_SET_DIAL:
            control->dialValue = int32_t(block[3]);
            // Dial values carry no control id, so the last dial set here receives them.
            window_.dialControl = control->id;
            return 1;
        case RQ_SET_IMAGE: {
            auto handed = buffers_.find(reinterpret_cast<ImageBuffer *>(block[3]));
            if (handed == buffers_.end()) {
                // Only buffers this host made can be taken over; anything else clears the picture.
                control->picture.reset();
                return block[3] == 0 ? 1 : 0;
            }
            // Ownership moves to the control before the entry is erased; the other order would use
            // a dead iterator. The control's previous picture is freed by the assignment.
            control->picture = std::move(handed->second);
            buffers_.erase(handed);
            return 1;
        }
        default:
            return 0;
    }
}

HostWord HostSession::ReadPixels(HostWord *block) {
    auto *destination = reinterpret_cast<uint8_t *>(block[0]);
    const int64_t x = block[1], y = block[2], width = block[3], height = block[4];
    const int64_t selector = block[6];
    // The rectangle must lie wholly within the image: at an imageWidth of 100, x = 90 with width
    // 10 passes and width 11 is refused. Nothing is written on refusal.
    if (destination == nullptr || (selector != 1 && selector != 3) || width <= 0 || height <= 0 || x < 0 ||
        y < 0 || x + width > record_.imageWidth || y + height > record_.imageHeight) {
        return 0;
    }
    const HostImage *layer = selector == 3 ? below_.get() : above_.get();
    for (int64_t row = 0; row < height; ++row) {
        for (int64_t column = 0; column < width; ++column) {
            // Rows are packed without padding, four bytes a pixel: at width 10, row 2, column 3
            // starts at byte (2 * 10 + 3) * 4 = 92.
            uint8_t *out = destination + (row * width + column) * 4;
            // The bounds were checked against the image, not the layer, so an absent layer or a
            // pixel it lacks comes out as four zero bytes.
            const uint8_t *pixel = layer ? layer->PixelAt(x + column, y + row) : nullptr;
            if (pixel != nullptr) {
                std::memcpy(out, pixel, 4);
            } else {
                std::memset(out, 0, 4);
            }
        }
    }
    return 1;
}

}  // namespace vitrelle::host
