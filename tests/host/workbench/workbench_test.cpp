// The workbench's host without a browser: the live result, key edits and
// their undo, the mouse rule and rendering frames, through its requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "host/imageio/image_io.h"
#include "host/workbench/workbench.h"
#include "tests/common/test_directory.h"
#include "tests/common/test_images.h"
#include "vitrelle/requester_controls.h"

namespace vitrelle::host {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Both sides are odd, so the image's centre falls on half pixels (35.5, 26.5); the drag test
// counts on that when it checks the pivot to the fraction.
constexpr int32_t kWidth = 71, kHeight = 53;

// A test calls Start for a still image, or builds a FootageSetup and starts the workbench itself,
// and then drives it with Run and Type. Work done on the workbench's own time is awaited with
// WaitFor or SettledResult, and everything written lands under directory_.
class WorkbenchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        directory_ = FreshTestDirectory("vitrelle-workbench-");
        // Both kinds of setup name this folder as their render folder; the tests that list it
        // count on nothing but rendered files being there.
        std::filesystem::create_directories(directory_ / "frames");
        options_.pluginPath = VITRELLE_PLUGIN_PATH;
        options_.configDir = directory_ / "config";
        options_.localeDir = directory_ / "locale";
        options_.threads = 4;
    }

    void TearDown() override {
        // The workbench has to go before the directory does, since its configuration and render
        // folders lie inside it.
        workbench_.reset();
        std::filesystem::remove_all(directory_);
    }

    // Each call makes a new image from the same arguments. The rendering test relies on that when
    // it compares frames of its own session with those the workbench made from an earlier call.
    std::unique_ptr<HostImage> Source() const {
        auto image = HostImage::Create(kWidth, kHeight, options_.layout);
        MakeTestImage(image->pixels(), kWidth, kHeight, 7);
        return image;
    }

    // Must come before the first Run or Type. The timeline runs from 0 to frames - 1, so the
    // default of 10 ends at frame 9. A later call replaces the workbench of an earlier one.
    Workbench &Start(int64_t frames = 10) {
        WorkbenchSetup setup;
        setup.options = options_;
        setup.image = Source();
        setup.frames = frames;
        setup.renderFolder = directory_ / "frames";
        std::string error;
        workbench_ = Workbench::Start(std::move(setup), &error);
        EXPECT_TRUE(workbench_) << error;
        return *workbench_;
    }

    // Sends the request as text through the parser, the way the page's requests arrive. With `ok`
    // false the request must still parse, and it is the workbench that has to refuse it. The state
    // returned is the one in this answer's own snapshot, not whatever has been published since.
    json Run(json request, bool ok = true) {
        WorkbenchRequest parsed;
        std::string error;
        EXPECT_TRUE(ParseWorkbenchRequest(request.dump(), &parsed, &error)) << error;
        WorkbenchAnswer answer = workbench_->Run(parsed);
        EXPECT_EQ(answer.ok, ok) << request.dump() << ": " << answer.error;
        return json::parse(answer.snapshot->state);
    }

    // Takes two requests, the text and then its commit, and the tests that use it expect a key at
    // the current frame afterwards. To key another frame, send a "frame" request first.
    void Type(int32_t control, const std::string &text) {
        Run({{"type", "text"}, {"control", control}, {"text", text}});
        Run({{"type", "commit"}, {"control", control}});
    }

    // clip.mkv, made by the ffmpeg program from these input and output arguments.
    std::filesystem::path MakeClip(const std::string &arguments) const {
        const std::filesystem::path clip = directory_ / "clip.mkv";
        // The clip's path is quoted for the shell, while the arguments go in as they are, so a
        // caller quotes what the shell would split or expand. -nostdin keeps ffmpeg from reading
        // the test's own input.
        const std::string make =
            "ffmpeg -loglevel error -nostdin -y " + arguments + " '" + clip.string() + "'";
        // ASSERT_ macros cannot be used in a function that returns a value, so a failure here does
        // not stop the test; callers check HasFailure before they go on.
        EXPECT_EQ(std::system(make.c_str()), 0) << make;
        return clip;
    }

    // A workbench set up on the footage, its keys kept in clip.keys.
    WorkbenchSetup FootageSetup(const std::filesystem::path &clip, int threads) const {
        // The image, length and rate are not set here, as OpenFootageSetup takes them from the
        // clip. The keys file is only named; it gets its content when a test sends "save-keys".
        WorkbenchSetup setup;
        setup.options = options_;
        setup.renderFolder = directory_ / "frames";
        setup.keysFile = (directory_ / "clip.keys").string();
        std::string error;
        EXPECT_TRUE(OpenFootageSetup(clip.string(), threads, false, false, &setup, &error)) << error;
        return setup;
    }

    // animate over the clip into out with the keys the workbench saved, frames `range`.
    std::string AnimateCommand(const std::filesystem::path &clip, const std::filesystem::path &out,
                               const std::string &range) const {
        // Uses the same plug-in, configuration and locale folders as the workbench, so that a
        // difference in output comes from the two programs' rendering. The keys must have been
        // saved before the command is run. Redirections are left to the caller, who appends them.
        return std::string("'") + VITRELLE_HOST_PROGRAM + "' animate '" + clip.string() + "' '" +
               out.string() + "' --keys '" + (directory_ / "clip.keys").string() + "' --range " + range +
               " --plugin '" + VITRELLE_PLUGIN_PATH + "' --config '" + options_.configDir.string() +
               "' --locale-dir '" + options_.localeDir->string() + "'";
    }

    // The first published state that satisfies `done`.
    template <typename F>
    json WaitFor(F done) {
        // Starting from the latest state lets a condition that already holds return at once. For
        // the same reason, a condition such as "no render is active" is only useful once the
        // request that starts the render has been answered.
        auto snapshot = workbench_->Latest();
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!done(json::parse(snapshot->state)) && std::chrono::steady_clock::now() < until) {
            // The short wait bounds each round, so the 20 second limit is noticed even when
            // nothing new is published.
            snapshot = workbench_->WaitNewer(snapshot->version, 100ms);
        }
        json state = json::parse(snapshot->state);
        // Evaluated once more after the loop, because the loop also ends on the time limit; the
        // state is returned in either case so the caller's own checks can show what it held.
        EXPECT_TRUE(done(state)) << "timed out";
        return state;
    }

    // Returns a handle to the PNG, so tests dereference it to compare bytes. Called right after a
    // request, it relies on the published state already saying that a result is pending; otherwise
    // the earlier result would come back.
    PngBytes SettledResult() {
        WaitFor([](const json &s) { return !s["result"]["pending"].get<bool>(); });
        return workbench_->Latest()->result;
    }

    static std::map<std::string, std::vector<int64_t>> KeyFrames(const json &state) {
        std::map<std::string, std::vector<int64_t>> frames;
        for (const json &track : state["tracks"]) {
            // Taking the reference creates the entry before any key is read, so a track without
            // keys is listed with an empty vector.
            auto &list = frames[track["name"].get<std::string>()];
            for (const json &key : track["keys"]) list.push_back(key["frame"].get<int64_t>());
        }
        return frames;
    }

    // Root of all the files a test makes: configuration, locale, rendered frames, clips and saved
    // keys.
    std::filesystem::path directory_;
    // Shared by the workbench and by the session the rendering test creates itself, which keeps
    // the layout and the folders the same for both.
    HostOptions options_;
    // Null until a test starts it. Tests reset it early when they go on to compare its output with
    // that of another session or program.
    std::unique_ptr<Workbench> workbench_;
};

