/*
 * Registers the options the commands share, turns their values into HostOptions, and words errors,
 * warnings and exit statuses. Values are checked while the line is parsed, by CLI11 checks that
 * return an error text, empty when the value is accepted. Those checks keep nothing but the text,
 * so ToHostOptions parses each --fail again when it fills the options. Once the session has run,
 * the report functions read its refusals and unsaved preferences to explain a failure and to
 * choose the exit status.
 */
#include "host/cli/cli_options.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <thread>

#include "host/base/text_fields.h"
#include "host/session/preferences.h"

namespace vitrelle::host {

namespace {

// One to four digits, a point, one to four digits.
bool IsVersion(const std::string &text) {
    // Splits at the first point, so "6.0.1" fails because its second part, "0.1", holds a
    // character that is no digit. The limit of four digits also keeps both parts in range for the
    // std::stoi calls in ToHostOptions.
    size_t dot = text.find('.');
    auto digits = [](const std::string &part) {
        return !part.empty() && part.size() <= 4 && part.find_first_not_of("0123456789") == std::string::npos;
    };
    return dot != std::string::npos && digits(text.substr(0, dot)) && digits(text.substr(dot + 1));
}

// Every service a plug-in can be refused, by the name the message log uses.
const int32_t kServiceCodes[] = {
    HS_APPLY_FILTER, HS_MESSAGE,        HS_UPDATE_RECT, HS_RUN_SCRIPT,     HS_READ_PIXELS, HS_CLOSE_REQUESTER,
    HS_REQUESTER,    HS_OPEN_REQUESTER, HS_GRAB_SCREEN, HS_RELEASE_SCREEN, HS_PREF_WRITE,  HS_PREF_READ,
    HS_NEW_BUFFER,   HS_FREE_BUFFER,    HS_ROW_LOOP,    HS_LOC_OPEN,       HS_LOC_STRING,  HS_NEW_PARAMSET};

// ParseFault compares names with this and RefusalReport prints it, so a service is reported under
// the name --fail accepts. HS_REQUESTER is spelled out here instead of being asked of
// HostMessageName.
std::string ServiceName(int32_t code) {
    return code == HS_REQUESTER ? "HS_REQUESTER" : HostMessageName(code, 0);
}

// Digits only, without sign, at most nine of them.
bool SmallNumber(const std::string &text, int64_t *value) {
    // Nine digits give at most 999999999, so std::stoll cannot throw and the value fits in 32
    // bits. A sign, a space or an empty text is refused, and *value is then left as it was.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *value = std::stoll(text);
    return true;
}

// The message as one line a terminal shows as it is: control bytes and bytes that are no UTF-8 escaped.
std::string OneLine(const std::string &message) {
    std::string line;
    const auto escape = [&line](unsigned char byte) {
        static const char digits[] = "0123456789abcdef";
        if (byte == '\n') return void(line += "\\n");
        if (byte == '\t') return void(line += "\\t");
        line += "\\x";
        line += digits[byte >> 4];
        line += digits[byte & 15];
    };
    // Each pass consumes either one byte, kept or escaped, or one whole UTF-8 sequence, so i
    // always advances and no input byte is dropped.
    for (size_t i = 0; i < message.size();) {
        const unsigned char byte = static_cast<unsigned char>(message[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7f) {
                escape(byte);
            } else {
                line += char(byte);
            }
            ++i;
            continue;
        }
        // A whole UTF-8 sequence of a printable character is kept; C1 controls (U+0080 to U+009F) are not.
        const size_t length = byte >= 0xf0 && byte < 0xf5 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc2 ? 2 : 0;
        // Lead bytes from 0xf5 up get length 3 above and are refused here. The length test must
        // come before message[i + 1] is read, so that a sequence cut off at the end of the message
        // is not read past.
        bool whole = length > 0 && byte < 0xf5 && i + length <= message.size() &&
                     !(byte == 0xc2 && static_cast<unsigned char>(message[i + 1]) < 0xa0);
        for (size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(message[i + k]) & 0xc0) == 0x80;
        // Only the lead byte is escaped and the scan resumes right after it, so a readable
        // character behind a broken sequence survives: the bytes c3 41 become "\xc3A".
        if (!whole) {
            escape(byte);
            ++i;
            continue;
        }
        line.append(message, i, length);
        i += length;
    }
    return line;
}

}  // namespace

// Without a colon, substr(0, npos) takes the whole text as the name and *nth stays 0, which stands
// for every call. That is why an explicit ":0" is refused: "838:0" would otherwise mean the same
// as "838".
bool ParseFault(const std::string &text, int32_t *code, int64_t *nth, std::string *error) {
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    *nth = 0;
    if (colon != std::string::npos && (!SmallNumber(text.substr(colon + 1), nth) || *nth == 0)) {
        *error = Shown(text) + ": the call number after ':' must be a whole number from 1";
        return false;
    }
    int64_t number = 0;
    if (name == "calloc") {
        *code = kFaultCalloc;
        return true;
    }
    if (name == "malloc") {
        *code = kFaultMalloc;
        return true;
    }
    // A number counts only if it is in the table, so a mistyped code is reported as unknown and
    // not accepted as a fault that never happens.
    for (int32_t known : kServiceCodes) {
        if (name == ServiceName(known) || (SmallNumber(name, &number) && number == known)) {
            *code = known;
            return true;
        }
    }
    *error = "unknown service '" + Shown(name) + "' (a host service such as HS_NEW_BUFFER or 838, " +
             "calloc or malloc)";
    return false;
}

// The error text is set before anything is parsed, so each early return already has its message;
// success clears it. *rate is written only on success.
bool ParseFrameRate(const std::string &text, int highest, FrameRate *rate, std::string *error) {
    *error = "the frame rate must be a number above 0 and at most " + std::to_string(highest) +
             ", such as 25, 23.976 or 24000/1001, not '" + Shown(text) + "'";
    const size_t slash = text.find('/');
    const size_t point = text.find('.');
    int64_t num = 0, den = 1;
    if (slash != std::string::npos) {
        if (!SmallNumber(text.substr(0, slash), &num) || !SmallNumber(text.substr(slash + 1), &den))
            return false;
    } else {
        const std::string whole = text.substr(0, point);
        const std::string decimals = point == std::string::npos ? "" : text.substr(point + 1);
        int64_t part = 0;
        // At most six decimals keep den at 1000000 or below and num * den + part near 10^15, well
        // inside int64_t. Both sides of a point need digits, so "25." and ".5" are refused.
        if (!SmallNumber(whole, &num) || decimals.size() > 6 ||
            (point != std::string::npos && !SmallNumber(decimals, &part)))
            return false;
        for (size_t digit = 0; digit < decimals.size(); ++digit) den *= 10;
        // "23.976" gives den 1000 and num 23 * 1000 + 976 = 23976.
        num = num * den + part;
        // A rate written to three decimals or fewer that is a whole rate slowed by 1000/1001 means that.
        const int64_t slowed = std::llround(double(num) / double(den) * 1.001);
        // For 23.976, slowed is 23.976 * 1.001 rounded, 24, and 24 / 1.001 = 23.97602 lies within
        // 0.001, so the rate becomes 24000/1001. 23.98 also rounds to 24 but is about 0.004 away,
        // so it stays 2398/100, reduced to 1199/50. Whole rates such as "24.0" are left out by the
        // remainder test.
        if (num % den != 0 && decimals.size() <= 3 && slowed > 0 &&
            std::abs(double(num) / double(den) - slowed / 1.001) < 0.001) {
            num = slowed * 1000;
            den = 1001;
        }
    }
    // Refuses "24/0" and "0" before the division, and compares with highest by multiplying, so no
    // rounding can let a rate just above the limit through.
    if (den == 0 || num == 0 || num > int64_t(highest) * den) return false;
    const int64_t common = std::gcd(num, den);
    rate->num = int(num / common);
    rate->den = int(den / common);
    error->clear();
    return true;
}

// The check parses into a rate it throws away; *text keeps what the user wrote, and the command
// must call ParseFrameRate again to get the fraction.
CLI::Option *AddFrameRateOption(CLI::App &command, std::string *text, int highest, const std::string &help) {
    return command.add_option("--fps", *text, help)
        ->type_name("RATE")
        ->check(CLI::Validator(
            [highest](std::string &value) {
                FrameRate rate;
                std::string error;
                return ParseFrameRate(value, highest, &rate, &error) ? std::string() : error;
            },
            "", "frame rate"));
}

// CLI11 binds each option to a field of options by reference, so that object must stay alive until
// the line has been parsed.
void AddCommonOptions(CLI::App &command, CommonOptions &options) {
    command.add_option("--plugin", options.plugin,
                       "plug-in library (default: vitrelle.so beside this program)");
    command
        .add_option("--host-version", options.hostVersion, "host version MAJOR.MINOR given to the plug-in")
        ->check([](const std::string &text) {
            return IsVersion(text) ? std::string() : std::string("must be MAJOR.MINOR, e.g. 6.0");
        });
    command.add_option("--config", options.config, "directory of the host's preferences");
    command.add_option("--locale-dir", options.localeDir,
                       "directory of localisation files (default: the plug-in's directory)");
    // The range starts at 1, which leaves 0, the field's initial value, to mean that the option
    // was not given. --max-pixels works the same way.
    command
        .add_option("--threads", options.threads,
                    "threads of each pool: the row loop, the video decoder and encoder (default: the CPUs "
                    "this process may use)")
        ->check(CLI::Range(1, 1024));
    command
        .add_option("--max-pixels", options.maxPixels,
                    "largest input image in pixels, to lower the host's limit of 2^28 (default: "
                    "$VITRELLE_MAX_PIXELS, else 268435456)")
        ->check(CLI::Range(int64_t{1}, kMaxImagePixels));
    // TakeAll gathers the values of repeated --fail options, while allow_extra_args(false) lets
    // each one take a single value, so a positional argument after it is not swallowed as another
    // service.
    command
        .add_option(
            "--fail", options.faults,
            "make a host service fail, every time or at its Nth call: HS_NEW_BUFFER, 838:2, calloc (the "
            "plug-in's own allocation)... (repeatable)")
        ->type_name("SERVICE[:N]")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->check([](const std::string &text) {
            int32_t code = 0;
            int64_t nth = 0;
            std::string error;
            return ParseFault(text, &code, &nth, &error) ? std::string() : error;
        });
}

// Reaches only the options registered so far, so it has to be called after the command has added
// its own.
void RefuseEmptyValues(CLI::App &command) {
    for (CLI::Option *option : command.get_options()) {
        if (option->get_expected_min() < 1) continue;  // flags, --help
        option->check(CLI::Validator(
            [](std::string &value) {
                return value.empty() ? std::string("must not be empty") : std::string();
            },
            "", "non-empty"));
    }
}

void AddImageWriteOptions(CLI::App &command, ImageWriteSettings &settings, bool quality) {
    command
        .add_option("--compression", settings.compression,
                    "PNG output's zlib level, 0 (none) to 9 (smallest, slowest) (default " +
                        std::to_string(kDefaultPngCompression) + ")")
        ->check(CLI::Range(0, 9));
    // A command that passes quality as false gets neither --quality nor --progressive.
    if (!quality) return;
    command
        .add_option("--quality", settings.quality,
                    "JPEG quality 1-100 (default " + std::to_string(kDefaultJpegQuality) +
                        "); for WebP, lossy at this quality instead of lossless")
        ->check(CLI::Range(1, 100));
    command.add_flag("--progressive", settings.progressive, "JPEG output in progressive scans");
}

// Calls OutputFormat only for its verdict on the name, so an unsupported extension is refused
// while the line is parsed, before the command does any work.
CLI::Validator ImageOutputName() {
    return CLI::Validator(
        [](std::string &path) {
            if (path.empty()) return std::string("must not be empty");
            std::string error;
            return OutputFormat(path, &error) ? std::string() : error;
        },
        "IMAGE", "image name");
}

// Fills a local HostOptions and copies it to *out at the very end, so a caller that gets false
// finds *out unchanged. The pixel limit does not travel in it: it is set through
// SetMaxImagePixels.
bool ToHostOptions(const CommonOptions &common, HostOptions *out, std::string *error) {
    HostOptions options;
    options.pluginPath = common.plugin;
    size_t dot = common.hostVersion.find('.');
    if (dot == std::string::npos) {
        *error = "--host-version must be MAJOR.MINOR";
        return false;
    }
    // std::stoi throws on text without digits; the IsVersion check on --host-version is what rules
    // that out.
    options.hostVersionMajor = std::stoi(common.hostVersion.substr(0, dot));
    options.hostVersionMinor = std::stoi(common.hostVersion.substr(dot + 1));
    options.configDir = common.config;
    if (!common.localeDir.empty()) {
        options.localeDir = common.localeDir;
    }
    // The CPUs this process may use: its affinity, and its cgroup's quota ("max" or QUOTA PERIOD).
    int usable = int(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0 when it cannot tell; the affinity mask, where it can be
    // read, replaces that count.
    if (cpu_set_t set; sched_getaffinity(0, sizeof(set), &set) == 0) usable = CPU_COUNT(&set);
    // Reading "max" into a number fails, so a group without a quota leaves usable alone. A part of
    // a CPU is rounded up: quota 150000 with period 100000 gives 2.
    if (long quota = 0, period = 0;
        (std::ifstream("/sys/fs/cgroup/cpu.max") >> quota >> period) && period > 0) {
        usable = std::max(1, std::min(usable, int((quota + period - 1) / period)));
    }
    options.threads = common.threads > 0 ? common.threads : usable;
    options.warn = PrintWarning;
    int64_t maxPixels = common.maxPixels;
    // The variable is consulted only when --max-pixels was not given; unset or empty, it leaves 0,
    // which becomes kMaxImagePixels below.
    if (maxPixels == 0) {
        const char *variable = std::getenv("VITRELLE_MAX_PIXELS");
        if (variable != nullptr && variable[0] != '\0') {
            char *end = nullptr;
            // strtoll sets errno on overflow but does not clear it on success, so an old value
            // would look like a failure. It also accepts leading spaces and a sign, which the
            // isdigit test on the first character refuses.
            errno = 0;
            const long long value = std::strtoll(variable, &end, 10);
            if (*end != '\0' || errno != 0 || value < 1 || value > kMaxImagePixels ||
                !std::isdigit(variable[0])) {
                *error = "VITRELLE_MAX_PIXELS must be a whole number from 1 to " +
                         std::to_string(kMaxImagePixels) + ", not '" + Shown(variable) + "'";
                return false;
            }
            maxPixels = value;
        }
    }
    SetMaxImagePixels(maxPixels > 0 ? maxPixels : kMaxImagePixels);
    // Only a note: the number asked for is still used.
    if (common.threads > usable && usable > 0) {
        std::fprintf(stderr,
                     "vitrelle-host: note: --threads %d is more than the %d CPUs this process may use\n",
                     common.threads, usable);
    }
    for (const std::string &fault : common.faults) {
        int32_t code = 0;
        int64_t nth = 0;
        if (!ParseFault(fault, &code, &nth, error)) {
            *error = "--fail: " + *error;
            return false;
        }
        // When the same service is named twice, the later --fail replaces the earlier one.
        options.faults[code] = nth;
    }
    *out = options;
    return true;
}

// Takes the list by value because it removes the files that were not given before comparing the
// rest.
bool CheckCollisions(std::vector<CommandFile> files) {
    files.erase(
        std::remove_if(files.begin(), files.end(), [](const CommandFile &file) { return file.path.empty(); }),
        files.end());
    const std::optional<std::string> collision = FindCollision(files);
    if (collision) PrintError(*collision);
    return !collision;
}

CommandFile PreferencesOutput(const HostOptions &options) {
    // An empty path makes CheckCollisions drop this entry, as no file will be written.
    if (options.memoryPreferences) return {"the preferences file", "", true};
    const std::filesystem::path directory = options.configDir.empty()
                                                ? Preferences::DefaultDirectory()
                                                : std::filesystem::path(options.configDir);
    return {"the preferences file", (directory / "preferences.ini").string(), true};
}

// OneLine escapes line breaks, so a message that quotes a file name or token still takes exactly
// one line.
void PrintError(const std::string &message) {
    std::fprintf(stderr, "vitrelle-host: %s\n", OneLine(message).c_str());
}

std::string RefusalReport(const HostSession &session) {
    std::vector<std::string> parts;
    for (const auto &[code, calls] : session.refusals()) {
        // The two allocation codes are no host services, so they are named here before ServiceName
        // is asked.
        const std::string name = code == kFaultCalloc   ? "calloc"
                                 : code == kFaultMalloc ? "malloc"
                                                        : ServiceName(code);
        parts.push_back(name + " (" + std::to_string(calls) + (calls == 1 ? " call)" : " calls)"));
    }
    if (parts.empty()) return "";
    std::string list = parts[0];
    // The last name is joined with " and ", earlier ones with a comma: "a and b", "a, b and c".
    for (size_t i = 1; i < parts.size(); ++i) list += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return "the host refused " + list + ", as --fail asked";
}

std::string WithRefusals(const HostSession &session, const std::string &message) {
    const std::string refused = RefusalReport(session);
    return refused.empty() ? message : message + ": " + refused;
}

std::string NotRenderedReport(const HostSession &session) {
    return WithRefusals(session, "the plug-in did not render the image");
}

// Unsaved preferences and refusals are checked independently, so both lines are printed when both
// apply, and either one makes the status kExitFailure.
int StatusAfterRefusals(const HostSession &session) {
    int status = kExitOk;
    // Saves that waited for the end and could not be written are an output that failed.
    if (!session.unsavedPreferences().empty()) {
        PrintError(session.unsavedPreferences());
        status = kExitFailure;
    }
    const std::string refused = RefusalReport(session);
    if (refused.empty()) return status;
    PrintError(refused);
    return kExitFailure;
}

void PrintWarning(const std::string &message) {
    std::fprintf(stderr, "vitrelle-host: warning: %s\n", OneLine(message).c_str());
}

}  // namespace vitrelle::host
