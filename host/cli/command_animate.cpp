/*
 * Renders a span of animation frames through the plug-in and writes them as numbered images or one
 * video. RunAnimate first settles what needs no plug-in: name collisions, output kind, frame rate,
 * quality, key lines and the span itself. It then reads the still or the first footage frame,
 * opens the session, loads the keys into the store the plug-in made, and hands RenderAnimation an
 * input callback and a sink. The video encoder may start on a second thread meanwhile, so the
 * locals it fills must not be touched until that thread is joined.
 */
#include "host/cli/command_animate.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <thread>

#include "host/animation/animation_render.h"
#include "host/animation/footage_reader.h"
#include "host/animation/footage_video.h"
#include "host/animation/frame_pattern.h"
#include "host/animation/keys_file.h"
#include "host/animation/video_writer.h"
#include "host/base/input_file.h"
#include "host/base/output_file.h"
#include "host/cli/command_start.h"
#include "host/imageio/image_io.h"
#include "host/imageio/premultiply.h"

namespace vitrelle::host {

namespace {

// Upper bound for --fps, used both where the option is declared and where RunAnimate parses its
// text.
constexpr int kMaxVideoFps = 1000;

// A frames value of 0 means --frames was not given, since the option takes 1 and up. Quality
// cannot work that way, because 0 is a valid CRF, so the Option pointers are kept and their
// count() tells whether the user gave the option.
struct AnimateRequest {
    CommonOptions common;
    std::string input;
    std::string pattern;
    std::string keys;
    std::string keysOut;
    int frames = 0;
    std::string range;
    std::string fps;
    int quality = 0;
    CLI::Option *rangeOption = nullptr;
    CLI::Option *fpsOption = nullptr;
    CLI::Option *qualityOption = nullptr;
    ImageWriteSettings write;
};

// Whether name is one the pattern's file name part gives for some frame number.
std::function<bool(const std::string &)> FrameNames(const std::string &pattern) {
    // The comparison is on the file name alone, so the folder is cut off: out/frame_%04d.png
    // leaves frame_%04d.png.
    const size_t slash = pattern.rfind('/');
    const std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    // The lambda holds its own copy of name because it outlives this call.
    return [name](const std::string &candidate) {
        // The frame number is the longest run of digits (after spaces of a width) that makes the name.
        for (size_t start = 0; start < candidate.size(); ++start) {
            // Spaces before the digits are skipped, as %4d pads with them: in "f_  12.png" a start
            // at either space or at the 1 gives 12.
            size_t end = start;
            while (end < candidate.size() && candidate[end] == ' ') ++end;
            const size_t digits = end;
            // At most ten digits are taken, the length of INT_MAX, so stoll cannot overflow.
            // Longer zero padding still matches from a later start: with %012d and 000000000012,
            // start 0 reads ten zeros and fails, while start 2 reads 0000000012 and formats back
            // to the same name.
            while (end < candidate.size() && end - digits < 10 && candidate[end] >= '0' &&
                   candidate[end] <= '9')
                ++end;
            if (end == digits) continue;
            const long long number = std::stoll(candidate.substr(digits, end - digits));
            if (number > INT_MAX) continue;
            char formatted[4096];
            // The name itself is the printf format here, so FrameNames must be given only a
            // pattern that FramePattern has accepted, as RunAnimate does. Formatting the number
            // again and comparing the whole name settles padding and the text around the digits in
            // one step.
            std::snprintf(formatted, sizeof(formatted), name.c_str(), int(number));
            if (candidate == formatted) return true;
        }
        return false;
    };
}

int RunAnimate(const HostOptions &options, const AnimateRequest &request) {
    std::string error;
    {
        // The check runs before any file is read or written. A pattern stands for many files, so
        // it is handed over with a test for the names it can give rather than as one path.
        const bool frames = FramePattern(request.pattern).has_value();
        CommandFile out{"OUT_PATTERN", request.pattern, true, {}};
        if (frames) out.frameName = FrameNames(request.pattern);
        if (!CheckCollisions({{"IN", request.input, false},
                              {"--keys", request.keys, false},
                              out,
                              {"--keys-out", request.keysOut, true},
                              PreferencesOutput(options)})) {
            return kExitUsage;
        }
    }
    // A name with a frame number is a pattern of files, whatever its extension.
    const bool video = !FramePattern(request.pattern) && VideoContainerFor(request.pattern);
    // For image frames kMkv is just a filler: the container is used below only when the output is
    // a video.
    const VideoContainer container = video ? *VideoContainerFor(request.pattern) : VideoContainer::kMkv;
    if (!video && !FramePattern(request.pattern)) {
        PrintError("OUT_PATTERN must hold one frame number conversion such as %04d: " + request.pattern);
        return kExitFailure;
    }
    if (!video && request.fpsOption->count() > 0) {
        PrintError("--fps is for video output (.mp4, .webm, .mkv, .gif)");
        return kExitUsage;
    }
    ImageWriteSettings write = request.write;
    // For image frames the quality must be 1 to 100 and goes into the image write settings. A
    // video's range depends on its container, so that is left to CheckVideoSettings below.
    if (!video && request.qualityOption->count() > 0) {
        if (request.quality < 1 || request.quality > 100) {
            PrintError("--quality: image frames take 1 to 100 (JPEG quality; WebP: lossy at it)");
            return kExitUsage;
        }
        write.quality = request.quality;
    }
    VideoSettings settings;
    if (request.fpsOption->count() > 0) {
        FrameRate rate;
        if (!ParseFrameRate(request.fps, kMaxVideoFps, &rate, &error)) {
            PrintError("--fps: " + error);
            return kExitUsage;
        }
        // The rate is kept as a number and as a fraction, because a rate such as 24000/1001 has no
        // exact decimal value.
        settings.fps = rate.value();
        settings.rateNum = rate.num;
        settings.rateDen = rate.den;
    }
    if (request.qualityOption->count() > 0) settings.quality = request.quality;
    if (video) {
        if (auto wrong = CheckVideoSettings(container, settings)) {
            PrintError(request.pattern + ": " + *wrong);
            return kExitUsage;
        }
    }
    // Stays empty without --range, which later means every frame from 0 to the last.
    std::optional<FrameRange> range;
    if (request.rangeOption->count() > 0) {
        range = ParseFrameRange(request.range, &error);
        if (!range) {
            PrintError("--range " + request.range + ": " + error);
            return kExitUsage;
        }
    }
    // The keys are parsed long before the plug-in opens, since the last key may decide how many
    // frames there are. They wait in this list until the plug-in has made the store they go into.
    std::string text;
    std::vector<KeyLine> keys;
    if (!ReadInputFile(request.keys, &text, &error)) {
        PrintError(error);
        return kExitFailure;
    }
    std::vector<std::string> warnings;
    if (!ParseKeys(text, &keys, &error, &warnings)) {
        PrintError(request.keys + ": " + error);
        return kExitFailure;
    }
    for (const std::string &warning : warnings) PrintWarning(request.keys + ": " + warning);
    // Footage in: each frame its own input; a still: every frame from a fresh copy of it.
    std::unique_ptr<FootageReader> footage;
    if (IsFootage(request.input)) {
        footage = OpenFootage(request.input, options.layout, request.common.threads, &error);
        if (!footage) {
            PrintError(error);
            return kExitFailure;
        }
    }
    // A size the video cannot hold is refused from the input's header or stream, before any pixel is
    // decoded: a still that large takes gigabytes to read.
    if (video) {
        // If a still's size cannot be read the check is passed over, and the full read further
        // down ends the run if the image is unusable.
        const std::optional<std::pair<int32_t, int32_t>> size =
            footage ? std::make_pair(footage->info().width, footage->info().height)
                    : ReadImageSize(request.input);
        if (size) {
            if (auto wrong = RefuseVideoFrameSize(request.pattern, container, size->first, size->second)) {
                PrintError(*wrong);
                return kExitFailure;
            }
        }
    }
    const int64_t length = footage ? footage->info().frames : 0;
    int64_t frames = request.frames;
    if (footage && frames > length) {
        PrintError("--frames " + std::to_string(frames) + ": " + request.input + " has " +
                   std::to_string(length) + " frames");
        return kExitFailure;
    }
    // Without --frames, footage is rendered to its own end, whatever frames the keys reach.
    if (frames == 0 && footage) {
        frames = length;
        if (range && range->last >= frames) {
            PrintError("--range " + request.range + ": " + request.input + " has frames 0 to " +
                       std::to_string(frames - 1));
            return kExitFailure;
        }
    } else if (frames == 0) {
        // Starting from 0 means that an empty key list still gives one frame.
        int64_t last = 0;
        for (const auto &key : keys) last = std::max(last, key.frame);
        // The range is held to the last key: with keys ending at frame 48, --range 40-48 passes
        // and --range 40-49 is refused.
        if (range && range->last > last) {
            PrintError("--range " + request.range + ": the keys end at frame " + std::to_string(last) +
                       "; give --frames to render past the last key");
            return kExitFailure;
        }
        // A key far out would otherwise have the host write a file for every frame up to it.
        if (!range && last >= kMaxFrames) {
            PrintError(request.keys + ": keys reach frame " + std::to_string(last) +
                       "; give --frames (at most " + std::to_string(kMaxFrames) + ")");
            return kExitFailure;
        }
        // Frames count from 0, so a last key at frame 48 makes 49 frames.
        frames = last + 1;
    } else if (range && range->last >= frames) {
        PrintError("--range " + request.range + ": the animation has frames 0 to " +
                   std::to_string(frames - 1) + " (--frames " + std::to_string(frames) + ")");
        return kExitFailure;
    }
    // Both ends are included: 49 frames without --range give 0 to 48.
    const FrameRange render = range.value_or(FrameRange{0, frames - 1});
    ImageInfo info;
    std::unique_ptr<HostImage> source;
    // For footage, info keeps its defaults and the pixels are read further down, once the encoder
    // thread may be running.
    if (!footage) {
        source = ReadImageOrPrint(request.input, options.layout, &info);
        if (!source) return kExitFailure;
    }
    // Each frame's straight pixels come back where the plug-in left them, in files and videos alike.
    StraightFrames straight(info.straight);
    settings.threads = request.common.threads;
    FootageInfo footageInfo;  // the writer's own copy: the reader may open its input again meanwhile
    if (footage) {
        TakeFromFootage(request.input, *footage, render.first, render.last, &settings);
        footageInfo = footage->info();
        // The settings hold pointers to footageInfo and straight. Both are declared before the
        // writer and the sink, so they are destroyed after them and the pointers hold for as long
        // as the writer lives.
        settings.footage = &footageInfo;
    }
    settings.straight = &straight;
    settings.warmFrames =
        render.last - render.first + 1;  // a job of its own: the process's heap is the job's
    const int32_t width = footage ? footage->info().width : source->width();
    const int32_t height = footage ? footage->info().height : source->height();
    // These three belong to openWriter once its thread starts. It reports through writerError
    // instead of error, which this thread goes on using at the same time.
    std::unique_ptr<VideoWriter> writer;
    std::string writerNote, writerError;
    auto openWriter = [&] {
        writer =
            VideoWriter::Open(request.pattern, container, width, height, settings, &writerNote, &writerError);
    };
    // The encoder starts up (x264's is a good part of a short job) while the first frame is decoded
    // and the plug-in opens; with one thread, one after the other.
    struct Joined {
        // Many early returns lie between starting the thread and joining it, and destroying a
        // joinable std::thread ends the process. As opening is declared after the writer and its
        // strings, it is destroyed, and so joined, before they go.
        std::thread thread;
        ~Joined() {
            if (thread.joinable()) thread.join();
        }
    } opening;
    // The settings must be complete by this line, as the thread reads them. A still has already
    // been decoded by now, so its writer opens later on this thread.
    if (video && footage && options.threads != 1) opening.thread = std::thread(openWriter);
    if (footage) {
        // The plug-in opens on the first frame rendered.
        source = HostImage::CreateUnfilled(width, height, options.layout);
        // This leaves the reader just past render.first, which the input callback below relies on.
        if (!footage->Seek(render.first, &error) || !footage->Read(source.get(), &error)) {
            PrintError(error);
            return kExitFailure;
        }
    }
    // Taken now because the next Read moves the reader on to another frame, while the callback
    // needs this frame's straight pixels later.
    const StraightFrames::Pixels firstStraight = footage ? footage->straight() : nullptr;
    // The session gets a clone, so source stays unrendered and can be copied again for later
    // frames.
    auto session = OpenPluginOrPrint(options, {.image = source->Clone()});
    if (!session) return kExitFailure;
    // The plug-in makes its parameter set when its requester first opens.
    session->Parameters(nullptr);
    session->UserClosesRequester();
    HostParamSet *set = session->paramSet();
    // Without a parameter set there is no store to load keys into. From here on, every failure
    // closes the session before it returns.
    if (set == nullptr) {
        session->Close();
        PrintError(WithRefusals(*session, "the plug-in made no parameter set"));
        return kExitFailure;
    }
    if (!LoadKeys(keys, &set->store, &error)) {
        session->Close();
        PrintError(request.keys + ": " + error);
        return kExitFailure;
    }
    if (!request.keysOut.empty()) {
        // The text comes from the store and not from the file just read, so it shows what the host
        // holds after loading. It is written before rendering, so it is there even when a frame
        // fails.
        const std::string text = FormatKeys(set->store);
        if (!WriteFileAtomically(request.keysOut, text.data(), text.size(), &error)) {
            session->Close();
            PrintError(error);
            return kExitFailure;
        }
    }
    std::unique_ptr<FrameSink> sink;
    if (video) {
        // The join has to come before the first look at writer, writerNote and writerError. Where
        // no thread was started, the writer is opened here instead.
        if (opening.thread.joinable()) {
            opening.thread.join();
        } else {
            openWriter();
        }
        if (!writer) {
            session->Close();
            PrintError(writerError);
            return kExitFailure;
        }
        if (!writerNote.empty()) PrintError("note: " + writerNote);
        sink = std::move(writer);
    } else {
        // The sink is given the addresses of info and straight, so both must outlive it, which
        // their order of declaration ensures.
        sink = std::make_unique<FrameFilesSink>(request.pattern, &info, write, &straight);
    }
    const bool terminal = isatty(fileno(stderr)) != 0;
    // The carriage return redraws one line in place, which makes sense only on a terminal; a
    // redirected stderr gets no progress text.
    auto progress = [terminal](int64_t done, int64_t total) {
        if (terminal) std::fprintf(stderr, "\rframe %lld of %lld", (long long)done, (long long)total);
        return true;
    };
    // Fills the image for one frame. A still is copied afresh each time, so one frame's changes do
    // not carry into the next. Footage has to be asked for in rising order, since Read takes no
    // frame number: for --range 10-12, frame 10 comes from source, and the next two calls read 11
    // and 12.
    FrameInput input = [&](int64_t frame, HostImage *image, std::string *reason) {
        if (!footage || frame == render.first) {
            image->CopyPixelsFrom(*source);
            straight.Keep(frame, firstStraight);
            return true;
        }
        if (!footage->Read(image, reason)) return false;
        straight.Keep(frame, footage->straight());
        return true;
    };
    const bool rendered =
        RenderAnimation(*session, input, *sink, render.first, render.last, options.threads, progress, &error);
    // Ends the progress line, so that a message printed next does not land on it.
    if (terminal) std::fprintf(stderr, "\n");
    if (!rendered) {
        session->Close();
        PrintError(WithRefusals(*session, error));
        return kExitFailure;
    }
    session->Close();
    return StatusAfterRefusals(*session);
}

}  // namespace

// The request is shared between the option parser, which writes into it, and the run function,
// which reads it after parsing, so it must outlive this call.
Command AddAnimateCommand(CLI::App &app) {
    auto request = std::make_shared<AnimateRequest>();
    CLI::App *command = app.add_subcommand("animate", "render frames of an animation from key frames");
    AddCommonOptions(*command, request->common);
    AddImageWriteOptions(*command, request->write, false);
    command
        ->add_option(
            "IN", request->input,
            "input: one image (PNG, JPEG, TIFF or WebP), rendered at every frame; or footage, frame by "
            "frame: a video file (.mp4, .webm, .mkv, .mov, .gif, animated PNG ...), numbered images "
            "(in/frame_%04d.png) or a multi-page TIFF")
        ->required();
    command
        ->add_option("OUT_PATTERN", request->pattern,
                     "output file names, with a frame number: out/frame_%04d.png; or one video: "
                     "out.mp4, out.webm, out.mkv, out.gif")
        ->required()
        ->check(CLI::Validator(
            [](std::string &path) {
                // An empty string tells CLI11 that the value is accepted. Video names pass here,
                // and other names, frame patterns among them, go on to the image name check.
                return !FramePattern(path) && VideoContainerFor(path) ? std::string()
                                                                      : ImageOutputName()(path);
            },
            "IMAGE|VIDEO", "image or video name"));
    command->add_option("--keys", request->keys, "key-frame file")->required();
    // The lower bound of 1 keeps 0 free to mean that the option was not given.
    command
        ->add_option("--frames", request->frames,
                     "frames to render (default: the footage's length, or up to the last key)")
        ->check(CLI::Range(1, kMaxFrames));
    command->add_option("--keys-out", request->keysOut, "write the host's key-frame store to this file");
    request->rangeOption =
        command->add_option("--range", request->range, "render only frames A to B: --range A-B");
    request->fpsOption =
        AddFrameRateOption(*command, &request->fps, kMaxVideoFps,
                           "video frame rate: 25, 23.976 or 24000/1001 (default: the input video's, or 24)");
    // No range is checked here, as the allowed values depend on the output name; RunAnimate checks
    // them once it knows the kind of output.
    request->qualityOption = command->add_option(
        "--quality", request->quality,
        "video quality: x264 CRF for .mp4 (0-51, default 23), VP9 CRF for .webm (0-63, default 31), "
        "palette colours for .gif (4-256, default 256); .mkv is lossless; for image frames, JPEG quality "
        "1-100 (WebP: lossy at it)");
    return {command, RunWithOptions(request, RunAnimate)};
}

}  // namespace vitrelle::host
