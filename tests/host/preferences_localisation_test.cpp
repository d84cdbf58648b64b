// The host's localisation file format and its file-name rule.
#include <gtest/gtest.h>

#include <fstream>

#include "host_fixture.h"

namespace vitrelle::host {
namespace {

// Ten lines give six strings and two warnings. The comment and the blank line count as neither,
// while "oops" and "12x" are the two warned about: a number with trailing letters isn't read as
// 12.
TEST(LocalisationFormat, LinesEscapesAndLatinOneBytes) {
    LocalisationFile file = ParseLocalisation(
        "# comment\n"
        "100\tSpiegel\r\n"
        "\n"
        "10030\t\xB0\n"
        "100015\tfirst\\nsecond\\t\\\\end\n"
        "10014\n"
        "10041\t\n"
        "oops\tno number\n"
        "12x\tbad\n"
        "10010 Pivot X\n");
    // The carriage return of a CRLF line isn't part of the text.
    EXPECT_EQ(file.strings.at(100), "Spiegel");
    EXPECT_EQ(file.strings.at(10030), "\xB0");
    EXPECT_EQ(file.strings.at(100015), "first\nsecond\t\\end");
    // A number alone and a number with an empty text both give an empty string, not a missing
    // entry.
    EXPECT_EQ(file.strings.at(10014), "");
    EXPECT_EQ(file.strings.at(10041), "");
    // A space also separates the number from its text, and later spaces are kept.
    EXPECT_EQ(file.strings.at(10010), "Pivot X");
    EXPECT_EQ(file.strings.size(), 6u);
    EXPECT_EQ(file.warnings.size(), 2u);
}

class LocalisationStoreTest : public HostFixture {};

TEST_F(LocalisationStoreTest, OpensOnlyPlainNamesInItsDirectory) {
    WriteLocalisation("100\tSpiegel\n");
    // This file really exists, so refusing "../outside.loc" below can't be put down to a missing
    // file.
    std::ofstream(directory_ / "outside.loc") << "100\tOutside\n";
    LocalisationStore store(directory_ / "locale");
    int64_t handle = store.Open("vitrelle.loc");
    ASSERT_NE(handle, 0);
    // Opening the same name again gives the same handle.
    EXPECT_EQ(store.Open("vitrelle.loc"), handle);
    EXPECT_STREQ(store.Lookup(handle, 100), "Spiegel");
    EXPECT_EQ(store.Lookup(handle, 101), nullptr);
    EXPECT_EQ(store.Lookup(handle + 1, 100), nullptr);
    EXPECT_EQ(store.Lookup(0, 100), nullptr);
    // Only "missing.loc" is a plain name here; it fails because there is no such file. Zero is the
    // failure value, which is why Lookup must find nothing under it.
    for (const char *name : {"../outside.loc", "/etc/passwd", "..", ".", "", "sub/vitrelle.loc", "missing.loc"}) {
        EXPECT_EQ(store.Open(name), 0) << name;
    }
}

}  // namespace
}  // namespace vitrelle::host

namespace vitrelle::host {
namespace {

class PreferencesFileTest : public HostFixture {};

TEST_F(PreferencesFileTest, WhatIsStoredReadsBackFromTheFileUnchanged) {
    const std::filesystem::path file = directory_ / "config" / "preferences.ini";
    struct Case {
        std::string key, value;
        bool storable;
    };
    const Case cases[] = {
        {"Open", "1", true},
        {"Open", " padded\t", true},
        {"Open", "\vvertical and form feed\f", true},
        {"Open", "a;b#c\\d=e:f", true},
        {"Open", std::string("\xBD\x0B", 2), true},
        {"with:colon", "1", false},
        {"\vOpen", "1", false},
        {"Open\f", "1", false},
        {" Open", "1", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("key '" + c.key + "', value '" + c.value + "'");
        // The cases share keys, so a file left from the last one could answer for this one.
        std::filesystem::remove(file);
        {
            // The writer is destroyed before the file is read again, so the value can only come
            // from the file.
            Preferences preferences(file);
            EXPECT_EQ(preferences.Set("Vitrelle", c.key, c.value), c.storable);
        }
        Preferences reread(file);
        // A refused key must read back as absent, not under a trimmed or altered name.
        EXPECT_EQ(reread.Get("Vitrelle", c.key), c.storable ? std::optional<std::string>(c.value) : std::nullopt);
    }
}

}  // namespace
}  // namespace vitrelle::host
