// One use of the filter by the reference host: the FilterRecord, the loaded
// plug-in, and everything the host serves through its service function.
#ifndef VITRELLE_HOST_SESSION_H
#define VITRELLE_HOST_SESSION_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/host_image.h"
#include "host/session/allocation_faults.h"
#include "host/session/canvas.h"
#include "host/session/localisation.h"
#include "host/session/message_log.h"
#include "host/session/param_store.h"
#include "host/session/plugin_library.h"
#include "host/session/preferences.h"
#include "host/session/row_loop.h"
#include "host/session/window_model.h"
#include "vitrelle/host_api.h"

namespace vitrelle::host {

struct HostOptions {
    std::filesystem::path pluginPath;  // empty: beside the executable
    int32_t hostVersionMajor = 6;
    int32_t hostVersionMinor = 0;
    std::filesystem::path configDir;                 // empty: the user's configuration directory
    bool memoryPreferences = false;                  // keep preferences in memory only
    std::optional<std::filesystem::path> localeDir;  // unset: the plug-in's directory
    int threads = 0;                                 // 0: all cores
    int64_t rowShare = 0;                            // rows per share of the row loop; 0: chosen per call
    PixelLayout layout;
    Background background;
    // Host services made to fail, by message code: answered 0 without being
    // served, on every call (nth 0) or on the nth call only (counting from 1).
    // kFaultCalloc and kFaultMalloc fail the loaded plug-in's own allocations.
    std::map<int32_t, int64_t> faults;
    // Set: these entry points, linked into the program, instead of a library
    // loaded from pluginPath (which then only locates the localisation files).
    std::optional<PluginEntryPoints> linkedEntryPoints;
    // Told of what the host could not do for the plug-in without failing its call, such as a preference
    // it could not save; each kind of trouble once a session.
    std::function<void(const std::string &)> warn;
};

// A ParamSet the host made, with the store behind it.
struct HostParamSet {
    ParamSet slots;  // first, so the plug-in's pointer is the record's address
    class HostSession *session = nullptr;
    ParamStore store;
};

class HostSession {
  public:
    static std::unique_ptr<HostSession> Create(const HostOptions &options, std::string *error);
    ~HostSession();
    HostSession(const HostSession &) = delete;
    HostSession &operator=(const HostSession &) = delete;

    // The image the filter works on; the layers are read by HS_READ_PIXELS.
    void SetImage(std::unique_ptr<HostImage> image);
    void SetLayerBelow(std::unique_ptr<HostImage> layer) { below_ = std::move(layer); }
    void SetLayerAbove(std::unique_ptr<HostImage> layer) { above_ = std::move(layer); }
    HostImage *image() { return image_.get(); }

    // Entry points, each logged; a pending end of on-screen editing is reported
    // once the outermost call has returned.
    int32_t Open();
    int32_t About();
    int32_t Parameters(const char *script);
    int32_t Msg(int32_t code, HostWord requester, const int32_t event[5]);
    void Close();
    // What HS_APPLY_FILTER does: PI_SequenceStart, PI_Start, PI_Work, PI_Finish
    // on a fresh source copy of the current image. False when there is no image.
    bool ApplyFilter();
    // A sequence as a host renders one: PI_SequenceStart once, then per frame
    // the current image reset to the source and PI_Start, PI_Work, PI_Finish.
    void BeginSequence();
    // False when there is no image or the source's size differs from it.
    bool RenderFrame(const HostImage &source);
    // The same into a buffer of the caller's (the image's size and layout) instead of the current
    // image, without the copies: destination gets source's pixels, and the plug-in reads source and
    // writes destination. The current image is left as it was. False as RenderFrame, and when
    // destination is source or of another size or layout.
    bool RenderFrameInto(const HostImage &source, HostImage *destination);
    // PI_Work calls that returned nonzero, and those that returned 0.
    int64_t renders() const { return renders_; }
    int64_t failedRenders() const { return failedRenders_; }
    // HS_APPLY_FILTER messages the plug-in sent, served or not.
    int64_t applyRequests() const { return applyRequests_; }
    // Services and allocations refused through HostOptions::faults, with how many calls each.
    const std::map<int32_t, int64_t> &refusals() const { return refusals_; }
    // How long the last PI_Work took: the render, without the host's copies.
    std::chrono::steady_clock::duration lastWorkTime() const { return lastWorkTime_; }
    // The user closes the requester window; the reopen flag says whether it
    // should come back at the next PI_Open.
    void UserClosesRequester(bool reopen = false);
    // A mouse report on the canvas, in 16.16 image coordinates; delivered
    // only while the plug-in holds the screen. False when not delivered.
    bool MouseReport(int32_t x, int32_t y, int32_t held, bool ctrl);
    // Goes to another frame; the plug-in hears that its values may have changed.
    void ChangeFrame(int64_t frame);
    bool screenRouted() const { return screenGrabbed_ || screenEndPending_; }

