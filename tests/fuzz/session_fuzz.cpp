// Random sequences of PI_Msg codes and event words, interleaved with renders,
// frame and key changes, the requester closing and reopening, the plug-in
// closing and reopening, and host services refused along the way.
#include "plugin/mirror_settings.h"
#include "plugin/module_state.h"
#include "tests/fuzz/fuzz_support.h"
#include "vitrelle/requester_controls.h"

using namespace vitrelle;

namespace {

// Turns one fuzzer input into a whole plug-in session: the leading bytes pick host options,
// perhaps one service to refuse, the picture size and the preview flag, and the rest drive the
// steps until EndSession. Bytes are consumed strictly in order, so adding, removing or moving a
// read changes what a saved input does. The tables favour named codes, controls and services,
// while EventWord and the message step also let raw values through.
const int32_t kCodes[] = {MSG_CLOSED,     MSG_TEXT_CHANGED, MSG_REFRESH,
                          MSG_RESET,      MSG_DIAL_REQUEST, MSG_CONTROL_COMMIT,
                          MSG_ARROW_STEP, MSG_SCREEN_END,   MSG_SCREEN_MOUSE};
const int32_t kControls[] = {CTL_APPLY,        CTL_PIVOT_X,    CTL_PIVOT_X_STEP,  CTL_PIVOT_Y,
                             CTL_PIVOT_Y_STEP, CTL_ANGLE,      CTL_ANGLE_STEP,    CTL_FADE,
                             CTL_FADE_STEP,    CTL_SET,        CTL_PREVIEW_IMAGE, CTL_PREVIEW,
                             CTL_RULE_TOP,     CTL_RULE_BOTTOM};
const int32_t kServices[] = {
    HS_APPLY_FILTER, HS_MESSAGE,        HS_UPDATE_RECT, HS_RUN_SCRIPT,     HS_READ_PIXELS, HS_CLOSE_REQUESTER,
    HS_REQUESTER,    HS_OPEN_REQUESTER, HS_GRAB_SCREEN, HS_RELEASE_SCREEN, HS_PREF_WRITE,  HS_PREF_READ,
    HS_NEW_BUFFER,   HS_FREE_BUFFER,    HS_ROW_LOOP,    HS_LOC_OPEN,       HS_LOC_STRING,  HS_NEW_PARAMSET};
const int32_t kParams[] = {PARAM_POSITION, PARAM_ANGLE, PARAM_FADE};

// The first byte picks the kind of word, and below 96 it also picks the control: 37 % 14 is 9,
// CTL_SET.
int32_t EventWord(fuzz::Bytes &in) {
    const uint8_t kind = in.Byte();
    if (kind < 96) return kControls[kind % (sizeof(kControls) / sizeof(kControls[0]))];
    if (kind < 160) return int32_t(int8_t(in.Byte()));
    // Multiplied, not shifted, so that negative positions are well defined; even -32768 gives
    // exactly the lowest int32_t.
    if (kind < 224) return int32_t(in.Raw<int16_t>()) * 65536;  // a 16.16 canvas position
    return in.Raw<int32_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bytes in(data, size);
    host::HostOptions options = fuzz::SessionOptions();
    options.threads = 1 + in.Below(2);
    options.rowShare = in.Below(4);
    const uint8_t fault = in.Byte();
    // A quarter of the byte values set a fault, one service at most: 13, 31 and 49 all pick
    // HS_FREE_BUFFER.
    if (fault < 64) {
        options.faults[kServices[fault % (sizeof(kServices) / sizeof(kServices[0]))]] = in.Below(6);
    }
    // Either side can be 0, and the code below allows for a session without an image.
    const int32_t width = int32_t(in.Below(40));
    const int32_t height = int32_t(in.Below(40));
    const uint8_t flags = in.Byte();
    auto session = fuzz::StartSession(options, width, height, uint32_t(size));
    if (!session) return 0;
    // Most inputs start with the preview off, as a user may have left it: each refresh costs a whole picture.
    gModule.previewEnabled = (flags & 3) == 0 ? 1 : 0;
    session->SetLayerBelow(session->image() ? session->image()->Clone() : nullptr);
    // Copied before Open, so later steps that alter the session's image leave the render input as
    // it was.
    const auto source = session->image() ? session->image()->Clone() : nullptr;
    session->Open();
    for (int step = 0; step < 48 && !in.empty(); ++step) {
        // Looked up afresh each step, since an earlier step may have closed or reopened the
        // requester.
        const HostWord requester = session->window().open ? session->window().handle : 0;
        switch (in.Byte() % 13) {
            case 0:
            case 1:
            case 2: {
                // The low bit of pick also chooses the requester. As kCodes has nine entries, an
                // odd number, each code meets both cases: 4 and 13 both give MSG_DIAL_REQUEST, 4
                // with a random handle, 13 with the current one. An even count would tie each code
                // to one case.
                const uint8_t pick = in.Byte();
                const int32_t code =
                    pick < 240 ? kCodes[pick % (sizeof(kCodes) / sizeof(kCodes[0]))] : in.Raw<int32_t>();
                int32_t event[5];
                for (int32_t &word : event) word = EventWord(in);
                // Now and then a report for some other requester.
                session->Msg(code, (pick & 1) ? requester : in.Raw<int32_t>(), event);
                break;
            }
            case 3:
                session->ApplyFilter();
                break;
            case 4:
                session->ChangeFrame(in.Below(8));
                break;
            case 5:
                if (host::HostParamSet *set = session->paramSet()) {
                    if (host::ParamTrack *track = set->store.Find(kParams[in.Below(3)])) {
                        std::vector<double> value(track->size());
                        for (double &v : value) v = in.Number();
                        // Stored straight into the track, at the same range of eight positions
                        // that ChangeFrame draws from; notify follows once the new value is in
                        // place.
                        track->keys[in.Below(8)] = value;
                        if (set->slots.notify != nullptr) set->slots.notify(&set->slots, track->id);
                    }
                }
                break;
            case 6:
                session->UserClosesRequester(in.Byte() & 1);
                break;
            case 7:
                session->Parameters(nullptr);
                break;
            case 8:
                session->Close();
                session->Open();
                break;
            case 9: {
                // Two declarations fix the order, x before y; as call arguments the reads could
                // happen in either order.
                const int32_t x = EventWord(in), y = EventWord(in);
                const uint8_t buttons = in.Byte();
                session->MouseReport(x, y, buttons & 1, buttons & 2);
                break;
            }
            case 10:
                session->Parameters(in.Text(80).c_str());
                break;
            case 11:
                // The word often names no control, and then the step does nothing.
                if (host::WindowControl *field = session->window().Find(EventWord(in))) {
                    field->text = in.Text(40);
                }
                break;
            default:
                // Without an image there is nothing to render.
                if (source) {
                    session->BeginSequence();
                    session->RenderFrame(*source);
                }
                break;
        }
    }
    // A refused HS_FREE_BUFFER leaves the buffer with the host; that is no loss of the plug-in's.
    const bool freeRefused = options.faults.count(HS_FREE_BUFFER) != 0;
    fuzz::EndSession(std::move(session), !freeRefused);
    return 0;
}
