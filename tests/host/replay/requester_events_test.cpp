// The requester's events and on-screen editing, replayed as a user's session.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "host/replay/session_events.h"
#include "plugin/mirror_settings.h"
#include "tests/common/test_images.h"
#include "tests/host/host_fixture.h"
#include "vitrelle/requester_controls.h"

namespace vitrelle::host {
namespace {

// Feeds short event scripts to an open plug-in session and checks what they leave behind. A script
// is parsed into events and replayed one by one; the result is read from the plug-in's settings
// record, the requester's field texts, the canvas and the message log. Keys are recovered from the
// log too, so a test that counts messages or keys clears it first. The settings record can be read
// between opening and closing the session. The last test checks the script parser alone, with no
// session.
class EventsTest : public HostFixture {
  protected:
    // Opens the plug-in and its requester on a 640 x 480 image.
    HostSession &Opened() {
        // The image size fixes the starting pivot at its centre, 320 by 240, and the numbers
        // expected below are worked from there.
        HostSession &session = Start(640, 480);
        EXPECT_EQ(session.Open(), 1);
        EXPECT_EQ(session.Parameters(nullptr), 1);
        // Opening logs messages of its own. Dropping them lets a test take the first message, or
        // the whole list of keys, as the effect of its script.
        session.log().Clear();
        return session;
    }

    // The whole script is parsed before any event runs, so a bad line replays nothing. The
    // assertion ends this helper alone; the calling test carries on after a failure.
    void Replay(HostSession &session, const std::string &events) {
        std::vector<SessionEvent> parsed;
        std::string error;
        ASSERT_TRUE(ParseSessionEvents(events, &parsed, &error)) << error;
        for (const auto &event : parsed) ReplaySessionEvent(session, event);
    }

    // The pointer stays good while the session is open, so a test may hold it across several
    // replays and also write through it to set a starting value.
    MirrorSettings *Settings(HostSession &session) {
        return static_cast<MirrorSettings *>(session.pluginData());
    }

    // The id must belong to a control of the requester, because the result of Find is used
    // unchecked.
    std::string Text(HostSession &session, int32_t id) { return session.window().Find(id)->text; }

    // The keys stored, in order, as "Name values...".
    std::vector<std::string> Keys(HostSession &session) {
        std::vector<std::string> out;
        for (const auto &entry : session.log().entries()) {
            // The log mixes entry points, host messages and parameter sets; the last kind alone is
            // a stored key. Two stores at the same frame give two lines here, since the log is
            // read and not the parameter set.
            if (entry.kind != LoggedMessage::kParamSet) continue;
            std::string line = entry.code == PARAM_POSITION ? "Position"
                               : entry.code == PARAM_ANGLE  ? "Angle"
                                                            : "Fade";
            char number[64];
            // A position carries three values and the others one. The %g form drops trailing
            // zeros, so 240.0 reads "240" and 0.125 reads "0.125".
            for (double v : entry.values) {
                std::snprintf(number, sizeof(number), " %g", v);
                line += number;
            }
            out.push_back(line);
        }
        return out;
    }

