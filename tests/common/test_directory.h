// A folder of the running test's own, empty, under the system's temporary folder.
#ifndef VITRELLE_TESTS_TEST_DIRECTORY_H
#define VITRELLE_TESTS_TEST_DIRECTORY_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vitrelle {

// Named by the process and the test, so that tests run in parallel never share one.
inline std::filesystem::path FreshTestDirectory(const std::string &prefix) {
    const std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                            (prefix + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    return directory;
}

}  // namespace vitrelle

#endif
