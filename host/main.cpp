// vitrelle-host: the reference host, run from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "host/cli_options.h"
#include "host/command_about.h"

using namespace vitrelle::host;

int main(int argc, char **argv) {
    CLI::App app("Reference host for the Vitrelle mirror filter", "vitrelle-host");
    app.require_subcommand(1);

    CommonOptions aboutOptions;
    CLI::App *about = app.add_subcommand("about", "print the plug-in's About text");
    AddCommonOptions(*about, aboutOptions);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp &help) {
        return app.exit(help);
    } catch (const CLI::ParseError &failure) {
        PrintError(std::string(failure.what()) + " (see --help)");
        return kExitUsage;
    }

    HostOptions options;
    std::string error;
    if (about->parsed()) {
        if (!ToHostOptions(aboutOptions, &options, &error)) {
            PrintError(error);
            return kExitUsage;
        }
        return RunAbout(options);
    }
    return kExitUsage;
}
