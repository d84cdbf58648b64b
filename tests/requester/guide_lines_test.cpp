// Guide lines on the host's canvas: the commands sent, their numbers, and
// what the canvas holds afterwards.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "requester/guide_lines.h"
#include "requester_fixture.h"

namespace vitrelle::host {
namespace {

// Runs DrawGuideLines in a host session and compares the script commands it sends and the segments
// left on the canvas. Pivot and angle come from the settings, while gModule carries what lasts
// between calls: guideState tells whether an old drawing must be erased, and guide holds the
// geometry the erase commands are built from. With settings present, an ordinary call ends in
// GUIDE_DRAWN and an erase-only call in GUIDE_NONE. Tests set GUIDE_NONE themselves when they want
// a drawing without erase commands before it.
class GuideLinesTest : public RequesterFixture {
  protected:
    void SetUp() override {
        RequesterFixture::SetUp();
        StartWith(640, 480);
    }

    // The script commands sent since the log was last cleared.
    std::vector<std::string> Commands() const {
        std::vector<std::string> texts;
        for (const auto &message : session_->log().WithCode(HS_RUN_SCRIPT))
            texts.push_back(message.texts.at(0));
        return texts;
    }

    // Leaves guideState alone, so the caller's state decides whether erase commands precede the
    // draws. Clearing the log first limits the result to this one call.
    std::vector<std::string> DrawAt(double x, double y, double angle) {
        session_->log().Clear();
        settings_->pivotX = x;
        settings_->pivotY = y;
        settings_->angle = angle;
        DrawGuideLines(record());
        return Commands();
    }