TEST_F(WorkbenchTest, ThePageGetsControlsByNameAndKindNotByTheirNumbers) {
    Start();
    const json state = json::parse(workbench_->Latest()->state);
    // One control of each of five kinds; the numbers come from the plug-in's header, the names and
    // kinds are what the page should read.
    struct Case {
        int32_t id;
        const char *name;
        const char *kind;
    };
    const Case cases[] = {
        {CTL_APPLY, "apply", "button"},          {CTL_ANGLE, "angle", "field"},
        {CTL_ANGLE_STEP, "angleStep", "arrows"}, {CTL_PREVIEW_IMAGE, "previewImage", "picture"},
        {CTL_RULE_TOP, "ruleTop", "separator"},
    };
    const json &controls = state["requester"]["controls"];
    for (const Case &c : cases) {
        const auto found =
            std::find_if(controls.begin(), controls.end(), [&](const json &x) { return x["id"] == c.id; });
        // Has to stop the test, since the lines below dereference the iterator.
        ASSERT_NE(found, controls.end()) << c.name;
        EXPECT_EQ((*found)["name"], c.name);
        EXPECT_EQ((*found)["kind"], c.kind) << c.name;
        EXPECT_TRUE((*found)["on"].is_boolean()) << c.name;
        // The page is told `kind` and `on` in place of the raw flags, so it needs no knowledge of
        // the plug-in's flag bits.
        EXPECT_FALSE(found->contains("flags")) << c.name;
    }
    // The table above is a sample; this goes over every control of the requester, so one added
    // without a kind fails here.
    for (const json &control : controls) EXPECT_NE(control["kind"], "unknown") << control["id"];
    // The key is the number written as a string, because the names of a JSON object's members are
    // strings.
    EXPECT_EQ(state["controlNames"][std::to_string(CTL_SET)], "CTL_SET");
}

