// The script text of PI_Parameters: any text, on any image, with or without
// the parameter set the requester makes.
#include "plugin/mirror_settings.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vitrelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in(data, size);
    const int32_t width = in.Below(48);
    const int32_t height = in.Below(48);
    const uint8_t flags = in.Byte();
    const std::string script = in.Rest();
    auto session = fuzz::StartSession(fuzz::SessionOptions(), width, height, flags);
    if (!session || session->Open() == 0) return 0;
    if (flags & 1) session->Parameters(nullptr);
    auto *settings = static_cast<MirrorSettings *>(session->pluginData());
    settings->scriptDepth = (flags & 2) ? 1 : 0;
    const int32_t depth = settings->scriptDepth;
    session->Parameters(script.c_str());
    fuzz::Check(settings->scriptDepth == depth, "a script left the depth changed");
    if (flags & 4) session->ApplyFilter();
    fuzz::EndSession(std::move(session));
    return 0;
}
