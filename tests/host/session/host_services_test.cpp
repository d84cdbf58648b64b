// The reference host's side of the service messages, sent as the plug-in
// would send them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/host/host_fixture.h"

namespace vitrelle::host {
namespace {

using ServiceTest = HostFixture;

// Calls the host's service function directly with hand-built message blocks and checks the answer
// together with what the call left in the session: log, buffers, canvas, requester model,
// preferences and parameter sets. The block is a copy, so results come back as the return value or
// through pointers placed in its words. Options are read from the fixture and have to be set
// before the session starts. The plug-in itself is opened just for the tests in which the host
// must send it a message.
HostWord Send(HostSession &session, int32_t code, std::vector<HostWord> block) {
    return HostSession::Service(&session.record(), code, block.data());
}

// Only the address travels in the word, so the object behind it has to live at least as long as
// the call.
HostWord W(const void *pointer) {
    return reinterpret_cast<HostWord>(pointer);
}

TEST_F(ServiceTest, UnknownCodeIsLoggedAndAnsweredZero) {
    HostSession &session = Start();
    EXPECT_EQ(Send(session, 4242, {1, 2, 3}), 0);
    auto messages = session.log().HostMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].code, 4242);
    EXPECT_EQ(messages[0].name, "unknown 4242");
}

TEST_F(ServiceTest, NewBufferHasTheHostLayoutAndFillClearsEveryByte) {
    // Channels 0 and 2 change places here, so a buffer that ignored the session's layout would
    // show the wrong channel0.
    options_.layout = PixelLayout{2, 1, 0, 3};
    HostSession &session = Start();
    auto *buffer = reinterpret_cast<ImageBuffer *>(Send(session, HS_NEW_BUFFER, {5, 3, 0}));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->width, 5);
    EXPECT_EQ(buffer->height, 3);
    EXPECT_EQ(buffer->channel0, 2);
    EXPECT_EQ(buffer->alphaChannel, 3);
    // Filling with a non-zero byte first makes the clearing visible; 5 * 3 pixels of four bytes
    // are the 60 bytes compared below.
    std::memset(buffer->pixels, 0xAB, 5 * 3 * 4);
    buffer->fill(buffer, 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer->pixels, buffer->pixels + 60), std::vector<uint8_t>(60, 0));
    EXPECT_EQ(session.liveBuffers(), 1u);
    EXPECT_EQ(Send(session, HS_FREE_BUFFER, {W(buffer)}), 1);
    EXPECT_EQ(session.liveBuffers(), 0u);
    // Freeing twice, or a pointer the host never made, is ignored.
    EXPECT_EQ(Send(session, HS_FREE_BUFFER, {W(buffer)}), 0);
    // The sizes are empty, negative and far too large: 1 << 20 squared is 2 to the 40th pixels,
    // more than a 32-bit product can hold.
    for (auto size : std::vector<std::pair<HostWord, HostWord>>{{0, 5}, {5, -1}, {1 << 20, 1 << 20}}) {
        EXPECT_EQ(Send(session, HS_NEW_BUFFER, {size.first, size.second, 0}), 0);
    }
}

