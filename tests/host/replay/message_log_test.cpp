// The message log as a bounded ring, and the state dump written from it.
#include <gtest/gtest.h>

#include "host/replay/state_dump.h"
#include "tests/host/host_fixture.h"

namespace vitrelle::host {
namespace {

LoggedMessage Named(const std::string &name) {
    LoggedMessage message;
    message.name = name;
    return message;
}

TEST(MessageLogRing, KeepsTheMostRecentEntriesAndCountsTheRest) {
    MessageLog log(3);
    std::vector<uint64_t> numbers;
    for (int i = 0; i < 5; ++i) numbers.push_back(log.Add(Named("m" + std::to_string(i))));
    EXPECT_EQ(numbers, (std::vector<uint64_t>{0, 1, 2, 3, 4}));
    ASSERT_EQ(log.entries().size(), 3u);
    EXPECT_EQ(log.entries().front().name, "m2");
    EXPECT_EQ(log.entries().back().name, "m4");
    EXPECT_EQ(log.dropped(), 2u);
    // A result for an entry still kept lands on it; one for a dropped entry changes nothing.
    log.SetResult(3, 7);
    log.SetResult(0, 9);
    EXPECT_EQ(log.entries()[1].result, 7);
    EXPECT_EQ(log.entries()[0].result, 0);
    log.Clear();
    EXPECT_EQ(log.dropped(), 0u);
    log.SetResult(4, 1);  // no entry any more
    EXPECT_EQ(log.Add(Named("after")), 5u);
    EXPECT_EQ(log.entries().size(), 1u);
}

class StateDumpTest : public HostFixture {};

// The dump written entry by entry is the same text as the whole state's JSON.
TEST_F(StateDumpTest, TheStreamedDumpIsTheStatesJson) {
    HostSession &session = Start();
    EXPECT_EQ(DumpStateText(session), DumpState(session).dump(2) + "\n");  // an empty log
    ASSERT_EQ(session.Open(), 1);
    session.Parameters(nullptr);
    session.UserClosesRequester(false);
    ASSERT_GT(session.log().entries().size(), 10u);
    const std::string text = DumpStateText(session);
    EXPECT_EQ(text, DumpState(session).dump(2) + "\n");
    EXPECT_EQ(nlohmann::json::parse(text)["logDropped"], 0);
}

}  // namespace
}  // namespace vitrelle::host
