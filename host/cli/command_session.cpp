#include "host/cli/command_session.h"

#include "host/base/input_file.h"
#include "host/base/output_file.h"
#include "host/cli/command_start.h"
#include "host/imageio/image_io.h"
#include "host/replay/session_events.h"
#include "host/replay/state_dump.h"

namespace vitrelle::host {

namespace {

struct SessionRequest {
    CommonOptions common;
    std::string input;
    std::string events;
    std::string out;
    std::string dump;
    int64_t frame = 0;
    ImageWriteSettings write;
};

bool WriteText(const std::string &path, const std::string &text, std::string *error) {
    return WriteFileAtomically(path, text.data(), text.size(), error);
}

int RunSession(const HostOptions &options, const SessionRequest &request) {
    std::string error;
    if (!CheckCollisions({{"IN", request.input, false},
                          {"--events", request.events, false},
                          {"--out", request.out, true},
                          {"--dump", request.dump, true},
                          PreferencesOutput(options)})) {
        return kExitUsage;
    }
    std::string text;
    if (!ReadInputFile(request.events, &text, &error)) {
        PrintError(error);
        return kExitFailure;
    }
    if (!CheckSessionEvents(text, &error)) {
        PrintError(request.events + ": " + error);
        return kExitFailure;
    }
    ImageInfo info;
    auto image = ReadImageOrPrint(request.input, options.layout, &info);
    if (!image) return kExitFailure;
    auto session = OpenPluginOrPrint(options, {.image = std::move(image), .frame = request.frame});
    if (!session) return kExitFailure;
    ReplaySessionEvents(*session, text, &error);
    bool ok = true;
    // The dump shows the preferences as they are on disk.
    session->FlushPreferences();
    if (!request.dump.empty() && !WriteText(request.dump, DumpStateText(*session), &error)) {
        PrintError(error);
        ok = false;
    }
    session->Close();
    // An apply the plug-in asked for that did not render leaves the image as it was: that is no result.
    if (ok && session->applyRequests() > session->renders()) {
        PrintError(NotRenderedReport(*session));
        return kExitFailure;
    }
    if (ok && !request.out.empty() &&
        !WriteImage(request.out, *session->image(), &error, &info, request.write)) {
        PrintError(error);
        ok = false;
    }
    return ok ? StatusAfterRefusals(*session) : kExitFailure;
}

}  // namespace

Command AddSessionCommand(CLI::App &app) {
    auto request = std::make_shared<SessionRequest>();
    CLI::App *command =
        app.add_subcommand("session", "replay a user's session with the requester and the canvas");
    AddCommonOptions(*command, request->common);
    AddImageWriteOptions(*command, request->write);
    command->add_option("IN", request->input, "input image: PNG, JPEG, TIFF or WebP")->required();
    command->add_option("--events", request->events, "events file, one event a line")->required();
    command->add_option("--out", request->out, "write the image at the end of the session")
        ->check(ImageOutputName());
    command->add_option("--dump", request->dump, "write the host's state at the end as JSON");
    command->add_option("--frame", request->frame, "current frame at the start (default 0)")
        ->check(CLI::Range(int64_t{0}, int64_t{999999999}));
    return {command, RunWithOptions(request, RunSession)};
}

}  // namespace vitrelle::host