    std::vector<std::string> EraseOnly() {
        session_->log().Clear();
        gModule.guideState = GUIDE_ERASE_ONLY;
        DrawGuideLines(record());
        return Commands();
    }
};

// The erase commands that name the segments of these draw commands.
std::vector<std::string> AsErase(std::vector<std::string> draws) {
    const std::string prefix = "vm_ghostline 1 ";
    for (auto &text : draws) {
        EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
        // Index 13 is the digit after "vm_ghostline ", 1 to draw and 0 to erase; the prefix check
        // confirms that this digit is the one replaced.
        text[13] = '0';
    }
    return draws;
}

TEST_F(GuideLinesTest, FirstDrawingSendsTheLineTheCrossAndThePointer) {
    struct Case {
        double angle;
        std::vector<std::string> commands;
    };
    // The long line runs 10000 pixels each way from the pivot along (cos, -sin) of the angle, and
    // the pointer's tip lies 35 pixels along (sin, cos). At 0 degrees x spans 320 - 10000 to 320 +
    // 10000 and the tip is (320, 275). The cross reaches 10 pixels each way and does not turn.
    const Case cases[] = {
        {0,
         {"vm_ghostline 1 -9680.000000 240.000000 10320.000000 240.000000",
          "vm_ghostline 1 310.000000 240.000000 330.000000 240.000000",
          "vm_ghostline 1 320.000000 230.000000 320.000000 250.000000",
          "vm_ghostline 1 285.000000 240.000000 320.000000 275.000000",
          "vm_ghostline 1 355.000000 240.000000 320.000000 275.000000",
          "vm_ghostline 1 320.000000 240.000000 320.000000 275.000000"}},
        // The apex moves right of the pivot.
        {90,
         {"vm_ghostline 1 320.000000 10240.000000 320.000000 -9760.000000",
          "vm_ghostline 1 310.000000 240.000000 330.000000 240.000000",
          "vm_ghostline 1 320.000000 230.000000 320.000000 250.000000",
          "vm_ghostline 1 320.000000 275.000000 355.000000 240.000000",
          "vm_ghostline 1 320.000000 205.000000 355.000000 240.000000",
          "vm_ghostline 1 320.000000 240.000000 355.000000 240.000000"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle);
        gModule.guideState = GUIDE_NONE;
        // The second case does not erase the first, whose segments would otherwise still be there
        // when the six are counted.
        session_->canvas().Clear();
        EXPECT_EQ(DrawAt(320, 240, c.angle), c.commands);
        EXPECT_EQ(gModule.guideState, GUIDE_DRAWN);
        EXPECT_EQ(session_->canvas().segments().size(), 6u);
    }
}

TEST_F(GuideLinesTest, FractionalPivotIsNotRounded) {
    auto commands = DrawAt(100.5, 50.25, 30);
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands[1], "vm_ghostline 1 90.500000 50.250000 110.500000 50.250000");
    EXPECT_EQ(commands[2], "vm_ghostline 1 100.500000 40.250000 100.500000 60.250000");
    // The shaft ends 35 pixels across the line: (100.5 + 35 sin 30, 50.25 + 35 cos 30).
    EXPECT_EQ(commands[5], "vm_ghostline 1 100.500000 50.250000 118.000000 80.560889");
}

TEST_F(GuideLinesTest, RedrawErasesThePreviousSegmentsFirst) {
    const auto first = DrawAt(320, 240, 0);
    const auto second = DrawAt(100.5, 50.25, 30);
    // Six erases from the remembered geometry, then six draws. Erasing with the new pivot and
    // angle would name segments that are not on the canvas.
    ASSERT_EQ(second.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(second.begin(), second.begin() + 6), AsErase(first));
    EXPECT_EQ(gModule.guideState, GUIDE_DRAWN);
    EXPECT_EQ(session_->canvas().segments().size(), 6u);
    // The draw half is what a first drawing with the new values sends.
    const std::vector<std::string> redrawn(second.begin() + 6, second.end());
    gModule.guideState = GUIDE_NONE;
    EXPECT_EQ(redrawn, DrawAt(100.5, 50.25, 30));
}

TEST_F(GuideLinesTest, EraseOnlyBeforeAnyDrawingErasesTheZeroGeometry) {
    // The cross keeps its length because its 10 pixel arms are added to the centre (0, 0); the
    // line and pointer collapse to points.
    const std::vector<std::string> zero = {
        "vm_ghostline 0 0.000000 0.000000 0.000000 0.000000",
        "vm_ghostline 0 -10.000000 0.000000 10.000000 0.000000",
        "vm_ghostline 0 0.000000 -10.000000 0.000000 10.000000",
        "vm_ghostline 0 0.000000 0.000000 0.000000 0.000000",
        "vm_ghostline 0 0.000000 0.000000 0.000000 0.000000",
        "vm_ghostline 0 0.000000 0.000000 0.000000 0.000000",
    };
    EXPECT_EQ(EraseOnly(), zero);
    EXPECT_EQ(gModule.guideState, GUIDE_NONE);
    EXPECT_TRUE(session_->canvas().segments().empty());
}

TEST_F(GuideLinesTest, EveryEraseOnlyCallErasesTheLastDrawingAgain) {
    const auto drawn = DrawAt(412.75, -3.5, 217);
    ASSERT_EQ(session_->canvas().segments().size(), 6u);
    // Erasing does not forget the geometry, so the second pass sends the same six commands
    // although the canvas is already empty.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(testing::Message() << "erase-only call " << call + 1);
        EXPECT_EQ(EraseOnly(), AsErase(drawn));
        EXPECT_EQ(gModule.guideState, GUIDE_NONE);
        EXPECT_TRUE(session_->canvas().segments().empty());
    }
    // Nothing is drawn until the next ordinary call.
    EXPECT_EQ(DrawAt(412.75, -3.5, 217), drawn);
}

TEST_F(GuideLinesTest, WithoutSettingsNothingHappens) {
    DrawAt(320, 240, 0);
    const GuideGeometry before = gModule.guide;
    session_->record().pluginData = nullptr;
    EXPECT_TRUE(EraseOnly().empty());
    // The state does not move on to GUIDE_NONE, because without settings the call erases nothing.
    EXPECT_EQ(gModule.guideState, GUIDE_ERASE_ONLY);
    EXPECT_EQ(gModule.guide.centreX, before.centreX);
    EXPECT_EQ(session_->canvas().segments().size(), 6u);
}

std::string Command(double x1, double y1, double x2, double y2) {
    char text[1024];
    std::snprintf(text, sizeof(text), "vm_ghostline 1 %f %f %f %f", x1, y1, x2, y2);
    return text;
}

TEST_F(GuideLinesTest, NumbersTooLongForTheCommandLeaveTheSegmentOut) {
    // Two numbers near 1e300 take over 600 characters: every segment holds two.
    const double pivots[][2] = {{1e300, 240}, {240, -1e300}, {1e300, 1e300}};
    for (const auto &pivot : pivots) {
        SCOPED_TRACE(testing::Message() << "pivot " << pivot[0] << ", " << pivot[1]);
        gModule.guideState = GUIDE_NONE;
        EXPECT_TRUE(DrawAt(pivot[0], pivot[1], 0).empty());
        // State and geometry are updated although no command went out, so the next call has the
        // huge segments to erase, and those commands are left out as well.
        EXPECT_EQ(gModule.guideState, GUIDE_DRAWN);
        EXPECT_EQ(gModule.guide.centreX, pivot[0]);
        EXPECT_EQ(gModule.guide.centreY, pivot[1]);
        // The huge drawing cannot be erased either; the new one is drawn in full.
        auto next = DrawAt(320, 240, 0);
        EXPECT_EQ(next.size(), 6u);
        for (const auto &text : next) EXPECT_EQ(text.compare(0, 15, "vm_ghostline 1 "), 0) << text;
    }

    // Numbers near 1e200 (208 characters each) still fit, and go out whole.
    gModule.guideState = GUIDE_NONE;
    session_->canvas().Clear();
    const double big = 1e200;  // 1e200 plus or minus a few thousand is still 1e200
    // The x offsets vanish beside 1e200 while the y offsets survive. The longest command takes 15
    // + 208 + 1 + 10 + 1 + 208 + 1 + 10 = 454 characters, under the 512 checked below.
    const std::vector<std::string> expected = {
        Command(big, 240, big, 240), Command(big, 240, big, 240), Command(big, 230, big, 250),
        Command(big, 240, big, 275), Command(big, 240, big, 275), Command(big, 240, big, 275),
    };
    const auto sent = DrawAt(big, 240, 0);
    EXPECT_EQ(sent, expected);
    for (const auto &text : sent) EXPECT_LT(text.size(), 512u);
    EXPECT_EQ(session_->canvas().segments().size(), 6u);
    EraseOnly();
    EXPECT_TRUE(session_->canvas().segments().empty());
}

}  // namespace
}  // namespace vitrelle::host
