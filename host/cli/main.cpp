// vitrelle-host: the reference host, run from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "host/base/output_file.h"
#include "host/base/text_fields.h"
#include "host/cli/cli_options.h"
#include "host/cli/command_about.h"
#include "host/cli/command_animate.h"
#include "host/cli/command_apply.h"
#include "host/cli/command_serve.h"
#include "host/cli/command_session.h"

using namespace vitrelle::host;

namespace {

// Memory or threads running out end the command with one line and status 1, on whatever thread.
[[noreturn]] void EndOnUncaughtException() {
    // This text stands when terminate was reached with no exception in flight, or with one not
    // derived from std::exception, which the empty last handler swallows.
    std::string what = "an unexpected failure";
    try {
        // Rethrowing is how the stored exception gets its type back, so that the handlers below
        // can choose the wording.
        if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
    } catch (const std::bad_alloc &) {
        what = "out of memory";
    } catch (const std::system_error &failure) {
        what = std::string("cannot start a thread: ") + failure.what();
    } catch (const std::exception &failure) {
        what = failure.what();
    } catch (...) {
    }
    RemoveLiveTemporaries();
    PrintError(what);
    std::fflush(stderr);
    // _Exit runs no destructors or exit handlers, which could hang or crash while other threads
    // still run; hence the temporaries and stderr are dealt with by hand above.
    std::_Exit(kExitFailure);
}

}  // namespace

int main(int argc, char **argv) {
    std::set_terminate(EndOnUncaughtException);
    CLI::App app("Reference host for the Vitrelle mirror filter", "vitrelle-host");
    app.require_subcommand(1);
    // The app owns the subcommands these entries point to, so it must outlive the list.
    const std::vector<Command> commands = {
        AddAboutCommand(app),   AddApplyCommand(app), AddAnimateCommand(app),
        AddSessionCommand(app), AddServeCommand(app),
    };
    for (const Command &command : commands) RefuseEmptyValues(*command.app);

    try {
        // Both help requests derive from ParseError in CLI11, so their handlers have to come
        // first, or asking for help would end as a usage error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp &help) {
        return app.exit(help);
    } catch (const CLI::ParseError &failure) {
        // The parser's messages quote what was given, which may be anything up to megabytes.
        std::string message;
        std::istringstream words(failure.what());
        // Splitting at white space also folds line breaks into single spaces, which keeps the
        // error on one line.
        for (std::string word; words >> word;) message += (message.empty() ? "" : " ") + Shown(word);
        PrintError(message + " (see --help)");
        return kExitUsage;
    }
    for (const Command &command : commands) {
        if (command.app->parsed()) {
            try {
                return command.run();
            } catch (...) {
                // Catching here guarantees that the command's locals are destroyed first; an
                // exception leaving main may reach terminate without unwinding.
                EndOnUncaughtException();
            }
        }
    }
    return kExitUsage;
}
