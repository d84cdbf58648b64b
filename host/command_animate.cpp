#include "host/command_animate.h"

#include <unistd.h>

#include <cstdio>

#include "host/input_file.h"
#include "host/keys_file.h"
#include "host/output_file.h"
#include "host/png_io.h"

namespace vitrelle::host {

std::optional<std::string> FramePattern(const std::string &pattern) {
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '0') ++j;
        size_t digits = j;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') ++j;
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

constexpr int kMaxFrames = 100000;

struct AnimateRequest {
    CommonOptions common;
    std::string input;
    std::string pattern;
    std::string keys;
    std::string keysOut;
    int frames = 0;
};

std::string FrameName(const std::string &pattern, int frame) {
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
    int frames = request.frames;
    if (frames == 0) {
        int64_t last = 0;
        for (const auto &key : keys) last = std::max(last, key.frame);
        // A key far out would otherwise have the host write a file for every frame up to it.
        if (last >= kMaxFrames) {
            PrintError(request.keys + ": keys reach frame " + std::to_string(last) + "; give --frames (at most " +
                       std::to_string(kMaxFrames) + ")");
            return kExitFailure;
        }
        frames = int(last + 1);
    }
    auto source = ReadPng(request.input, options.layout, &error);
    if (!source) {
        PrintError(error);
        return kExitFailure;
    }
    auto session = HostSession::Create(options, &error);
    if (!session) {
        PrintError(error);
        return kExitFailure;
    }
    session->SetImage(source->Clone());
    if (session->Open() == 0) {
        PrintError(WithRefusals(*session, "the plug-in could not be opened"));
        return kExitFailure;
    }
    // The plug-in makes its parameter set when its requester first opens.
    session->Parameters(nullptr);
    session->UserClosesRequester();
    HostParamSet *set = session->paramSet();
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
        const std::string text = FormatKeys(set->store);
        if (!WriteFileAtomically(request.keysOut, text.data(), text.size(), &error)) {
            session->Close();
            PrintError(error);
            return kExitFailure;
        }
    }
    const bool progress = isatty(fileno(stderr)) != 0;
    session->BeginSequence();
    for (int frame = 0; frame < frames; ++frame) {
        session->SetCurrentFrame(frame);
        const int64_t failedBefore = session->failedRenders();
        session->RenderFrame(*source);
        if (session->failedRenders() != failedBefore) {
            if (progress) std::fprintf(stderr, "\n");
            session->Close();
            PrintError("frame " + std::to_string(frame) + ": " + NotRenderedReport(*session));
            return kExitFailure;
        }
        std::string name = FrameName(request.pattern, frame);
        if (!WritePng(name, *session->image(), &error)) {
            if (progress) std::fprintf(stderr, "\n");
            session->Close();
            PrintError(error);
            return kExitFailure;
        }
        if (progress) std::fprintf(stderr, "\rframe %d of %d", frame + 1, frames);
    }
    if (progress) std::fprintf(stderr, "\n");
    session->Close();
    return StatusAfterRefusals(*session);
}

}  // namespace

Command AddAnimateCommand(CLI::App &app) {
    auto request = std::make_shared<AnimateRequest>();
    CLI::App *command = app.add_subcommand("animate", "render frames of an animation from key frames");
    AddCommonOptions(*command, request->common);
    command->add_option("IN", request->input, "input PNG")->required();
    command->add_option("OUT_PATTERN", request->pattern, "output file names, with a frame number: out/frame_%04d.png")
        ->required();
    command->add_option("--keys", request->keys, "key-frame file")->required();
    command->add_option("--frames", request->frames, "frames to render (default: up to the last key)")
        ->check(CLI::Range(1, kMaxFrames));
    command->add_option("--keys-out", request->keysOut, "write the host's key-frame store to this file");
    return {command, RunWithOptions(request, RunAnimate)};
}

}  // namespace vitrelle::host
