// The host's answer to "vm_BackGround": read on its own, then laid under a
// preview of any small image in any pixel layout.
#include <cstring>

#include "requester/background_answer.h"
#include "tests/fuzz/fuzz_support.h"
#include "vitrelle/requester_controls.h"

using namespace vitrelle;

namespace {

std::string gAnswer;

// The reference host's service, except that the background is the input's.
HostWord VT_CDECL AnsweringService(FilterRecord *record, int32_t code, HostWord *block) {
    if (code == HS_RUN_SCRIPT && block != nullptr && block[0] != 0 && block[1] != 0 &&
        std::strcmp(reinterpret_cast<const char *>(block[0]), "vm_BackGround") == 0) {
        // The host writes at most the buffer's 512 bytes, terminator included.
        const size_t length = std::min<size_t>(gAnswer.size(), BACKGROUND_ANSWER_SIZE - 1);
        std::memcpy(reinterpret_cast<char *>(block[1]), gAnswer.data(), length);
        reinterpret_cast<char *>(block[1])[length] = '\0';
        return 1;
    }
    return host::HostSession::Service(record, code, block);
}

const host::PixelLayout kLayouts[] = {{0, 1, 2, 3}, {2, 1, 0, 3}, {1, 2, 3, 0}, {3, 2, 1, 0}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in(data, size);
    host::HostOptions options = fuzz::SessionOptions();
    options.layout = kLayouts[in.Below(4)];
    const int32_t width = 1 + in.Below(200);
    const int32_t height = 1 + in.Below(200);
    const bool layers = in.Byte() & 1;
    gAnswer = in.Rest();
    // The plug-in reads the answer as a C string.
    const std::string answer = gAnswer.substr(0, gAnswer.find('\0'));
    const BackgroundAnswer read = ReadBackgroundAnswer(answer.c_str());
    fuzz::Check(
        read.kind == BACKGROUND_NONE || read.kind == BACKGROUND_COLOR || read.kind == BACKGROUND_CHECK,
        "an unknown background kind");

    auto session = fuzz::StartSession(options, width, height, uint32_t(size));
    if (!session) return 0;
    if (layers) {
        auto below = session->image()->Clone();
        auto above = session->image()->Clone();
        session->SetLayerBelow(std::move(below));
        session->SetLayerAbove(std::move(above));
    }
    session->record().hostService = &AnsweringService;
    if (session->Open() != 0 && session->Parameters(nullptr) != 0) {
        // Whatever the background, the picture ends opaque (a strip too thin to reduce has none).
        const host::WindowControl *picture = session->window().Find(CTL_PREVIEW_IMAGE);
        if (picture != nullptr && picture->picture != nullptr) {
            const host::HostImage &shown = *picture->picture;
            for (int64_t i = 0; i < int64_t(shown.width()) * shown.height(); ++i) {
                fuzz::Check(shown.pixels()[i * 4 + options.layout.alpha] == 255,
                            "a preview pixel is not opaque");
            }
        }
    }
    fuzz::EndSession(std::move(session));
    return 0;
}