TEST_F(WorkbenchTest, TheResultIsWhatApplyMakesOfTheImageAtTheFrame) {
    Start();
    Type(CTL_ANGLE, "30");
    Type(CTL_PIVOT_X, "20");
    const PngBytes result = SettledResult();
    ASSERT_TRUE(result);
    // Kept to compare with after the apply and again after the undo; the handle goes on referring
    // to these bytes when later snapshots carry another image.
    const PngBytes image = workbench_->Latest()->image;
    // Apply makes the image what the result showed; the result is now that of a second apply.
    Run({{"type", "commit"}, {"control", CTL_APPLY}});
    EXPECT_EQ(*workbench_->Latest()->image, *result);
    EXPECT_NE(*workbench_->Latest()->image, *image);
    // The host's own renders stay out of the log: the last calls are the apply's.
    const json state = json::parse(workbench_->Latest()->state);
    // Each comparison adds 0 or 1. The results rendered for the page also need the plug-in's work,
    // so a count above one would mean that such a render had slipped into the log.
    int works = 0;
    for (const json &call : state["calls"]) works += call["name"] == "PI_Work";
    EXPECT_EQ(works, 1);
    // Undoing takes back the image alone: the keys still say 30 degrees and pivot 20, so the
    // result settles to the same bytes as before the apply.
    Run({{"type", "undo-edit"}});
    EXPECT_EQ(*workbench_->Latest()->image, *image);
    EXPECT_EQ(*SettledResult(), *result);
}

TEST_F(WorkbenchTest, DragsAreReportedOnlyWithTheButtonHeldAndTheResultWaitsForTheRelease) {
    Start();
    const PngBytes before = SettledResult();
    Run({{"type", "commit"}, {"control", CTL_SET}});
    // A report with the button up would write keys: without a press it is refused.
    Run({{"type", "mouse"}, {"x", 10}, {"y", 10}, {"held", false}, {"ctrl", false}}, false);
    // The refused report must leave no trace, so the Position track still has no key.
    EXPECT_EQ(KeyFrames(json::parse(workbench_->Latest()->state))["Position"], std::vector<int64_t>{});
    // The press. It sets the point from which the drag is measured and does not itself move the
    // pivot there, as the check after the release shows.
    Run({{"type", "mouse"}, {"x", 30}, {"y", 20}, {"held", true}, {"ctrl", false}});
    json held = Run({{"type", "mouse"}, {"x", 40}, {"y", 25}, {"held", true}, {"ctrl", false}});
    // Rendering now would have PI_Work read the keys over the dragged pivot.
    std::this_thread::sleep_for(100ms);
    // Read afresh after the sleep, because a result rendered wrongly during the drag would be
    // published in a later snapshot than the one answered above.
    held = json::parse(workbench_->Latest()->state);
    EXPECT_TRUE(held["result"]["pending"].get<bool>());
    // Compares the handles, not the bytes: the very same result is still published, not an equal
    // one rendered again.
    EXPECT_EQ(workbench_->Latest()->result, before);
    const json released = Run({{"type", "mouse"}, {"x", 40}, {"y", 25}, {"held", false}, {"ctrl", false}});
    // The pivot moves by the distance dragged and does not jump to the pointer. From (30, 20) to
    // (40, 25) is (10, 5), so the centre (35.5, 26.5) becomes (45.5, 31.5).
    EXPECT_EQ(released["mirror"]["position"], json::array({kWidth * 0.5 + 10, kHeight * 0.5 + 5, 0}));
    EXPECT_NE(*SettledResult(), *before);
}

