/*
 * Puts a workbench on HTTP through cpp-httplib. The constructor sets the server up and registers
 * the routes; Bind must succeed before Serve, which listens on the socket Bind opened and blocks.
 * GET requests answer from the latest published snapshot or the embedded files, while a POST to
 * /api/event runs a request on the workbench and answers with the state that results. An open
 * event stream counts as a page, and that count together with the quit flag decides Finished.
 */
#include "host/workbench_server.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "host/embedded_files.h"

namespace vitrelle::host {

namespace {

using namespace std::chrono_literals;

// Browsers keep about six connections a page; two pages, their event streams
// and idle keep-alive connections must all find a thread.
constexpr size_t kServerThreads = 24;

const char *MediaType(std::string_view name) {
    const std::pair<std::string_view, const char *> types[] = {{".html", "text/html; charset=utf-8"},
                                                               {".css", "text/css; charset=utf-8"},
                                                               {".js", "text/javascript; charset=utf-8"},
                                                               {".svg", "image/svg+xml"},
                                                               {".png", "image/png"}};
    for (const auto &[extension, type] : types) {
        // The name must be longer than the extension: "page.css" is a style sheet, a bare ".css"
        // falls through to the general type.
        if (name.size() > extension.size() && name.substr(name.size() - extension.size()) == extension) return type;
    }
    return "application/octet-stream";
}

const EmbeddedFile *FindFile(std::string_view name) {
    for (const EmbeddedFile &file : EmbeddedFiles()) {
        if (file.name == name) return &file;
    }
    return nullptr;
}

void SendPng(httplib::Response &response, const PngBytes &png) {
    // An image the snapshot does not have is null here and becomes a 404 with no body.
    if (!png) {
        response.status = 404;
        return;
    }
    response.set_content(reinterpret_cast<const char *>(png->data()), png->size(), "image/png");
}

void SendError(httplib::Response &response, int status, const std::string &reason) {
    response.status = status;
    response.set_content(nlohmann::json{{"error", reason}}.dump(), "application/json");
}

}  // namespace

WorkbenchServer::WorkbenchServer(Workbench &workbench, WorkbenchServerOptions options)
    : workbench_(workbench), options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {
    // The server takes ownership of the pool returned here, hence the bare new. An event stream
    // occupies one of its threads for as long as it is open.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server_->set_payload_max_length(kMaxRequestBytes);
    // In seconds: an idle connection soon gives its thread back to the pool.
    server_->set_keep_alive_timeout(2);
    // Not the library's default, which shares the port with any other server
    // that asks: a second workbench on the same port must fail, not split the pages.
    server_->set_socket_options([](socket_t socket) {
        int yes = 1;
        // Lets a restarted workbench bind a port whose old connections are still in TIME_WAIT.
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    Routes();
}

WorkbenchServer::~WorkbenchServer() {
    // Stop does not wait for Serve to return, so the thread running Serve must have ended before
    // the object goes: its handlers use the members.
    Stop();
}

bool WorkbenchServer::Bind(std::string *error) {
    if (options_.port == 0) {
        port_ = server_->bind_to_any_port(options_.listen);
    } else {
        port_ = server_->bind_to_port(options_.listen, options_.port) ? options_.port : -1;
    }
    // Both ways of binding end in one test: bind_to_any_port gives the port or a negative number,
    // and a failed bind_to_port is turned into -1 above.
    if (port_ <= 0) {
        *error = "cannot listen on " + options_.listen + " port " + std::to_string(options_.port) +
                 " (in use? --port 0 picks a free one)";
        return false;
    }
    return true;
}

std::string WorkbenchServer::url() const {
    // Every address: the browser on this machine reaches it through loopback.
    std::string address = options_.listen == "0.0.0.0" ? "127.0.0.1" : options_.listen == "::" ? "::1" : options_.listen;
    if (address.find(':') != std::string::npos) address = "[" + address + "]";
    return "http://" + address + ":" + std::to_string(port_) + "/";
}

void WorkbenchServer::Serve() {
    server_->listen_after_bind();
}

void WorkbenchServer::Stop() {
    // Event streams read this flag between waits of up to a second, and end once they have no
    // newer state to send.
    stopping_ = true;
    server_->stop();
}

bool WorkbenchServer::Finished() const {
    std::lock_guard<std::mutex> lock(pagesMutex_);
    // Before the first page joins, anyPage_ keeps this false however long it takes. With a grace
    // of 4000 ms, a last page leaving at 10 s ends things just after 14 s, unless a reload at 11 s
    // brings the count back to 1. A quit skips the wait.
    return quit_ || (anyPage_ && pages_ == 0 && std::chrono::steady_clock::now() - lastLeft_ > options_.pageGrace);
}

void WorkbenchServer::PageJoined() {
    std::lock_guard<std::mutex> lock(pagesMutex_);
    ++pages_;
    anyPage_ = true;
}

void WorkbenchServer::PageLeft() {
    {
        // Count and time change under one lock, so Finished cannot pair a count of zero with an
        // older departure time.
        std::lock_guard<std::mutex> lock(pagesMutex_);
        --pages_;
        lastLeft_ = std::chrono::steady_clock::now();
    }
    pagesChanged_.notify_all();
}

void WorkbenchServer::LetPagesGo(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(pagesMutex_);
    // Returns at once when no page is open. The caller is not told whether the pages left or the
    // time ran out.
    pagesChanged_.wait_for(lock, limit, [&] { return pages_ == 0; });
}

// A missing header arrives as an empty string. An empty Origin or Sec-Fetch-Site does not refuse a
// request, so clients that send neither are judged by Host alone.
bool WorkbenchServer::Refused(const std::string &path, const std::string &host, const std::string &origin,
                              const std::string &fetchSite) const {
    if (!HostAllowed(host, options_.listen, port_)) return true;
    if (!origin.empty() && !OriginAllowed(origin, host)) return true;
    // Only the page itself, or a person typing the address, may use the API.
    const bool api = path.rfind("/api/", 0) == 0;
    // A link on another site may open "/", but the same cross-site request for "/api/state" is
    // refused. Browsers send "none" for a typed address.
    return api && !fetchSite.empty() && fetchSite != "same-origin" && fetchSite != "none";
}

// The handlers run on the pool's threads, several at once, and capture this. What they share is
// atomic, under pagesMutex_, or read from a snapshot.
void WorkbenchServer::Routes() {
    using httplib::Request;
    using httplib::Response;
    using httplib::Server;

    // Runs before a route is chosen; Handled sends the 403 as it stands and no route sees the
    // request.
    server_->set_pre_routing_handler([this](const Request &request, Response &response) {
        if (Refused(request.path, request.get_header_value("Host"), request.get_header_value("Origin"),
                    request.get_header_value("Sec-Fetch-Site"))) {
            SendError(response, 403, "refused: not this server's own page");
            return Server::HandlerResponse::Handled;
        }
        return Server::HandlerResponse::Unhandled;
    });
    // Runs on responses just before they are sent, so refusals and errors carry these headers too.
    server_->set_post_routing_handler([](const Request &, Response &response) {
        response.set_header("Cache-Control", "no-store");
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("X-Frame-Options", "DENY");
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_header("Cross-Origin-Resource-Policy", "same-origin");
        // Scripts and styles load only from this server and inline ones do not run; images may
        // also be data: or blob: URLs made by the page.
        response.set_header("Content-Security-Policy",
                            "default-src 'self'; img-src 'self' data: blob:; object-src 'none'; "
                            "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    });

    auto sendFile = [](Response &response, std::string_view name) {
        const EmbeddedFile *file = FindFile(name);
        if (file == nullptr) {
            response.status = 404;
            return;
        }
        response.set_content(file->bytes.data(), file->bytes.size(), MediaType(name));
    };
    server_->Get("/", [sendFile](const Request &, Response &response) { sendFile(response, "index.html"); });
    // Plain names only: nothing here reaches the file system.
    server_->Get(R"(/([a-z][a-z0-9_-]*\.(html|css|js|svg|png)))",
                 [sendFile](const Request &request, Response &response) {
                     // The first group is the whole name, "app.js" for "/app.js"; the second is
                     // just the extension.
                     sendFile(response, request.matches[1].str());
                 });

    server_->Get("/api/state", [this](const Request &, Response &response) {
        response.set_content(workbench_.Latest()->state, "application/json");
    });
    server_->Get("/api/image.png", [this](const Request &, Response &response) {
        // The query is not looked at: "?rev=3" gets the latest image whatever its revision, and
        // only makes the URL differ.
        SendPng(response, workbench_.Latest()->image);
    });
    server_->Get("/api/result.png", [this](const Request &, Response &response) {
        SendPng(response, workbench_.Latest()->result);
    });
    server_->Get("/api/download.png", [this](const Request &, Response &response) {
        SendPng(response, workbench_.Latest()->image);
        response.set_header("Content-Disposition", "attachment; filename=\"" + options_.downloadName + "\"");
    });
    server_->Get(R"(/api/layer/(below|above)\.png)", [this](const Request &request, Response &response) {
        auto snapshot = workbench_.Latest();
        SendPng(response, request.matches[1] == "below" ? snapshot->below : snapshot->above);
    });
    server_->Get(R"(/api/picture/(\d{1,9})\.png)", [this](const Request &request, Response &response) {
        // Held in a local because found points into this snapshot's map, which a newer state must
        // not release meanwhile.
        auto snapshot = workbench_.Latest();
        // At most nine digits match the route, so the largest id, 999999999, fits an int and stoi
        // cannot overflow.
        auto found = snapshot->pictures.find(std::stoi(request.matches[1].str()));
        SendPng(response, found == snapshot->pictures.end() ? nullptr : found->second);
    });

    server_->Get("/api/events", [this](const Request &, Response &response) {
        // Balanced by PageLeft in the release callback below, which the library calls when the
        // stream ends, whether normally or by a broken connection.
        PageJoined();
        // The version last sent on this stream, kept between calls of the provider. Zero makes the
        // first call send the current state without waiting.
        auto sent = std::make_shared<uint64_t>(0);
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, sent](size_t, httplib::DataSink &sink) {
                // States may be skipped: if 5 was sent and 8 is the latest by now, 6 and 7 never
                // go out. Each state is complete, so the page loses nothing by it.
                auto snapshot = *sent == 0 ? workbench_.Latest() : workbench_.WaitNewer(*sent, 1s);
                if (snapshot->version > *sent) {
                    *sent = snapshot->version;
                    // One data line is enough because the state is dumped without indentation and
                    // so holds no raw line breaks; the blank line ends the event.
                    const std::string message = "id: " + std::to_string(*sent) + "\ndata: " + snapshot->state + "\n\n";
                    return sink.write(message.data(), message.size());
                }
                // The last state, that of the closed workbench, has gone out.
                if (stopping_ || snapshot->closed) {
                    // Returning true alone would have the provider called again; done is what ends
                    // the response.
                    sink.done();
                    return true;
                }
                // Writing is also how a closed page is noticed.
                return sink.write(": idle\n\n", 8);
            },
            [this](bool) { PageLeft(); });
    });

    server_->Post("/api/event", [this](const Request &request, Response &response) {
        // A cross-site form cannot send this type without asking first.
        if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            SendError(response, 415, "requests must be application/json");
            return;
        }
        WorkbenchRequest parsed;
        std::string error;
        if (!ParseWorkbenchRequest(request.body, &parsed, &error)) {
            SendError(response, 400, error);
            return;
        }
        WorkbenchAnswer answer = workbench_.Run(parsed);
        if (!answer.ok) {
            SendError(response, 400, answer.error);
            return;
        }
        // The sender gets the resulting state in the reply itself and need not wait for its event
        // stream.
        response.set_content(answer.snapshot->state, "application/json");
    });
    server_->Post("/api/quit", [this](const Request &request, Response &response) {
        if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            SendError(response, 415, "requests must be application/json");
            return;
        }
        // Only sets the flag that Finished reports. The server keeps running, so this reply and
        // the closing state can still go out.
        quit_ = true;
        response.set_content("{\"closing\":true}", "application/json");
    });
}

}  // namespace vitrelle::host
