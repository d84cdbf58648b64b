// Who may use a workbench: only this server's own page, on a host name that is
// this server, holding the token printed at start. The page keeps the token in
// memory and sends it in a header (the WebSocket: in its subprotocols), which
// no browser adds by itself; no cookie is set, since cookies reach every port
// of a host. Everything else is refused before any request is read.
#ifndef VITRELLE_ACCESS_POLICY_H
#define VITRELLE_ACCESS_POLICY_H

#include <string>
#include <string_view>

namespace vitrelle::host {

// The Host header must name this server: "localhost", the address it listens
// on, or an IP literal, with its port (which browsers leave out for port 80). A name that merely resolves
// here (DNS rebinding) is refused.
bool HostAllowed(std::string_view host, std::string_view listenAddress, int port);

// An Origin header, when sent, must be this very server as the Host names it.
bool OriginAllowed(std::string_view origin, std::string_view host);

// A fresh random token, in hex; empty when no random bytes could be had.
std::string MakeToken();

// The token in "/?token=...", if any.
std::string GivenToken(std::string_view target);

// The header every API request carries the token in.
inline constexpr std::string_view kTokenHeader = "X-Vitrelle-Token";

// The subprotocol the update channel is answered with; the page offers it
// beside "token.<token>".
inline constexpr std::string_view kChannelProtocol = "vitrelle";

// The token in a Sec-WebSocket-Protocol list ("vitrelle, token.3f9c...").
std::string ProtocolToken(std::string_view protocols);

// Equal without an early exit, so the time taken tells nothing of the token.
bool SameToken(std::string_view given, std::string_view token);

// The headers a request is judged by.
struct AccessRequest {
    std::string_view host;
    std::string_view origin;
    std::string_view fetchSite;  // Sec-Fetch-Site
    std::string_view target;
    std::string_view tokenHeader;  // X-Vitrelle-Token
    std::string_view protocols;    // Sec-WebSocket-Protocol
    bool get = false;
};

// The server a request must be for.
struct AccessServer {
    std::string_view listen;
    int port = 0;
    std::string_view token;
};

// kPublic: one of the page's own files (scripts, style, icon), which hold
// nothing of the session and which a browser loads without headers.
enum class Access { kAllowed, kPublic, kForbidden, kUnauthorized };

// Forbidden for other sites and host names, unauthorized without the token.
Access AccessRefusal(const AccessRequest &request, const AccessServer &server);

}  // namespace vitrelle::host

#endif