TEST_F(WorkbenchTest, KeysAreMovedAndDeletedWithTheSetsNotificationAndUndone) {
    Start();
    // Together with the value typed at frame 6 below, this gives the Angle track two keys, 30 at
    // frame 0 and 90 at frame 6, on which the rest of the test works.
    Type(CTL_ANGLE, "30");
    Run({{"type", "frame"}, {"frame", 6}});
    Type(CTL_ANGLE, "90");
    const json keyed = json::parse(workbench_->Latest()->state);
    // Key edits name a track by its id, paired with a frame. The id is taken by position, and the
    // assertion on the name makes sure that the position is that of Angle.
    const int32_t angle = keyed["tracks"][1]["id"].get<int32_t>();
    ASSERT_EQ(keyed["tracks"][1]["name"], "Angle");

    // Moves the key at 6 by -3 to frame 3 and leaves the one at 0 where it is.
    json state = Run({{"type", "move-keys"}, {"keys", {{angle, 6}}}, {"by", -3}});
    EXPECT_EQ(KeyFrames(state)["Angle"], (std::vector<int64_t>{0, 3}));
    // Heard by the plug-in: at frame 6, after the last key, its field shows that key's value.
    const auto angleText = [](const json &s) {
        for (const json &c : s["requester"]["controls"]) {
            if (c["id"] == CTL_ANGLE) return c["text"].get<std::string>();
        }
        return std::string();
    };
    EXPECT_EQ(angleText(state), "90.00");
    // Frame 2 lies between the keys at 0 and 3, so the field will tell the cases apart: 30 with
    // the second key deleted, an interpolated value with it back.
    Run({{"type", "frame"}, {"frame", 2}});
    state = Run({{"type", "delete-keys"}, {"keys", {{angle, 3}}}});
    EXPECT_EQ(KeyFrames(state)["Angle"], std::vector<int64_t>{0});
    EXPECT_EQ(angleText(state), "30.00");
    // Refused edits change nothing.
    Run({{"type", "delete-keys"}, {"keys", {{angle, 0}, {angle, 5}}}}, false);
    // The timeline is 0 to 9, so a key moved from 0 by 10 would land just past its end.
    Run({{"type", "move-keys"}, {"keys", {{angle, 0}}}, {"by", 10}}, false);
    // The refused delete named one key that exists and one that does not. The key at 0 surviving
    // shows that the request is refused as a whole and not carried out in part.
    EXPECT_EQ(KeyFrames(json::parse(workbench_->Latest()->state))["Angle"], std::vector<int64_t>{0});

    // The first undo brings back the deleted key, so the two refused edits, and the change of
    // frame before the delete, took no step in the history.
    state = Run({{"type", "undo-edit"}});
    EXPECT_EQ(KeyFrames(state)["Angle"], (std::vector<int64_t>{0, 3}));
    EXPECT_EQ(angleText(state), "70.00");  // frame 2 of 30 at 0 and 90 at 3
    state = Run({{"type", "undo-edit"}});
    EXPECT_EQ(KeyFrames(state)["Angle"], (std::vector<int64_t>{0, 6}));
    state = Run({{"type", "redo-edit"}});
    EXPECT_EQ(KeyFrames(state)["Angle"], (std::vector<int64_t>{0, 3}));
    // Two steps were undone, the delete and the move, and one was redone, so the delete is still
    // waiting.
    EXPECT_EQ(state["history"]["redo"], 1);
}

TEST_F(WorkbenchTest, RenderedFramesAreThoseASequenceRendersAndTheSessionIsLeftAsItWas) {
    // Frames 0 to 11, so the render below runs through the last one. The angle is keyed at frame 0
    // and the pivot and fade at 9, so the tracks do not share one key frame.
    Start(12);
    Type(CTL_ANGLE, "15");
    Run({{"type", "frame"}, {"frame", 9}});
    Type(CTL_PIVOT_Y, "40");
    Type(CTL_FADE, "60");
    const json before = json::parse(workbench_->Latest()->state);
    const PngBytes image = workbench_->Latest()->image;
    Run({{"type", "render"}, {"name", "shot"}, {"first", 2}, {"last", 11}});
    const json ended = WaitFor([](const json &s) { return !s["render"]["active"].get<bool>(); });
    // Both ends are included: 2 to 11 is 10 frames.
    EXPECT_EQ(ended["render"]["ended"]["done"], 10);
    EXPECT_EQ(ended["render"]["ended"]["cancelled"], false);
    EXPECT_EQ(ended["frame"], 9);
    EXPECT_EQ(ended["tracks"], before["tracks"]);
    EXPECT_EQ(*workbench_->Latest()->image, *image);
    // With the render over there is nothing to cancel, and the request is refused.
    Run({{"type", "render-cancel"}}, false);

    // Rendered again as `animate` does, by a session of its own.
    const json tracks = before["tracks"];
    workbench_.reset();
    std::string error;
    auto session = HostSession::Create(options_, &error);
    ASSERT_TRUE(session) << error;
    const auto source = Source();
    // The session gets a copy, because `source` is needed unchanged as the input of every frame
    // below.
    session->SetImage(source->Clone());
    ASSERT_EQ(session->Open(), 1);
    // The requester is opened and closed before the keys are stored, so the sequence below runs on
    // exactly the keys copied from the workbench.
    session->Parameters(nullptr);
    session->UserClosesRequester();
    for (const json &track : tracks) {
        // Tracks are matched by name; the keys come from the state taken before the render, which
        // was checked above to be unchanged by it.
        ParamTrack *stored = session->paramSet()->store.FindByName(track["name"].get<std::string>());
        for (const json &key : track["keys"])
            stored->keys[key["frame"]] = key["values"].get<std::vector<double>>();
    }
    session->BeginSequence();
    for (int frame = 2; frame <= 11; ++frame) {
        session->SetCurrentFrame(frame);
        // Always the untouched source and never the previous frame's output, or the effects would
        // add up from frame to frame.
        ASSERT_TRUE(session->RenderFrame(*source));
        char name[32];
        // Files carry the frame's own number, not its place in the range, so the first is
        // shot_0002.png.
        std::snprintf(name, sizeof(name), "shot_%04d.png", frame);
        auto written = ReadImage(directory_ / "frames" / name, options_.layout, &error);
        ASSERT_TRUE(written) << error;
        auto expected = EncodePng(*session->image(), &error);
        // Both images go through the same encoder, so what is compared is pixels and not how the
        // file on disk was compressed.
        EXPECT_EQ(*EncodePng(*written, &error), *expected) << "frame " << frame;
    }
    session->Close();
    // Nothing is written for the frame just before the range.
    EXPECT_FALSE(std::filesystem::exists(directory_ / "frames" / "shot_0001.png"));
}

