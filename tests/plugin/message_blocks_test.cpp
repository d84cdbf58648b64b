// Every host message goes out with its code and block exactly as the host
// expects them, listed zero words included.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "plugin/host_messages.h"

namespace {

// Sends messages to a service that records them and compares the code and words that arrive with
// literal tables. A FilterRecord whose hostService is RecordingService goes to a sender, the
// recorder stores what it receives in gCapture, and the test reads that after the call. The block
// arrives without a length, so expectedWords has to be set before the send. Answers travel the
// other way, from gCapture through the recorder back to the sender. The remaining tests cover a
// record without a service and the conversion of dial degrees to fixed point.
struct Capture {
    int32_t code = 0;
    size_t expectedWords = 0;
    std::vector<HostWord> words;
    HostWord answer = 0;
};
Capture gCapture;

HostWord VT_CDECL RecordingService(FilterRecord *, int32_t code, HostWord *block) {
    gCapture.code = code;
    // Reading the expected length past a shorter block is caught by the address sanitizer.
    gCapture.words.assign(block, block + gCapture.expectedWords);
    return gCapture.answer;
}

// Pointers are compared as addresses, so an entry matches when the sender passed on the same
// pointer, not a copy of what it points to.
HostWord W(const void *pointer) {
    return reinterpret_cast<HostWord>(pointer);
}

// The recorder does not run callbacks, so this function merely supplies an address for the block.
int32_t VT_CDECL SomeRows(int32_t, int32_t, int32_t, void *) {
    return 1;
}

// One send and the block it must produce. The length of words also decides how many words are
// read, so a trailing zero is checked when it is listed.
struct BlockCase {
    const char *name;
    std::function<void(FilterRecord *)> send;
    int32_t code;
    std::vector<HostWord> words;
};

// Senders taking several strings get kText, kText + 1 and kText + 2; the different addresses make
// swapped arguments show up.
const char kText[] = "text";
char gBuffer[512];
ImageBuffer gImage;
ParamSet gSet;
const int32_t kRect[4] = {1, 2, 3, 4};

TEST(MessageBlocks, EachSenderFillsItsBlockAsListed) {
    // Some words come from the sender itself: requester messages start with an RQ_ selector,
    // HostReadPixels puts a 0 between its 1 and 3, and RequesterSetLabel appends the length of
    // "text", 4. Dial values are scaled by 65536, so 45.5 becomes 2981888 and 361 goes out as
    // 23658496, not wrapped to 1.
    const std::vector<BlockCase> cases = {
        {"apply", [](FilterRecord *r) { HostApplyFilter(r); }, HS_APPLY_FILTER, {0, 0, 0}},
        {"message", [](FilterRecord *r) { HostMessage(r, kText); }, HS_MESSAGE, {W(kText)}},
        {"update rect", [](FilterRecord *r) { HostUpdateRect(r, kRect); }, HS_UPDATE_RECT, {1, 2, 3, 4}},
        {"run script",
         [](FilterRecord *r) { HostRunScript(r, kText, gBuffer); },
         HS_RUN_SCRIPT,
         {W(kText), W(gBuffer)}},
        {"read pixels",
         [](FilterRecord *r) { HostReadPixels(r, gBuffer, 5, 6, 7, 1, 3); },
         HS_READ_PIXELS,
         {W(gBuffer), 5, 6, 7, 1, 0, 3}},
        {"close requester", [](FilterRecord *r) { HostCloseRequester(r, 77); }, HS_CLOSE_REQUESTER, {77}},
        {"open requester",
         [](FilterRecord *r) { HostOpenRequester(r, 185, 337, &gSet); },
         HS_OPEN_REQUESTER,
         {185, 337, 0, W(&gSet), 0}},
        {"grab screen", [](FilterRecord *r) { HostGrabScreen(r, 0x20001); }, HS_GRAB_SCREEN, {0x20001, 0, 0}},
        {"release screen", [](FilterRecord *r) { HostReleaseScreen(r); }, HS_RELEASE_SCREEN, {0, 0, 0}},
        {"pref write",
         [](FilterRecord *r) { HostPrefWrite(r, kText, kText + 1, kText + 2); },
         HS_PREF_WRITE,
         {W(kText), W(kText + 1), W(kText + 2)}},
        {"pref read",
         [](FilterRecord *r) { HostPrefRead(r, kText, kText + 1, gBuffer, kText + 2, 255); },
         HS_PREF_READ,
         {W(kText), W(kText + 1), W(gBuffer), W(kText + 2), 255}},
        {"new buffer", [](FilterRecord *r) { HostNewBuffer(r, 162, 121); }, HS_NEW_BUFFER, {162, 121, 0}},
        {"free buffer", [](FilterRecord *r) { HostFreeBuffer(r, &gImage); }, HS_FREE_BUFFER, {W(&gImage)}},
        {"row loop",
         [](FilterRecord *r) { HostRowLoop(r, &SomeRows, -11, 490, &gSet); },
         HS_ROW_LOOP,
         {reinterpret_cast<HostWord>(&SomeRows), -11, 490, W(&gSet), 0, 0, 0, 0}},
        {"loc open", [](FilterRecord *r) { HostLocOpen(r, kText); }, HS_LOC_OPEN, {W(kText), 0}},
        {"loc string", [](FilterRecord *r) { HostLocString(r, 9, 10010); }, HS_LOC_STRING, {9, 10010}},
        {"new paramset",
         [](FilterRecord *r) { HostNewParamSet(r, kText, kText + 1); },
         HS_NEW_PARAMSET,
         {W(kText), W(kText + 1)}},
        {"set title",
         [](FilterRecord *r) { RequesterSetTitle(r, 7, kText); },
         HS_REQUESTER,
         {RQ_SET_TITLE, 7, W(kText)}},
        {"raise", [](FilterRecord *r) { RequesterRaise(r, 7); }, HS_REQUESTER, {RQ_RAISE, 7}},
        {"add control",
         [](FilterRecord *r) { RequesterAddControl(r, 7, 90, 5, 86, 0, 50, 0x10000, kText); },
         HS_REQUESTER,
         {RQ_ADD_CONTROL, 7, 90, 5, 86, 0, 50, 0x10000, W(kText)}},
        {"add control without text",
         [](FilterRecord *r) { RequesterAddControl(r, 7, 156, 25, 0, 0, 21, 0x80000, nullptr); },
         HS_REQUESTER,
         {RQ_ADD_CONTROL, 7, 156, 25, 0, 0, 21, 0x80000, 0}},
        {"set flags",
         [](FilterRecord *r) { RequesterSetFlags(r, 7, 50, 0x10080); },
         HS_REQUESTER,
         {RQ_SET_FLAGS, 7, 50, 0x10080, 0}},
        {"set help",
         [](FilterRecord *r) { RequesterSetHelp(r, 7, 20, kText); },
         HS_REQUESTER,
         {RQ_SET_HELP, 7, 20, W(kText)}},
        {"get text",
         [](FilterRecord *r) { RequesterGetText(r, 7, 20, gBuffer, 511); },
         HS_REQUESTER,
         {RQ_GET_TEXT, 7, 20, W(gBuffer), 511}},
        {"set text",
         [](FilterRecord *r) { RequesterSetText(r, 7, 20, kText); },
         HS_REQUESTER,
         {RQ_SET_TEXT, 7, 20, W(kText), 0}},
        {"set suffix",
         [](FilterRecord *r) { RequesterSetSuffix(r, 7, 40, kText); },
         HS_REQUESTER,
         {RQ_SET_SUFFIX, 7, 40, W(kText), 0}},
        {"set image",
         [](FilterRecord *r) { RequesterSetImage(r, 7, 70, &gImage); },
         HS_REQUESTER,
         {RQ_SET_IMAGE, 7, 70, W(&gImage), 0}},
        {"clear image",
         [](FilterRecord *r) { RequesterSetImage(r, 7, 70, nullptr); },
         HS_REQUESTER,
         {RQ_SET_IMAGE, 7, 70, 0, 0}},
        {"set label",
         [](FilterRecord *r) { RequesterSetLabel(r, 7, 20, kText); },
         HS_REQUESTER,
         {RQ_SET_LABEL, 7, 20, W(kText), 4}},
        {"set dial",
         [](FilterRecord *r) { RequesterSetDial(r, 7, 41, 45.5); },
         HS_REQUESTER,
         {RQ_SET_DIAL, 7, 41, 2981888}},
        {"dial value",
         [](FilterRecord *r) { RequesterDialValue(r, 361); },
         HS_REQUESTER,
         {RQ_DIAL_VALUE, 361 * 65536}},
        {"dial done", [](FilterRecord *r) { RequesterDialDone(r); }, HS_REQUESTER, {RQ_DIAL_DONE}},
    };
    FilterRecord record{};
    record.hostService = &RecordingService;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Capture keeps the previous case's code and words from passing for this one's if
        // a sender never calls the service.
        gCapture = Capture{};
        gCapture.expectedWords = c.words.size();
        c.send(&record);
        EXPECT_EQ(gCapture.code, c.code);
        EXPECT_EQ(gCapture.words, c.words);
    }
}

