// The host's localisation file format and its file-name rule.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/host/host_fixture.h"

namespace vitrelle::host {
namespace {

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
    EXPECT_EQ(file.strings.at(100), "Spiegel");
    EXPECT_EQ(file.strings.at(10030), "\xB0");
    EXPECT_EQ(file.strings.at(100015), "first\nsecond\t\\end");
    EXPECT_EQ(file.strings.at(10014), "");
    EXPECT_EQ(file.strings.at(10041), "");
    EXPECT_EQ(file.strings.at(10010), "Pivot X");
    EXPECT_EQ(file.strings.size(), 6u);
    EXPECT_EQ(file.warnings.size(), 2u);
}

// A byte-order mark is no part of the first line; a line with a NUL byte is skipped, not cut short.
TEST(LocalisationFormat, ByteOrderMarkAndNulBytes) {
    static const char text[] =
        "\xEF\xBB\xBF"
        "100\tA\n101\tB\0C\n102\tD\n";
    LocalisationFile file = ParseLocalisation(std::string(text, sizeof(text) - 1));
    EXPECT_EQ(file.strings.at(100), "A");
    EXPECT_EQ(file.strings.count(101), 0u);
    EXPECT_EQ(file.strings.at(102), "D");
    EXPECT_EQ(file.warnings, std::vector<std::string>{"line 2: a NUL byte"});
}

class LocalisationStoreTest : public HostFixture {};

TEST_F(LocalisationStoreTest, OpensOnlyPlainNamesInItsDirectory) {
    WriteLocalisation("100\tSpiegel\n");
    std::ofstream(directory_ / "outside.loc") << "100\tOutside\n";
    LocalisationStore store(directory_ / "locale");
    int64_t handle = store.Open("vitrelle.loc");
    ASSERT_NE(handle, 0);
    EXPECT_EQ(store.Open("vitrelle.loc"), handle);
    EXPECT_STREQ(store.Lookup(handle, 100), "Spiegel");
    EXPECT_EQ(store.Lookup(handle, 101), nullptr);
    EXPECT_EQ(store.Lookup(handle + 1, 100), nullptr);
    EXPECT_EQ(store.Lookup(0, 100), nullptr);
    for (const char *name :
         {"../outside.loc", "/etc/passwd", "..", ".", "", "sub/vitrelle.loc", "missing.loc"}) {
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
        std::filesystem::remove(file);
        {
            Preferences preferences(file);
            EXPECT_EQ(preferences.Set("Vitrelle", c.key, c.value), c.storable);
        }
        Preferences reread(file);
        EXPECT_EQ(reread.Get("Vitrelle", c.key),
                  c.storable ? std::optional<std::string>(c.value) : std::nullopt);
    }
}

std::string ReadAll(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A file as a user writes it by hand: only the changed line differs afterwards.
TEST_F(PreferencesFileTest, AHandWrittenFileKeepsEverythingButTheChangedLine) {
    const std::string longValue(300, 'v');  // longer than a line the reader takes
    const std::string head =
        "; written by hand\r\n"
        "[Other Filter]\n"
        "Path = " +
        longValue +
        "\n"
        "  continued\n"
        "# a comment\n"
        "not a preference line\n"
        "[Vitrelle]\n"
        "# keep me\n";
    const std::string tail =
        "Open = 1 ; inline\n"
        "\n"
        "[Third]\n"
        "x : y";  // no line end
    WritePreferences(head + "Preview = 0\n" + tail);
    const std::filesystem::path file = directory_ / "config" / "preferences.ini";
    ::chmod(file.c_str(), 0600);
    Preferences preferences(file);
    ASSERT_TRUE(preferences.Set("Vitrelle", "Preview", "1")) << preferences.lastError();
    EXPECT_EQ(ReadAll(file), head + "Preview = 1\n" + tail);
    struct stat status {};
    ::stat(file.c_str(), &status);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // A key that is new goes to the end of its section; a new section to the end of the file.
    ASSERT_TRUE(preferences.Set("Vitrelle", "Size", "2"));
    ASSERT_TRUE(preferences.Set("New", "k", "v"));
    EXPECT_EQ(ReadAll(file),
              head + "Preview = 1\n" + "Open = 1 ; inline\nSize = 2\n\n[Third]\nx : y\n[New]\nk = v\n");
    EXPECT_EQ(Preferences(file).Get("Third", "x"), "y");
}

// Two sessions with the same configuration: neither undoes what the other saved.
TEST_F(PreferencesFileTest, SessionsSharingTheFileKeepEachOthersUpdates) {
    const std::filesystem::path file = directory_ / "config" / "preferences.ini";
    Preferences first(file), second(file);
    ASSERT_TRUE(first.Set("Vitrelle", "Open", "1"));
    ASSERT_TRUE(second.Set("Vitrelle", "Preview", "1"));
    EXPECT_EQ(second.Get("Vitrelle", "Open"), "1");
    Preferences reread(file);
    EXPECT_EQ(reread.Get("Vitrelle", "Open"), "1");
    EXPECT_EQ(reread.Get("Vitrelle", "Preview"), "1");
    // At the same time, each with its own open file: every key of both arrives.
    constexpr int kKeys = 60;
    auto writer = [&](const std::string &prefix) {
        Preferences own(file);
        for (int i = 0; i < kKeys; ++i) EXPECT_TRUE(own.Set("Race", prefix + std::to_string(i), "1"));
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    Preferences after(file);
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_EQ(after.Get("Race", "a" + std::to_string(i)), "1") << i;
        EXPECT_EQ(after.Get("Race", "b" + std::to_string(i)), "1") << i;
    }
}

// Batched: the first save is written at once, later ones wait and go in one write with the newest value of
// each key, merged with what another store wrote meanwhile; closing the store writes what still waits.
TEST_F(PreferencesFileTest, BatchedSavesWaitAndGoTogetherWithTheNewestValues) {
    const std::filesystem::path file = directory_ / "config" / "preferences.ini";
    {
        Preferences batched(file);
        batched.BatchSaves(std::chrono::hours(1));
        ASSERT_TRUE(batched.Set("Vitrelle", "Open", "1"));
        EXPECT_EQ(ReadAll(file), "[Vitrelle]\nOpen = 1\n");
        EXPECT_FALSE(batched.savesWaiting());
        for (const char *value : {"2", "3"}) ASSERT_TRUE(batched.Set("Vitrelle", "Open", value));
        ASSERT_TRUE(batched.Set("Vitrelle", "Preview", "1"));
        EXPECT_EQ(batched.Get("Vitrelle", "Open"), "3");
        EXPECT_TRUE(batched.savesWaiting());
        EXPECT_EQ(ReadAll(file), "[Vitrelle]\nOpen = 1\n");
        ASSERT_TRUE(Preferences(file).Set("Other", "k", "v"));
        ASSERT_TRUE(batched.Flush()) << batched.lastError();
        EXPECT_EQ(ReadAll(file), "[Vitrelle]\nOpen = 3\nPreview = 1\n[Other]\nk = v\n");
        EXPECT_EQ(batched.Get("Other", "k"), "v");
        ASSERT_TRUE(batched.Set("Vitrelle", "Preview", "0"));
    }
    EXPECT_EQ(Preferences(file).Get("Vitrelle", "Preview"), "0");
    // Past the interval a save writes everything that waited.
    Preferences brief(file);
    brief.BatchSaves(std::chrono::milliseconds(1));
    ASSERT_TRUE(brief.Set("Vitrelle", "Open", "4"));
    ASSERT_TRUE(brief.Set("Vitrelle", "Open", "5"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(brief.Set("Vitrelle", "Preview", "2"));
    EXPECT_FALSE(brief.savesWaiting());
    EXPECT_EQ(Preferences(file).Get("Vitrelle", "Open"), "5");
}

// Many batched stores at once, each with its own lock: the file stays one that reads, with every writer's
// newest value.
TEST_F(PreferencesFileTest, FortyBatchedWritersLeaveEveryNewestValue) {
    const std::filesystem::path file = directory_ / "config" / "preferences.ini";
    constexpr int kWriters = 40, kSaves = 25;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&file, w] {
            Preferences own(file);
            own.BatchSaves(std::chrono::milliseconds(2));
            for (int i = 0; i < kSaves; ++i) {
                EXPECT_TRUE(
                    own.Set("Writer " + std::to_string(w % 3), "w" + std::to_string(w), std::to_string(i)));
                if (i % 8 == 0) std::this_thread::yield();
            }
        });
    }
    for (std::thread &writer : writers) writer.join();
    Preferences after(file);
    EXPECT_EQ(after.lastError(), "");
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(after.Get("Writer " + std::to_string(w % 3), "w" + std::to_string(w)),
                  std::to_string(kSaves - 1))
            << w;
}

// A save that waited and then cannot be written: the values are those on disk again, and the reason is kept.
TEST_F(PreferencesFileTest, AWaitingSaveThatCannotBeWrittenIsNotPretended) {
    const std::filesystem::path file = directory_ / "config" / "preferences.ini";
    Preferences batched(file);
    batched.BatchSaves(std::chrono::hours(1));
    ASSERT_TRUE(batched.Set("Vitrelle", "Open", "1"));
    ASSERT_TRUE(batched.Set("Vitrelle", "Preview", "1"));
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
    EXPECT_FALSE(batched.Flush());
    EXPECT_TRUE(batched.writeFailed());
    EXPECT_NE(batched.lastError().find("cannot write " + file.string()), std::string::npos)
        << batched.lastError();
    EXPECT_FALSE(batched.Get("Vitrelle", "Preview"));
    EXPECT_FALSE(batched.savesWaiting());
}

// A write that fails: the plug-in hears 0, the user hears it once, and the store holds what is on disk.
TEST_F(PreferencesFileTest, AFailedWriteIsReportedOnceAndNotPretended) {
    std::vector<std::string> warnings;
    options_.warn = [&](const std::string &text) { warnings.push_back(text); };
    const std::filesystem::path file = directory_ / "config" / "preferences.ini";
    std::filesystem::create_directories(file);  // the file is a directory
    {
        HostSession &session = Start();
        ASSERT_EQ(session.Open(), 1);
        session.Parameters(nullptr);
        session.UserClosesRequester(true);
        session.Close();
        const auto writes = session.log().WithCode(HS_PREF_WRITE);
        ASSERT_FALSE(writes.empty());
        for (const auto &write : writes) EXPECT_EQ(write.result, 0);
        EXPECT_FALSE(session.preferences().Get("Vitrelle", "Open"));
        EXPECT_FALSE(session.preferences().Get("Vitrelle", "Preview"));
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(file.string() + ": Is a directory"), std::string::npos) << warnings[0];
    // The configuration directory a file: the same, with that reason.
    std::filesystem::remove_all(directory_ / "config");
    std::ofstream(directory_ / "config") << "x";
    Preferences preferences(file);
    EXPECT_FALSE(preferences.Set("Vitrelle", "Open", "1"));
    EXPECT_TRUE(preferences.writeFailed());
    EXPECT_NE(preferences.lastError().find("cannot write " + file.string()), std::string::npos);
    EXPECT_FALSE(preferences.Get("Vitrelle", "Open"));
}

}  // namespace
}  // namespace vitrelle::host
