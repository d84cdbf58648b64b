// Whole renders through the plug-in's scripted apply, pinned byte for byte.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>

#include "tests/common/golden_cases.h"
#include "tests/common/test_images.h"
#include "tests/host/host_fixture.h"

namespace vitrelle::host {
namespace {

// Renders every golden case through a scripted apply and compares the SHA-256 of the finished
// image, in lowercase hex, with the stored one. The thread count and host version are options, so
// they are set before the session starts. The same case is then rendered with other settings and
// must give the same hash.
std::string Sha256(const uint8_t *data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

class GoldenRender : public HostFixture {
  protected:
    std::string Render(const GoldenCase &c, int threads, const char *hostVersion) {
        options_.threads = threads;
        options_.rowShare = threads > 1 ? 1 : 0;
        // The version is taken from the first and third characters, so it must be written as one
        // digit, a point and one digit.
        options_.hostVersionMajor = hostVersion[0] - '0';
        options_.hostVersionMinor = hostVersion[2] - '0';
        HostSession &session = Start(c.width, c.height);
        MakeTestImage(session.image()->pixels(), c.width, c.height, c.seed);
        EXPECT_EQ(session.Open(), 1);
        char script[160];
        std::snprintf(script, sizeof(script), "%.17g %.17g %.17g %.17g", c.pivotX, c.pivotY, c.angle, c.fade);
        EXPECT_EQ(session.Parameters(script), 1);
        session.Close();
        return Sha256(session.image()->pixels(), session.image()->byteCount());
    }
};

TEST_F(GoldenRender, OutputsMatchTheirChecksumsOnEveryThreadCountAndHostVersion) {
    for (const GoldenCase &c : kGoldenCases) {
        SCOPED_TRACE(c.name);
        const std::string single = Render(c, 1, "6.0");
        EXPECT_EQ(single, c.sha256);
        // These compare with the single-threaded render, which separates a changed picture from
        // one that depends on threads or version.
        EXPECT_EQ(Render(c, 8, "6.0"), single);
        EXPECT_EQ(Render(c, 1, "5.0"), single);
    }
}

}  // namespace
}  // namespace vitrelle::host
