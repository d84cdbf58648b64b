// The host's text inputs: numbers, tokens in error lines, byte-order marks and NUL bytes, fades.
#include <gtest/gtest.h>

#include "host/animation/keys_file.h"
#include "host/base/text_fields.h"
#include "host/replay/session_events.h"

namespace vitrelle::host {
namespace {

// These tests pin down how numbers, tokens and whole texts are read from the host's text inputs.
// ParseFinite and Shown are tried on their own, then ParseKeys and ParseSessionEvents are given
// the same kinds of input to show that both keep the same rules. A refused text leaves its reason
// in the error string, while a fade out of range only adds a warning.
TEST(TextFields, DenormalsAreFiniteInfinitiesAndBlanksAreNot) {
    EXPECT_EQ(ParseFinite("1e-320"), 1e-320);
    EXPECT_EQ(ParseFinite("-4.9e-324"), -4.9e-324);
    EXPECT_EQ(ParseFinite("1e-400"), 0.0);  // too small to tell from 0, but a finite number all the same
    // The whole text has to be the number, without blanks around it. 1e400 overflows to infinity
    // and is refused, though 1e-400 above is taken as 0.
    for (const char *bad : {"", " 1", "1 ", "1e400", "inf", "nan", "1x"})
        EXPECT_FALSE(ParseFinite(bad)) << bad;
    std::vector<KeyLine> keys;
    std::string error;
    ASSERT_TRUE(ParseKeys("0 Angle 1e-320\n", &keys, &error)) << error;
    std::vector<SessionEvent> events;
    EXPECT_TRUE(ParseSessionEvents("open\nmouse move 1e-320 2\n", &events, &error)) << error;
}

TEST(TextFields, LongTokensAreCutInErrors) {
    EXPECT_EQ(Shown("short"), "short");
    EXPECT_EQ(Shown(std::string(60, 'a')), std::string(60, 'a'));
    // The limit is 60 bytes, dots included: 57 are kept and three dots added.
    EXPECT_EQ(Shown(std::string(10000000, 'a')), std::string(57, 'a') + "...");
    // Not in the middle of a UTF-8 character.
    std::string accented = std::string(56, 'a') + "\xC3\xA9" + std::string(10, 'b');
    // A cut after 57 bytes would split the two-byte character at 56 and 57, so it moves back to
    // 56.
    EXPECT_EQ(Shown(accented), std::string(56, 'a') + "...");
    std::vector<KeyLine> keys;
    std::string error;
    EXPECT_FALSE(ParseKeys("0 Fade " + std::string(10000000, '9') + "x\n", &keys, &error));
    EXPECT_LT(error.size(), 120u) << error.size();
    std::vector<SessionEvent> events;
    EXPECT_FALSE(ParseSessionEvents(std::string(1000000, 'q') + "\n", &events, &error));
    EXPECT_LT(error.size(), 120u);
}

TEST(TextFields, ByteOrderMarksAreSkippedAndNulBytesRefusedWithTheirLine) {
    std::vector<KeyLine> keys;
    std::string error;
    ASSERT_TRUE(
        ParseKeys("\xEF\xBB\xBF"
                  "0 Angle 10\n",
                  &keys, &error))
        << error;
    ASSERT_EQ(keys.size(), 1u);
    static const char nul[] = "0 Angle 10\n\n0 Fade 0.5\0garbage\n";
    EXPECT_FALSE(ParseKeys(std::string(nul, sizeof(nul) - 1), &keys, &error));
    EXPECT_EQ(error, "line 3: a NUL byte");
    std::vector<SessionEvent> events;
    ASSERT_TRUE(
        ParseSessionEvents("\xEF\xBB\xBF"
                           "open\n",
                           &events, &error))
        << error;
    EXPECT_EQ(events.size(), 1u);
    EXPECT_FALSE(ParseSessionEvents(std::string("open\0close\n", 11), &events, &error));
    EXPECT_EQ(error, "line 1: a NUL byte");
}

TEST(TextFields, FadesOutsideTheRangeAreKeptWithAWarning) {
    std::vector<KeyLine> keys;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(ParseKeys("0 Fade 2\n1 Fade 0.5\n2 Fade -1\n", &keys, &error, &warnings)) << error;
    // The value is stored as written; only the warning speaks of the limit.
    EXPECT_EQ(keys[0].values[0], 2.0);
    EXPECT_EQ(keys[2].values[0], -1.0);
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"line 1: fade 2 is outside 0 to 1; the plug-in holds it at 1",
                                        "line 3: fade -1 is outside 0 to 1; the plug-in holds it at 0"}));
    // Both ends of the range belong to it.
    EXPECT_FALSE(FadeWarning(0));
    EXPECT_FALSE(FadeWarning(1));
}

}  // namespace
}  // namespace vitrelle::host
