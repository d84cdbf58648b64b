#ifndef VITRELLE_COMMAND_ANIMATE_H
#define VITRELLE_COMMAND_ANIMATE_H

#include <optional>
#include <string>

#include "host/cli_options.h"

namespace vitrelle::host {

// The pattern's one integer conversion (%d, %5d, %05d, %i ...), as a printf format; nullopt when
// it has none, more than one, or any other conversion.
std::optional<std::string> FramePattern(const std::string &pattern);

Command AddAnimateCommand(CLI::App &app);

}  // namespace vitrelle::host

#endif
