// vitrelle-host: the reference host, run from the command line.
#include <CLI/CLI.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host/base/text_fields.h"
#include "host/cli/cli_options.h"
#include "host/cli/command_about.h"
#include "host/cli/command_animate.h"
#include "host/cli/command_apply.h"
#include "host/cli/command_serve.h"
#include "host/cli/command_session.h"

using namespace vitrelle::host;

int main(int argc, char **argv) {
    CLI::App app("Reference host for the Vitrelle mirror filter", "vitrelle-host");
    app.require_subcommand(1);
    const std::vector<Command> commands = {
        AddAboutCommand(app),
        AddApplyCommand(app),
        AddAnimateCommand(app),
        AddSessionCommand(app),
        AddServeCommand(app),
    };
    for (const Command &command : commands) RefuseEmptyValues(*command.app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp &help) {
        return app.exit(help);
    } catch (const CLI::ParseError &failure) {
        // The parser's messages quote what was given, which may be anything up to megabytes.
        std::string message;
        std::istringstream words(failure.what());
        for (std::string word; words >> word;) message += (message.empty() ? "" : " ") + Shown(word);
        PrintError(message + " (see --help)");
        return kExitUsage;
    }
    for (const Command &command : commands) {
        if (command.app->parsed()) {
            return command.run();
        }
    }
    return kExitUsage;
}
