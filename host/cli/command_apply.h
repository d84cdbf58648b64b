#ifndef VITRELLE_COMMAND_APPLY_H
#define VITRELLE_COMMAND_APPLY_H

#include <optional>
#include <string>

#include "host/cli/cli_options.h"

namespace vitrelle::host {

struct ApplyRequest {
    std::string input;
    std::string output;
    std::string pivot;       // "X,Y"; empty: the image centre
    std::string angle;       // empty: 0
    std::string fade;        // empty: 1
    std::string below;       // PNG of the layer beneath the image; empty: none
    std::string above;       // PNG of the layer above the image; empty: none
    std::string background;  // "color:R,G,B" or "check:R,G,B,R,G,B"; empty: the host's default
    std::string preview;     // where to write the requester's preview; empty: no requester
    int repeat = 0;          // renders timed after the apply; 0: none
    ImageWriteSettings write;
};

// Reads the PNG, applies the filter through a scripted PI_Parameters and writes
// the result. With a preview path the requester is opened first, as a user
// would, and the picture it shows is written as well. With repeat N the image
// is rendered N more times from the input and the median time of PI_Work is
// printed as the last line on standard error.
int RunApply(const HostOptions &options, const ApplyRequest &request);

Command AddApplyCommand(CLI::App &app);

// "rgba", "bgra" or "argb".
std::optional<PixelLayout> ParseLayout(const std::string &name);

}  // namespace vitrelle::host

#endif
