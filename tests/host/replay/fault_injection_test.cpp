// Host services and the plug-in's own allocations made to fail: each failure
// has its stated outcome, and none leaves anything behind.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "host/replay/session_events.h"
#include "host/replay/state_dump.h"
#include "host/session/allocation_faults.h"
#include "plugin/mirror_settings.h"
#include "tests/host/host_fixture.h"
#include "vitrelle/requester_controls.h"

namespace vitrelle::host {
namespace {

// Runs sessions with chosen host calls refused. An entry in options_.faults is a code and a call
// number: 0 refuses every call with that code, and n refuses only the nth. Faults are set before
// Start, which begins the session they apply to.
class FaultTest : public HostFixture {
  protected:
    // The translation shipped beside the plug-in: every string it looks up.
    static std::string GermanTexts() {
        // Binary mode keeps the bytes as shipped. A file that can't be opened gives an empty
        // string, which the tests have to rule out where it matters.
        std::ifstream in(
            std::filesystem::path(VITRELLE_PLUGIN_PATH).parent_path() / "locale" / "de" / "vitrelle.loc",
            std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    static std::string WithoutString(const std::string &file, int64_t number) {
        std::istringstream in(file);
        std::string out;
        for (std::string line; std::getline(in, line);) {
            // The tab is part of the match, so removing 100 leaves 10030 and 100015 alone.
            if (line.rfind(std::to_string(number) + "\t", 0) == 0) continue;
            out += line + "\n";
        }
        return out;
    }

    // Opens the plug-in and its requester; what the user then sees.
    nlohmann::json OpenedRequester() {
        HostSession &session = Start();
        EXPECT_EQ(session.Open(), 1);
        EXPECT_EQ(session.Parameters(nullptr), 1);
        nlohmann::json seen = DumpRequester(session.window());
        // The filter name lives in the record and not in the requester, so it is added to let one
        // comparison cover both. The session stays open, and callers read its log through
        // session_.
        seen["name"] = session.record().filterName;
        return seen;
    }

    // The whole script is parsed first, so a malformed one replays nothing. The assertion leaves
    // only this helper; the calling test goes on.
    void Replay(HostSession &session, const std::string &events) {
        std::vector<SessionEvent> parsed;
        std::string error;
        ASSERT_TRUE(ParseSessionEvents(events, &parsed, &error)) << error;
        for (const auto &event : parsed) ReplaySessionEvent(session, event);
    }
};

TEST_F(FaultTest, RefusedSettingsRecordFailsOpenAfterNamingTheFilter) {
    WriteLocalisation("100\tSpiegel\n");
    // Were the preference read, the requester would open.
    WritePreferences("[Spiegel]\nOpen = 1\n");
    for (int64_t nth : {int64_t{0}, int64_t{1}}) {
        SCOPED_TRACE(nth == 0 ? "every allocation" : "the first allocation");
        // Both forms refuse the settings record, the first allocation made on opening. They differ
        // only at the second opening, at the end of the loop.
        options_.faults = {{kFaultCalloc, nth}};
        HostSession &session = Start(64, 48);
        const auto before = session.image()->Clone();
        EXPECT_EQ(session.Open(), 0);
        EXPECT_EQ(session.record().pluginVersionMajor, 1);
        EXPECT_EQ(session.record().pluginVersionMinor, 0);
        EXPECT_STREQ(session.record().filterName, "Spiegel");
        EXPECT_EQ(session.pluginData(), nullptr);
        std::vector<LoggedMessage> refused;
        for (const auto &entry : session.log().entries()) {
            if (entry.code == kFaultCalloc) refused.push_back(entry);
        }
        // Exactly one refusal, even when every allocation fails, means that opening doesn't try
        // again. Its logged size identifies it as the settings record.
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].words, (std::vector<int64_t>{int64_t(sizeof(MirrorSettings))}));
        EXPECT_EQ(refused[0].result, 0);
        EXPECT_TRUE(session.log().WithCode(HS_PREF_READ).empty());
        EXPECT_TRUE(session.log().WithCode(HS_NEW_PARAMSET).empty());

        // Without a record every other entry point is harmless and changes nothing.
        EXPECT_EQ(session.Parameters(nullptr), 0);
        EXPECT_EQ(session.Parameters("10 10 45 1"), 0);
        const int32_t event[5] = {CTL_APPLY, 0, 0, 0, 0};
        EXPECT_EQ(session.Msg(MSG_CONTROL_COMMIT, 0, event), 1);
        EXPECT_TRUE(session.ApplyFilter());
        // 64 x 48 pixels of 4 bytes, compared with the copy taken before opening.
        EXPECT_EQ(std::memcmp(session.image()->pixels(), before->pixels(), 64 * 48 * 4), 0);
        session.Close();
        EXPECT_FALSE(session.window().open);

        // Only the nth allocation fails: the host's next opening succeeds.
        EXPECT_EQ(session.Open(), nth == 0 ? 0 : 1);
        session.Close();
        EXPECT_EQ(session.pluginData(), nullptr);
    }
}

TEST_F(FaultTest, RefusedLocalisationGivesTheBuiltInTexts) {
    const std::string german = GermanTexts();
    ASSERT_FALSE(german.empty());
    // The built-in texts have to be captured before any localisation file is written.
    const nlohmann::json builtIn = OpenedRequester();
    WriteLocalisation(german);
    const nlohmann::json localised = OpenedRequester();
    // If the two looked alike, the comparisons below would pass without showing anything.
    ASSERT_NE(localised, builtIn);

    for (int32_t code : {HS_LOC_OPEN, HS_LOC_STRING}) {
        SCOPED_TRACE(HostMessageName(code, 0));
        // The German file is still in place, so only the refusal can bring the built-in texts
        // back.
        options_.faults = {{code, 0}};
        EXPECT_EQ(OpenedRequester(), builtIn);
    }
    // No string is asked for without a file.
    options_.faults = {{HS_LOC_OPEN, 0}};
    OpenedRequester();
    EXPECT_TRUE(session_->log().WithCode(HS_LOC_STRING).empty());
}

TEST_F(FaultTest, ARefusedStringFallsBackAloneAsIfTheFileLackedIt) {
    const std::string german = GermanTexts();
    WriteLocalisation(german);
    options_.faults.clear();
    OpenedRequester();
    // A run without faults counts the lookups, and the loop then refuses them one at a time. The
    // minimum below keeps the loop from passing with little or nothing to do.
    const size_t lookups = session_->log().WithCode(HS_LOC_STRING).size();
    ASSERT_GT(lookups, 10u);
    for (size_t nth = 1; nth <= lookups; ++nth) {
        options_.faults = {{HS_LOC_STRING, int64_t(nth)}};
        // The end of the previous round left a file with a string removed, so the full one is
        // written again.
        WriteLocalisation(german);
        const nlohmann::json refused = OpenedRequester();
        // Faults count from 1 and the log from 0. The number has to be read now, because the next
        // OpenedRequester starts another session with its own log.
        const int64_t number = session_->log().WithCode(HS_LOC_STRING)[nth - 1].words[1];
        SCOPED_TRACE(testing::Message() << "lookup " << nth << ", string " << number);
        options_.faults.clear();
        WriteLocalisation(WithoutString(german, number));
        // Refusing one lookup must look the same as a file without that string, with all other
        // texts still German.
        EXPECT_EQ(refused, OpenedRequester());
    }
}

TEST_F(FaultTest, NoBufferFromTheHostOpensTheRequesterWithoutAPicture) {
    options_.faults = {{HS_NEW_BUFFER, 0}};
    HostSession &session = Start();
    ASSERT_EQ(session.Open(), 1);
    EXPECT_EQ(session.Parameters(nullptr), 1);
    const WindowControl *picture = session.window().Find(CTL_PREVIEW_IMAGE);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->picture, nullptr);
    // Shows that a buffer was really asked for, so the missing picture comes from the refusal.
    EXPECT_FALSE(session.log().WithCode(HS_NEW_BUFFER).empty());
    // The other controls are all there.
    EXPECT_NE(session.window().Find(CTL_APPLY), nullptr);
    EXPECT_EQ(session.liveBuffers(), 0u);
    session.Close();
}

// A user's whole session, repeated with one service or allocation refused at a
// time: whatever fails, the plug-in hands back every buffer and its record.
TEST_F(FaultTest, EveryRefusalLeavesTheHostClean) {
    // The script mixes in input that doesn't parse cleanly, such as 1e400, which is beyond a
    // double, and -45.5x with a trailing letter. It ends with an open so that the final Close has
    // something to take down.
    const char *kSession =
        "open\n"
        "type pivot-x 1e400\nenter pivot-x\n"
        "clear angle\ntype angle -45.5x\nenter angle\n"
        "step fade -7\nrelease fade\n"
        "press set\nmouse down 100 100\nmouse drag 140 90\nmouse drag 150 80 ctrl\nmouse up 150 80\n"
        "press set\n"
        "press preview\npress preview\nrefresh\n"
        "frame 3\ndial 120\n"
        "press apply\n"
        "reset\n"
        "close reopen\n"
        "open\n";
    const int32_t kCodes[] = {HS_APPLY_FILTER, HS_MESSAGE,         HS_UPDATE_RECT, HS_RUN_SCRIPT,
                              HS_READ_PIXELS,  HS_CLOSE_REQUESTER, HS_REQUESTER,   HS_OPEN_REQUESTER,
                              HS_GRAB_SCREEN,  HS_RELEASE_SCREEN,  HS_PREF_WRITE,  HS_PREF_READ,
                              HS_NEW_BUFFER,   HS_FREE_BUFFER,     HS_ROW_LOOP,    HS_LOC_OPEN,
                              HS_LOC_STRING,   HS_NEW_PARAMSET,    kFaultCalloc,   kFaultMalloc};
    // Without a file there would be no string lookups for HS_LOC_STRING to refuse.
    WriteLocalisation(GermanTexts());
    for (int32_t code : kCodes) {
        // Twenty codes with seven call numbers make 140 sessions, closest together at the early
        // calls. Where a session makes fewer calls than nth, nothing is refused and the same
        // checks hold for an ordinary run.
        for (int64_t nth : {0, 1, 2, 3, 5, 8, 13}) {
            SCOPED_TRACE(testing::Message() << "code " << code << ", call " << nth);
            options_.faults = {{code, nth}};
            HostSession &session = Start(96, 64);
            if (session.Open() == 0) {
                // Only a refused record may keep the plug-in from opening.
                EXPECT_EQ(code, kFaultCalloc);
                continue;
            }
            session.Parameters("30 20 33 0.5");
            Replay(session, kSession);
            session.Close();
            // These checks come after Close, since an open plug-in rightly holds its record and
            // may hold buffers.
            EXPECT_EQ(session.pluginData(), nullptr);
            EXPECT_TRUE(session.paramSets().empty());
            // HS_FREE_BUFFER refused is the host's own loss, not the plug-in's.
            if (code != HS_FREE_BUFFER) {
                EXPECT_EQ(session.liveBuffers(), 0u);
            }
        }
    }
}

}  // namespace
}  // namespace vitrelle::host
