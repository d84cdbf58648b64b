// Who may use a workbench: only this server's own page, on a host name that is
// this server, holding the token printed at start (or the cookie it was
// exchanged for). Everything else is refused before any request is read.
#ifndef VITRELLE_ACCESS_POLICY_H
#define VITRELLE_ACCESS_POLICY_H

#include <string>
#include <string_view>

namespace vitrelle::host {

// The Host header must name this server: "localhost", the address it listens
// on, or an IP literal, with its port (which browsers leave out for port 80). A name that merely resolves here (DNS
// rebinding) is refused.
bool HostAllowed(std::string_view host, std::string_view listenAddress, int port);

// An Origin header, when sent, must be this very server as the Host names it.
bool OriginAllowed(std::string_view origin, std::string_view host);

// A fresh random token, in hex; empty when no random bytes could be had.
std::string MakeToken();

// The token in "/?token=...", if any.
std::string GivenToken(std::string_view target);

// The name of the session cookie for a server on this port: browsers share
// cookies between the ports of one host, and two workbenches must not.
std::string SessionCookieName(int port);

// The token from a Cookie header ("a=1; vitrelle-8423=...").
std::string CookieValue(std::string_view header, std::string_view name);

// Equal without an early exit, so the time taken tells nothing of the token.
bool SameToken(std::string_view given, std::string_view token);

// The headers a request is judged by.
struct AccessRequest {
    std::string_view host;
    std::string_view origin;
    std::string_view fetchSite;  // Sec-Fetch-Site
    std::string_view target;
    std::string_view cookie;
    bool get = false;
};

// The server a request must be for.
struct AccessServer {
    std::string_view listen;
    int port = 0;
    std::string_view token;
    std::string_view cookieName;
};

enum class Access { kAllowed, kForbidden, kUnauthorized };

// Forbidden for other sites and host names, unauthorized without the token or the session's cookie.
Access AccessRefusal(const AccessRequest &request, const AccessServer &server);

}  // namespace vitrelle::host

#endif
