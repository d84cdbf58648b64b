#include "host/imageio/vips_init.h"

#include <algorithm>
#include <mutex>

namespace vitrelle::host {

// libvips' warnings, which often say more than its errors; kept for the error line rather than printed.
namespace {

std::mutex warningLock;
std::string firstWarning;

}  // namespace

std::string TakeWarning() {
    std::lock_guard<std::mutex> hold(warningLock);
    std::string text;
    text.swap(firstWarning);
    return text;
}

void StartVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (vips_init("vitrelle-host") != 0) return;
        g_log_set_handler(
            "VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
            [](const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
                std::lock_guard<std::mutex> hold(warningLock);
                if (firstWarning.empty() && message != nullptr) firstWarning = message;
            },
            nullptr);
        // Every image is read once; a cache would only hold memory.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
    });
}

std::string VipsError() {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const size_t line = text.rfind('\n');
    if (line != std::string::npos) text = text.substr(line + 1);
    std::string warning = TakeWarning();
    std::replace(warning.begin(), warning.end(), '\n', ' ');
    if (text.empty()) return warning.empty() ? "unreadable image" : warning;
    return warning.empty() ? text : text + " (" + warning + ")";
}

}  // namespace vitrelle::host
