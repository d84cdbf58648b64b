// Options every vitrelle-host command shares, and how they become HostOptions.
#ifndef VITRELLE_CLI_OPTIONS_H
#define VITRELLE_CLI_OPTIONS_H

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/base/output_file.h"
#include "host/imageio/image_io.h"
#include "host/session/host_session.h"

namespace vitrelle::host {

struct CommonOptions {
    std::string plugin;
    std::string hostVersion = "6.0";
    std::string config;
    std::string localeDir;
    int threads = 0;
    std::vector<std::string> faults;  // --fail SERVICE[:N], as given
    int64_t maxPixels = 0;            // --max-pixels; 0: VITRELLE_MAX_PIXELS, else the host's limit
};

// A --fail value: a host service by name (HS_NEW_BUFFER) or number (838), or
// the plug-in's calloc or malloc, then optionally ":N" for the nth call only.
// False with *error for a name or count the host does not know.
bool ParseFault(const std::string &text, int32_t *code, int64_t *nth, std::string *error);

void AddCommonOptions(CLI::App &command, CommonOptions &options);

// Every option of the command that takes a value refuses an empty one, which would otherwise stand for
// the default as if it had not been given.
void RefuseEmptyValues(CLI::App &command);

// Fills HostOptions; false with *error for a value the parser could not check.
bool ToHostOptions(const CommonOptions &common, HostOptions *out, std::string *error);

// --compression, and --quality unless the command gives it its own meaning, for a command that writes images.
void AddImageWriteOptions(CLI::App &command, ImageWriteSettings &settings, bool quality = true);
// Refuses, as a usage error, an output name whose extension names no format the host writes.
CLI::Validator ImageOutputName();

// A frame rate exactly, as a fraction in lowest terms.
struct FrameRate {
    int num = 24;
    int den = 1;
    double value() const { return double(num) / den; }
};

// An --fps value: a whole or decimal number (23.976, 29.97 and the like stand for 24000/1001,
// 30000/1001...) or a fraction N/D, above 0 and at most highest. False with *error.
bool ParseFrameRate(const std::string &text, int highest, FrameRate *rate, std::string *error);
// --fps for a command, into *text, refused as a usage error unless ParseFrameRate takes it.
CLI::Option *AddFrameRateOption(CLI::App &command, std::string *text, int highest, const std::string &help);

// Exit statuses of every command.
enum ExitStatus { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// A subcommand and what runs when it was given; run returns the exit status.
struct Command {
    CLI::App *app = nullptr;
    std::function<int()> run;
};

// Prints "vitrelle-host: MESSAGE" on standard error.
void PrintError(const std::string &message);
// Prints "vitrelle-host: warning: MESSAGE" on standard error.
void PrintWarning(const std::string &message);

// "the host refused HS_ROW_LOOP (1 call) and calloc (2 calls), as --fail asked"; empty when the session's
// host refused nothing.
std::string RefusalReport(const HostSession &session);
// message, then ": " and the RefusalReport when the host refused anything: what explains it.
std::string WithRefusals(const HostSession &session, const std::string &message);
// "the plug-in did not render the image", with the refusals that explain it.
std::string NotRenderedReport(const HostSession &session);
// The status of a command whose work is done: a result made while the host refused services is not the
// plug-in's true result, so 1 with the report's line; otherwise 0.
int StatusAfterRefusals(const HostSession &session);

// False, with the line printed, when an output of the command is one of its inputs or another output;
// files with an empty path were not given.
bool CheckCollisions(std::vector<CommandFile> files);
// The preferences file the session will save, as an output; an empty path when they stay in memory.
CommandFile PreferencesOutput(const HostOptions &options);

// What a command runs once its line is parsed: the common options turned into
// HostOptions (a usage error when they cannot be), then run(options, *request).
template <typename Request, typename Run>
std::function<int()> RunWithOptions(std::shared_ptr<Request> request, Run run) {
    return [request, run] {
        HostOptions options;
        std::string error;
        if (!ToHostOptions(request->common, &options, &error)) {
            PrintError(error);
            return int(kExitUsage);
        }
        return run(options, *request);
    };
}

}  // namespace vitrelle::host

#endif
