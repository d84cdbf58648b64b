// The host behind the workbench page: one HostSession owned by one worker
// thread, which makes every plug-in call, one at a time, from a queue of
// requests. Other threads only queue requests and read published snapshots.
#ifndef VITRELLE_WORKBENCH_H
#define VITRELLE_WORKBENCH_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/animation/footage_reader.h"
#include "host/animation/keys_file.h"
#include "host/imageio/image_io.h"
#include "host/session/host_session.h"
#include "host/workbench/workbench_render.h"
#include "host/workbench/workbench_request.h"

namespace vitrelle::host {

struct WorkbenchSetup {
    HostOptions options;
    std::unique_ptr<HostImage> image;
    ImageInfo info;                    // the image file's metadata, carried to rendered frames
    std::unique_ptr<HostImage> below;  // may be null
    std::unique_ptr<HostImage> above;  // may be null
    int64_t frames = 30;
    int rateNum = 24;  // playback speed in frames a second, as a fraction
    int rateDen = 1;
    int videoThreads = 0;                // the video encoder's and decoder's threads; 0: their own choice
    std::filesystem::path renderFolder;  // where "Render animation..." writes; empty: the current folder
    std::vector<KeyLine> keys;           // loaded into the parameter set at the start
    std::string keysFile;                // where "Save keys" writes; empty: nowhere
    bool writeKeysAtStart = false;       // --keys-out: the loaded keys written there at once
    // Footage: image is its frame 0, and each frame of the timeline shows its own frame.
    std::unique_ptr<FootageReader> footage;
    std::string footagePath;  // what it was opened from, for its audio
};

// Footage as the setup's image (its frame 0 for now): the timeline its length unless frames were
// given (at most that), played at its own rate unless a rate was given. False with *error.
bool OpenFootageSetup(const std::string &path, int threads, bool framesGiven, bool fpsGiven,
                      WorkbenchSetup *setup, std::string *error);

using PngBytes = std::shared_ptr<const std::vector<uint8_t>>;

// The host's state after one request, as the page is shown it.
struct WorkbenchSnapshot {
    uint64_t version = 0;
    std::string state;  // JSON text, one line
    PngBytes image;
    PngBytes result;  // the image as the plug-in renders it at the current frame
    std::shared_ptr<const HostImage> resultPixels;  // the same, as pixels: a zoomed-in view is cut from them
    PngBytes below;
    PngBytes above;
    std::map<int32_t, PngBytes> pictures;    // by control
    std::map<std::string, PngBytes> served;  // any other picture, by its path ("/api/....png")
    bool closed = false;
    bool applied = false;                     // the image is no longer the source
    std::shared_ptr<const HostImage> pixels;  // the current image, which live frames are rendered from
    // What frames ahead of a playing timeline are rendered from.
    std::shared_ptr<const ParamStore> keys;
    int64_t frame = 0;
    int64_t frames = 0;
    bool playing = false;
    bool loop = false;
    bool footage = false;  // each frame has its own image: none is rendered ahead from this one
};

struct WorkbenchAnswer {
    bool ok = false;
    std::string error;  // why the request did not fit the session
    std::shared_ptr<const WorkbenchSnapshot> snapshot;
};

class Workbench {
  public:
    // Loads the plug-in on the worker thread, opens it on the image and opens
    // its requester; nullptr with *error when that fails.
    static std::unique_ptr<Workbench> Start(WorkbenchSetup setup, std::string *error);
    ~Workbench();
    Workbench(const Workbench &) = delete;
    Workbench &operator=(const Workbench &) = delete;

    // Queues the request and waits until the worker has carried it out.
    WorkbenchAnswer Run(const WorkbenchRequest &request);
    std::shared_ptr<const WorkbenchSnapshot> Latest() const;
    // The first snapshot newer than `version`, or the latest one when none
    // came within the timeout.
    std::shared_ptr<const WorkbenchSnapshot> WaitNewer(uint64_t version,
                                                       std::chrono::milliseconds timeout) const;
    // Closes the plug-in (PI_Close) on the worker thread and ends the thread;
    // later requests are refused.
    void Close();
    // After Close: why the preference saves that waited for the end were not written; empty when they were.
    const std::string &unsavedPreferences() const { return unsavedPreferences_; }

  private:
    struct Job {
        WorkbenchRequest request;
        std::promise<WorkbenchAnswer> answer;
    };

