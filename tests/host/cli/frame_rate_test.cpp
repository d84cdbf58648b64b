// --fps as animate and serve read it: the rate as the exact fraction a video's time base takes.
#include <gtest/gtest.h>

#include <string>

#include "host/cli/cli_options.h"

namespace vitrelle::host {
namespace {

struct Accepted {
    const char *text;
    int num;
    int den;
};

TEST(FrameRate, WholeDecimalAndFractionalRatesAreKeptExactly) {
    const Accepted cases[] = {
        {"24", 24, 1},
        {"1", 1, 1},
        {"240", 240, 1},
        {"12.5", 25, 2},
        {"0.5", 1, 2},
        {"23.976", 24000, 1001},  // the broadcast rates as people write them
        {"29.97", 30000, 1001},
        {"59.94", 60000, 1001},
        {"119.88", 120000, 1001},
        {"23.98", 1199, 50},     // two decimals away from 24000/1001: what it says
        {"23.9760", 2997, 125},  // four decimals: taken at its word
        {"24000/1001", 24000, 1001},
        {"48000/2002", 24000, 1001},
        {"50/2", 25, 1},
        {"240/1", 240, 1},
        {"007", 7, 1},
    };
    for (const Accepted &c : cases) {
        FrameRate rate;
        std::string error = "unset";
        ASSERT_TRUE(ParseFrameRate(c.text, 240, &rate, &error)) << c.text << ": " << error;
        EXPECT_EQ(rate.num, c.num) << c.text;
        EXPECT_EQ(rate.den, c.den) << c.text;
        EXPECT_EQ(error, "") << c.text;
    }
}

TEST(FrameRate, RatesThatAreNoNumberOrOutOfRangeAreRefusedLeavingTheRateAsItWas) {
    for (const char *text : {"",    "0",       "0.0",   "-1",    "+24",        "abc",        "24fps", "1/0",
                             "0/1", "/2",      "2/",    "1/2/3", "24.",        ".5",         "2.5/1", "1e3",
                             "241", "240.001", "481/2", "24 ",   "23.9760001", "9999999999", "24,5"}) {
        FrameRate rate{7, 3};
        std::string error;
        EXPECT_FALSE(ParseFrameRate(text, 240, &rate, &error)) << "'" << text << "'";
        EXPECT_NE(error.find("frame rate"), std::string::npos) << text << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << text;
        EXPECT_EQ(rate.num, 7) << text;
        EXPECT_EQ(rate.den, 3) << text;
    }
}

TEST(FrameRate, TheHighestRateIsEachCommandsOwn) {
    FrameRate rate;
    std::string error;
    EXPECT_TRUE(ParseFrameRate("1000", 1000, &rate, &error));
    EXPECT_EQ(rate.num, 1000);
    EXPECT_FALSE(ParseFrameRate("1000", 240, &rate, &error));
    // Just under the bound by 1000/1001, and the bound as a fraction.
    EXPECT_TRUE(ParseFrameRate("239.76", 240, &rate, &error));
    EXPECT_EQ(rate.num, 240000);
    EXPECT_EQ(rate.den, 1001);
    EXPECT_TRUE(ParseFrameRate("480/2", 240, &rate, &error));
    EXPECT_FALSE(ParseFrameRate("240001/1000", 240, &rate, &error));
}

}  // namespace
}  // namespace vitrelle::host