TEST(MessageBlocks, SendersReturnTheHostAnswerUnchanged) {
    FilterRecord record{};
    record.hostService = &RecordingService;
    gCapture = Capture{};
    // HostLocString has the shortest block of the three senders here, two words, so reading two
    // also stays inside the longer blocks of HostNewBuffer and HostOpenRequester.
    gCapture.expectedWords = 2;
    gCapture.answer = W(&gImage);
    EXPECT_EQ(HostNewBuffer(&record, 3, 4), &gImage);
    gCapture.answer = W(kText);
    EXPECT_EQ(HostLocString(&record, 1, 100), kText);
    gCapture.answer = 0x5201;
    EXPECT_EQ(HostOpenRequester(&record, 185, 337, nullptr), 0x5201);
}

// Value initialisation leaves hostService null. A missing service and a missing record both give
// 0, the same result as a host that answers zero.
TEST(MessageBlocks, RecordWithoutServiceAnswersZero) {
    FilterRecord record{};
    EXPECT_EQ(HostApplyFilter(&record), 0);
    EXPECT_EQ(HostApplyFilter(nullptr), 0);
}

// Degrees are multiplied by 65536 and the fraction is dropped: -1.5 gives -98304, and 1.99999 /
// 65536 scales back to 1.99999 and gives 1. Converting NaN or an out-of-range double to int32_t is
// undefined in C++, so the last five rows pin down results that a plain cast would not guarantee.
TEST(DialFixedPoint, TruncatesTowardZeroAndSaturates) {
    struct Case {
        double degrees;
        int32_t expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {-1e-9, 0},  // just below 0 degrees: 0, not -1
        {-0.5 / 65536, 0},
        {-1.5, -98304},
        {1.99999 / 65536, 1},
        {360, 360 * 65536},  // a full turn is not wrapped
        {45.5, 2981888},
        {-361.25, -23674880},
        {1e300, INT32_MAX},
        {-1e300, INT32_MIN},
        {inf, INT32_MAX},
        {-inf, INT32_MIN},
        {nan, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.degrees);
        EXPECT_EQ(DialFixedPoint(c.degrees), c.expected);
    }
}

}  // namespace
