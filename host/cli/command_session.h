#ifndef VITRELLE_COMMAND_SESSION_H
#define VITRELLE_COMMAND_SESSION_H

#include "host/cli/cli_options.h"

namespace vitrelle::host {

Command AddSessionCommand(CLI::App &app);

}  // namespace vitrelle::host

#endif
