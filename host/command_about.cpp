/*
 * Opens the plug-in without an image, has it show its About text and prints the messages the
 * session collected. The subcommand's callback converts the parsed options first, and ends with
 * the usage status if that fails.
 */
#include "host/command_about.h"

#include <cstdio>

namespace vitrelle::host {

int RunAbout(const HostOptions &options) {
    std::string error;
    auto session = HostSession::Create(options, &error);
    if (!session) {
        PrintError(error);
        return kExitFailure;
    }
    if (session->Open() == 0) {
        PrintError("the plug-in could not be opened");
        return kExitFailure;
    }
    session->About();
    session->Close();
    // The messages are read from the session object after Close, so the session must outlive the
    // printing.
    if (session->shownMessages().empty()) {
        PrintError("the plug-in showed no About text");
        return kExitFailure;
    }
    for (const auto &text : session->shownMessages()) {
        std::printf("%s\n", text.c_str());
    }
    return kExitOk;
}

Command AddAboutCommand(CLI::App &app) {
    // Shared with the callback, since the parser fills it after this function has returned.
    auto common = std::make_shared<CommonOptions>();
    CLI::App *command = app.add_subcommand("about", "print the plug-in's About text");
    AddCommonOptions(*command, *common);
    return {command, [common] {
                HostOptions options;
                std::string error;
                if (!ToHostOptions(*common, &options, &error)) {
                    PrintError(error);
                    return int(kExitUsage);
                }
                return RunAbout(options);
            }};
}

}  // namespace vitrelle::host
