#ifndef VITRELLE_COMMAND_ABOUT_H
#define VITRELLE_COMMAND_ABOUT_H

#include "host/cli/cli_options.h"

namespace vitrelle::host {

// Opens the plug-in, prints the About text it shows, and closes it.
int RunAbout(const HostOptions &options);

Command AddAboutCommand(CLI::App &app);

}  // namespace vitrelle::host

#endif
