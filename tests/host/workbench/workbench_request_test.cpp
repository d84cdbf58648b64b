// What the workbench lets through to the plug-in, and whose requests it serves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/workbench/workbench_request.h"
#include "vitrelle/requester_controls.h"

namespace vitrelle::host {
namespace {

// One request object and one error string serve the whole test, so every check has to follow the
// parse that fills its field. ASSERT stops the test at the first refused body, because the field
// checks after it would then read values left by an earlier parse.
TEST(WorkbenchRequest, ReadsEachKindOfAction) {
    WorkbenchRequest r;
    std::string error;
    ASSERT_TRUE(ParseWorkbenchRequest(R"({"type":"text","control":20,"text":"12\u00b0\u20ac"})", &r, &error))
        << error;
    EXPECT_EQ(r.kind, WorkbenchRequest::kText);
    EXPECT_EQ(r.control, 20);
    EXPECT_EQ(r.text, "12\xB0?");  // Latin-1, and '?' for what Latin-1 lacks
    // A step carries its direction in its sign, so a negative count must survive; the refusals
    // below rule out 0 and 1001.
    ASSERT_TRUE(ParseWorkbenchRequest(R"({"type":"step","control":21,"step":-3})", &r, &error)) << error;
    EXPECT_EQ(r.kind, WorkbenchRequest::kStep);
    EXPECT_EQ(r.step, -3);
    // Coordinates may be fractional or negative. Both values have exact binary forms, which is why
    // plain equality is enough for the checks.
    ASSERT_TRUE(
        ParseWorkbenchRequest(R"({"type":"mouse","x":110.5,"y":-95,"held":true,"ctrl":false})", &r, &error));
    EXPECT_EQ(r.kind, WorkbenchRequest::kMouse);
    EXPECT_EQ(r.x, 110.5);
    EXPECT_EQ(r.y, -95);
    EXPECT_TRUE(r.held);
    EXPECT_FALSE(r.ctrl);
    ASSERT_TRUE(ParseWorkbenchRequest(R"({"type":"close","reopen":true})", &r, &error));
    EXPECT_TRUE(r.reopen);
    // Here the type comes after the member it governs: a body is accepted whatever the order of
    // its members.
    ASSERT_TRUE(ParseWorkbenchRequest(R"({"frame":12,"type":"frame"})", &r, &error));
    EXPECT_EQ(r.frame, 12);
    for (const char *type : {"commit", "dial"}) {
        ASSERT_TRUE(
            ParseWorkbenchRequest(std::string(R"({"type":")") + type + R"(","control":50})", &r, &error));
        EXPECT_EQ(r.control, 50);
    }
    // Each key is a two-number array that becomes one pair, in the order given; the second number
    // may be 0.
    ASSERT_TRUE(ParseWorkbenchRequest(R"({"type":"move-keys","keys":[[1,0],[2,29]],"by":-3})", &r, &error))
        << error;
    EXPECT_EQ(r.kind, WorkbenchRequest::kMoveKeys);
    EXPECT_EQ(r.keys, (std::vector<std::pair<int32_t, int64_t>>{{1, 0}, {2, 29}}));
    EXPECT_EQ(r.by, -3);
    // Deleting takes the same list of pairs as moving, but without "by".
    ASSERT_TRUE(ParseWorkbenchRequest(R"({"type":"delete-keys","keys":[[3,7]]})", &r, &error)) << error;
    EXPECT_EQ(r.kind, WorkbenchRequest::kDeleteKeys);
    ASSERT_TRUE(ParseWorkbenchRequest(R"({"type":"play","loop":true})", &r, &error)) << error;
    EXPECT_TRUE(r.loop);
    ASSERT_TRUE(
        ParseWorkbenchRequest(R"({"type":"render","name":"shot-2.v1","first":2,"last":9})", &r, &error))
        << error;
    EXPECT_EQ(r.name, "shot-2.v1");
    EXPECT_EQ(r.first, 2);
    EXPECT_EQ(r.last, 9);
    // A keys file may be longer than any other request.
    ASSERT_TRUE(ParseWorkbenchRequest(
        R"({"type":"open-keys","keysText":")" + std::string(kMaxRequestBytes * 4, ' ') + "\"}", &r, &error))
        << error;
    EXPECT_EQ(r.kind, WorkbenchRequest::kOpenKeys);
    // The text arrives whole, with its spaces untrimmed. This also requires kMaxKeysRequestBytes
    // to exceed four times kMaxRequestBytes by at least the length of the JSON around the text.
    EXPECT_EQ(r.keysText.size(), kMaxRequestBytes * 4);
    // These actions need nothing but their type, so the body is as short as {"type":"undo"}.
    for (const char *type : {"reset", "refresh", "open", "undo", "undo-edit", "redo-edit", "pause",
                             "render-cancel", "save-keys"}) {
        EXPECT_TRUE(ParseWorkbenchRequest(std::string(R"({"type":")") + type + "\"}", &r, &error)) << type;
    }
}

TEST(WorkbenchRequest, RefusesWhatCouldHarmOrConfuseThePlugin) {
    // Many entries sit just past a limit or would turn into something else if handled loosely.
    // 4294967296 is 2^32 and would wrap to control 0 in 32 bits, -2147483649 is one below the
    // smallest 32-bit value, and 1e400 overflows a double. Others lack a required member, give one
    // the wrong JSON type or add one the action does not take, such as "path" on a reset. Render
    // names are refused when empty, when they start with a dot, or when they contain a slash or a
    // percent sign.
    const std::vector<std::string> refused = {
        "",
        "[]",
        R"("text")",
        R"({"type":"text","control":20,"text":"1")",
        R"({"control":20})",
        R"({"type":"erase"})",
        R"({"type":"reset","path":"/etc/passwd"})",
        R"({"type":"text","control":20})",
        R"({"type":"commit","control":1.5})",
        R"({"type":"commit","control":"20"})",
        R"({"type":"commit","control":4294967296})",
        R"({"type":"commit","control":-2147483649})",
        R"({"type":"text","control":20,"text":12})",
        R"({"type":"text","control":20,"text":"1\n2"})",
        R"({"type":"text","control":20,"text":"1\u0000"})",
        R"({"type":"text","control":20,"text":"1\u0085"})",
        "{\"type\":\"text\",\"control\":20,\"text\":\"\xFF\"}",
        R"({"type":"text","control":20,"text":")" + std::string(401, '1') + "\"}",
        R"({"type":"step","control":21,"step":0})",
        R"({"type":"step","control":21,"step":1001})",
        R"({"type":"step","control":21,"step":2.5})",
        R"({"type":"mouse","x":30000.5,"y":0,"held":true,"ctrl":false})",
        R"({"type":"mouse","x":0,"y":1e400,"held":true,"ctrl":false})",
        R"({"type":"mouse","x":0,"y":0,"held":"yes","ctrl":false})",
        R"({"type":"mouse","x":0,"y":0,"held":true})",
        R"({"type":"frame","frame":-1})",
        R"({"type":"frame","frame":100000})",
        R"({"type":"close","reopen":1})",
        R"({"type":"delete-keys","keys":[]})",
        R"({"type":"delete-keys","keys":[[1]]})",
        R"({"type":"delete-keys","keys":[[1,-1]]})",
        R"({"type":"delete-keys","keys":[[1,100000]]})",
        R"({"type":"delete-keys","keys":"1,0"})",
        R"({"type":"move-keys","keys":[[1,0]],"by":0})",
        R"({"type":"move-keys","keys":[[1,0]]})",
        R"({"type":"play"})",
        R"({"type":"render","name":"../etc/x","first":0,"last":1})",
        R"({"type":"render","name":"a/b","first":0,"last":1})",
        R"({"type":"render","name":".hidden","first":0,"last":1})",
        R"({"type":"render","name":"f%n","first":0,"last":1})",
        R"({"type":"render","name":"","first":0,"last":1})",
        R"({"type":"render","name":"f","first":5,"last":4})",
        R"({"type":"render","name":"f","first":0})",
        R"({"type":"reset","pad":")" + std::string(kMaxRequestBytes, ' ') + "\"}",
        R"({"type":"open-keys","keysText":")" + std::string(kMaxKeysRequestBytes, ' ') + "\"}",
        R"({"type":"open-keys","keysText":3})",
        R"({"type":"save-keys","file":"/etc/passwd"})",
    };
    // The request and the error are new for each body, so a message left by the previous refusal
    // cannot satisfy the check that this one gave a reason.
    for (const std::string &body : refused) {
        WorkbenchRequest r;
        std::string error;
        // Some bodies are longer than a whole request may be, so a failure prints only their first
        // 80 bytes.
        EXPECT_FALSE(ParseWorkbenchRequest(body, &r, &error)) << body.substr(0, 80);
        EXPECT_FALSE(error.empty()) << body.substr(0, 80);
    }
}

