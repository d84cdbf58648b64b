/*
 * Packs typed arguments into the word blocks that the host's single service entry expects. The
 * plain senders pick a message code of their own, while the Requester senders share HS_REQUESTER
 * and name the operation in the first word. Everything passes through Send, so a record without a
 * host gives 0 everywhere. Word positions are the contract with the host: adding, dropping or
 * reordering a word changes what the message means.
 */
#include "plugin/host_messages.h"

namespace {

// Stores only the address: whatever it points to must stay alive for as long as the host uses it.
template <typename T>
HostWord Word(T *pointer) {
    return reinterpret_cast<HostWord>(pointer);
}

// A 0 from here can be the host's own answer or mean that there was no host to ask; callers cannot
// tell the two apart. The block lies on the sender's stack and is gone once the sender returns.
HostWord Send(FilterRecord *record, int32_t code, HostWord *block) {
    if (record == nullptr || record->hostService == nullptr) {
        return 0;
    }
    return record->hostService(record, code, block);
}

}  // namespace

// For example, 1.5 degrees gives 98304, and 32768 degrees scales to 2147483648, one past the
// largest int32_t, so it gives INT32_MAX.
int32_t DialFixedPoint(double degrees) {
    double scaled = degrees * 65536.0;
    // Only NaN differs from itself. It has to be caught first, because both range tests below are
    // false for it and it would reach the cast.
    if (!(scaled == scaled)) {
        return 0;
    }
    // A cast of an out-of-range double is undefined; saturate instead.
    if (scaled >= 2147483647.0) {
        return INT32_MAX;
    }
    // The limit itself is representable, so exactly -32768 degrees gives INT32_MIN either way.
    if (scaled <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(scaled);
}

HostWord HostApplyFilter(FilterRecord *record) {
    HostWord block[3] = {0, 0, 0};
    return Send(record, HS_APPLY_FILTER, block);
}

HostWord HostMessage(FilterRecord *record, const char *text) {
    HostWord block[1] = {Word(text)};
    return Send(record, HS_MESSAGE, block);
}

HostWord HostUpdateRect(FilterRecord *record, const int32_t rect[4]) {
    // The rectangle is copied value by value because each one takes a whole pointer-sized word;
    // where pointers have 64 bits, the int32_t array itself would have the wrong spacing.
    HostWord block[4] = {rect[0], rect[1], rect[2], rect[3]};
    return Send(record, HS_UPDATE_RECT, block);
}

HostWord HostRunScript(FilterRecord *record, const char *command, char *answer) {
    HostWord block[2] = {Word(command), Word(answer)};
    return Send(record, HS_RUN_SCRIPT, block);
}

HostWord HostReadPixels(FilterRecord *record, void *destination, int32_t x, int32_t y, int32_t width,
                        int32_t height, int32_t selector) {
    // The sixth word is left at zero and the selector goes into the seventh, so the selector does
    // not directly follow the height.
    HostWord block[7] = {Word(destination), x, y, width, height, 0, selector};
    return Send(record, HS_READ_PIXELS, block);
}

HostWord HostCloseRequester(FilterRecord *record, HostWord requester) {
    HostWord block[1] = {requester};
    return Send(record, HS_CLOSE_REQUESTER, block);
}

HostWord HostOpenRequester(FilterRecord *record, int32_t width, int32_t height, ParamSet *set) {
    // The parameter set travels in the fourth word, between two words that stay zero.
    HostWord block[5] = {width, height, 0, Word(set), 0};
    return Send(record, HS_OPEN_REQUESTER, block);
}

HostWord HostGrabScreen(FilterRecord *record, int32_t flags) {
    HostWord block[3] = {flags, 0, 0};
    return Send(record, HS_GRAB_SCREEN, block);
}

HostWord HostReleaseScreen(FilterRecord *record) {
    HostWord block[3] = {0, 0, 0};
    return Send(record, HS_RELEASE_SCREEN, block);
}

HostWord HostPrefWrite(FilterRecord *record, const char *section, const char *key, const char *value) {
    HostWord block[3] = {Word(section), Word(key), Word(value)};
    return Send(record, HS_PREF_WRITE, block);
}

HostWord HostPrefRead(FilterRecord *record, const char *section, const char *key, char *answer,
                      const char *fallback, int32_t maximum) {
    // The answer buffer comes before the fallback text. Both are character pointers, so swapping
    // them would still compile.
    HostWord block[5] = {Word(section), Word(key), Word(answer), Word(fallback), maximum};
    return Send(record, HS_PREF_READ, block);
}

ImageBuffer *HostNewBuffer(FilterRecord *record, int32_t width, int32_t height) {
    HostWord block[3] = {width, height, 0};
    // Without a host the 0 from Send becomes a null pointer, which callers see just like a buffer
    // the host did not make.
    return reinterpret_cast<ImageBuffer *>(Send(record, HS_NEW_BUFFER, block));
}

HostWord HostFreeBuffer(FilterRecord *record, ImageBuffer *buffer) {
    HostWord block[1] = {Word(buffer)};
    return Send(record, HS_FREE_BUFFER, block);
}

HostWord HostRowLoop(FilterRecord *record, RowFunction function, int32_t firstRow, int32_t lastRow,
                     void *user) {
    // The row function and user pointer travel as plain words, and the last four words stay zero.
    // Without a host service no row would run at all, so DispatchRows tests for one, and for the
    // host version, before it comes here.
    HostWord block[8] = {reinterpret_cast<HostWord>(function), firstRow, lastRow, Word(user), 0, 0, 0, 0};
    return Send(record, HS_ROW_LOOP, block);
}

HostWord HostLocOpen(FilterRecord *record, const char *fileName) {
    HostWord block[2] = {Word(fileName), 0};
    return Send(record, HS_LOC_OPEN, block);
}

const char *HostLocString(FilterRecord *record, HostWord localisation, int32_t number) {
    HostWord block[2] = {localisation, number};
    // The result may be null, and LocalisedText also allows for an empty string before using it.
    return reinterpret_cast<const char *>(Send(record, HS_LOC_STRING, block));
}

ParamSet *HostNewParamSet(FilterRecord *record, const char *owner, const char *title) {
    HostWord block[2] = {Word(owner), Word(title)};
    return reinterpret_cast<ParamSet *>(Send(record, HS_NEW_PARAMSET, block));
}

HostWord RequesterSetTitle(FilterRecord *record, HostWord requester, const char *text) {
    // Operations on one requester put the operation code first and the requester second; the
    // control id, where there is one, usually comes third.
    HostWord block[3] = {RQ_SET_TITLE, requester, Word(text)};
    return Send(record, HS_REQUESTER, block);
}

HostWord RequesterRaise(FilterRecord *record, HostWord requester) {
    HostWord block[2] = {RQ_RAISE, requester};
    return Send(record, HS_REQUESTER, block);
}

HostWord RequesterAddControl(FilterRecord *record, HostWord requester, int32_t x, int32_t y, int32_t width,
                             int32_t height, int32_t id, int32_t flags, const char *text) {
    // This operation has the position and size before the id, so the id is the seventh word here
    // and not the third.
    HostWord block[9] = {RQ_ADD_CONTROL, requester, x, y, width, height, id, flags, Word(text)};
    return Send(record, HS_REQUESTER, block);
}

HostWord RequesterSetFlags(FilterRecord *record, HostWord requester, int32_t id, int32_t flags) {
    HostWord block[5] = {RQ_SET_FLAGS, requester, id, flags, 0};
    return Send(record, HS_REQUESTER, block);
}

HostWord RequesterSetHelp(FilterRecord *record, HostWord requester, int32_t id, const char *text) {
    HostWord block[4] = {RQ_SET_HELP, requester, id, Word(text)};
    return Send(record, HS_REQUESTER, block);
}

HostWord RequesterGetText(FilterRecord *record, HostWord requester, int32_t id, char *buffer,
                          int32_t maximum) {
    // Here the host writes into the caller's buffer, so maximum must not exceed its real size.
    HostWord block[5] = {RQ_GET_TEXT, requester, id, Word(buffer), maximum};
    return Send(record, HS_REQUESTER, block);
}

HostWord RequesterSetText(FilterRecord *record, HostWord requester, int32_t id, const char *text) {
    HostWord block[5] = {RQ_SET_TEXT, requester, id, Word(text), 0};
    return Send(record, HS_REQUESTER, block);
}

HostWord RequesterSetSuffix(FilterRecord *record, HostWord requester, int32_t id, const char *text) {
    HostWord block[5] = {RQ_SET_SUFFIX, requester, id, Word(text), 0};
    return Send(record, HS_REQUESTER, block);
}

HostWord RequesterSetImage(FilterRecord *record, HostWord requester, int32_t id, ImageBuffer *buffer) {
    HostWord block[5] = {RQ_SET_IMAGE, requester, id, Word(buffer), 0};
    return Send(record, HS_REQUESTER, block);
}

HostWord RequesterSetLabel(FilterRecord *record, HostWord requester, int32_t id, const char *text) {
    // The last word is 4 here, where the otherwise similar text and suffix operations send 0.
    HostWord block[5] = {RQ_SET_LABEL, requester, id, Word(text), 4};
    return Send(record, HS_REQUESTER, block);
}

HostWord RequesterSetDial(FilterRecord *record, HostWord requester, int32_t id, double degrees) {
    // The words hold integers, so the angle travels as fixed point: 45 degrees is sent as 2949120.
    HostWord block[4] = {RQ_SET_DIAL, requester, id, DialFixedPoint(degrees)};
    return Send(record, HS_REQUESTER, block);
}

HostWord RequesterDialValue(FilterRecord *record, double degrees) {
    // No requester is named here: the fixed-point value directly follows the operation code.
    HostWord block[2] = {RQ_DIAL_VALUE, DialFixedPoint(degrees)};
    return Send(record, HS_REQUESTER, block);
}

HostWord RequesterDialDone(FilterRecord *record) {
    HostWord block[1] = {RQ_DIAL_DONE};
    return Send(record, HS_REQUESTER, block);
}
