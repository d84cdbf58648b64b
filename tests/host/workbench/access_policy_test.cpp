// Who the workbench serves: its own host names and origin, and the holder of its token.
#include "host/workbench/access_policy.h"

#include <gtest/gtest.h>

#include <utility>

namespace vitrelle::host {
namespace {

TEST(WorkbenchRequest, ServesOnlyItsOwnHostAndOrigin) {
    struct Case {
        const char *host;
        const char *listen;
        bool allowed;
    };
    const Case hosts[] = {
        {"127.0.0.1:8423", "127.0.0.1", true},       {"localhost:8423", "127.0.0.1", true},
        {"LOCALHOST:8423", "127.0.0.1", true},       {"[::1]:8423", "127.0.0.1", true},
        {"192.168.1.20:8423", "0.0.0.0", true},      {"workbench.lan:8423", "workbench.lan", true},
        {"127.0.0.1:8424", "127.0.0.1", false},      {"127.0.0.1", "127.0.0.1", false},
        {"attacker.example:8423", "127.0.0.1", false}, {"localhost.attacker.example:8423", "127.0.0.1", false},
        {"127.0.0.1.nip.example:8423", "127.0.0.1", false}, {":8423", "127.0.0.1", false},
        {"", "127.0.0.1", false},
    };
    for (const Case &c : hosts) EXPECT_EQ(HostAllowed(c.host, c.listen, 8423), c.allowed) << c.host;
    // Port 80, which browsers leave out of Host.
    const Case onDefaultPort[] = {
        {"127.0.0.1", "127.0.0.1", true},   {"127.0.0.1:80", "127.0.0.1", true}, {"localhost", "127.0.0.1", true},
        {"[::1]", "::1", true},             {"127.0.0.1:8423", "127.0.0.1", false}, {"attacker.example", "127.0.0.1", false},
        {"", "127.0.0.1", false},           {":80", "127.0.0.1", false},
    };
    for (const Case &c : onDefaultPort) EXPECT_EQ(HostAllowed(c.host, c.listen, 80), c.allowed) << c.host;

    const std::pair<const char *, bool> origins[] = {{"http://127.0.0.1:8423", true},
                                                     {"http://LOCALHOST:8423", false},
                                                     {"https://127.0.0.1:8423", false},
                                                     {"http://127.0.0.1:8424", false},
                                                     {"http://attacker.example", false},
                                                     {"null", false}};
    for (const auto &[origin, allowed] : origins) EXPECT_EQ(OriginAllowed(origin, "127.0.0.1:8423"), allowed) << origin;
}

TEST(WorkbenchToken, CookiesAndComparison) {
    EXPECT_EQ(SessionCookieName(8423), "vitrelle-8423");
    const std::pair<const char *, const char *> cookies[] = {
        {"vitrelle-8423=abc", "abc"},          {"a=1; vitrelle-8423=abc", "abc"},
        {"a=1;vitrelle-8423=abc; b=2", "abc"}, {"vitrelle-84230=abc", ""},
        {"xvitrelle-8423=abc", ""},            {"", ""},
        {"vitrelle-8423", ""},
    };
    for (const auto &[header, value] : cookies) EXPECT_EQ(CookieValue(header, "vitrelle-8423"), value) << header;
    EXPECT_TRUE(SameToken("0123abcd", "0123abcd"));
    EXPECT_FALSE(SameToken("0123abce", "0123abcd"));
    EXPECT_FALSE(SameToken("0123abc", "0123abcd"));
    EXPECT_FALSE(SameToken("", ""));
}

}  // namespace
}  // namespace vitrelle::host