// Footage: a clip whose colours turn from frame to frame, and animate's rendering of it.
TEST_F(WorkbenchTest, OnFootageTheTimelineIsItsLengthAndEachFrameIsItsOwnFrameMirrored) {
    const std::filesystem::path clip =
        MakeClip("-f lavfi -i testsrc=size=64x48:rate=12,hue=H=2*PI*t -frames:v 12 -c:v ffv1");
    WorkbenchSetup setup = FootageSetup(clip, 1);
    // Stops here if the clip could not be made or opened, as the checks in the helpers do not end
    // the test.
    ASSERT_FALSE(HasFailure());
    std::string error;
    EXPECT_EQ(setup.rateNum, 12);
    EXPECT_EQ(setup.rateDen, 1);
    workbench_ = Workbench::Start(std::move(setup), &error);
    ASSERT_TRUE(workbench_) << error;
    EXPECT_EQ(json::parse(workbench_->Latest()->state)["frames"], 12);
    // Twelve frames are numbered 0 to 11, so 12 is the first one refused.
    Run({{"type", "frame"}, {"frame", 12}}, false);

    Type(CTL_ANGLE, "25");
    Type(CTL_PIVOT_X, "20");
    // The result at frame 0, kept to show below that frame 7 gives another.
    const PngBytes first = SettledResult();
    constexpr int kFrame = 7;
    Run({{"type", "frame"}, {"frame", kFrame}});
    Type(CTL_FADE, "70");
    // Writes clip.keys, which the animate command further down reads; any key typed after this
    // would be missing from its rendering.
    Run({{"type", "save-keys"}});
    const PngBytes result = SettledResult();
    ASSERT_TRUE(result && first);
    EXPECT_NE(*result, *first);
    // The frame's own input, not frame 0's, as the page shows it.
    Run({{"type", "frame"}, {"frame", 3}});
    // Going away and back must give the same bytes, which fails if the input of frame 3 is still
    // in use.
    Run({{"type", "frame"}, {"frame", kFrame}});
    EXPECT_EQ(*SettledResult(), *result);
    const PngBytes image = workbench_->Latest()->image;
    // "Render animation..." from frame 5: each frame from its own input, as animate renders it.
    Run({{"type", "render"}, {"name", "shot"}, {"first", 5}, {"last", 7}});
    EXPECT_EQ(
        WaitFor([](const json &s) { return !s["render"]["active"].get<bool>(); })["render"]["ended"]["done"],
        3);
    // The render went through other inputs, yet the page is left with the input of frame 7 that it
    // was showing.
    EXPECT_EQ(*workbench_->Latest()->image, *image);
    workbench_.reset();

    const std::filesystem::path out = directory_ / "animate";
    std::filesystem::create_directories(out);
    const std::string animate = AnimateCommand(clip, out / "f_%04d.png", "5-7") + " > /dev/null";
    ASSERT_EQ(std::system(animate.c_str()), 0) << animate;
    auto rendered = ReadImage(out / "f_0007.png", options_.layout, &error);
    ASSERT_TRUE(rendered) << error;
    // The live result and animate's file agree for frame 7; the next check rules out that both
    // merely show the unchanged input.
    EXPECT_EQ(*EncodePng(*rendered, &error), *result);
    EXPECT_NE(*EncodePng(*rendered, &error), *image);
    for (const char *frame : {"0005", "0006", "0007"}) {
        auto shot = ReadImage(directory_ / "frames" / ("shot_" + std::string(frame) + ".png"),
                              options_.layout, &error);
        auto expected = ReadImage(out / ("f_" + std::string(frame) + ".png"), options_.layout, &error);
        ASSERT_TRUE(shot && expected) << error;
        EXPECT_EQ(*EncodePng(*shot, &error), *EncodePng(*expected, &error)) << "frame " << frame;
    }
    // Frames of their own, not the frame shown when the render began.
    EXPECT_NE(
        *EncodePng(*ReadImage(directory_ / "frames" / "shot_0005.png", options_.layout, &error), &error),
        *result);
}

