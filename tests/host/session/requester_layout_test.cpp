// The requester as the plug-in lays it out, read from the host's log.
#include <gtest/gtest.h>

#include <cstdio>

#include "plugin/mirror_settings.h"
#include "tests/host/host_fixture.h"

namespace vitrelle::host {
namespace {

using LayoutTest = HostFixture;

// The tests start a HostSession through HostFixture, open it, call Parameters and check what the
// plug-in then asked of the host. LayoutOperations turns the logged requester messages into short
// strings, and ExpectedLayout builds the same strings with translations put in, so one comparison
// covers controls, texts and order. Faults and localisation files have to be in place before
// Start. The later tests send values through the parameter set and read them back from the window
// model's fields.
const std::string kSetHelp = "Click here to Set your parameters on screen\n" + std::string(16, '\t') +
                             "left mouse button to move X and Y pivot\n" + std::string(16, '\t') +
                             "CTRL + left mouse button to change to angle";

// One line per layout operation: its name, its words after the handle, and its text.
std::vector<std::string> LayoutOperations(const MessageLog &log) {
    std::vector<std::string> out;
    for (const auto &m : log.HostMessages()) {
        // A request to open the requester is logged under HS_OPEN_REQUESTER, so it is left out
        // here; a failed opening therefore gives an empty list.
        if (m.code != HS_REQUESTER) continue;
        // Word 0 is the operation and word 1 the requester's handle, so an operation's own words
        // start at 2. Texts are numbered in the same sequence: an added control has words 2 to 7
        // and its text at 8.
        const int32_t sub = int32_t(m.words[0]);
        // snprintf cuts a longer line without a word, and it would then differ from the expected
        // one, which is never cut. The longest built-in text, kSetHelp, has 159 characters and
        // fits.
        char line[400];
        // A missing text gives a bare dash and an empty one gives two quotes, so the comparison
        // tells them apart.
        auto text = [&](int index) {
            return m.texts.count(index) ? "'" + m.texts.at(index) + "'" : std::string("-");
        };
        switch (sub) {
            case RQ_SET_TITLE:
                std::snprintf(line, sizeof(line), "title %s", text(2).c_str());
                break;
            case RQ_ADD_CONTROL:
                // The words are 64-bit, while %d and %x take int and unsigned, hence the casts.
                std::snprintf(line, sizeof(line), "add %d,%d %dx%d #%d 0x%x %s", int(m.words[2]),
                              int(m.words[3]), int(m.words[4]), int(m.words[5]), int(m.words[6]),
                              unsigned(m.words[7]), text(8).c_str());
                break;
            case RQ_SET_LABEL:
                std::snprintf(line, sizeof(line), "label #%d %s %d", int(m.words[2]), text(3).c_str(),
                              int(m.words[4]));
                break;
            case RQ_SET_SUFFIX:
                std::snprintf(line, sizeof(line), "suffix #%d %s", int(m.words[2]), text(3).c_str());
                break;
            case RQ_SET_HELP:
                std::snprintf(line, sizeof(line), "help #%d %s", int(m.words[2]), text(3).c_str());
                break;
            case RQ_SET_IMAGE:
                // Only whether there is a picture is kept, not the word's value.
                std::snprintf(line, sizeof(line), "image #%d %s", int(m.words[2]),
                              m.words[3] ? "picture" : "none");
                break;
            default:
                // An operation without a case still leaves its name in the list, so an unexpected
                // one breaks the comparison instead of vanishing.
                std::snprintf(line, sizeof(line), "%s", m.name.c_str());
        }
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> ExpectedLayout(const std::map<std::string, std::string> &texts) {
    // Looks a text up by its built-in wording, not by its number in the file: with "Pivot X"
    // mapped to "Drehpunkt X", the label line for #20 becomes "label #20 'Drehpunkt X' 4".
    auto t = [&](const std::string &builtIn) {
        auto found = texts.find(builtIn);
        return "'" + (found == texts.end() ? builtIn : found->second) + "'";
    };
    // The field values bypass t() because they are numbers, not translated texts. 320.00 and
    // 240.00 are half of 640 and 480, so this list fits only a session started at that size.
    return {
        "title " + t("Vitrelle"),
        "add 90,5 86x0 #50 0x10000 " + t("Set"),
        "help #50 " + t(kSetHelp),
        "add 90,25 63x0 #20 0x400 '320.00'",
        "add 156,25 0x0 #21 0x80000 -",
        "label #20 " + t("Pivot X") + " 4",
        "help #20 " + t("Mirror pivot on X axis"),
        "add 90,45 63x0 #30 0x400 '240.00'",
        "add 156,45 0x0 #31 0x80000 -",
        "label #30 " + t("Pivot Y") + " 4",
        "help #30 " + t("Mirror pivot on Y axis"),
        "add 90,65 63x0 #40 0x400 '0.00'",
        "add 156,65 0x0 #41 0x80000 -",
        "label #40 " + t("Angle") + " 4",
        "suffix #40 " + t("\xB0"),
        "help #40 " + t("Mirror angle in degrees"),
        "add 90,85 63x0 #45 0x400 '100.00'",
        "add 156,85 0x0 #46 0x80000 -",
        "label #45 " + t("Fade") + " 4",
        "suffix #45 " + t("%"),
        "help #45 " + t("Mirror opacity in per cent"),
        "add 0,105 184x0 #100 0x100000 -",
        "add 9,113 166x166 #70 0x14 -",
        "add 156,285 0x0 #80 0x40080 " + t("Preview"),
        "help #80 " + t("Click here to see a preview !"),
        "help #70 " + t("This is your preview"),
        "image #70 picture",
        "add 0,307 184x0 #101 0x100000 -",
        "add 9,315 166x0 #10 0x2000 " + t("Apply Filter"),
        "help #10 " + t("Click hete to Apply the mirror filter"),
    };
}

TEST_F(LayoutTest, ControlsTextsAndOrderFollowTheLocalisationFile) {
    struct Case {
        const char *name;
        const char *file;  // nullptr: no localisation file
        std::map<std::string, std::string> texts;
    };
    // Each file line is a number, a tab and the text. Nothing after the tab means the built-in
    // text stays, so the empty-string case expects no replacements.
    const Case cases[] = {
        {"built-in texts", nullptr, {}},
        {"one string", "10010\tDrehpunkt X\n", {{"Pivot X", "Drehpunkt X"}}},
        {"an empty string", "10014\t\n100\t\n", {}},
        {"Latin-1 bytes as they are",
         "10030\t\xB0 deg\n100016\tApply it\n",
         {{"\xB0", "\xB0 deg"}, {"Click hete to Apply the mirror filter", "Apply it"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file != nullptr) WriteLocalisation(c.file);
        HostSession &session = Start(640, 480);
        ASSERT_EQ(session.Open(), 1);
        // Drops what Open logged, so that the checks below see the messages of Parameters alone.
        session.log().Clear();
        EXPECT_EQ(session.Parameters(nullptr), 1);
        auto opens = session.log().WithCode(HS_OPEN_REQUESTER);
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].words, (std::vector<int64_t>{185, 337, 0, session.window().paramSet, 0}));
        // The comparison above would also hold with 0 on both sides.
        EXPECT_NE(opens[0].words[3], 0);
        EXPECT_EQ(LayoutOperations(session.log()), ExpectedLayout(c.texts));
        EXPECT_EQ(session.window().title, c.texts.count("Vitrelle") ? c.texts.at("Vitrelle") : "Vitrelle");
        session.Close();
        // Closing with the requester open asks for it again at the next opening; start clean.
        std::filesystem::remove_all(directory_ / "config");
        // Keeps this case's strings from the next one. Removing a file that does not exist, as
        // after the first case, is no error.
        std::filesystem::remove(directory_ / "locale" / "vitrelle.loc");
    }
}

TEST_F(LayoutTest, ASecondCallRaisesTheOpenRequester) {
    HostSession &session = Start();
    ASSERT_EQ(session.Open(), 1);
    ASSERT_EQ(session.Parameters(nullptr), 1);
    session.log().Clear();
    EXPECT_EQ(session.Parameters(nullptr), 1);
    auto messages = session.log().HostMessages();
    // One message in all: the requester is neither opened nor laid out a second time.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].name, "RQ_RAISE");
    EXPECT_EQ(messages[0].words[1], session.window().handle);
    EXPECT_EQ(session.window().raiseCount, 1);
    session.Close();
}

TEST_F(LayoutTest, AFailedOpeningShowsTheMessageAndTheNextCallTriesAgain) {
    // One request fails and the following one succeeds, which lets the second Parameters call open
    // the requester.
    options_.faults[HS_OPEN_REQUESTER] = 1;
    HostSession &session = Start();
    ASSERT_EQ(session.Open(), 1);
    EXPECT_EQ(session.Parameters(nullptr), 0);
    EXPECT_TRUE(LayoutOperations(session.log()).empty());
    ASSERT_EQ(session.shownMessages().size(), 1u);
    EXPECT_EQ(session.shownMessages()[0], "Can't Open Requester");
    EXPECT_EQ(session.Parameters(nullptr), 1);
    EXPECT_EQ(session.log().WithCode(HS_OPEN_REQUESTER).size(), 2u);
    // The set made during the failed call is used again, so two openings need only one set.
    EXPECT_EQ(session.log().WithCode(HS_NEW_PARAMSET).size(), 1u);
    session.Close();
}

TEST_F(LayoutTest, NoParameterSetMeansNoRequesterUntilTheHostMakesOne) {
    options_.faults[HS_NEW_PARAMSET] = 1;
    HostSession &session = Start();
    ASSERT_EQ(session.Open(), 1);
    EXPECT_EQ(session.Parameters(nullptr), 0);
    // The set comes first: without it the plug-in does not even ask for the requester.
    EXPECT_TRUE(session.log().WithCode(HS_OPEN_REQUESTER).empty());
    EXPECT_EQ(session.Parameters(nullptr), 1);
    EXPECT_EQ(session.log().WithCode(HS_NEW_PARAMSET).size(), 2u);
    session.Close();
}

TEST_F(LayoutTest, FieldsShowTheValuesWithTwoDecimals) {
    struct Case {
        double pivotX, pivotY, angle, fade;
        const char *x, *y, *a, *f;
    };
    // Fade is shown in per cent, so 0.5 reads 50.00. An angle of 359.999 rounds to 360.00 and is
    // not wrapped to 0. The double nearest to -0.005 lies slightly further from zero, so it rounds
    // to -0.01.
    const Case cases[] = {
        {-12.3, 7, 0.004, 0.5, "-12.30", "7.00", "0.00", "50.00"},
        {1e300, -0.005, 359.999, 1, nullptr, "-0.01", "360.00", "100.00"},
    };
    for (const auto &c : cases) {
        HostSession &session = Start(640, 480);
        ASSERT_EQ(session.Open(), 1);
        ASSERT_EQ(session.Parameters(nullptr), 1);
        // The host's key values reach the fields through the plug-in's notification.
        ParamSet *set = &session.paramSet()->slots;
        double position[3] = {c.pivotX, c.pivotY, 0};
        double angle = c.angle, fade = c.fade;
        set->setValue(set, PARAM_POSITION, position);
        set->setValue(set, PARAM_ANGLE, &angle);
        set->setValue(set, PARAM_FADE, &fade);
        WindowModel &model = session.window();
        if (c.x != nullptr) {
            EXPECT_EQ(model.Find(20)->text, c.x);
        } else {
            // 1e300 prints as 301 digits, a point and two decimals, 305 bytes with the terminator.
            char expected[512];
            std::snprintf(expected, sizeof(expected), "%.2f", c.pivotX);
            EXPECT_EQ(model.Find(20)->text, expected);  // the whole number, 300 digits and more
        }
        EXPECT_EQ(model.Find(30)->text, c.y);
        EXPECT_EQ(model.Find(40)->text, c.a);
        EXPECT_EQ(model.Find(45)->text, c.f);
        session.Close();
    }
}

TEST_F(LayoutTest, ParametersAreDefinedOnceAndReadBackOnNotification) {
    HostSession &session = Start(640, 480);
    ASSERT_EQ(session.Open(), 1);
    ASSERT_EQ(session.Parameters(nullptr), 1);
    auto *settings = static_cast<MirrorSettings *>(session.pluginData());
    ParamSet *set = &session.paramSet()->slots;
    EXPECT_EQ(set->owner, &session.record());
    // An angle notification reads the angle alone.
    session.paramSet()->store.Find(PARAM_ANGLE)->keys[0] = {33};
    // Written straight into the store, past setValue, so the plug-in hears of neither key until
    // notify is called.
    session.paramSet()->store.Find(PARAM_FADE)->keys[0] = {0.25};
    // Three different fades show where a value came from: 0.25 in the key, 0.75 in the settings
    // and 1 still in the field as 100.00.
    settings->fade = 0.75;
    set->notify(set, PARAM_ANGLE);
    EXPECT_EQ(settings->angle, 33);
    EXPECT_EQ(settings->fade, 0.75);
    EXPECT_EQ(session.window().Find(40)->text, "33.00");
    EXPECT_EQ(session.window().Find(45)->text, "100.00");
    // With 0 in place of a parameter the fade is read too: the settings go from 0.75 to 0.25 and
    // the field follows.
    set->notify(set, 0);
    EXPECT_EQ(settings->fade, 0.25);
    EXPECT_EQ(session.window().Find(45)->text, "25.00");
    EXPECT_EQ(session.paramSet()->store.endDefinitionCount, 1);
    session.Close();
}

}  // namespace
}  // namespace vitrelle::host