TEST(WorkbenchRequest, TurnsUtf8IntoLatin1) {
    // C2 B0 decodes as (2 << 6) | 30 hex = B0, and C3 BF gives FF, the last character Latin-1 has.
    // The three-byte and four-byte sequences each yield a single '?': one per character, not one
    // per byte.
    const std::vector<std::pair<std::string, std::string>> converted = {{"12.5", "12.5"},
                                                                        {"\xC2\xB0", "\xB0"},
                                                                        {"\xC3\xBF", "\xFF"},
                                                                        {"\xE2\x82\xAC", "?"},
                                                                        {"\xF0\x9F\x98\x80", "?"}};
    for (const auto &[utf8, latin1] : converted) {
        std::string out, error;
        ASSERT_TRUE(Utf8ToLatin1(utf8, &out, &error)) << utf8;
        EXPECT_EQ(out, latin1);
    }
    // In order: '/' encoded overlong in two bytes and in three, the surrogate D800, a value past
    // 10FFFF, a lead byte with nothing after it, and a continuation byte alone. The last two are
    // valid UTF-8 but encode the control characters 7F and 9F, which are refused as well.
    const std::vector<std::string> broken = {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                             "\xC3",     "\x80",         "\x7F",         "\xC2\x9F"};
    for (const std::string &utf8 : broken) {
        std::string out, error;
        // The bytes may not be valid text, so a failure prints them escaped.
        EXPECT_FALSE(Utf8ToLatin1(utf8, &out, &error)) << testing::PrintToString(utf8);
    }
}

