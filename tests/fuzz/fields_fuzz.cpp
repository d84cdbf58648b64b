// Field texts as the user types and commits them: huge magnitudes, "inf",
// "nan", "1e400", long texts, arrow steps of any size.
#include "plugin/mirror_settings.h"
#include "plugin/module_state.h"
#include "tests/fuzz/fuzz_support.h"
#include "vitrelle/requester_controls.h"

using namespace vitrelle;

namespace {

const int32_t kFields[] = {CTL_PIVOT_X, CTL_PIVOT_Y, CTL_ANGLE, CTL_FADE};
const int32_t kArrows[] = {CTL_PIVOT_X_STEP, CTL_PIVOT_Y_STEP, CTL_ANGLE_STEP, CTL_FADE_STEP};

void Send(host::HostSession &session, int32_t code, int32_t word0, int32_t word1 = 0) {
    const int32_t event[5] = {word0, word1, 0, 0, 0};
    session.Msg(code, session.window().open ? session.window().handle : 0, event);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in(data, size);
    const int32_t width = 1 + in.Below(40);
    const int32_t height = 1 + in.Below(40);
    auto session = fuzz::StartSession(fuzz::SessionOptions(), width, height, 7);
    if (!session) return 0;
    // The preview off, as a user may leave it: each refresh costs a whole picture, which the
    // session and background targets cover.
    gModule.previewEnabled = 0;
    if (session->Open() == 0) return 0;
    if (session->Parameters(nullptr) == 0) {
        fuzz::EndSession(std::move(session));
        return 0;
    }
    auto *settings = static_cast<MirrorSettings *>(session->pluginData());
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        const uint8_t op = in.Byte();
        const int field = op >> 5 & 3;
        host::WindowControl *control = session->window().Find(kFields[field]);
        switch (op & 7) {
            case 0:  // the host replaces the text, as a paste does
            case 1:
                if (control == nullptr) break;
                control->text = in.Text(700);
                Send(*session, MSG_TEXT_CHANGED, kFields[field]);
                break;
            case 2:  // one keystroke at a time
                if (control == nullptr) break;
                for (char c : in.Text(40)) {
                    control->text += c;
                    Send(*session, MSG_TEXT_CHANGED, kFields[field]);
                }
                break;
            case 3:
            case 4:
                Send(*session, MSG_CONTROL_COMMIT, kFields[field]);
                break;
            case 5:
                Send(*session, MSG_ARROW_STEP, kArrows[field], in.Raw<int32_t>());
                if (op & 8) Send(*session, MSG_CONTROL_COMMIT, kArrows[field]);
                break;
            case 6:
                Send(*session, MSG_REFRESH, 0);
                break;
            default:
                Send(*session, MSG_CONTROL_COMMIT, CTL_APPLY);
                break;
        }
        // The only value kept within limits.
        fuzz::Check(!(settings->fade < 0.0 || settings->fade > 1.0), "fade outside 0..1");
    }
    fuzz::EndSession(std::move(session));
    return 0;
}
