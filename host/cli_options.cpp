/*
 * Declares the options that the commands share and turns their parsed text into the HostOptions a
 * session is created from. AddCommonOptions binds each option to a field of CommonOptions, the
 * parser fills those fields, and ToHostOptions converts them afterwards. PrintError gives error
 * lines their common prefix.
 */
#include "host/cli_options.h"

#include <cstdio>

namespace vitrelle::host {

namespace {

// One to four digits, a point, one to four digits.
bool IsVersion(const std::string &text) {
    // The split is at the first point, so a second one fails the digit test: 6.0.1 gives "6" and
    // "0.1".
    size_t dot = text.find('.');
    auto digits = [](const std::string &part) {
        return !part.empty() && part.size() <= 4 &&
               part.find_first_not_of("0123456789") == std::string::npos;
    };
    return dot != std::string::npos && digits(text.substr(0, dot)) && digits(text.substr(dot + 1));
}

}  // namespace

// The parser writes through references into options, so that object must still exist when parsing
// happens.
void AddCommonOptions(CLI::App &command, CommonOptions &options) {
    command.add_option("--plugin", options.plugin, "plug-in library (default: vitrelle.so beside this program)");
    command.add_option("--host-version", options.hostVersion, "host version MAJOR.MINOR given to the plug-in")
        ->check([](const std::string &text) {
            return IsVersion(text) ? std::string() : std::string("must be MAJOR.MINOR, e.g. 6.0");
        });
    command.add_option("--config", options.config, "directory of the host's preferences");
    command.add_option("--locale-dir", options.localeDir,
                       "directory of localisation files (default: the plug-in's directory)");
    command.add_option("--threads", options.threads, "threads of the row loop (default: all cores)")
        ->check(CLI::Range(1, 1024));
}

bool ToHostOptions(const CommonOptions &common, HostOptions *out, std::string *error) {
    HostOptions options;
    options.pluginPath = common.plugin;
    size_t dot = common.hostVersion.find('.');
    if (dot == std::string::npos) {
        *error = "--host-version must be MAJOR.MINOR";
        return false;
    }
    // std::stoi throws on text without leading digits; the check on --host-version admits at most
    // 9999 on either side. "6.05" gives 6 and 5.
    options.hostVersionMajor = std::stoi(common.hostVersion.substr(0, dot));
    options.hostVersionMinor = std::stoi(common.hostVersion.substr(dot + 1));
    options.configDir = common.config;
    // When no directory is given, the default that HostOptions carries stays in place.
    if (!common.localeDir.empty()) {
        options.localeDir = common.localeDir;
    }
    options.threads = common.threads;
    *out = options;
    return true;
}

void PrintError(const std::string &message) {
    std::fprintf(stderr, "vitrelle-host: %s\n", message.c_str());
}

}  // namespace vitrelle::host