TEST_F(ServiceTest, InjectedFaultsAnswerZeroWithoutServing) {
    options_.faults[HS_NEW_BUFFER] = 2;  // the second call only
    options_.faults[HS_LOC_OPEN] = 0;    // every call
    // The file exists, so a zero from HS_LOC_OPEN comes from the injected fault and not from a
    // missing file.
    WriteLocalisation("100\tSpiegel\n");
    HostSession &session = Start();
    HostWord first = Send(session, HS_NEW_BUFFER, {4, 4, 0});
    HostWord second = Send(session, HS_NEW_BUFFER, {4, 4, 0});
    HostWord third = Send(session, HS_NEW_BUFFER, {4, 4, 0});
    EXPECT_NE(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_NE(third, 0);
    // The first and third buffers count; the refused call in between made none.
    EXPECT_EQ(session.liveBuffers(), 2u);
    EXPECT_EQ(Send(session, HS_LOC_OPEN, {W("vitrelle.loc"), 0}), 0);
    EXPECT_EQ(Send(session, HS_LOC_OPEN, {W("vitrelle.loc"), 0}), 0);
    // Refused calls are still logged, with their answer.
    auto buffers = session.log().WithCode(HS_NEW_BUFFER);
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_EQ(buffers[1].result, 0);
}

// Shared by all the threads of one row loop, so both containers are filled under the lock. The
// test reads them without it, which relies on the loop returning after its last call has finished.
struct RowCalls {
    std::mutex lock;
    std::vector<int> rows;
    std::set<std::thread::id> threads;
};

int32_t VT_CDECL CountRows(int32_t, int32_t first, int32_t last, void *user) {
    auto *calls = static_cast<RowCalls *>(user);
    std::lock_guard<std::mutex> guard(calls->lock);
    calls->threads.insert(std::this_thread::get_id());
    // Both ends of the range are included. The callback may receive any share of the rows, and
    // notes them one by one so that shares of different sizes compare alike.
    for (int row = first; row <= last; ++row) calls->rows.push_back(row);
    return 1;
}

TEST_F(ServiceTest, RowLoopHandsEveryRowOutOnceBeforeItReturns) {
    struct Case {
        int threads;
        int64_t share;
        int first, last;
    };
    // The first two ranges cover 502 rows, starting below zero. The third has a single row for
    // eight threads, and the last ends before it starts, so no row may be handed out.
    const Case cases[] = {{1, 0, -11, 490}, {8, 1, -11, 490}, {8, 0, 0, 0}, {3, 7, 5, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, share " << c.share);
        options_.threads = c.threads;
        options_.rowShare = c.share;
        HostSession &session = Start();
        RowCalls calls;
        Send(session, HS_ROW_LOOP,
             {reinterpret_cast<HostWord>(&CountRows), c.first, c.last, W(&calls), 0, 0, 0, 0});
        std::vector<int> expected;
        for (int row = c.first; row <= c.last; ++row) expected.push_back(row);
        // Threads finish in any order, so the rows are sorted first. A row handed out twice stays
        // in the list twice and fails the comparison, as a missing one does.
        std::sort(calls.rows.begin(), calls.rows.end());
        EXPECT_EQ(calls.rows, expected);
        if (c.threads == 1) {
            EXPECT_LE(calls.threads.size(), 1u);
        }
    }
}

TEST_F(ServiceTest, ReadPixelsServesLayersAndRefusesOutOfRange) {
    HostSession &session = Start(4, 3);
    auto below = HostImage::Create(4, 3, options_.layout);
    // The layer's 48 bytes are numbered, so a row read from the wrong place shows at once.
    for (size_t i = 0; i < below->byteCount(); ++i) below->pixels()[i] = uint8_t(i);
    session.SetLayerBelow(std::move(below));

    std::vector<uint8_t> row(16, 0xEE);
    // The block gives destination, column, row, width, height, a zero and the layer selector: 3
    // for the layer below, 1 for the one above.
    EXPECT_EQ(Send(session, HS_READ_PIXELS, {W(row.data()), 0, 1, 4, 1, 0, 3}), 1);
    // A row is 4 pixels of 4 bytes, so row 1 begins at byte 16.
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(row[i], uint8_t(16 + i));
    // No layer above: transparent pixels.
    std::fill(row.begin(), row.end(), 0xEE);
    EXPECT_EQ(Send(session, HS_READ_PIXELS, {W(row.data()), 0, 2, 4, 1, 0, 1}), 1);
    EXPECT_EQ(row, std::vector<uint8_t>(16, 0));

    const std::vector<std::vector<HostWord>> refused = {
        {W(row.data()), 0, 3, 4, 1, 0, 3},   // row past the end
        {W(row.data()), -1, 0, 4, 1, 0, 3},  // column before the start
        {W(row.data()), 1, 0, 4, 1, 0, 3},   // runs past the right edge
        {W(row.data()), 0, 0, 0, 1, 0, 3},   // empty
        {W(row.data()), 0, 0, 4, 1, 0, 2},   // unknown selector
        {0, 0, 0, 4, 1, 0, 3},               // no destination
    };
    std::fill(row.begin(), row.end(), 0xEE);
    for (const auto &block : refused) {
        EXPECT_EQ(Send(session, HS_READ_PIXELS, block), 0);
    }
    // The row still holds its filler, so a refused read writes nothing, not even the part that
    // would have been in range.
    EXPECT_EQ(row, std::vector<uint8_t>(16, 0xEE));
}

TEST_F(ServiceTest, ScriptCommandsDrawEraseAndAnswer) {
    std::string error;
    ASSERT_TRUE(ParseBackground("check:255,255,255,192,192,192", &options_.background, &error));
    HostSession &session = Start();
    char answer[512];
    // The guide line reaches 10000 to each side of X 320, well past the image, and the canvas
    // keeps it at full length.
    Send(session, HS_RUN_SCRIPT, {W("vm_ghostline 1 -9680.000000 240.000000 10320.000000 240.000000"), 0});
    Send(session, HS_RUN_SCRIPT, {W("vm_ghostline 1 310.000000 240.000000 330.000000 240.000000"), 0});
    ASSERT_EQ(session.canvas().segments().size(), 2u);
    // An erase names the segment by its four numbers; others stay.
    Send(session, HS_RUN_SCRIPT, {W("vm_ghostline 0 310.000000 240.000000 330.000000 240.000000"), 0});
    // No segment has these numbers, so this erase changes nothing.
    Send(session, HS_RUN_SCRIPT, {W("vm_ghostline 0 1 2 3 4"), 0});
    ASSERT_EQ(session.canvas().segments().size(), 1u);
    EXPECT_EQ(session.canvas().segments()[0], (GhostSegment{-9680, 240, 10320, 240}));

    // The answer is the setting in the script's own form, with spaces in place of the colon and
    // commas.
    Send(session, HS_RUN_SCRIPT, {W("vm_BackGround"), W(answer)});
    EXPECT_STREQ(answer, "check 255 255 255 192 192 192");
    // A command the canvas does not know is answered with an error text in the caller's buffer.
    Send(session, HS_RUN_SCRIPT, {W("rm -rf /"), W(answer)});
    EXPECT_EQ(std::string(answer).rfind("error:", 0), 0u);
    // A segment needs four numbers and this command has three, so nothing is drawn and the count
    // below stays at one.
    Send(session, HS_RUN_SCRIPT, {W("vm_ghostline 1 1 2 3"), W(answer)});
    EXPECT_EQ(std::string(answer).rfind("error:", 0), 0u);
    EXPECT_EQ(session.canvas().segments().size(), 1u);
}

TEST_F(ServiceTest, BackgroundSettingsParse) {
    Background background;
    std::string error;
    ASSERT_TRUE(ParseBackground("color:10,20,30", &background, &error));
    EXPECT_EQ(background.kind, Background::kColor);
    Canvas canvas;
    canvas.background = background;
    // A single colour is answered twice, so a reader finds six numbers for either kind of
    // background.
    EXPECT_EQ(canvas.Run("vm_BackGround"), "color 10 20 30 10 20 30");
    // Refused are too few numbers for either kind, a value above 255, a misspelt kind, letters for
    // numbers and an empty text.
    for (const char *bad : {"color:1,2", "check:1,2,3", "color:1,2,256", "colour:1,2,3", "color:a,b,c", ""}) {
        EXPECT_FALSE(ParseBackground(bad, &background, &error)) << bad;
    }
}

TEST_F(ServiceTest, RequesterModelKeepsWhatThePluginSet) {
    HostSession &session = Start();
    HostWord handle = Send(session, HS_OPEN_REQUESTER, {185, 337, 0, 0, 0});
    ASSERT_NE(handle, 0);
    Send(session, HS_REQUESTER, {RQ_SET_TITLE, handle, W("Vitrelle")});
    // After the handle come x, y, width, height, id, flags and text: the control has id 20 and
    // sits at 90, 25.
    Send(session, HS_REQUESTER, {RQ_ADD_CONTROL, handle, 90, 25, 63, 0, 20, 0x400, W("320.00")});
    Send(session, HS_REQUESTER, {RQ_SET_LABEL, handle, 20, W("Pivot X"), 4});
    Send(session, HS_REQUESTER, {RQ_SET_HELP, handle, 20, W("Mirror pivot on X axis")});
    Send(session, HS_REQUESTER, {RQ_ADD_CONTROL, handle, 156, 65, 0, 0, 41, 0x80000, 0});
    // The dial value is in 16.16 fixed point: -98304 / 65536 is -1.5 degrees.
    Send(session, HS_REQUESTER, {RQ_SET_DIAL, handle, 41, -98304});
    // The handle belongs to no open requester, so the call answers 0 and field 20 keeps "320.00",
    // as checked below.
    EXPECT_EQ(Send(session, HS_REQUESTER, {RQ_SET_TEXT, handle + 1, 20, W("wrong requester"), 0}), 0);

    WindowModel &model = session.window();
    EXPECT_EQ(model.title, "Vitrelle");
    EXPECT_EQ(model.width, 185);
    ASSERT_NE(model.Find(20), nullptr);
    EXPECT_EQ(model.Find(20)->text, "320.00");
    EXPECT_EQ(model.Find(20)->label, "Pivot X");
    EXPECT_EQ(model.Find(20)->x, 90);
    EXPECT_EQ(model.Find(41)->dialValue, -98304);
    // Controls are listed in the order they were added.
    EXPECT_EQ(model.order, (std::vector<int32_t>{20, 41}));

    char text[512];
    // With the buffer full of x, the next check also proves that a terminator was written after
    // the cut text. The length, 3, does not count it.
    std::memset(text, 'x', sizeof(text));
    Send(session, HS_REQUESTER, {RQ_GET_TEXT, handle, 20, W(text), 3});
    EXPECT_STREQ(text, "320");

    // A picture handed over becomes the host's; the previous one is freed.
    auto *first = reinterpret_cast<ImageBuffer *>(Send(session, HS_NEW_BUFFER, {4, 4, 0}));
    auto *second = reinterpret_cast<ImageBuffer *>(Send(session, HS_NEW_BUFFER, {2, 2, 0}));
    Send(session, HS_REQUESTER, {RQ_ADD_CONTROL, handle, 9, 113, 166, 166, 70, 0x14, 0});
    Send(session, HS_REQUESTER, {RQ_SET_IMAGE, handle, 70, W(first), 0});
    Send(session, HS_REQUESTER, {RQ_SET_IMAGE, handle, 70, W(second), 0});
    // Neither buffer is counted any more: the first was freed when the second took its place, and
    // the second now belongs to the requester.
    EXPECT_EQ(session.liveBuffers(), 0u);
    EXPECT_EQ(model.Find(70)->picture->width(), 2);
    // A zero in place of the buffer takes the picture away.
    Send(session, HS_REQUESTER, {RQ_SET_IMAGE, handle, 70, 0, 0});
    EXPECT_EQ(model.Find(70)->picture, nullptr);
}

TEST_F(ServiceTest, ClosingTheRequesterReportsItWithTheReopenFlag) {
    HostSession &session = Start();
    // The plug-in has to be open here, since the closing is reported to it as a message.
    ASSERT_EQ(session.Open(), 1);
    HostWord handle = Send(session, HS_OPEN_REQUESTER, {185, 337, 0, 0, 0});
    session.log().Clear();
    EXPECT_EQ(Send(session, HS_CLOSE_REQUESTER, {handle}), 1);
    const auto &entries = session.log().entries();
    ASSERT_EQ(entries.size(), 2u);
    // The report is made while HS_CLOSE_REQUESTER is being served.
    EXPECT_EQ(entries[0].name, "HS_CLOSE_REQUESTER");
    EXPECT_EQ(entries[1].name, "PI_Msg");
    // The last word is the reopen flag: 1 when the plug-in closes the requester itself, and 0
    // below, where the user closes it with no argument given.
    EXPECT_EQ(entries[1].words, (std::vector<int64_t>{MSG_CLOSED, handle, 0, 0, 0, 0, 1}));
    EXPECT_FALSE(session.window().open);

    handle = Send(session, HS_OPEN_REQUESTER, {185, 337, 0, 0, 0});
    session.log().Clear();
    session.UserClosesRequester();
    // The user's closing goes through no service call, so the report to the plug-in stands alone
    // in the log.
    ASSERT_EQ(session.log().entries().size(), 1u);
    EXPECT_EQ(session.log().entries()[0].words, (std::vector<int64_t>{MSG_CLOSED, handle, 0, 0, 0, 0, 0}));
    session.Close();
}

TEST_F(ServiceTest, ScreenEndFollowsTheReleaseOnceTheCurrentCallReturns) {
    HostSession &session = Start();
    ASSERT_EQ(session.Open(), 1);
    Send(session, HS_GRAB_SCREEN, {0x20001, 0, 0});
    EXPECT_TRUE(session.screenGrabbed());
    session.log().Clear();
    // The release takes effect at once, but the plug-in is told of it later, after a call into it
    // has returned. That keeps the message from arriving in the middle of the plug-in's own work.
    Send(session, HS_RELEASE_SCREEN, {0, 0, 0});
    EXPECT_FALSE(session.screenGrabbed());
    // Any call into the plug-in would do; About is a short one that leaves the screen alone.
    session.About();
    std::vector<std::string> order;
    for (const auto &entry : session.log().entries()) {
        order.push_back(entry.kind == LoggedMessage::kEntryPoint && entry.name == "PI_Msg"
                            ? "PI_Msg " + std::to_string(entry.code)
                            : entry.name);
    }
    // The service message sent from within About is logged ahead of PI_About, so an entry point is
    // recorded when it returns. PI_Msg 1000 then ends the editing.
    EXPECT_EQ(order,
              (std::vector<std::string>{"HS_RELEASE_SCREEN", "HS_MESSAGE", "PI_About", "PI_Msg 1000"}));
    session.Close();
}

TEST_F(ServiceTest, PreferencesPersistPerSectionWithinTheLength) {
    {
        HostSession &session = Start();
        Send(session, HS_PREF_WRITE, {W("Vitrelle"), W("Open"), W("1")});
        // The value holds characters with a meaning in an ini file, a backslash and spaces at both
        // ends, so it must be escaped to come back whole.
        Send(session, HS_PREF_WRITE, {W("Vitrelle"), W("Note"), W(" a;b#c\\d ")});
        Send(session, HS_PREF_WRITE, {W("Other"), W("Open"), W("0")});
        // The bracket would end the section's header early, so the write is refused.
        EXPECT_EQ(Send(session, HS_PREF_WRITE, {W("Bad]Section"), W("Open"), W("1")}), 0);
    }
    HostSession &session = Start();
    char answer[512];
    Send(session, HS_PREF_READ, {W("Vitrelle"), W("Open"), W(answer), W("0"), 255});
    EXPECT_STREQ(answer, "1");
    Send(session, HS_PREF_READ, {W("Vitrelle"), W("Note"), W(answer), W("0"), 255});
    EXPECT_STREQ(answer, " a;b#c\\d ");
    // The length counts characters without the terminator: four of them are a space, a, ; and b.
    Send(session, HS_PREF_READ, {W("Vitrelle"), W("Note"), W(answer), W("0"), 4});
    EXPECT_STREQ(answer, " a;b");
    Send(session, HS_PREF_READ, {W("Vitrelle"), W("Missing"), W(answer), W("fallback"), 255});
    EXPECT_STREQ(answer, "fallback");
    // The default passed here is "1", so the "0" can come neither from it nor from the key of the
    // same name in the other section.
    Send(session, HS_PREF_READ, {W("Other"), W("Open"), W(answer), W("1"), 255});
    EXPECT_STREQ(answer, "0");
}

// A session writes its first save at once and the rest when it flushes: a flush that fails is kept for
// the command to report, and what the plug-in read back is what the file holds.
TEST_F(ServiceTest, SavesWaitForTheFlushAndAFailedFlushIsKept) {
    std::vector<std::string> warnings;
    options_.warn = [&](const std::string &text) { warnings.push_back(text); };
    const std::filesystem::path file = directory_ / "config" / "preferences.ini";
    HostSession &session = Start();
    EXPECT_EQ(Send(session, HS_PREF_WRITE, {W("Vitrelle"), W("Open"), W("1")}), 1);
    // A new Preferences object reads the file from disk, so this shows that the first save is
    // there before any flush.
    ASSERT_TRUE(Preferences(file).Get("Vitrelle", "Open"));
    EXPECT_EQ(Send(session, HS_PREF_WRITE, {W("Vitrelle"), W("Preview"), W("1")}), 1);
    EXPECT_EQ(Send(session, HS_PREF_WRITE, {W("Vitrelle"), W("Preview"), W("0")}), 1);
    char answer[16];
    Send(session, HS_PREF_READ, {W("Vitrelle"), W("Preview"), W(answer), W("-"), 15});
    // The session answers with its own latest value, while the file, checked next, has no such key
    // yet.
    EXPECT_STREQ(answer, "0");
    EXPECT_FALSE(Preferences(file).Get("Vitrelle", "Preview"));
    session.FlushPreferences();
    EXPECT_EQ(session.unsavedPreferences(), "");
    EXPECT_EQ(Preferences(file).Get("Vitrelle", "Preview"), "0");
    // Written once already, the file turns into a folder before the next flush.
    EXPECT_EQ(Send(session, HS_PREF_WRITE, {W("Vitrelle"), W("Preview"), W("1")}), 1);
    std::filesystem::remove(file);
    // A folder under the file's name makes the next write fail.
    std::filesystem::create_directories(file);
    session.FlushPreferences();
    EXPECT_NE(session.unsavedPreferences().find(file.string() + ": Is a directory"), std::string::npos)
        << session.unsavedPreferences();
    Send(session, HS_PREF_READ, {W("Vitrelle"), W("Preview"), W(answer), W("-"), 15});
    // After the failed flush the unsaved value is dropped, and with no file to read the caller
    // gets its default.
    EXPECT_STREQ(answer, "-");
    // The failure is kept for unsavedPreferences and not sent to the warning callback as well.
    EXPECT_TRUE(warnings.empty());
}

struct Notifications {
    std::vector<int32_t> ids;
};
// The notification has no parameter for the caller's own data, so its record is global and the
// test empties it before use.
Notifications gNotifications;

int32_t VT_CDECL RecordNotify(ParamSet *, int32_t id) {
    gNotifications.ids.push_back(id);
    return 1;
}

TEST_F(ServiceTest, ParamSetInterpolatesKeysAndNotifiesAfterEachSet) {
    HostSession &session = Start();
    auto *set = reinterpret_cast<ParamSet *>(Send(session, HS_NEW_PARAMSET, {W("Vitrelle"), W("Vitrelle")}));
    ASSERT_NE(set, nullptr);
    set->notify = &RecordNotify;
    gNotifications = {};
    double position[3] = {320, 240, 0};
    double angle = 0;
    set->define(set, PARAM_POSITION, "Position", PARAM_KIND_TRIPLE, position);
    set->define(set, PARAM_ANGLE, "Angle", PARAM_KIND_SINGLE, &angle);
    // Kind 9 is neither a single value nor a triple, so the parameter is not defined.
    EXPECT_EQ(set->define(set, 77, "Odd", 9, &angle), 0);

    double value[3] = {-1, -1, -1};
    set->getValue(set, PARAM_POSITION, value);
    // With no key stored yet, the value is the default given when the parameter was defined.
    EXPECT_EQ(std::vector<double>(value, value + 3), (std::vector<double>{320, 240, 0}));

    session.SetCurrentFrame(10);
    angle = 90;
    set->setValue(set, PARAM_ANGLE, &angle);
    session.SetCurrentFrame(20);
    angle = 180;
    set->setValue(set, PARAM_ANGLE, &angle);
    // Defining the parameters and reading the position sent no notification; each setValue sent
    // one.
    EXPECT_EQ(gNotifications.ids, (std::vector<int32_t>{PARAM_ANGLE, PARAM_ANGLE}));

    // The keys are 90 at frame 10 and 180 at frame 20. Frame 17 gives 90 + 90 * 0.7 = 153. Before
    // the first key its value holds, not the default of 0, and after the last one 180 holds.
    const std::pair<int64_t, double> expected[] = {{0, 90},   {10, 90},  {15, 135},
                                                   {17, 153}, {20, 180}, {99, 180}};
    for (auto [frame, degrees] : expected) {
        session.SetCurrentFrame(frame);
        double got = -1;
        set->getValue(set, PARAM_ANGLE, &got);
        EXPECT_DOUBLE_EQ(got, degrees) << "frame " << frame;
    }
    // The function is fetched before the set is destroyed, because the set's own members may not
    // be read afterwards.
    ParamGetValue get = set->getValue;
    set->destroy(set);
    EXPECT_TRUE(session.paramSets().empty());
    // A stale set is ignored.
    EXPECT_EQ(get(set, PARAM_ANGLE, value), 0);
}

}  // namespace
}  // namespace vitrelle::host
