// The plug-in's entry points as a host drives them, checked through the
// host's message log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "plugin/mirror_settings.h"
#include "tests/host/host_fixture.h"

namespace vitrelle::host {
namespace {

using FrameTest = HostFixture;

// The pointer is borrowed from the session and untyped there, so the cast relies on Open having
// put a MirrorSettings behind it. Close sets pluginData to null, so fetch it after Open and don't
// use it beyond Close.
MirrorSettings *Settings(HostSession &session) {
    return static_cast<MirrorSettings *>(session.pluginData());
}

// Log order is kept, so comparing the result with a list checks the sequence of messages as well
// as their names.
std::vector<std::string> Names(const std::vector<LoggedMessage> &messages) {
    std::vector<std::string> names;
    for (const auto &m : messages) names.push_back(m.name);
    return names;
}

TEST_F(FrameTest, OpenNamesTheFilterAndAllocatesTheRecord) {
    HostSession &session = Start();
    ASSERT_EQ(session.Open(), 1);
    FilterRecord &record = session.record();
    EXPECT_EQ(record.pluginVersionMajor, 1);
    EXPECT_EQ(record.pluginVersionMinor, 0);
    EXPECT_STREQ(record.filterName, "Vitrelle");
    ASSERT_NE(record.pluginData, nullptr);
    EXPECT_EQ(record.pluginDataSize, int32_t(sizeof(MirrorSettings)));
    const MirrorSettings zero{};
    // The comparison covers the raw bytes, so a field added to MirrorSettings later must also
    // start as zero without being named here.
    EXPECT_EQ(std::memcmp(record.pluginData, &zero, sizeof(zero)), 0);

    // No localisation file: no string is asked for.
    auto messages = session.log().HostMessages();
    // This has to be an ASSERT, because the lines below index both messages.
    ASSERT_EQ(Names(messages), (std::vector<std::string>{"HS_LOC_OPEN", "HS_PREF_READ"}));
    EXPECT_EQ(messages[0].texts.at(0), "vitrelle.loc");
    EXPECT_EQ(messages[0].words[1], 0);
    // A result of 0 means that no file was opened. Any other value is the handle that later string
    // requests carry.
    EXPECT_EQ(messages[0].result, 0);
    EXPECT_EQ(messages[1].texts.at(0), "Vitrelle");
    EXPECT_EQ(messages[1].texts.at(1), "Open");
    EXPECT_EQ(messages[1].texts.at(3), "0");
    EXPECT_EQ(messages[1].words[4], 255);
    session.Close();
}

TEST_F(FrameTest, OpenKeepsARecordTheHostAlreadyHolds) {
    HostSession &session = Start();
    // The test never frees this block: Close takes it over along with the record. Zeroed memory
    // leaves the fields not set below in the same state as a newly opened record.
    auto *kept = static_cast<MirrorSettings *>(std::calloc(1, sizeof(MirrorSettings)));
    kept->pivotX = 12.5;
    kept->fade = 0.25;
    session.record().pluginData = kept;
    // 999 is deliberately not the size of MirrorSettings, so finding it again after Open shows
    // that the size is left alone along with the pointer.
    session.record().pluginDataSize = 999;
    ASSERT_EQ(session.Open(), 1);
    EXPECT_EQ(session.pluginData(), kept);
    EXPECT_EQ(session.record().pluginDataSize, 999);
    EXPECT_EQ(kept->pivotX, 12.5);
    EXPECT_EQ(kept->fade, 0.25);
    // Keeping the old record does not skip the rest of Open: version and name are still filled in.
    EXPECT_EQ(session.record().pluginVersionMajor, 1);
    EXPECT_STREQ(session.record().filterName, "Vitrelle");
    session.Close();
    EXPECT_EQ(session.pluginData(), nullptr);
}

TEST_F(FrameTest, DisplayNameComesFromStringHundredWithFallbacks) {
    const std::string longName(200, 'N');
    struct Case {
        const char *file;
        std::string expected;
    };
    // The string number must match in full, so 10010 does not count as 100. A null file stands for
    // the name of 200 letters, which is built at run time and comes back cut to 127.
    const Case cases[] = {
        {"100\tSpiegel\n", "Spiegel"},
        {"100\t\n", "Vitrelle"},         // empty string: the built-in name
        {"10010\tPivot\n", "Vitrelle"},  // string missing
        {nullptr, std::string(127, 'N')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        // The file must be in place before Open, which reads the name and then uses it as the
        // preference section.
        WriteLocalisation(c.file ? c.file : "100\t" + longName + "\n");
        HostSession &session = Start();
        ASSERT_EQ(session.Open(), 1);
        EXPECT_EQ(std::string(session.record().filterName), c.expected);
        auto strings = session.log().WithCode(HS_LOC_STRING);
        ASSERT_EQ(strings.size(), 1u);
        // The string request must carry the handle that the open request returned.
        EXPECT_EQ(strings[0].words[0], session.log().WithCode(HS_LOC_OPEN)[0].result);
        EXPECT_EQ(strings[0].words[1], 100);
        // The preference section follows the name.
        EXPECT_EQ(session.log().WithCode(HS_PREF_READ)[0].texts.at(0), c.expected);
        session.Close();
    }
}

TEST_F(FrameTest, OpenPreferenceDecidesWhetherTheRequesterOpens) {
    struct Case {
        const char *stored;  // nullptr: no preference
        bool opens;
    };
    // The outcomes fit a number read from the front of the text, with anything but zero opening
    // the requester: "7x" counts as 7 and " 3" as 3, while "abc" and the empty text count as 0.
    // The sign does not matter, so "-2" opens it too.
    const Case cases[] = {{nullptr, false}, {"0", false}, {"abc", false}, {"", false},
                          {"1", true},      {"7x", true}, {"-2", true},   {" 3", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        WritePreferences(c.stored ? std::string("[Vitrelle]\nOpen = ") + c.stored + "\n" : "");
        HostSession &session = Start();
        ASSERT_EQ(session.Open(), 1);
        // Opening the requester starts by making the parameter set.
        EXPECT_EQ(session.log().WithCode(HS_NEW_PARAMSET).size(), c.opens ? 1u : 0u);
        session.Close();
    }
}

TEST_F(FrameTest, AboutSendsItsTextAndPassesTheHostAnswerOn) {
    HostSession &session = Start();
    ASSERT_EQ(session.Open(), 1);
    // Dropping what Open logged lets the size check below count About's messages alone.
    session.log().Clear();
    EXPECT_EQ(session.About(), 1);
    auto messages = session.log().HostMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].code, HS_MESSAGE);
    ASSERT_EQ(messages[0].words.size(), 1u);
    const std::string text = messages[0].texts.at(0);
    // Only the first line of the text is fixed here, with a comma in the version number. Later
    // lines may change freely.
    EXPECT_EQ(text.substr(0, text.find('\n')), "Vitrelle V1,0");
    EXPECT_GT(text.find('\n'), 0u);
    session.Close();
}

TEST_F(FrameTest, ScriptStoresFourValuesAppliesOnceAndRestoresDepth) {
    HostSession &session = Start();
    ASSERT_EQ(session.Open(), 1);
    MirrorSettings *settings = Settings(session);
    // A depth other than zero tells restoring the earlier value apart from merely resetting it to
    // 0.
    settings->scriptDepth = 3;
    session.log().Clear();
    EXPECT_EQ(session.Parameters("320 240 45 0.5"), 1);

    auto applies = session.log().WithCode(HS_APPLY_FILTER);
    ASSERT_EQ(applies.size(), 1u);
    EXPECT_EQ(applies[0].words, (std::vector<int64_t>{0, 0, 0}));
    std::vector<std::string> calls;
    for (const auto &entry : session.log().entries()) {
        if (entry.kind == LoggedMessage::kEntryPoint) calls.push_back(entry.name);
    }
    // The filter run happens inside PI_Parameters, whose entry is logged after those of the calls
    // nested in it, so it comes last although it was entered first.
    EXPECT_EQ(calls, (std::vector<std::string>{"PI_SequenceStart", "PI_Start", "PI_Work", "PI_Finish",
                                               "PI_Parameters"}));
    EXPECT_EQ(settings->pivotX, 320);
    EXPECT_EQ(settings->pivotY, 240);
    EXPECT_EQ(settings->angle, 45);
    EXPECT_EQ(settings->fade, 0.5);
    EXPECT_EQ(settings->scriptDepth, 3);
    // Script values are not key frames.
    EXPECT_TRUE(session.paramSets().empty());
    session.Close();
}

TEST_F(FrameTest, ScriptWithFewerNumbersKeepsTheOtherValues) {
    struct Case {
        const char *script;
        double pivotX, pivotY, angle, fade;
    };
    // Values are taken in order until one is not a number. "abc 5" therefore changes nothing, not
    // even through its 5, "10 20" sets only the pivot, and the fifth number of "1 2 3 4 5" is
    // ignored.
    const Case cases[] = {
        {"10 20", 10, 20, 30, 0.75},   {"", 1, 2, 30, 0.75},      {"abc 5", 1, 2, 30, 0.75},
        {"-1.5e2", -150, 2, 30, 0.75}, {"1 2 3 4 5", 1, 2, 3, 4},
    };
    HostSession &session = Start();
    ASSERT_EQ(session.Open(), 1);
    MirrorSettings *settings = Settings(session);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        // The session is shared by all cases, so each one starts from known values. Otherwise a
        // number left by the previous case could pass for one that was kept.
        settings->pivotX = 1;
        settings->pivotY = 2;
        settings->angle = 30;
        settings->fade = 0.75;
        EXPECT_EQ(session.Parameters(c.script), 1);
        EXPECT_EQ(settings->pivotX, c.pivotX);
        EXPECT_EQ(settings->pivotY, c.pivotY);
        EXPECT_EQ(settings->angle, c.angle);
        EXPECT_EQ(settings->fade, c.fade);
    }
    session.Close();
}

// Close must cope with a session that was never opened, where there is neither a record nor a
// parameter set to release.
TEST_F(FrameTest, CloseWithNothingOpenSendsNothing) {
    HostSession &session = Start();
    session.Close();
    EXPECT_TRUE(session.log().HostMessages().empty());
    EXPECT_EQ(session.pluginData(), nullptr);
}

TEST_F(FrameTest, CloseDestroysTheParameterSetAndFreesTheRecord) {
    // With this preference Open itself makes the parameter set, so Close has one to destroy
    // without a call to Parameters.
    WritePreferences("[Vitrelle]\nOpen = 1\n");
    HostSession &session = Start();
    ASSERT_EQ(session.Open(), 1);
    ASSERT_EQ(session.paramSets().size(), 1u);
    session.Close();
    EXPECT_TRUE(session.paramSets().empty());
    EXPECT_EQ(session.pluginData(), nullptr);
}

TEST_F(FrameTest, MessagesAfterCloseAreAnsweredWithoutHarm) {
    HostSession &session = Start();
    ASSERT_EQ(session.Open(), 1);
    session.Close();
    const int32_t event[5] = {20, 1, 1, 0, 1};
    // The last code has no named constant here, and it must get the same answer as the named ones.
    for (int32_t code :
         std::vector<int32_t>{MSG_CLOSED, MSG_TEXT_CHANGED, MSG_CONTROL_COMMIT, MSG_SCREEN_MOUSE, 12345}) {
        EXPECT_EQ(session.Msg(code, 0x5200, event), 1);
    }
    // Unlike Msg, which still answers 1, Parameters reports 0 once the record is gone.
    EXPECT_EQ(session.Parameters("1 2 3 4"), 0);
}

TEST_F(FrameTest, ParameterSetIsMadeOnceWithDefaultsFromTheImage) {
    HostSession &session = Start(640, 480);
    ASSERT_EQ(session.Open(), 1);
    // A null script takes the requester path, which makes the parameter set. An empty script does
    // not count as null: it applies the current values. The second call must reuse the set from
    // the first.
    session.Parameters(nullptr);
    session.Parameters(nullptr);
    ASSERT_EQ(session.log().WithCode(HS_NEW_PARAMSET).size(), 1u);
    auto request = session.log().WithCode(HS_NEW_PARAMSET)[0];
    EXPECT_EQ(request.texts.at(0), "Vitrelle");
    EXPECT_EQ(request.texts.at(1), "Vitrelle");
    // The reference points into the session's own parameter set, which Close destroys, so all
    // checks on it come before Close.
    const ParamStore &store = session.paramSets()[0]->store;
    ASSERT_EQ(store.tracks.size(), 3u);
    EXPECT_EQ(store.tracks[0].name, "Position");
    // The default position is the middle of the image: 640 / 2 = 320 and 480 / 2 = 240, with a
    // third component of 0.
    EXPECT_EQ(store.tracks[0].initial, (std::vector<double>{320, 240, 0}));
    EXPECT_EQ(store.tracks[1].name, "Angle");
    EXPECT_EQ(store.tracks[1].initial, (std::vector<double>{0}));
    EXPECT_EQ(store.tracks[2].name, "Fade");
    EXPECT_EQ(store.tracks[2].initial, (std::vector<double>{1}));
    EXPECT_EQ(store.endDefinitionCount, 1);
    session.Close();
}

}  // namespace
}  // namespace vitrelle::host
