// A reference host session on the built plug-in, with its own preference and
// localisation directories.
#ifndef VITRELLE_TESTS_HOST_FIXTURE_H
#define VITRELLE_TESTS_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/session/host_session.h"
#include "tests/common/test_directory.h"

namespace vitrelle::host {

// Gives each test a plug-in session whose configuration and locale folders lie in a fresh
// directory of its own. SetUp only fills in the options; a test may change them or write
// preference and localisation files first, and Start then creates the session and gives it an
// image. TearDown destroys the session before it removes the directory the session was pointed at.
class HostFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        directory_ = FreshTestDirectory("vitrelle-test-");
        options_.pluginPath = VITRELLE_PLUGIN_PATH;
        options_.configDir = directory_ / "config";
        options_.localeDir = directory_ / "locale";
        options_.threads = 4;
    }

    void TearDown() override {
        session_.reset();
        std::filesystem::remove_all(directory_);
    }

    // The reference holds until the next Start or TearDown, both of which destroy the session
    // behind it. A second call in one test is a restart with the same directories, so files
    // written there are still present.
    HostSession &Start(int32_t width = 640, int32_t height = 480) {
        std::string error;
        // The old session goes first, so the library unloads and its module state starts afresh.
        session_.reset();
        session_ = HostSession::Create(options_, &error);
        EXPECT_TRUE(session_) << error;
        session_->SetImage(HostImage::Create(width, height, options_.layout));
        return *session_;
    }

    void WriteLocalisation(const std::string &content) {
        std::filesystem::create_directories(directory_ / "locale");
        std::ofstream(directory_ / "locale" / "vitrelle.loc", std::ios::binary) << content;
    }

    void WritePreferences(const std::string &content) {
        std::filesystem::create_directories(directory_ / "config");
        std::ofstream(directory_ / "config" / "preferences.ini", std::ios::binary) << content;
    }

    std::filesystem::path directory_;
    HostOptions options_;
    std::unique_ptr<HostSession> session_;
};

}  // namespace vitrelle::host

#endif