    // The text goes into the window model before the message is sent, because the event carries
    // just the control's id and the plug-in asks the host for the text itself.
    void TextChanged(HostSession &session, int32_t id, const std::string &text) {
        session.window().Find(id)->text = text;
        const int32_t event[5] = {id, 0, 0, 0, 0};
        session.Msg(MSG_TEXT_CHANGED, session.window().handle, event);
    }
};

TEST_F(EventsTest, KeystrokesLoseOneCharacterThatIsNoPartOfANumber) {
    HostSession &session = Opened();
    struct Step {
        const char *text;
        const char *after;
    };
    // Each notification removes the first character that is not a digit, a minus or a point, and
    // no more. So "1a2b" becomes "12b" and needs a second notification to become "12". Order is
    // not checked: "1-2.3.4" passes unchanged.
    const Step steps[] = {{"12a5", "125"}, {"1a2b", "12b"}, {"12b", "12"}, {"1-2.3.4", "1-2.3.4"},
                          {"", ""},        {"x", ""},       {" 7", "7"}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.text);
        TextChanged(session, 20, step.text);
        EXPECT_EQ(Text(session, 20), step.after);
    }
    // Nothing is sent for a text that needs no change, and the value stays.
    session.log().Clear();
    TextChanged(session, 30, "1-2.3.4");
    // One requester message means the text was read and not written back. Rewriting an unchanged
    // field would show up as a second message.
    EXPECT_TRUE(session.log().WithCode(HS_REQUESTER).size() == 1);  // the RQ_GET_TEXT alone
    EXPECT_EQ(Settings(session)->pivotY, 240);
    // Typed keystroke by keystroke, the same rule keeps a number.
    Replay(session, "clear angle\ntype angle 4a5.b5\n");
    // Each character arrives with its own notification, so the "a" is gone before the "5" is typed
    // and the "b" before the last "5": 4, 4a to 4, 45, 45., 45.b to 45., 45.5.
    EXPECT_EQ(Text(session, 40), "45.5");
    session.Close();
}

// A commit reads the number at the start of the text, limits it where the field has limits, stores
// it as a key and shows it with two decimals. An empty field counts as zero.
TEST_F(EventsTest, CommitsStoreTheFieldsAsKeys) {
    struct Case {
        const char *events;
        double pivotX, angle, fade;
        std::vector<std::string> keys;
        const char *fadeText;
    };
    // The fade field is in percent and the setting is a fraction: 12.5 gives 0.125, while 150
    // would give 1.5 and is held at 1. The angle has no such limit, so 400 stays 400. "1-2.3.4" is
    // read as far as the 1. A pivot commit stores the whole position, with Y still 240.
    const Case cases[] = {
        {"clear pivot-x\ntype pivot-x 1-2.3.4\nenter pivot-x\n", 1, 0, 1, {"Position 1 240 0"}, "100.00"},
        {"clear pivot-x\nenter pivot-x\n", 0, 0, 1, {"Position 0 240 0"}, "100.00"},
        {"clear fade\ntype fade 150\nenter fade\n", 320, 0, 1, {"Fade 1"}, "100.00"},
        {"clear fade\ntype fade 12.5\nenter fade\n", 320, 0, 0.125, {"Fade 0.125"}, "12.50"},
        {"clear angle\ntype angle 400\nenter angle\n", 320, 400, 1, {"Angle 400"}, "100.00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.events);
        // Every case opens a new session, so the pivot is back at 320 after the cases that changed
        // it.
        HostSession &session = Opened();
        Replay(session, c.events);
        EXPECT_EQ(Settings(session)->pivotX, c.pivotX);
        EXPECT_EQ(Settings(session)->angle, c.angle);
        EXPECT_EQ(Settings(session)->fade, c.fade);
        EXPECT_EQ(Keys(session), c.keys);
        // The host's notification rewrites the committed field.
        EXPECT_EQ(Text(session, 45), c.fadeText);
        session.Close();
    }
}

// A step changes the setting and the field at once, but the key is stored on release, so holding
// an arrow down does not fill the track with keys.
TEST_F(EventsTest, ArrowStepsMoveTheValuesAndKeysWaitForTheRelease) {
    HostSession &session = Opened();
    MirrorSettings *settings = Settings(session);
    struct Case {
        double fadeBefore;
        int step;
        double fade;
        const char *text;
    };
    // One step is a hundredth of the fade. From 0.02, three steps down would give -0.01 and stop
    // at 0; from 0.995, one step up would pass 1 and stops there; 0.5 plus seven steps is 0.57.
    for (const Case &c :
         {Case{0.02, -3, 0, "0.00"}, Case{0.995, 1, 1, "100.00"}, Case{0.5, 7, 0.57, "57.00"}}) {
        // The start value is written straight into the record, so it does not pass through the
        // field's two-decimal text.
        settings->fade = c.fadeBefore;
        Replay(session, "step fade " + std::to_string(c.step) + "\n");
        EXPECT_DOUBLE_EQ(settings->fade, c.fade);
        EXPECT_EQ(Text(session, 45), c.text);
    }
    EXPECT_TRUE(Keys(session).empty());

    settings->angle = 359;
    session.log().Clear();
    Replay(session, "step angle 2\n");
    EXPECT_EQ(settings->angle, 361);  // not wrapped
    EXPECT_EQ(Text(session, 40), "361.00");
    // The dial's message is the last one the step sends.
    auto dial = session.log().HostMessages().back();
    EXPECT_EQ(dial.name, "RQ_DIAL_VALUE");
    // The dial takes degrees in 16.16 fixed point, so 361 degrees is 361 * 65536 = 23658496.
    EXPECT_EQ(dial.words[1], 361 * 65536);
    Replay(session, "release angle\nstep pivot-x -5\nstep pivot-y 3\nrelease pivot-y\n");
    // Two releases give two keys. Releasing the Y arrows stores the whole position, so the X step
    // made before it, 320 - 5 = 315, is saved along with 240 + 3 = 243.
    EXPECT_EQ(Keys(session), (std::vector<std::string>{"Angle 361", "Position 315 243 0"}));
    // Two controls were released, but the angle's release is the one that finishes a dial
    // movement.
    EXPECT_EQ(session.window().dialDoneCount, 1);
    session.Close();
}

TEST_F(EventsTest, TheDialShowsTheAngleTruncatedTowardZero) {
    HostSession &session = Opened();
    const double angles[] = {-1e-9, -1.5, 360, 45.99999};
    // Truncation shows at the first value: -1e-9 * 65536 is a tiny negative number that becomes 0,
    // where rounding down would give -1. The last is about 3014655.34 and becomes 3014655.
    const int32_t expected[] = {0, -98304, 360 * 65536, int32_t(45.99999 * 65536)};
    for (int i = 0; i < 4; ++i) {
        Settings(session)->angle = angles[i];
        const int32_t request[5] = {CTL_ANGLE_STEP, 0, 0, 0, 0};
        // The request names the angle's arrows, id CTL_ANGLE_STEP, and the plug-in answers by
        // setting the dial, control 41, from the current setting.
        session.Msg(MSG_DIAL_REQUEST, session.window().handle, request);
        EXPECT_EQ(session.window().Find(41)->dialValue, expected[i]) << angles[i];
    }
    // Only the angle's arrows carry a dial.
    session.log().Clear();
    const int32_t other[5] = {CTL_PIVOT_X_STEP, 0, 0, 0, 0};
    session.Msg(MSG_DIAL_REQUEST, session.window().handle, other);
    EXPECT_TRUE(session.log().HostMessages().empty());
    session.Close();
}

// The button works as a switch whose state is the 0x80 bit of its flags: 0x10080 while editing,
// 0x10000 otherwise. Turning it on marks the button first and grabs the screen last.
TEST_F(EventsTest, SetTogglesOnScreenEditing) {
    HostSession &session = Opened();
    Replay(session, "press set\n");
    std::vector<std::string> names;
    for (const auto &m : session.log().HostMessages()) names.push_back(m.name);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "RQ_SET_FLAGS");
    EXPECT_EQ(session.log().HostMessages().front().words[3], 0x10080);
    EXPECT_EQ(names.back(), "HS_GRAB_SCREEN");
    EXPECT_EQ(session.log().HostMessages().back().words[0], 0x20001);
    // Two long guide lines and a cross would not be enough to rely on by sight, so the count is
    // fixed: six segments make one full drawing.
    EXPECT_EQ(session.canvas().segments().size(), 6u);  // guide lines drawn by the notification
    EXPECT_EQ(session.window().Find(50)->flags, 0x10080);

    session.log().Clear();
    Replay(session, "press set\n");
    // The list is taken after the replay, so it covers the release of the screen and the end of
    // editing that follows it.
    auto messages = session.log().HostMessages();
    // The second commit releases the screen; the host then ends editing, which erases the lines.
    EXPECT_EQ(messages.front().name, "HS_RELEASE_SCREEN");
    EXPECT_TRUE(session.canvas().segments().empty());
    EXPECT_EQ(session.window().Find(50)->flags, 0x10000);
    EXPECT_FALSE(session.screenRouted());
    session.Close();
}

// The pivot moves by the difference between two reports, not to the pointer itself. Keys wait for
// the button's release, which stores all three parameters even if just one changed.
TEST_F(EventsTest, DraggingMovesThePivotByThePointersTravel) {
    HostSession &session = Opened();
    Replay(session, "press set\nmouse down 100 100\n");
    // There is no earlier position to measure from, so the press at 100, 100 just becomes the
    // reference for the next report.
    EXPECT_EQ(Settings(session)->pivotX, 320);  // the first report moves nothing
    Replay(session, "mouse drag 110 95\n");
    // From 100, 100 to 110, 95 is a travel of +10 and -5, which gives 320 + 10 = 330 and 240 - 5 =
    // 235.
    EXPECT_EQ(Settings(session)->pivotX, 330);
    EXPECT_EQ(Settings(session)->pivotY, 235);
    EXPECT_EQ(Text(session, 20), "330.00");
    EXPECT_EQ(Text(session, 30), "235.00");
    EXPECT_TRUE(Keys(session).empty());
    Replay(session, "mouse up 110 95\n");
    EXPECT_EQ(Keys(session), (std::vector<std::string>{"Position 330 235 0", "Angle 0", "Fade 1"}));
    // The guide lines follow the pivot: the cross is centred on it.
    bool cross = false;
    // This is the horizontal arm of the cross, ten units to each side of the pivot at 330, 235.
    // One match among the segments is enough.
    for (const auto &s : session.canvas().segments()) cross |= s == GhostSegment{320, 235, 340, 235};
    EXPECT_TRUE(cross);
    session.Close();
}

// The angle is atan2(pivotY - y, x - pivotX) in degrees plus 180, with y growing downwards.
TEST_F(EventsTest, CtrlTurnsTheAngleTowardsThePointer) {
    struct Case {
        double dx, dy;
        const char *angle;
    };
    // Ten to the right gives 0 + 180; ten up gives 90 + 180; 7 right and 7 up gives 45 + 180. On
    // the pivot itself the X term is the negated difference, -(320 - 320), which is negative zero:
    // atan2(0, -0.0) is pi, hence 360 and not 180.
    const Case cases[] = {{10, 0, "180.00"},  {0, -10, "270.00"}, {0, 10, "90.00"},
                          {-10, 0, "360.00"}, {7, -7, "225.00"},  {0, 0, "360.00"}};
    HostSession &session = Opened();
    Replay(session, "press set\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.angle);
        char events[128];
        std::snprintf(events, sizeof(events), "mouse down %g %g ctrl\n", 320 + c.dx, 240 + c.dy);
        Replay(session, events);
        EXPECT_EQ(Text(session, 40), c.angle);
        // The offsets are measured from the pivot, so each case needs the pivot to be where the
        // last one left it.
        EXPECT_EQ(Settings(session)->pivotX, 320);
    }
    session.Close();
}

// A report with CTRL turns the angle and leaves the reference point for dragging where it was. The
// next plain report therefore measures from the last plain one, at 105, 100, and not from the CTRL
// report at 150, 120.
TEST_F(EventsTest, CtrlForPartOfADragMakesThePivotJumpAfterwards) {
    HostSession &session = Opened();
    Replay(session,
           "press set\nmouse down 100 100\nmouse drag 105 100\n"
           "mouse drag 150 120 ctrl\nmouse drag 160 120\n");
    // Travel while CTRL was held (105 -> 160, 100 -> 120) lands on the pivot at once.
    EXPECT_EQ(Settings(session)->pivotX, 320 + 5 + 55);
    EXPECT_EQ(Settings(session)->pivotY, 240 + 20);
    session.Close();
}

TEST_F(EventsTest, MovesWithTheButtonUpDrawAndStoreEachTime) {
    HostSession &session = Opened();
    Replay(session, "press set\n");
    session.log().Clear();
    Replay(session, "mouse move 10 10\nmouse move 20 20\n");
    // Each move stores position, angle and fade, so two moves make six entries.
    EXPECT_EQ(Keys(session).size(), 6u);
    int draws = 0;
    for (const auto &m : session.log().WithCode(HS_RUN_SCRIPT))
        draws += m.texts.at(0).rfind("vm_ghostline 1", 0) == 0;
    // Six segments for each of two moves is the least; a further redraw is allowed.
    EXPECT_GE(draws, 12);
    session.Close();
}

TEST_F(EventsTest, MouseReportsReachThePluginOnlyWhileItHoldsTheScreen) {
    HostSession &session = Opened();
    EXPECT_FALSE(session.MouseReport(10 << 16, 10 << 16, 1, false));
    Replay(session, "press set\n");
    // Coordinates are in 16.16 fixed point, so 10 << 16 is ten pixels. The answer tells whether
    // the report was passed on to the plug-in.
    EXPECT_TRUE(session.MouseReport(10 << 16, 10 << 16, 0, false));
    Replay(session, "press set\n");
    EXPECT_FALSE(session.MouseReport(10 << 16, 10 << 16, 0, false));
    session.Close();
}

TEST_F(EventsTest, ResetReturnsToTheDefaultsAsKeys) {
    HostSession &session = Opened();
    Replay(session, "step pivot-x 7\nrelease pivot-x\nstep fade -40\nrelease fade\nreset\n");
    MirrorSettings *settings = Settings(session);
    EXPECT_EQ(settings->pivotX, 320);
    EXPECT_EQ(settings->fade, 1);
    auto keys = Keys(session);
    // One key from each release and three from the reset make five. The check has to stop the
    // test, because the next one steps back three from the end.
    ASSERT_EQ(keys.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
              (std::vector<std::string>{"Position 320 240 0", "Angle 0", "Fade 1"}));
    session.Close();
}

TEST_F(EventsTest, ClosingSavesThePreferencesAndTheNextOpeningReopens) {
    {
        HostSession &session = Opened();
        Replay(session, "press set\n");
        session.log().Clear();
        // The argument asks for the requester to be reopened next time, and is what ends up saved
        // as "Open".
        session.UserClosesRequester(true);
        std::vector<std::string> order;
        for (const auto &m : session.log().entries()) order.push_back(m.name);
        // The screen is released while the handle is still known; editing ends after the close.
        ASSERT_GE(order.size(), 4u);
        EXPECT_EQ(order[0], "HS_RELEASE_SCREEN");
        EXPECT_EQ(session.preferences().Get("Vitrelle", "Open"), "1");
        EXPECT_EQ(session.preferences().Get("Vitrelle", "Preview"), "1");
        EXPECT_EQ(session.paramSet()->store.requesterClosedCount, 1);
        EXPECT_TRUE(session.canvas().segments().empty());
        session.Close();
    }
    // The second session gets nothing from the first but the saved preferences, and opens its
    // requester from them without being told to.
    HostSession &session = Start(640, 480);
    ASSERT_EQ(session.Open(), 1);
    EXPECT_TRUE(session.window().open);
    EXPECT_EQ(session.window().Find(50)->kindFlags, 0x10000);
    session.UserClosesRequester(false);
    EXPECT_EQ(session.preferences().Get("Vitrelle", "Open"), "0");
    session.Close();
}

TEST_F(EventsTest, ThePreviewToggleClearsAndRestoresThePicture) {
    HostSession &session = Opened();
    ASSERT_NE(session.window().Find(70)->picture, nullptr);
    // The button keeps its state in the same 0x80 bit as Set. Turning it off must also take the
    // picture out of control 70, not merely stop updating it.
    Replay(session, "press preview\n");
    EXPECT_EQ(session.window().Find(80)->flags, 0x40000);
    EXPECT_EQ(session.window().Find(70)->picture, nullptr);
    Replay(session, "press preview\n");
    EXPECT_EQ(session.window().Find(80)->flags, 0x40080);
    EXPECT_NE(session.window().Find(70)->picture, nullptr);
    session.Close();
    // Pictures were handed over, removed and replaced; none of the plug-in's buffers may be left
    // once it has closed.
    EXPECT_EQ(session.liveBuffers(), 0u);
}

TEST_F(EventsTest, StaleAndOrphanedMessagesAreHarmless) {
    HostSession &session = Opened();
    // The handle is kept from before the close, so the messages below name a requester that is
    // gone.
    const HostWord old = session.window().handle;
    session.UserClosesRequester();
    session.log().Clear();
    // Each of these messages would normally read a field or change a setting, so an empty host log
    // and an unchanged pivot show that the old handle stopped them.
    const int32_t commit[5] = {CTL_PIVOT_X, 0, 0, 0, 0};
    const int32_t step[5] = {CTL_FADE_STEP, 5, 0, 0, 0};
    session.Msg(MSG_CONTROL_COMMIT, old, commit);
    session.Msg(MSG_ARROW_STEP, old, step);
    session.Msg(MSG_TEXT_CHANGED, old, commit);
    session.Msg(MSG_CLOSED, old, commit);
    EXPECT_TRUE(session.log().HostMessages().empty());
    EXPECT_EQ(Settings(session)->pivotX, 320);
    session.Close();
    // With the settings record gone, every message is answered and nothing is touched.
    const int32_t mouse[5] = {5 << 16, 5 << 16, 0, 0, 0};
    for (int32_t code : std::vector<int32_t>{MSG_SCREEN_MOUSE, MSG_RESET, MSG_REFRESH, MSG_SCREEN_END}) {
        EXPECT_EQ(session.Msg(code, old, mouse), 1);
    }
}

TEST_F(EventsTest, HugeValuesStayInsideEveryBuffer) {
    HostSession &session = Opened();
    // The field receives 331 nines, beyond the largest double of about 1.8e308, so the value read
    // is infinite or close to the limit.
    Replay(session, "clear pivot-x\ntype pivot-x 9" + std::string(330, '9') +
                        "\nenter pivot-x\npress set\nmouse down 5 5\nmouse up 5 5\n");
    EXPECT_TRUE(std::isinf(Settings(session)->pivotX) || Settings(session)->pivotX > 1e300);
    // Written out in full with decimals, a value this large takes over 300 characters, and a guide
    // line command holds four numbers. Both texts must still fit in 512 bytes with their
    // terminator.
    EXPECT_LT(Text(session, 20).size(), 512u);
    for (const auto &m : session.log().WithCode(HS_RUN_SCRIPT)) EXPECT_LT(m.texts.at(0).size(), 512u);
    session.Close();
}

TEST_F(EventsTest, AWholeSessionEndsWithTheDraggedValuesRendered) {
    // Both sessions start from this one chart, so any difference in the result comes from the
    // values used.
    auto chart = HostImage::Create(640, 480, options_.layout);
    MakeTestImage(chart->pixels(), 640, 480, 5);
    std::vector<uint8_t> edited;
    {
        HostSession &session = Start(640, 480);
        session.image()->CopyPixelsFrom(*chart);
        ASSERT_EQ(session.Open(), 1);
        Replay(session,
               "open\npress set\n"
               "mouse down 300 200\nmouse drag 310 230\nmouse drag 330 250\n"
               "mouse down 400 300 ctrl\nmouse drag 420 290 ctrl\nmouse up 420 290 ctrl\n"
               "press apply\nclose\n");
        EXPECT_TRUE(session.canvas().segments().empty());
        ParamStore &store = session.paramSet()->store;
        const auto position = store.FindByName("Position")->ValueAt(0);
        const double angle = store.FindByName("Angle")->ValueAt(0)[0];
        // The two plain drags add up: 10 + 20 = 30 across and 30 + 20 = 50 down, from 320, 240 to
        // 350, 290. The reports with CTRL leave the pivot alone.
        EXPECT_EQ(position[0], 350);
        EXPECT_EQ(position[1], 290);
        // The last pointer position, 420, 290, is level with the pivot and to its right, so the
        // angle comes to 180.
        EXPECT_NEAR(angle, std::atan2(290.0 - 290.0, -(350.0 - 420.0)) * 57.29577951307855 + 180, 1e-6);
        edited.assign(session.image()->pixels(), session.image()->pixels() + session.image()->byteCount());
        session.Close();
    }
    HostSession &session = Start(640, 480);
    session.image()->CopyPixelsFrom(*chart);
    ASSERT_EQ(session.Open(), 1);
    char script[160];
    // Seventeen significant digits bring back the same double when the script is read, which
    // matters because the two images are compared byte for byte.
    std::snprintf(script, sizeof(script), "350 290 %.17g 1",
                  (std::atan2(0.0, -(350.0 - 420.0)) + 3.14159265359) * 57.29577951307855);
    ASSERT_EQ(session.Parameters(script), 1);
    EXPECT_EQ(edited, std::vector<uint8_t>(session.image()->pixels(),
                                           session.image()->pixels() + session.image()->byteCount()));
    session.Close();
}

TEST(SessionEvents, BadLinesAreRefusedWithTheirNumber) {
    struct Case {
        const char *text;
        const char *error;
    };
    const Case cases[] = {
        {"open\nfly away\n", "line 2: unknown event 'fly'"},
        {"type zoom 12\n", "line 1: type FIELD TEXT"},
        {"\n# fine\nstep fade x\n", "line 3: step 'x' is not a whole number"},
        {"mouse down 1\n", "line 1: mouse move|down|drag|up X Y [ctrl]"},
        {"mouse down 1 nan\n", "line 1: mouse position"},
        {"mouse up 1 2 shift\n", "line 1: mouse ... takes 'ctrl'"},
        {"frame -3\n", "line 1: frame N"},
        {"close now\n", "line 1: close [reopen]"},
        {"press nothing\n", "line 1: press BUTTON"},
        {"dial 1e9\n", "line 1: dial DEGREES"},
    };
    for (const auto &c : cases) {
        std::vector<SessionEvent> events;
        std::string error;
        EXPECT_FALSE(ParseSessionEvents(c.text, &events, &error)) << c.text;
        // The error has to begin with the expected text; anything after it is left open.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

}  // namespace
}  // namespace vitrelle::host
