// A long session's peak memory: the message log keeps only its most recent entries, so 300,000 mouse
// drags with a state dump at the end stay under a bound that does not depend on the session's length.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "nlohmann/json.hpp"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's shadow memory and its quarantine of freed blocks come on top.
constexpr long kBoundKilobytes = 1500L * 1024;
#else
constexpr long kBoundKilobytes = 400L * 1024;
#endif

// Runs the program and returns its peak resident size in kilobytes, or -1 when it did not exit 0.
long PeakKilobytes(const std::vector<std::string> &arguments) {
    std::vector<char *> argv;
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

TEST(SessionMemory, ThreeHundredThousandDragsStayUnderAFixedBound) {
    const fs::path directory = fs::temp_directory_path() / ("vitrelle-memory-" + std::to_string(::getpid()));
    fs::create_directories(directory);
    constexpr int kEvents = 300000;
    {
        std::ofstream events(directory / "events.txt");
        events << "open\npress set\nmouse down 100 100\n";
        for (int i = 0; i < kEvents; ++i) events << "mouse drag " << i % 600 << ' ' << i % 400 << '\n';
        events << "mouse up 5 5\nclose\n";
    }
    const long peak =
        PeakKilobytes({VITRELLE_HOST_PATH, "session", VITRELLE_SAMPLE_IMAGE, "--events",
                       (directory / "events.txt").string(), "--config", (directory / "config").string(),
                       "--dump", (directory / "state.json").string()});
    ASSERT_GT(peak, 0) << "the session did not run";
    std::printf("peak resident memory of %d drags with a dump: %ld KB\n", kEvents, peak);
    EXPECT_LT(peak, kBoundKilobytes);
    // The dump holds the most recent entries and says how many made room.
    std::ifstream in(directory / "state.json");
    const nlohmann::json state = nlohmann::json::parse(in);
    EXPECT_EQ(state["log"].size(), 100000u);
    EXPECT_GT(state["logDropped"].get<int64_t>(), int64_t(kEvents));
    EXPECT_EQ(state["log"].back()["name"], "PI_Msg");  // the close, the last thing the user did
    fs::remove_all(directory);
}

}  // namespace