// The decoded frames' RGBA checksums, one line a frame, as ffmpeg gives them.
std::string FrameSums(const std::filesystem::path &video) {
    // The sums file is written beside the video, so for a workbench render it ends up in the
    // render folder.
    const std::filesystem::path sums = video.string() + ".md5";
    // Converting to RGBA before hashing makes the sums depend on the decoded pixels, alpha
    // included, and not on the codec or its pixel format.
    const std::string command = "ffmpeg -loglevel error -nostdin -y -i '" + video.string() +
                                "' -map 0:v -pix_fmt rgba -f framemd5 '" + sums.string() + "'";
    if (std::system(command.c_str()) != 0) return "(not decoded)";
    std::ifstream in(sums);
    std::string line, frames;
    while (std::getline(in, line)) {
        // Lines starting with # are the header. In the others the hash is the last field after a
        // comma, so cutting there drops the timestamps and sizes.
        if (!line.starts_with("#")) frames += line.substr(line.rfind(',') + 1) + "\n";
    }
    return frames;
}

// Translucent footage into a video that keeps alpha: each frame's straight pixels back where the
// plug-in left them, as animate writes them.
TEST_F(WorkbenchTest, AVideoRenderedFromTranslucentFootageIsAnimatesVideo) {
    // Alpha is four times the column, from 0 at the left edge to 252 at column 63, so the frames
    // hold fully transparent as well as nearly opaque pixels.
    const std::filesystem::path clip = MakeClip(
        "-f lavfi -i \"testsrc=size=64x48:rate=12,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*4'\" "
        "-frames:v 4 -c:v ffv1");
    WorkbenchSetup setup = FootageSetup(clip, 1);
    ASSERT_FALSE(HasFailure());
    std::string error;
    workbench_ = Workbench::Start(std::move(setup), &error);
    ASSERT_TRUE(workbench_) << error;
    Type(CTL_ANGLE, "25");
    Type(CTL_PIVOT_X, "20");
    Run({{"type", "save-keys"}});
    Run({{"type", "render"}, {"name", "shot.mkv"}, {"first", 0}, {"last", 3}});
    const json ended = WaitFor([](const json &s) { return !s["render"]["active"].get<bool>(); });
    EXPECT_EQ(ended["render"]["ended"]["done"], 4) << ended["render"]["ended"].dump();
    workbench_.reset();

    const std::filesystem::path out = directory_ / "animate.mkv";
    const std::string animate = AnimateCommand(clip, out, "0-3") + " > /dev/null";
    ASSERT_EQ(std::system(animate.c_str()), 0) << animate;
    const std::string expected = FrameSums(out);
    // Guards the comparison below: if neither video could be decoded, both texts would be equal,
    // but without the four lines.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 4);
    EXPECT_EQ(FrameSums(directory_ / "frames" / "shot.mkv"), expected);
}

