/*
 * Declares the function that adds the animate subcommand to the application.
 */
#ifndef VITRELLE_COMMAND_ANIMATE_H
#define VITRELLE_COMMAND_ANIMATE_H

#include "host/cli/cli_options.h"

namespace vitrelle::host {

Command AddAnimateCommand(CLI::App &app);

}  // namespace vitrelle::host

#endif
