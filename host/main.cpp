// vitrelle-host: the reference host, run from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "host/cli_options.h"
#include "host/command_about.h"
#include "host/command_apply.h"

using namespace vitrelle::host;

int main(int argc, char **argv) {
    CLI::App app("Reference host for the Vitrelle mirror filter", "vitrelle-host");
    // Exactly one subcommand must be given, so after a successful parse one of the two branches
    // below returns.
    app.require_subcommand(1);

    // The parser writes into the bound variables during parse, so they are declared here, where
    // they outlive it.
    CommonOptions aboutOptions;
    CLI::App *about = app.add_subcommand("about", "print the plug-in's About text");
    AddCommonOptions(*about, aboutOptions);

    CommonOptions applyOptions;
    ApplyRequest apply;
    // The value kept when --layout is absent; like the names in the check below, it must be one
    // ParseLayout accepts.
    std::string layout = "rgba";
    CLI::App *applyCommand = app.add_subcommand("apply", "mirror a PNG image through the plug-in's scripted apply");
    AddCommonOptions(*applyCommand, applyOptions);
    applyCommand->add_option("IN", apply.input, "input PNG")->required();
    applyCommand->add_option("OUT", apply.output, "output PNG")->required();
    applyCommand->add_option("--pivot", apply.pivot, "pivot X,Y in image pixels (default: the image centre)");
    applyCommand->add_option("--angle", apply.angle, "mirror angle in degrees (default 0)");
    applyCommand->add_option("--fade", apply.fade, "opacity of the mirrored side, 0 to 1 (default 1)");
    applyCommand->add_option("--layout", layout, "byte order of the host's pixels: rgba, bgra or argb")
        ->check(CLI::IsMember({"rgba", "bgra", "argb"}));

    // Both help exceptions derive from ParseError and so must be caught first; otherwise --help
    // would be reported as a usage error. For them app.exit prints the help and returns 0.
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
    if (applyCommand->parsed()) {
        if (!ToHostOptions(applyOptions, &options, &error)) {
            PrintError(error);
            return kExitUsage;
        }
        // Dereferenced without a test because the option check lets only the listed names through.
        // A name added there must also be known to ParseLayout.
        options.layout = *ParseLayout(layout);
        return RunApply(options, apply);
    }
    return kExitUsage;
}
