/*
 * Renders an animation: one input image and a key-frame file become a numbered series of image
 * files. The pattern, the keys and the image are checked before the plug-in is opened, so bad
 * input ends the command early. The keys then go into the parameter set's store, and the frame
 * loop sets the current frame, renders from the source and writes the result. Failures after a
 * successful open close the session before the error is printed.
 */
#include "host/command_animate.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/keys_file.h"
#include "host/image_io.h"

namespace vitrelle::host {

// The pattern later serves as a printf format with a single int argument, so anything else that
// printf would act on has to be refused here.
std::optional<std::string> FramePattern(const std::string &pattern) {
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            // Steps over the second sign of "%%", which prints a literal percent and takes no
            // argument.
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '0') ++j;
        size_t digits = j;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') ++j;
        // One zero flag and up to two width digits may precede the d or i. "%04d" passes with the
        // width "4"; "%123d", "%-4d", "%ld" and a lone "%" at the end are refused.
        if (j - digits > 2 || j >= pattern.size() || (pattern[j] != 'd' && pattern[j] != 'i')) {
            return std::nullopt;
        }
        ++conversions;
        i = j;
    }
    if (conversions != 1) return std::nullopt;
    return pattern;
}

namespace {

// Bounds both --frames and the count derived from the keys, so the last frame that can be rendered
// is 99999.
constexpr int kMaxFrames = 100000;

// The option parser fills this after AddAnimateCommand has returned. A frames value of 0 means
// that --frames was not given, as the option itself accepts nothing below 1.
struct AnimateRequest {
    CommonOptions common;
    std::string input;
    std::string pattern;
    std::string keys;
    std::string keysOut;
    int frames = 0;
    ImageWriteSettings write;
};

bool ReadText(const std::string &path, std::string *text, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
    return true;
}

std::string FrameName(const std::string &pattern, int frame) {
    // The conversion adds at most 99 characters, so 128 spare ones also hold the terminating null.
    // With "f_%04d.png", frame 7 gives "f_0007.png".
    std::vector<char> name(pattern.size() + 128);  // a width takes two digits at most
    std::snprintf(name.data(), name.size(), pattern.c_str(), frame);
    return name.data();
}

int RunAnimate(const HostOptions &options, const AnimateRequest &request) {
    std::string error;
    if (!FramePattern(request.pattern)) {
        PrintError("OUT_PATTERN must hold one frame number conversion such as %04d: " + request.pattern);
        return kExitFailure;
    }
    std::string text;
    std::vector<KeyLine> keys;
    if (!ReadText(request.keys, &text, &error) || !ParseKeys(text, &keys, &error)) {
        PrintError(request.keys + ": " + error);
        return kExitFailure;
    }
    int frames = request.frames;
    if (frames == 0) {
        // Starting from 0 means that frame 0 is rendered even if the list of keys is empty.
        int64_t last = 0;
        for (const auto &key : keys) last = std::max(last, key.frame);
        // A key far out would otherwise have the host write a file for every frame up to it.
        if (last >= kMaxFrames) {
            PrintError(request.keys + ": keys reach frame " + std::to_string(last) + "; give --frames (at most " +
                       std::to_string(kMaxFrames) + ")");
            return kExitFailure;
        }
        // Frames count from 0, so a last key at 24 takes 25 frames. The limit above also makes the
        // narrowing to int harmless.
        frames = int(last + 1);
    }
    ImageInfo info;
    auto source = ReadImage(request.input, options.layout, &error, &info);
    if (!source) {
        PrintError(error);
        return kExitFailure;
    }
    auto session = HostSession::Create(options, &error);
    if (!session) {
        PrintError(error);
        return kExitFailure;
    }
    // The session gets a copy because source is needed again: every pass of the frame loop hands
    // it to RenderFrame.
    session->SetImage(source->Clone());
    if (session->Open() == 0) {
        PrintError("the plug-in could not be opened");
        return kExitFailure;
    }
    // The plug-in makes its parameter set when its requester first opens.
    session->Parameters(nullptr);
    session->UserClosesRequester();
    // The pointer is fetched after the requester has been opened and closed, and the session is
    // what provides it, so it is not to be used without one.
    HostParamSet *set = session->paramSet();
    if (set == nullptr) {
        session->Close();
        PrintError("the plug-in made no parameter set");
        return kExitFailure;
    }
    if (!LoadKeys(keys, &set->store, &error)) {
        session->Close();
        PrintError(request.keys + ": " + error);
        return kExitFailure;
    }
    if (!request.keysOut.empty()) {
        std::ofstream out(request.keysOut, std::ios::binary | std::ios::trunc);
        // Formatted from the store and not from the text that was read, so the file shows what the
        // host holds after loading.
        out << FormatKeys(set->store);
        if (!out.flush()) {
            session->Close();
            PrintError("cannot write " + request.keysOut);
            return kExitFailure;
        }
    }
    // The counter rewrites its own line with a carriage return, which would only clutter a log, so
    // it is shown on a terminal alone.
    const bool progress = isatty(fileno(stderr)) != 0;
    session->BeginSequence();
    for (int frame = 0; frame < frames; ++frame) {
        session->SetCurrentFrame(frame);
        session->RenderFrame(*source);
        std::string name = FrameName(request.pattern, frame);
        // The input's info goes along with every frame, so each output file is offered the same
        // metadata. Frames already written stay on disk when a later one fails.
        if (!WriteImage(name, *session->image(), &error, &info, request.write)) {
            // Ends the counter's line, so that the error starts on a line of its own.
            if (progress) std::fprintf(stderr, "\n");
            session->Close();
            PrintError(error);
            return kExitFailure;
        }
        if (progress) std::fprintf(stderr, "\rframe %d of %d", frame + 1, frames);
    }
    if (progress) std::fprintf(stderr, "\n");
    session->Close();
    return kExitOk;
}

}  // namespace

Command AddAnimateCommand(CLI::App &app) {
    auto request = std::make_shared<AnimateRequest>();
    CLI::App *command = app.add_subcommand("animate", "render frames of an animation from key frames");
    AddCommonOptions(*command, request->common);
    AddImageWriteOptions(*command, request->write);
    command->add_option("IN", request->input, "input image: PNG, JPEG, TIFF or WebP")->required();
    command->add_option("OUT_PATTERN", request->pattern, "output file names, with a frame number: out/frame_%04d.png")
        ->required()
        ->check(ImageOutputName());
    command->add_option("--keys", request->keys, "key-frame file")->required();
    command->add_option("--frames", request->frames, "frames to render (default: up to the last key)")
        ->check(CLI::Range(1, kMaxFrames));
    command->add_option("--keys-out", request->keysOut, "write the host's key-frame store to this file");
    return {command, RunWithOptions(request, RunAnimate)};
}

}  // namespace vitrelle::host
