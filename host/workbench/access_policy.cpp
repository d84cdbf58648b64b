/*
 * Decides whether an HTTP request may be served, and makes the token that guards the page and its
 * API. AccessRefusal first checks the Host, Origin and fetch-site headers, which can forbid a
 * request outright, and then compares the token for the paths that need one. The other functions
 * each read or compare one part of the request for it.
 */
#include "host/workbench/access_policy.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cctype>

namespace vitrelle::host {

namespace {

constexpr int kTokenBytes = 32;

// An IPv6 address counts only in brackets, as in "[::1]". The name is copied because inet_pton
// needs a terminated string, which a string_view does not promise.
bool IsIpLiteral(std::string_view name) {
    unsigned char address[16];
    const std::string text(name);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        return inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), address) == 1;
    }
    return inet_pton(AF_INET, text.c_str(), address) == 1;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter: tolower is undefined for negative values, which a plain char above 127
        // may have.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The value of `name` in a list such as "a=1; b=2" or "a=1&b=2".
std::string ListedValue(std::string_view list, char separator, std::string_view name) {
    while (!list.empty()) {
        const size_t end = list.find(separator);
        std::string_view pair = list.substr(0, end);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        // Testing for '=' right after the name keeps "tokens=1" from matching "token". The first
        // match wins.
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
            return std::string(pair.substr(name.size() + 1));
        }
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace

bool HostAllowed(std::string_view host, std::string_view listenAddress, int port) {
    // With port 8080, "localhost:8080" leaves the name "localhost", while ":8080" alone is
    // refused.
    const std::string suffix = ":" + std::to_string(port);
    std::string_view name;
    if (host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix) {
        name = host.substr(0, host.size() - suffix.size());
    } else if (port == 80 && host.find(':') == std::string_view::npos) {
        name = host;  // browsers leave out the default port
    } else if (port == 80 && host.size() > 2 && host.front() == '[' && host.back() == ']') {
        name = host;
    } else {
        return false;
    }
    if (name.empty()) return false;
    std::string bound(listenAddress);
    if (bound.find(':') != std::string::npos) bound = "[" + bound + "]";
    return SameName(name, "localhost") || SameName(name, bound) || IsIpLiteral(name);
}

bool OriginAllowed(std::string_view origin, std::string_view host) {
    // The prefix test must come first: substr(7) throws on a shorter origin.
    return origin.substr(0, 7) == "http://" && SameName(origin.substr(7), host);
}

std::string MakeToken() {
    unsigned char bytes[kTokenBytes];
    // Without random bytes the token stays empty, and SameToken refuses an empty token, so nothing
    // is unlocked by it.
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

// Tokens are plain hex: nothing to decode.
std::string GivenToken(std::string_view target) {
    return target.starts_with("/?") ? ListedValue(target.substr(2), '&', "token") : std::string();
}

// Browser scripts cannot set headers on a WebSocket, but they can name subprotocols: "chat,
// token.ab12" yields "ab12".
std::string ProtocolToken(std::string_view protocols) {
    constexpr std::string_view prefix = "token.";
    while (!protocols.empty()) {
        const size_t end = protocols.find(',');
        std::string_view item = protocols.substr(0, end);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (item.starts_with(prefix)) return std::string(item.substr(prefix.size()));
        if (end == std::string_view::npos) break;
        protocols.remove_prefix(end + 1);
    }
    return {};
}

bool SameToken(std::string_view given, std::string_view token) {
    // The length is no secret: every token has the same.
    return !token.empty() && given.size() == token.size() &&
           CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

Access AccessRefusal(const AccessRequest &request, const AccessServer &server) {
    const std::string_view path = request.target.substr(0, request.target.find('?'));
    // Host is checked before Origin because OriginAllowed compares against it, which means little
    // until the host itself is accepted.
    if (!HostAllowed(request.host, server.listen, server.port)) return Access::kForbidden;
    if (!request.origin.empty() && !OriginAllowed(request.origin, request.host)) return Access::kForbidden;
    // Only the page itself, or a person typing the address, may use the API.
    const bool api = path.rfind("/api/", 0) == 0;
    const std::string_view site = request.fetchSite;
    // An empty value passes because clients other than browsers do not usually send this header;
    // they still need the token.
    if (api && !site.empty() && site != "same-origin" && site != "none") return Access::kForbidden;
    // The page itself only at the printed address, whose token its script reads.
    if (path == "/" || path == "/index.html") {
        return request.get && SameToken(GivenToken(request.target), server.token) ? Access::kAllowed
                                                                                  : Access::kUnauthorized;
    }
    if (!api) return Access::kPublic;
    // A token header takes precedence: if it is wrong, the protocol list is not tried.
    const std::string given =
        !request.tokenHeader.empty() ? std::string(request.tokenHeader) : ProtocolToken(request.protocols);
    return SameToken(given, server.token) ? Access::kAllowed : Access::kUnauthorized;
}

}  // namespace vitrelle::host