    FilterRecord &record() { return record_; }
    void *pluginData() const { return record_.pluginData; }
    const MessageLog &log() const { return log_; }
    MessageLog &log() { return log_; }
    const std::vector<std::string> &shownMessages() const { return shownMessages_; }
    WindowModel &window() { return window_; }
    Canvas &canvas() { return canvas_; }
    Preferences &preferences() { return *preferences_; }
    // Writes the preference saves that wait (Close does too); a failure is kept for unsavedPreferences().
    void FlushPreferences();
    // Why saves the plug-in was told had gone through never reached the file; empty when they did.
    const std::string &unsavedPreferences() const { return unsavedPreferences_; }
    LocalisationStore &localisation() { return *localisation_; }
    const std::vector<std::unique_ptr<HostParamSet>> &paramSets() const { return paramSets_; }
    HostParamSet *paramSet() { return paramSets_.empty() ? nullptr : paramSets_.back().get(); }
    size_t liveBuffers() const { return buffers_.size(); }
    bool screenGrabbed() const { return screenGrabbed_; }
    int64_t currentFrame() const { return currentFrame_; }
    void SetCurrentFrame(int64_t frame) { currentFrame_ = frame; }
    const std::vector<std::array<int32_t, 4>> &updateRects() const { return updateRects_; }
    void ClearUpdateRects() { updateRects_.clear(); }
    RowLoop &rowLoop() { return *rowLoop_; }
    const PluginLibrary &plugin() const { return *plugin_; }

    // The service function as the plug-in calls it; public so tests can send
    // messages as a plug-in would.
    static HostWord VT_CDECL Service(FilterRecord *record, int32_t code, HostWord *block);

  private:
    explicit HostSession(const HostOptions &options);
    HostWord Serve(int32_t code, HostWord *block);
    // PI_Start, PI_Work and PI_Finish from source into destination.
    void Work(const HostImage &source, HostImage *destination);
    bool Faulted(int32_t code);
    static bool AllocationGate(void *context, int32_t code, size_t bytes);
    HostWord ServeRequester(HostWord *block);
    HostWord ReadPixels(HostWord *block);
    template <typename F>
    auto CallEntry(const char *name, std::vector<int64_t> words, F &&call);
    void DeliverPending();
    void LogEntry(const char *name, int32_t code, std::vector<int64_t> words, int64_t result);
    // The set HS_NEW_PARAMSET makes, its slots pointing at the functions below.
    ParamSet *NewParamSet(std::string ownerName, std::string title);
    void DestroyParamSet(HostParamSet *set);
    void DestroyParamSets();

    static int32_t VT_CDECL ParamDefineSlot(ParamSet *set, int32_t id, const char *name, int32_t kind,
                                            double *initial);
    static int32_t VT_CDECL ParamSetValueSlot(ParamSet *set, int32_t id, double *value);
    static int32_t VT_CDECL ParamGetValueSlot(ParamSet *set, int32_t id, double *destination);
    static int32_t VT_CDECL ParamRequesterClosedSlot(ParamSet *set, int32_t zero, const char *owner);
    static int32_t VT_CDECL ParamEndDefinitionSlot(ParamSet *set, int32_t zero, const char *owner);
    static int32_t VT_CDECL ParamDestroySlot(ParamSet *set);

    HostOptions options_;
    std::unique_ptr<PluginLibrary> plugin_;
    FilterRecord record_{};
    std::unique_ptr<HostImage> image_;
    std::unique_ptr<HostImage> source_;
    std::unique_ptr<HostImage> below_;
    std::unique_ptr<HostImage> above_;
    std::map<ImageBuffer *, std::unique_ptr<HostImage>> buffers_;
    std::vector<std::unique_ptr<HostParamSet>> paramSets_;
    WindowModel window_;
    int64_t nextRequesterHandle_ = 0x5200;
    Canvas canvas_;
    std::unique_ptr<Preferences> preferences_;
    std::unique_ptr<LocalisationStore> localisation_;
    std::unique_ptr<RowLoop> rowLoop_;
    MessageLog log_;
    std::vector<std::string> shownMessages_;
    std::vector<std::array<int32_t, 4>> updateRects_;
    std::map<int32_t, int64_t> serviceCalls_;
    std::map<int32_t, int64_t> refusals_;
    int64_t renders_ = 0;
    int64_t failedRenders_ = 0;
    int64_t applyRequests_ = 0;
    int64_t currentFrame_ = 0;
    std::chrono::steady_clock::duration lastWorkTime_{};
    int callDepth_ = 0;
    bool applying_ = false;
    bool screenGrabbed_ = false;
    bool screenEndPending_ = false;
    bool refreshPending_ = false;
    bool preferenceWarned_ = false;
    std::string unsavedPreferences_;
};

}  // namespace vitrelle::host

#endif
