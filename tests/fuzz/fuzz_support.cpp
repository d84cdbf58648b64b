/*
 * Turns raw fuzzer bytes into numbers and strings, and runs host sessions against plug-in entry
 * points linked into the same binary. StartSession puts the plug-in's global state back, creates
 * the host and hands it a generated picture; the target then drives the session, and EndSession
 * closes it and inspects what the plug-in left behind. SessionOptions supplies the settings for
 * this and points the host at a directory owned by the process. Failed expectations go through
 * Check, which ends the process.
 */
#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "plugin/entry/exports.h"
#include "plugin/module_state.h"
#include "tests/common/test_images.h"

namespace vitrelle::fuzz {

namespace {

// Taken before any input runs: the state a load starts with.
const ModuleState kLoadedModule = gModule;

}  // namespace

double Bytes::Number() {
    static const double kSpecial[] = {0.0,
                                      -0.0,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      1e308,
                                      -1e308,
                                      std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::denorm_min(),
                                      1e-300,
                                      0.5,
                                      1.0,
                                      -1.0,
                                      90.0,
                                      180.0,
                                      360.0,
                                      1e10,
                                      2147483648.0,
                                      4294967296.0,
                                      65536.0};
    // The first byte picks the range: 0..19 a listed special value, 20..159 a small fraction,
    // 160..199 a wider one, 200..255 raw bits. Exhausted input reads as kind 0 and so gives 0.0.
    const uint8_t kind = Byte();
    constexpr size_t kCount = sizeof(kSpecial) / sizeof(kSpecial[0]);
    if (kind < kCount) return kSpecial[kind];
    if (kind < 160) {
        // A small value, often inside the image; read in order, so every compiler replays it alike.
        const int whole = static_cast<int8_t>(Byte());
        // The fraction is added upwards even to a negative whole: bytes 0xFE and 0x80 give -2 +
        // 0.5 = -1.5.
        return whole + Byte() / 256.0;
    }
    // Sixteenths from -2048 to 2047.9375; the cast restores the sign, so 0xFFF8 becomes -8 and
    // then -0.5.
    if (kind < 200) return static_cast<int16_t>(Raw<uint16_t>()) / 16.0;
    return Raw<double>();
}

std::string Bytes::Text(size_t maximum) {
    std::string text;
    // The length is tested before a byte is taken, so stopping at the maximum leaves the next byte
    // for the following read.
    while (!empty() && text.size() < maximum) {
        const char c = static_cast<char>(Byte());
        if (c == '\0' || c == '\n') break;
        text += c;
    }
    return text;
}

std::string Bytes::Rest() {
    std::string text;
    while (!empty()) text += static_cast<char>(Byte());
    return text;
}

host::PluginEntryPoints LinkedPlugin() {
    host::PluginEntryPoints entry;
    entry.open = &PI_Open;
    entry.about = &PI_About;
    entry.parameters = &PI_Parameters;
    entry.msg = &PI_Msg;
    entry.sequenceStart = &PI_SequenceStart;
    entry.start = &PI_Start;
    entry.work = &PI_Work;
    entry.finish = &PI_Finish;
    entry.close = &PI_Close;
    return entry;
}

void ResetModule() {
    gModule = kLoadedModule;
}

const std::filesystem::path &ScratchDirectory() {
    static const std::filesystem::path directory = [] {
        // The process id keeps targets that run side by side out of each other's files.
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("vitrelle-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        std::atexit([] { std::filesystem::remove_all(ScratchDirectory()); });
        return path;
    }();
    return directory;
}

host::HostOptions SessionOptions() {
    host::HostOptions options;
    options.linkedEntryPoints = LinkedPlugin();
    options.pluginPath = ScratchDirectory() / "vitrelle.so";
    options.memoryPreferences = true;
    // The localisation target writes its vitrelle.loc here before it starts a session.
    options.localeDir = ScratchDirectory();
    options.threads = 1;
    return options;
}

std::unique_ptr<host::HostSession> StartSession(const host::HostOptions &options, int32_t width,
                                                int32_t height, uint32_t seed) {
    // This overwrites all of gModule, so a target that wants a different module state must set it
    // after StartSession returns, as the fields target does with previewEnabled.
    ResetModule();
    std::string error;
    auto session = host::HostSession::Create(options, &error);
    if (!session) return nullptr;
    auto image = host::HostImage::Create(width, height, options.layout);
    if (image) {
        MakeTestImage(image->pixels(), width, height, seed);
        // Test pixels are RGBA; the host's layout may order them otherwise.
        const host::PixelLayout layout = options.layout;
        uint8_t *p = image->pixels();
        for (int64_t i = 0; i < int64_t(width) * height; ++i, p += 4) {
            // All four bytes are saved before any is written, because the reordering is done in
            // place. With layout {2, 1, 0, 3}, red goes to p[2] first and would otherwise destroy
            // the blue that p[0] needs.
            const uint8_t rgba[4] = {p[0], p[1], p[2], p[3]};
            p[layout.channel0] = rgba[0];
            p[layout.channel1] = rgba[1];
            p[layout.channel2] = rgba[2];
            p[layout.alpha] = rgba[3];
        }
    }
    // Without an image the null pointer is still passed on, and the session goes ahead with no
    // picture.
    session->SetImage(std::move(image));
    return session;
}

void EndSession(std::unique_ptr<host::HostSession> session, bool buffersBack) {
    // Closing comes first because the checks below judge what remains afterwards, and they need
    // the session object still alive.
    session->Close();
    Check(session->pluginData() == nullptr, "the settings record outlived PI_Close");
    Check(session->paramSets().empty(), "the parameter set outlived PI_Close");
    Check(!buffersBack || session->liveBuffers() == 0, "a buffer from HS_NEW_BUFFER was never given back");
    session.reset();
}

void Check(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace vitrelle::fuzz
