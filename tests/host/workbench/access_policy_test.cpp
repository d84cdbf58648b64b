// Who the workbench serves: its own host names and origin, and the holder of its token.
#include "host/workbench/access_policy.h"

#include <gtest/gtest.h>

#include <utility>

namespace vitrelle::host {
namespace {

// These tests cover the checks a request meets, first one by one and then together. HostAllowed
// judges the Host header against the listening address and port, OriginAllowed compares an origin
// with that header, and ProtocolToken and SameToken pick out and compare the token. AccessRefusal
// takes a whole request and answers allowed, public or unauthorized.
TEST(WorkbenchRequest, ServesOnlyItsOwnHostAndOrigin) {
    struct Case {
        const char *host;
        const char *listen;
        bool allowed;
    };
    const Case hosts[] = {
        {"127.0.0.1:8423", "127.0.0.1", true},
        {"localhost:8423", "127.0.0.1", true},
        {"LOCALHOST:8423", "127.0.0.1", true},
        {"[::1]:8423", "127.0.0.1", true},
        {"192.168.1.20:8423", "0.0.0.0", true},
        {"workbench.lan:8423", "workbench.lan", true},
        {"127.0.0.1:8424", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.1", false},
        {"attacker.example:8423", "127.0.0.1", false},
        {"localhost.attacker.example:8423", "127.0.0.1", false},
        {"127.0.0.1.nip.example:8423", "127.0.0.1", false},
        {":8423", "127.0.0.1", false},
        {"", "127.0.0.1", false},
    };
    for (const Case &c : hosts) EXPECT_EQ(HostAllowed(c.host, c.listen, 8423), c.allowed) << c.host;
    // Port 80, which browsers leave out of Host.
    const Case onDefaultPort[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1:80", "127.0.0.1", true},
        {"localhost", "127.0.0.1", true},
        {"[::1]", "::1", true},
        {"127.0.0.1:8423", "127.0.0.1", false},
        {"attacker.example", "127.0.0.1", false},
        {"", "127.0.0.1", false},
        {":80", "127.0.0.1", false},
    };
    for (const Case &c : onDefaultPort) EXPECT_EQ(HostAllowed(c.host, c.listen, 80), c.allowed) << c.host;

    // The second argument is the Host header, and the origin has to be http with that very name
    // and port. Another loopback name is refused here, although HostAllowed would take it.
    const std::pair<const char *, bool> origins[] = {
        {"http://127.0.0.1:8423", true},    {"http://LOCALHOST:8423", false},
        {"https://127.0.0.1:8423", false},  {"http://127.0.0.1:8424", false},
        {"http://attacker.example", false}, {"null", false}};
    for (const auto &[origin, allowed] : origins)
        EXPECT_EQ(OriginAllowed(origin, "127.0.0.1:8423"), allowed) << origin;
}

TEST(WorkbenchToken, SubprotocolsAndComparison) {
    // Entries are split at commas and trimmed, and the token is what follows "token." at the start
    // of one. Without such an entry the result is empty.
    const std::pair<const char *, const char *> lists[] = {
        {"vitrelle, token.abc", "abc"},
        {"token.abc", "abc"},
        {"vitrelle,token.abc , x", "abc"},
        {"vitrelle", ""},
        {"", ""},
        {"xtoken.abc", ""},
    };
    for (const auto &[header, value] : lists) EXPECT_EQ(ProtocolToken(header), value) << header;
    EXPECT_TRUE(SameToken("0123abcd", "0123abcd"));
    EXPECT_FALSE(SameToken("0123abce", "0123abcd"));
    EXPECT_FALSE(SameToken("0123abc", "0123abcd"));
    // Two empty tokens do not match, so the empty result for a header without a token can never
    // count as a match.
    EXPECT_FALSE(SameToken("", ""));
}

// Only the token in a header, a subprotocol or the page's address lets a
// request in; a cookie counts for nothing, whatever its name.
TEST(WorkbenchToken, OnlyTheTokenShownOnPurposeLetsIn) {
    // The wrong token below has 64 characters as well, so it differs in content alone; the
    // shortened one has 63.
    const std::string token(64, 'a');
    const AccessServer server{"127.0.0.1", 8423, token};
    struct Case {
        const char *what;
        std::string target, tokenHeader, protocols;
        Access access;
    };
    // Where the token stands matters as much as its value: in the address it opens the page at
    // "/", but not /api/state, which wants it in the header. A script is public, while the page
    // itself is not, even by its file name.
    const Case cases[] = {
        {"the state with the header", "/api/state", token, "", Access::kAllowed},
        {"the channel with the subprotocol", "/api/updates", "", "vitrelle, token." + token,
         Access::kAllowed},
        {"the page at the printed address", "/?token=" + token, "", "", Access::kAllowed},
        {"a script of the page", "/main.js", "", "", Access::kPublic},
        {"the page without the token", "/", "", "", Access::kUnauthorized},
        {"the page by name", "/index.html", "", "", Access::kUnauthorized},
        {"the page with a wrong token", "/?token=" + std::string(64, 'b'), "", "", Access::kUnauthorized},
        {"the state without a token", "/api/state", "", "", Access::kUnauthorized},
        {"the state with the token in its address", "/api/state?token=" + token, "", "",
         Access::kUnauthorized},
        {"the state with a shortened token", "/api/state", token.substr(1), "", Access::kUnauthorized},
        {"the channel with a wrong subprotocol", "/api/updates", "", "vitrelle, token.b",
         Access::kUnauthorized},
    };
    for (const Case &c : cases) {
        // The host is the same accepted one in each case, so the outcome rests on the path and the
        // token.
        const AccessRequest request{"127.0.0.1:8423", "", "", c.target, c.tokenHeader, c.protocols, true};
        EXPECT_EQ(AccessRefusal(request, server), c.access) << c.what;
    }
}

}  // namespace
}  // namespace vitrelle::host
