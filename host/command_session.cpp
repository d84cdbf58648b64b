/*
 * Replays a recorded list of user events against the plug-in and can then save the resulting image
 * and a JSON dump of the host's state. The events are parsed in full and the image is read before
 * a session exists, so a mistake in either file is reported without opening the plug-in. The dump
 * is taken while the session is still open, the image after it has closed.
 */
#include "host/command_session.h"

#include <fstream>
#include <sstream>

#include "host/output_file.h"
#include "host/image_io.h"
#include "host/session_events.h"
#include "host/state_dump.h"

namespace vitrelle::host {

namespace {

// Empty out or dump means that the result was not asked for; a session may be replayed with
// neither.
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
    std::ifstream in(request.events, std::ios::binary);
    if (!in) {
        PrintError("cannot read " + request.events);
        return kExitFailure;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<SessionEvent> events;
    // The message is prefixed with the name of the events file, as the parser sees just the text.
    if (!ParseSessionEvents(text.str(), &events, &error)) {
        PrintError(request.events + ": " + error);
        return kExitFailure;
    }
    // Filled by reading the input and passed on to WriteImage, which is how the file's metadata
    // reaches the output.
    ImageInfo info;
    auto image = ReadImage(request.input, options.layout, &error, &info);
    if (!image) {
        PrintError(error);
        return kExitFailure;
    }
    auto session = HostSession::Create(options, &error);
    if (!session) {
        PrintError(error);
        return kExitFailure;
    }
    // The session takes the image over; image is null from here on, and the result is read back
    // through session->image().
    session->SetImage(std::move(image));
    // Set before Open, so the plug-in starts on the requested frame.
    session->SetCurrentFrame(request.frame);
    if (session->Open() == 0) {
        PrintError("the plug-in could not be opened");
        return kExitFailure;
    }
    for (const SessionEvent &event : events) {
        ReplaySessionEvent(*session, event);
    }
    // A failed write is remembered instead of returned at once, so that the session is still
    // closed on the way out.
    bool ok = true;
    if (!request.dump.empty() && !WriteText(request.dump, DumpState(*session).dump(2) + "\n", &error)) {
        PrintError(error);
        ok = false;
    }
    session->Close();
    // Skipped after a failed dump: the command then ends with the failure status and leaves the
    // output image unwritten.
    if (ok && !request.out.empty() && !WriteImage(request.out, *session->image(), &error, &info, request.write)) {
        PrintError(error);
        ok = false;
    }
    return ok ? kExitOk : kExitFailure;
}

}  // namespace

Command AddSessionCommand(CLI::App &app) {
    // Both the options and the callback refer to this request, so shared ownership keeps it alive
    // until the command has run.
    auto request = std::make_shared<SessionRequest>();
    CLI::App *command = app.add_subcommand("session", "replay a user's session with the requester and the canvas");
    AddCommonOptions(*command, request->common);
    AddImageWriteOptions(*command, request->write);
    command->add_option("IN", request->input, "input image: PNG, JPEG, TIFF or WebP")->required();
    command->add_option("--events", request->events, "events file, one event a line")->required();
    command->add_option("--out", request->out, "write the image at the end of the session")->check(ImageOutputName());
    command->add_option("--dump", request->dump, "write the host's state at the end as JSON");
    command->add_option("--frame", request->frame, "current frame at the start (default 0)")
        ->check(CLI::Range(int64_t{0}, int64_t{999999999}));
    return {command, RunWithOptions(request, RunSession)};
}

}  // namespace vitrelle::host