    Workbench() = default;
    void Main(WorkbenchSetup setup, std::promise<std::string> started);
    WorkbenchAnswer Carry(HostSession &session, const WorkbenchRequest &request);
    void Publish(HostSession &session, bool closed, bool imageChanged);
    void HideAddresses(nlohmann::json &entry);
    using Keys = std::vector<std::map<int64_t, std::vector<double>>>;  // per track, in definition order
    struct Edit {
        Keys keys;
        std::shared_ptr<const HostImage> image;
        bool applied = false;
    };
    static PngBytes Encode(const HostImage &image);
    static Keys KeysOf(HostSession &session);
    WorkbenchAnswer CarryKeyEdit(HostSession &session, const WorkbenchRequest &request);
    WorkbenchAnswer CarryRender(HostSession &session, const WorkbenchRequest &request);
    WorkbenchAnswer CarryKeysFile(HostSession &session, const WorkbenchRequest &request);
    void Remember(HostSession &session, bool imageChanged);
    bool Restore(HostSession &session, Edit edit);
    // Whether the plug-in holds values that are not keys yet: PI_Work would
    // read the keys over them.
    bool EditUnsettled() const { return mouseHeld_ || !stepped_.empty(); }
    void RenderResult(HostSession &session);
    void Tick(HostSession &session);
    // One frame's time at the playback rate, exact to the nanosecond.
    std::chrono::nanoseconds FramePeriod() const {
        return std::chrono::nanoseconds((int64_t(1000000000) * rateDen_ + rateNum_ / 2) / rateNum_);
    }
    void RenderStep(HostSession &session);
    // Moves to the frame, and with footage makes its frame the image; false with *error when the
    // footage cannot be read, the frame left as it was.
    bool GoToFrame(HostSession &session, int64_t frame, bool *imageChanged, std::string *error);

    std::thread worker_;
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<Job> queue_;
    bool closing_ = false;
    std::string unsavedPreferences_;  // written by the worker as it ends

    mutable std::mutex publishMutex_;
    mutable std::condition_variable publishedChanged_;
    std::shared_ptr<const WorkbenchSnapshot> latest_;

    // The worker's own: what the last snapshot showed.
    int64_t frames_ = 30;
    std::unique_ptr<HostImage> source_;
    uint64_t version_ = 0;
    uint64_t imageRevision_ = 0;
    bool applied_ = false;
    PngBytes imagePng_, belowPng_, abovePng_;
    struct Picture {
        int32_t width = 0;
        std::vector<uint8_t> pixels;
        uint64_t revision = 0;
        PngBytes png;
    };
    std::map<int32_t, Picture> pictures_;
    std::deque<nlohmann::json> log_;    // the latest messages, numbered
    std::deque<nlohmann::json> calls_;  // the latest entry-point and parameter-set calls among them
    uint64_t logCount_ = 0;
    std::map<int64_t, int64_t> handleIds_;  // host handles as the page names them
    int64_t lastHandleId_ = 0;

    // The live result and what it was rendered from.
    PngBytes resultPng_;
    std::shared_ptr<const HostImage> resultPixels_;
    uint64_t resultRevision_ = 0;
    bool resultDue_ = true;
    int64_t resultFrame_ = -1;
    Keys resultKeys_;
    uint64_t resultImage_ = 0;
    bool mouseHeld_ = false;
    std::set<int32_t> stepped_;  // arrow controls stepped and not yet committed

    // Undo and redo of key edits and of changes to the image.
    Edit recorded_;
    std::deque<Edit> undo_, redo_;

    int rateNum_ = 24;
    int rateDen_ = 1;
    int videoThreads_ = 0;
    std::string footagePath_;
    bool playing_ = false;
    bool loop_ = false;
    std::chrono::steady_clock::time_point nextTick_;

    std::filesystem::path renderFolder_;
    ImageInfo info_;
    std::unique_ptr<FrameRender> render_;
    std::unique_ptr<FootageReader> footage_;
    int64_t footageNext_ = -1;   // the frame the footage reads next without a seek
    nlohmann::json lastRender_;  // how the last render ended

    // The keys file and the keys as last loaded or saved, to tell unsaved edits.
    std::string keysFile_;
    Keys savedKeys_;
};

}  // namespace vitrelle::host

#endif
