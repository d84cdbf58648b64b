/*
 * Runs the about command: opens the plug-in, asks for its About text, closes it, then prints the
 * messages the session collected. Text goes to standard output, errors to standard error.
 */
#include "host/cli/command_about.h"

#include <cstdio>

#include "host/cli/command_start.h"

namespace vitrelle::host {

int RunAbout(const HostOptions &options) {
    auto session = OpenPluginOrPrint(options, {});
    if (!session) return kExitFailure;
    session->About();
    session->Close();
    // A refused service may be why nothing was shown, so the error carries the refusals.
    if (session->shownMessages().empty()) {
        PrintError(WithRefusals(*session, "the plug-in showed no About text"));
        return kExitFailure;
    }
    for (const auto &text : session->shownMessages()) {
        std::printf("%s\n", text.c_str());
    }
    return StatusAfterRefusals(*session);
}

Command AddAboutCommand(CLI::App &app) {
    struct Parsed {
        CommonOptions common;
    };
    // Shared with the returned function, so the fields bound to the options outlive this call.
    auto parsed = std::make_shared<Parsed>();
    CLI::App *command = app.add_subcommand("about", "print the plug-in's About text");
    AddCommonOptions(*command, parsed->common);
    return {command, RunWithOptions(parsed, [](const HostOptions &options, const Parsed &) {
                return RunAbout(options);
            })};
}

}  // namespace vitrelle::host
