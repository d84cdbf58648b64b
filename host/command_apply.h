#ifndef VITRELLE_COMMAND_APPLY_H
#define VITRELLE_COMMAND_APPLY_H

#include <optional>
#include <string>

#include "host/cli_options.h"

namespace vitrelle::host {

struct ApplyRequest {
    std::string input;
    std::string output;
    std::string pivot;  // "X,Y"; empty: the image centre
    std::string angle;  // empty: 0
    std::string fade;   // empty: 1
};

// Parses a finite decimal number filling the whole text.
std::optional<double> ParseFinite(const std::string &text);

// Reads the PNG, applies the filter through a scripted PI_Parameters and writes the result.
int RunApply(const HostOptions &options, const ApplyRequest &request);

Command AddApplyCommand(CLI::App &app);

// "rgba", "bgra" or "argb".
std::optional<PixelLayout> ParseLayout(const std::string &name);

}  // namespace vitrelle::host

#endif
