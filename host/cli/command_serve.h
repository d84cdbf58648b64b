#ifndef VITRELLE_COMMAND_SERVE_H
#define VITRELLE_COMMAND_SERVE_H

#include "host/cli/cli_options.h"

namespace vitrelle::host {

// vitrelle-host serve: the workbench, a local web page with the requester and
// the canvas, served until Ctrl-C or Quit (or, when asked, until its pages are closed).
Command AddServeCommand(CLI::App &app);

}  // namespace vitrelle::host

#endif