// Packets of the file's video stream, as libavformat reads them; -1 when it cannot be read.
int64_t VideoPackets(const std::filesystem::path &path) {
    AVFormatContext *format = nullptr;
    // On failure libavformat frees the context itself, so there is nothing to close.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return -1;
    int64_t packets = -1;
    // Negative when the streams cannot be probed or none of them is video; either way the count
    // stays at -1.
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                           : -1;
    if (stream >= 0) {
        // From here on the file counts as readable, so a video stream without packets gives 0 and
        // not -1.
        packets = 0;
        AVPacket *packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            packets += packet->stream_index == stream;
            // Packets of other streams are released too, since each successful read hands over a
            // reference that must be dropped before the next.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    return packets;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so a caller
// comparing two files must check that one of them has content.
std::string ReadFileBytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A video file as libavformat reads it: each stream's parameters, then every packet's stream, times
// and bytes, in file order; the muxer's own random identifiers are left out.
struct ReadBack {
    std::vector<std::string> streams;
    std::vector<std::string> packets;
    // Member by member and in order, so the same packets interleaved differently do not compare
    // equal.
    bool operator==(const ReadBack &) const = default;
};

// Gives an empty value when the file cannot be opened. Two unreadable files would then be equal,
// which is why the test first requires packets in the expected one.
ReadBack ReadVideoFile(const std::filesystem::path &path) {
    ReadBack read;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return read;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVStream *stream = format->streams[i];
            const AVCodecParameters *p = stream->codecpar;
            char line[512];
            std::snprintf(line, sizeof(line),
                          "%s %dx%d rate %d/%d time base %d/%d colour %d %d %d %d audio %d Hz %d channels",
                          avcodec_get_name(p->codec_id), p->width, p->height, stream->r_frame_rate.num,
                          stream->r_frame_rate.den, stream->time_base.num, stream->time_base.den,
                          int(p->color_primaries), int(p->color_trc), int(p->color_space),
                          int(p->color_range), p->sample_rate, p->ch_layout.nb_channels);
            read.streams.push_back(line);
        }
        AVPacket *packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            // The size is passed along because packet data may hold zero bytes, at which a plain C
            // string would end.
            read.packets.push_back(std::to_string(packet->stream_index) + " " + std::to_string(packet->pts) +
                                   " " + std::to_string(packet->duration) + " " +
                                   std::string(reinterpret_cast<const char *>(packet->data), packet->size));
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    return read;
}

// Footage at a broadcast rate, with colour tags and a sound: a video rendered from it in the
// workbench is the one animate writes, rate, tags, audio and notes.
TEST_F(WorkbenchTest, AVideoRenderedFromFootageIsTheOneAnimateWrites) {
    const std::filesystem::path clip = MakeClip(
        "-f lavfi -i testsrc2=size=64x48:rate=24000/1001 -f lavfi -i "
        "sine=frequency=440:sample_rate=8000:duration=1 -frames:v 12 -c:v ffv1 -color_primaries bt709 "
        "-color_trc bt709 -colorspace bt709 -color_range tv -c:a flac");
    WorkbenchSetup setup = FootageSetup(clip, 0);
    ASSERT_FALSE(HasFailure());
    std::string error;
    workbench_ = Workbench::Start(std::move(setup), &error);
    ASSERT_TRUE(workbench_) << error;
    // The rate is kept as an exact fraction; rounded to a decimal it would drift from the footage.
    EXPECT_EQ(json::parse(workbench_->Latest()->state)["playback"]["rate"], "24000/1001");
    Type(CTL_ANGLE, "25");
    Run({{"type", "frame"}, {"frame", 9}});
    Type(CTL_FADE, "70");
    Run({{"type", "save-keys"}});
    // To the end, so all of the sound goes; into GIF, which takes none, with a note; and as images.
    std::map<std::string, std::string> notes;
    // The name chooses the output: an extension gives a video of that format, and a bare name
    // gives numbered images.
    for (const char *name : {"take.mkv", "take.gif", "take"}) {
        Run({{"type", "render"}, {"name", name}, {"first", 4}, {"last", 11}});
        const json ended = WaitFor([](const json &s) { return !s["render"]["active"].get<bool>(); });
        EXPECT_EQ(ended["render"]["ended"]["error"], "") << name;
        // Frames 4 to 11, both included, are 8.
        EXPECT_EQ(ended["render"]["ended"]["done"], 8) << name;
        notes[name] = ended["render"]["ended"]["note"];
    }
    workbench_.reset();

    for (const char *name : {"take.mkv", "take.gif", "take"}) {
        const bool images = std::string(name) == "take";
        // animate is given a numbered pattern for images, where the workbench adds the number to a
        // bare name. These files go beside the render folder, not into it.
        const std::filesystem::path out =
            directory_ / ("animate-" + std::string(images ? "f_%04d.png" : name));
        const std::filesystem::path said = directory_ / "animate.txt";
        // The notes come out on the error stream; each round overwrites the file, so it holds only
        // the lines of this one.
        const std::string animate = AnimateCommand(clip, out, "4-11") + " 2> '" + said.string() + "'";
        ASSERT_EQ(std::system(animate.c_str()), 0) << animate;
        if (images) {
            // The same files, byte for byte: footage gives image files no metadata of its own.
            for (int frame = 4; frame <= 11; ++frame) {
                char ours[32], theirs[32];
                std::snprintf(ours, sizeof(ours), "take_%04d.png", frame);
                std::snprintf(theirs, sizeof(theirs), "animate-f_%04d.png", frame);
                EXPECT_FALSE(ReadFileBytes(directory_ / theirs).empty()) << theirs;
                EXPECT_EQ(ReadFileBytes(directory_ / "frames" / ours), ReadFileBytes(directory_ / theirs))
                    << ours;
            }
        } else {
            const ReadBack expected = ReadVideoFile(out);
            ASSERT_FALSE(expected.packets.empty()) << name;
            EXPECT_EQ(ReadVideoFile(directory_ / "frames" / name), expected) << name;
        }
        // The same lines, each naming its own file.
        std::string printed;
        // With a zero byte as the delimiter, getline reads the whole text at once, line ends
        // included.
        std::getline(std::ifstream(said), printed, '\0');
        std::string note = notes[name];
        // Puts animate's output path wherever the workbench named its own. The search resumes at
        // the start of the replacement and still ends, because that path does not contain the one
        // searched for.
        for (size_t at = 0;
             (at = note.find((directory_ / "frames" / name).string(), at)) != std::string::npos;)
            note.replace(at, (directory_ / "frames" / name).string().size(), out.string());
        // animate prints a note of several lines as one, with each line break written as a
        // backslash and an n, so the workbench's note is put in that form first.
        for (size_t at = 0; (at = note.find('\n', at)) != std::string::npos;) note.replace(at, 1, "\\n");
        // Without a note animate must print nothing at all, so other messages on the error stream
        // fail the test too.
        EXPECT_EQ(printed, note.empty() ? "" : "vitrelle-host: note: " + note + "\n") << name;
    }
    EXPECT_NE(notes["take.gif"].find("(flac) cannot go in GIF"), std::string::npos) << notes["take.gif"];
    // What animate writes is the footage's: its exact rate, its tags and its sound beside the frames.
    const ReadBack written = ReadVideoFile(directory_ / "frames" / "take.mkv");
    ASSERT_EQ(written.streams.size(), 2u);
    EXPECT_NE(written.streams[0].find("rate 24000/1001"), std::string::npos) << written.streams[0];
    // BT.709 primaries and transfer; the frames are RGB, which has no matrix.
    EXPECT_NE(written.streams[0].find("colour 1 1 0"), std::string::npos) << written.streams[0];
    EXPECT_NE(written.streams[1].find("flac"), std::string::npos) << written.streams[1];
}

TEST_F(WorkbenchTest, ARenderToAVideoNameWritesOneVideoAndACancelLeavesNone) {
    // Long enough that the second render is still running when the cancel arrives.
    Start(2000);
    Type(CTL_ANGLE, "15");
    Run({{"type", "render"}, {"name", "clip.mkv"}, {"first", 2}, {"last", 5}});
    const json ended = WaitFor([](const json &s) { return !s["render"]["active"].get<bool>(); });
    EXPECT_EQ(ended["render"]["ended"]["error"], "");
    EXPECT_EQ(ended["render"]["ended"]["done"], 4);
    // One packet for each of the frames 2 to 5.
    EXPECT_EQ(VideoPackets(directory_ / "frames" / "clip.mkv"), 4);

    Run({{"type", "render"}, {"name", "long.mkv"}, {"first", 0}, {"last", 1999}});
    // The answer to the cancel already shows the render as ended, so no wait is needed before the
    // folder is listed.
    EXPECT_EQ(Run({{"type", "render-cancel"}})["render"]["ended"]["cancelled"], true);
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(directory_ / "frames")) {
        names.push_back(entry.path().filename().string());
    }
    // The cancelled video leaves neither an unfinished file nor a temporary one, and the video
    // finished earlier stays.
    EXPECT_EQ(names, std::vector<std::string>{"clip.mkv"});
}