TEST(WorkbenchRequest, NamesOnlyControlsThatTakeTheAction) {
    // The window is filled in by hand, so the rules are checked without a running plug-in.
    WindowModel requester;
    requester.open = true;
    // CTL_SET carries FLAG_ON beside its kind, so the kind must be recognised with a flag set in
    // the same number. CTL_ANGLE is left out on purpose: a case below commits it and expects a
    // refusal.
    const std::pair<int32_t, int32_t> controls[] = {{CTL_PIVOT_X, KIND_NUMBER_FIELD},
                                                    {CTL_PIVOT_X_STEP, KIND_ARROWS},
                                                    {CTL_SET, KIND_TOGGLE_BUTTON | FLAG_ON},
                                                    {CTL_PREVIEW, KIND_CHECKBOX},
                                                    {CTL_APPLY, KIND_BUTTON},
                                                    {CTL_PREVIEW_IMAGE, KIND_PICTURE},
                                                    {CTL_RULE_TOP, KIND_SEPARATOR}};
    for (const auto &[id, kind] : controls) {
        requester.controls[id].id = id;
        requester.controls[id].kindFlags = kind;
    }
    struct Case {
        WorkbenchRequest::Kind kind;
        int32_t control;
        bool fits;
    };
    // Text goes only to the number field, while step and dial go to the arrows. Commit fits both
    // of those and the buttons and checkbox, but not the picture or separator. Reset and mouse are
    // not aimed at a control, so their 0 must not be looked up as one.
    const Case cases[] = {
        {WorkbenchRequest::kText, CTL_PIVOT_X, true},
        {WorkbenchRequest::kText, CTL_PIVOT_X_STEP, false},
        {WorkbenchRequest::kStep, CTL_PIVOT_X_STEP, true},
        {WorkbenchRequest::kStep, CTL_PIVOT_X, false},
        {WorkbenchRequest::kDial, CTL_PIVOT_X_STEP, true},
        {WorkbenchRequest::kDial, CTL_SET, false},
        {WorkbenchRequest::kCommit, CTL_PIVOT_X, true},
        {WorkbenchRequest::kCommit, CTL_PIVOT_X_STEP, true},
        {WorkbenchRequest::kCommit, CTL_SET, true},
        {WorkbenchRequest::kCommit, CTL_PREVIEW, true},
        {WorkbenchRequest::kCommit, CTL_APPLY, true},
        {WorkbenchRequest::kCommit, CTL_PREVIEW_IMAGE, false},
        {WorkbenchRequest::kCommit, CTL_RULE_TOP, false},
        {WorkbenchRequest::kCommit, CTL_ANGLE, false},
        {WorkbenchRequest::kReset, 0, true},
        {WorkbenchRequest::kMouse, 0, true},
    };
    for (const Case &c : cases) {
        WorkbenchRequest request;
        request.kind = c.kind;
        request.control = c.control;
        std::string error;
        EXPECT_EQ(FitsRequester(request, requester, &error), c.fits) << c.kind << " on " << c.control;
    }
    // Only the open flag changes and the controls stay filled in, so the commit of CTL_APPLY that
    // fitted above is now refused because the window is closed.
    requester.open = false;
    for (WorkbenchRequest::Kind kind :
         {WorkbenchRequest::kCommit, WorkbenchRequest::kReset, WorkbenchRequest::kClose}) {
        WorkbenchRequest request;
        request.kind = kind;
        request.control = CTL_APPLY;
        std::string error;
        EXPECT_FALSE(FitsRequester(request, requester, &error)) << kind;
    }
    // These must pass without a window; if opening needed an open one, a closed requester could
    // never come back.
    for (WorkbenchRequest::Kind kind :
         {WorkbenchRequest::kOpen, WorkbenchRequest::kFrame, WorkbenchRequest::kUndo}) {
        WorkbenchRequest request;
        request.kind = kind;
        std::string error;
        EXPECT_TRUE(FitsRequester(request, requester, &error)) << kind;
    }
}

}  // namespace
}  // namespace vitrelle::host
