/*
 * Runs an interactive session with the plug-in that is operated from a web browser. RunServe
 * gathers the image or footage, the keys and the host options into a WorkbenchSetup, starts the
 * workbench from it and serves it on a second thread. The main thread then waits for a stop signal
 * or for the server to finish, and takes things down in a fixed order: workbench, pages, server,
 * thread. The stop signals must be blocked before any of those threads exist.
 */
#include "host/cli/command_serve.h"

#include <signal.h>

#include <cstdio>
#include <ctime>
#include <thread>

#include "host/animation/keys_file.h"
#include "host/base/input_file.h"
#include "host/cli/command_start.h"
#include "host/imageio/image_io.h"
#include "host/workbench/workbench.h"
#include "host/workbench/workbench_server.h"

namespace vitrelle::host {

namespace {

// Upper bound for --fps, used both by the option and by the parsing in RunServe.
constexpr int kMaxPlaybackFps = 240;

// The frames default of 30 looks the same as a typed 30, so the Option pointers are kept: their
// count() tells a user's choice from a default, which matters when footage brings its own length
// and rate.
struct ServeRequest {
    CommonOptions common;
    std::string input;
    std::string below;
    std::string above;
    std::string background;
    std::string listen = "127.0.0.1";
    int port = 8423;
    int frames = 30;
    bool exitOnClose = false;
    std::string fps;
    std::string renderFolder;
    std::string keys;
    std::string keysOut;
    CLI::Option *framesOption = nullptr;
    CLI::Option *fpsOption = nullptr;
};

// The stem of the file name offered for the download, made of the input's name.
std::string DownloadStem(const std::string &input) {
    // Letters, digits, '-', '_' and '.' are kept and every other byte becomes '_': "in/My
    // photo.png" gives "My_photo", and "in/frame_%04d.png" gives "frame__04d".
    std::string stem = std::filesystem::path(input).stem().string();
    for (char &c : stem) {
        // The cast is needed because isalnum is undefined for negative values, which bytes outside
        // ASCII have where char is signed.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
    }
    return stem.empty() ? std::string("image") : stem;
}

int RunServe(HostOptions options, const ServeRequest &request) {
    std::string error;
    // Parsed before the options are copied into setup, or the workbench would start with the old
    // background.
    if (!request.background.empty() && !ParseBackground(request.background, &options.background, &error)) {
        PrintError("--" + error);
        return kExitFailure;
    }
    WorkbenchSetup setup;
    setup.options = options;
    // Only a starting value: OpenFootageSetup below receives setup and may change it, so the key
    // check has to come after that call.
    setup.frames = request.frames;
    setup.videoThreads = request.common.threads;
    if (request.fpsOption->count() > 0) {
        FrameRate rate;
        if (!ParseFrameRate(request.fps, kMaxPlaybackFps, &rate, &error)) {
            PrintError("--fps: " + error);
            return kExitUsage;
        }
        setup.rateNum = rate.num;
        setup.rateDen = rate.den;
    }
    // The two flags say whether --frames and --fps were typed, so that the footage's own length
    // and rate can stand in for mere defaults.
    if (IsFootage(request.input) &&
        !OpenFootageSetup(request.input, request.common.threads, request.framesOption->count() > 0,
                          request.fpsOption->count() > 0, &setup, &error)) {
        PrintError(error);
        return kExitFailure;
    }
    setup.renderFolder = request.renderFolder;
    if (!request.keys.empty()) {
        std::string text;
        std::vector<std::string> warnings;
        if (!ReadInputFile(request.keys, &text, &error)) {
            PrintError(error);
            return kExitFailure;
        }
        if (!ParseKeys(text, &setup.keys, &error, &warnings)) {
            PrintError(request.keys + ": " + error);
            return kExitFailure;
        }
        for (const std::string &warning : warnings) PrintWarning(request.keys + ": " + warning);
        // Frames count from 0, so a timeline of 30 has frames 0 to 29 and a key at frame 30 is
        // refused here, before the plug-in starts.
        for (const KeyLine &key : setup.keys) {
            if (key.frame >= setup.frames) {
                PrintError(request.keys + ": a key at frame " + std::to_string(key.frame) +
                           (setup.footage
                                ? " is past the footage's " + std::to_string(setup.frames) + " frames"
                                : std::string(" is past the timeline; give --frames (default 30)")));
                return kExitFailure;
            }
        }
    }
    // Keys are saved to --keys-out if given, and otherwise back to the --keys file. Only
    // --keys-out is also written at the start, so a --keys file stays as it is until the user
    // saves.
    setup.keysFile = request.keysOut.empty() ? request.keys : request.keysOut;
    setup.writeKeysAtStart = !request.keysOut.empty();
    if (!setup.footage) {
        setup.image = ReadImageOrPrint(request.input, options.layout, &setup.info);
        if (!setup.image) return kExitFailure;
    }
    if (!request.below.empty() &&
        !(setup.below = ReadLayer(request.below, "--below", *setup.image, options.layout, &error))) {
        PrintError(error);
        return kExitFailure;
    }
    if (!request.above.empty() &&
        !(setup.above = ReadLayer(request.above, "--above", *setup.image, options.layout, &error))) {
        PrintError(error);
        return kExitFailure;
    }

    // Every thread started from here on leaves these signals to the wait below.
    sigset_t stopSignals;
    // SIGINT and SIGTERM are collected by sigtimedwait below, which needs them blocked; until it
    // takes them, they stay pending instead of ending the process.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the browser has closed raises SIGPIPE, which would end the process
    // by default. Ignored, it shows up as a failed write.
    signal(SIGPIPE, SIG_IGN);

    // Setup is moved from here, so the code below must go back to request for what it needs.
    auto workbench = Workbench::Start(std::move(setup), &error);
    if (!workbench) {
        PrintError(error);
        return kExitFailure;
    }
    WorkbenchServerOptions serverOptions;
    serverOptions.listen = request.listen;
    serverOptions.port = request.port;
    serverOptions.downloadStem = DownloadStem(request.input);
    serverOptions.exitOnClose = request.exitOnClose;
    WorkbenchServer server(*workbench, serverOptions);
    // Bound on this thread, so that a port in use is reported and ends the command before any
    // serving starts.
    if (!server.Bind(&error)) {
        workbench->Close();
        PrintError(error);
        return kExitFailure;
    }
    // The lambda refers to the local server, so the thread has to be joined before this function
    // returns past it.
    std::thread serving([&server] { server.Serve(); });
    std::printf("Workbench on %s (Ctrl-C to stop)\n", server.url().c_str());
    // Output to a pipe is buffered in blocks, so without the flush a program waiting for the
    // address might not see it while the server runs.
    std::fflush(stdout);
    const std::string &listen = request.listen;
    if (listen != "localhost" && listen != "::1" && listen.rfind("127.", 0) != 0) {
        PrintError("warning: listening on " + listen +
                   ": whoever reaches it and learns the address can drive the plug-in");
    }

    for (;;) {
        const timespec tick{0, 200 * 1000 * 1000};
        // sigtimedwait returns the signal's number, or -1 once the 200 ms have passed. The timeout
        // is there so that Finished() is also looked at about five times a second.
        if (sigtimedwait(&stopSignals, nullptr, &tick) > 0 || server.Finished()) break;
    }
    // The plug-in closes first, so open pages hear that the session has ended.
    workbench->Close();
    // Comes between closing the workbench and stopping the server, because pages can hear of the
    // end only while the server still runs.
    server.LetPagesGo(std::chrono::seconds(2));
    server.Stop();
    // Must follow Stop, since the thread ends only when Serve returns.
    serving.join();
    std::printf("Workbench closed\n");
    std::fflush(stdout);
    // Saves that waited for the end and could not be written are an output that failed, as in every command.
    if (!workbench->unsavedPreferences().empty()) {
        PrintError(workbench->unsavedPreferences());
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace

// The request is shared with the run function, as the parser fills it long after this call has
// returned.
Command AddServeCommand(CLI::App &app) {
    auto request = std::make_shared<ServeRequest>();
    CLI::App *command =
        app.add_subcommand("serve", "the workbench: the requester and the canvas in a web browser");
    AddCommonOptions(*command, request->common);
    command
        ->add_option("IN", request->input,
                     "input image: PNG, JPEG, TIFF or WebP; or footage, each frame of the timeline its own "
                     "frame: a video file, numbered images (in/frame_%04d.png) or a multi-page TIFF")
        ->required();
    command->add_option("--below", request->below, "image of the layer beneath, of the image's size");
    command->add_option("--above", request->above, "image of the layer above, of the image's size");
    command->add_option(
        "--background", request->background,
        "host background: color:R,G,B or check:R,G,B,R,G,B (default check:255,255,255,204,204,204)");
    command->add_option("--port", request->port, "TCP port; 0 picks a free one (default 8423)")
        ->check(CLI::Range(0, 65535));
    command->add_option("--listen", request->listen,
                        "address to listen on (default 127.0.0.1; anything else lets other machines in)");
    request->framesOption = command->add_option(
        "--frames", request->frames, "frames on the timeline (default 30, or the footage's length)");
    request->framesOption->check(CLI::Range(1, int(kMaxFrames)));
    command->add_flag("--exit-on-close", request->exitOnClose,
                      "end the workbench when its last page has been closed for 4 seconds");
    request->fpsOption = AddFrameRateOption(*command, &request->fps, kMaxPlaybackFps,
                                            "frames a second when the timeline plays, and of a rendered "
                                            "video: 25, 29.97 or 30000/1001 (default 24, "
                                            "or the footage's rate)");
    // The folder must already exist when the command line is parsed, so a mistyped one is refused
    // at once and not at the first render.
    command
        ->add_option("--render-folder", request->renderFolder,
                     "folder \"Render animation...\" writes its frames into (default: the current folder)")
        ->check(CLI::ExistingDirectory);
    command->add_option("--keys", request->keys,
                        "key-frame file to start from; \"Save keys\" writes it back");
    command->add_option("--keys-out", request->keysOut,
                        "write the host's key-frame store to this file, at the start and on \"Save keys\"");
    return {command, RunWithOptions(request, RunServe)};
}

}  // namespace vitrelle::host