TEST_F(WorkbenchTest, ARenderStopsWhenCancelledAndRefusesOtherRequestsMeanwhile) {
    Start(2000);
    Run({{"type", "render"}, {"name", "long"}, {"first", 0}, {"last", 1999}});
    // Answered between two frames, whichever comes first.
    WorkbenchRequest frame;
    // Built by hand and sent directly, since only the refusal matters here and not the state that
    // comes with it.
    frame.kind = WorkbenchRequest::kFrame;
    frame.frame = 1;
    EXPECT_FALSE(workbench_->Run(frame).ok);
    // The page goes on showing the user's frame, not the one being rendered.
    WaitFor([](const json &s) {
        return !s["render"]["active"].get<bool>() || s["render"]["done"].get<int64_t>() >= 2;
    });
    EXPECT_EQ(json::parse(workbench_->Latest()->state)["frame"], 0);
    const json state = Run({{"type", "render-cancel"}});
    EXPECT_EQ(state["render"]["active"], false);
    EXPECT_EQ(state["render"]["ended"]["cancelled"], true);
    const int64_t done = state["render"]["ended"]["done"];
    EXPECT_LT(done, 2000);
    int64_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(directory_ / "frames"))
        files += entry.is_regular_file();
    // Unlike a cancelled video, cancelled images stay: each frame counted as done has its file,
    // and there is no extra one from a frame cut short.
    EXPECT_EQ(files, done);
    EXPECT_EQ(state["frame"], 0);
}

// Closing the requester saves Open at once and Preview for the end; when the end's write fails, the reason
// is kept for serve to report and shown to the page in the closed state.
TEST_F(WorkbenchTest, SavesThatWaitedAndFailAtTheCloseAreKeptAndShown) {
    const std::filesystem::path config = options_.configDir;
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "the folder replaced by a file" : "the folder kept");
        // Each round starts without saved preferences; remove_all takes away a folder or a plain
        // file and accepts that nothing is there.
        std::filesystem::remove_all(config);
        Start();
        Run({{"type", "close"}, {"reopen", true}});
        if (replaced) {
            // With a plain file where the folder was, opening preferences.ini beneath it fails
            // with "Not a directory", the reason expected below.
            std::filesystem::rename(config, directory_ / "config-was");
            std::ofstream(config) << "a file\n";
        }
        // Closed explicitly and not by destroying it, so that the kept reason and the last
        // published state can still be read.
        workbench_->Close();
        const std::string expected =
            replaced ? "cannot write " + (config / "preferences.ini").string() + ": Not a directory" : "";
        EXPECT_EQ(workbench_->unsavedPreferences(), expected);
        const json closed = json::parse(workbench_->Latest()->state);
        EXPECT_TRUE(closed["closed"].get<bool>());
        // Read with a default, so the state may leave the member out when every save succeeded.
        EXPECT_EQ(closed.value("unsavedPreferences", ""), expected);
        workbench_.reset();
        std::filesystem::remove_all(directory_ / "config-was");
    }
}

}  // namespace
}  // namespace vitrelle::host
