#include "host/workbench/workbench_server.h"

#include <sys/resource.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "host/imageio/image_io.h"
#include "host/workbench/access_policy.h"
#include "host/workbench/embedded_files.h"
#include "host/workbench/live_packing.h"
#include "host/workbench/live_preview.h"
#include "host/workbench/view_region.h"

namespace vitrelle::host {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using error_code = beast::error_code;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using SnapshotPtr = std::shared_ptr<const WorkbenchSnapshot>;

namespace {

using namespace std::chrono_literals;

// Sockets wait on these few threads, never hold one; a request the plug-in
// carries out waits on the action threads instead.
constexpr int kIoThreads = 4;
constexpr int kActionThreads = 4;
constexpr auto kWriteTimeout = 30s;
// A page answers the server's pings; a channel that hears nothing this long is dropped.
constexpr auto kChannelIdle = 20s;
constexpr size_t kMaxHeaderBytes = 16 * 1024;
// Frames of a playing timeline sent to a page before the timeline reaches them.
constexpr int64_t kPlayedAhead = 4;

const char *MediaType(std::string_view name) {
    const std::pair<std::string_view, const char *> types[] = {{".html", "text/html; charset=utf-8"},
                                                               {".css", "text/css; charset=utf-8"},
                                                               {".js", "text/javascript; charset=utf-8"},
                                                               {".svg", "image/svg+xml"},
                                                               {".png", "image/png"}};
    for (const auto &[extension, type] : types) {
        if (name.size() > extension.size() && name.substr(name.size() - extension.size()) == extension)
            return type;
    }
    return "application/octet-stream";
}

const EmbeddedFile *FindFile(std::string_view name) {
    for (const EmbeddedFile &file : EmbeddedFiles()) {
        if (file.name == name) return &file;
    }
    return nullptr;
}

// A page file's name: [a-z][a-z0-9_-]*, then one of the page's extensions.
bool PlainName(std::string_view name) {
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0 || name[0] < 'a' || name[0] > 'z') return false;
    for (char c : name.substr(0, dot)) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    }
    const std::string_view extension = name.substr(dot + 1);
    for (std::string_view allowed : {"html", "css", "js", "svg", "png"}) {
        if (extension == allowed) return true;
    }
    return false;
}

// The control in "/api/picture/N.png", N of 1 to 9 digits; -1 for anything else.
int32_t PictureControl(std::string_view path) {
    constexpr std::string_view prefix = "/api/picture/", suffix = ".png";
    if (!path.starts_with(prefix) || !path.ends_with(suffix)) return -1;
    const std::string_view digits = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (digits.empty() || digits.size() > 9) return -1;
    int32_t control = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        control = control * 10 + (c - '0');
    }
    return control;
}

// The snapshot's picture at this path, or null.
PngBytes SnapshotImage(const WorkbenchSnapshot &snapshot, std::string_view path) {
    if (auto found = snapshot.served.find(std::string(path)); found != snapshot.served.end())
        return found->second;
    if (path == "/api/image.png" || path == "/api/download.png") return snapshot.image;
    if (path == "/api/result.png") return snapshot.result;
    if (path == "/api/layer/below.png") return snapshot.below;
    if (path == "/api/layer/above.png") return snapshot.above;
    if (const int32_t control = PictureControl(path); control >= 0) {
        auto found = snapshot.pictures.find(control);
        if (found != snapshot.pictures.end()) return found->second;
    }
    return nullptr;
}

}  // namespace

class HttpSession;
class UpdateChannel;

struct WorkbenchServer::Impl {
    Impl(Workbench &workbench, WorkbenchServerOptions options)
        : workbench(workbench), options(std::move(options)), token(MakeToken()) {}
    ~Impl();

    void Accept();
    void Broadcast(const SnapshotPtr &snapshot);
    void Watch();
    void PageJoined();
    void PageLeft();
    // The status a request is refused with, if any: 403 for other sites and
    // host names, 401 without the session's token. *holder: it showed the token.
    std::optional<http::status> Refusal(const Request &request, bool *holder) const;
    void Route(const std::shared_ptr<HttpSession> &session, Request request);

    Workbench &workbench;
    WorkbenchServerOptions options;
    const std::string token;
    int port = 0;
    int maxConnections = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> quit{false};
    LivePreview live;
    // Frames ahead of a playing timeline: one worker at a time.
    std::atomic<bool> renderingAhead{false};
    void RenderAhead(int32_t width, int32_t height, ViewRegion region = {});

    mutable std::mutex pagesMutex;
    std::condition_variable pagesChanged;
    int pages = 0;
    bool anyPage = false;
    std::chrono::steady_clock::time_point lastLeft;

    std::mutex channelsMutex;
    std::vector<std::weak_ptr<UpdateChannel>> channels;

    // Sockets open, and those not yet let in, oldest first: when the sockets
    // run out, these make room.
    std::atomic<int> connections{0};
    std::mutex waitingMutex;
    std::list<std::weak_ptr<HttpSession>> waiting;

    std::thread watcher;
    std::vector<std::thread> threads;
    net::thread_pool actions{kActionThreads};
    // Last, so that it goes first: the handlers it destroys still find the rest.
    net::io_context io{kIoThreads};
    tcp::acceptor acceptor{io};
    net::steady_timer acceptPause{io};
};

// One socket's place among the server's connections, given back when it closes.
class ConnectionSlot {
  public:
    explicit ConnectionSlot(std::atomic<int> &count) : count_(count) {}
    ~ConnectionSlot() { --count_; }
    ConnectionSlot(const ConnectionSlot &) = delete;
    ConnectionSlot &operator=(const ConnectionSlot &) = delete;

  private:
    std::atomic<int> &count_;
};

// A page's update channel: every newer state, as one text message. A page
// that does not read gets only the latest state once it does: one message
// in flight and one waiting, whatever the number of states in between.
class UpdateChannel : public std::enable_shared_from_this<UpdateChannel> {
  public:
    // playedOnly: a page's second channel, which carries only the frames of a
    // playing timeline sent ahead, so that the page takes them in apart from its states.
    UpdateChannel(WorkbenchServer::Impl &server, beast::tcp_stream stream,
                  std::unique_ptr<ConnectionSlot> slot, bool playedOnly)
        : server_(server), ws_(std::move(stream)), slot_(std::move(slot)), playedOnly_(playedOnly) {}
    ~UpdateChannel() {
        if (joined_) server_.PageLeft();
    }

    void Start(Request request) {
        request_ = std::move(request);
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout =
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(server_.options.readTimeout);
        timeout.idle_timeout = kChannelIdle;
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        ws_.read_message_max(4096);
        // The page offered the token among its subprotocols; it is answered with the plain one.
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type &response) {
            response.set(http::field::sec_websocket_protocol, kChannelProtocol);
        }));
        ws_.async_accept(request_, beast::bind_front_handler(&UpdateChannel::OnAccept, shared_from_this()));
    }

    // On the channel's strand.
    void Offer(SnapshotPtr snapshot) {
        if (!open_ || closing_ || (newest_ && snapshot->version <= newest_->version)) return;
        newest_ = snapshot;
        if (playedOnly_) {
            if (!newest_->closed) return PlayAhead();
            closing_ = true;
            ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](error_code) {});
            return;
        }
        pending_ = std::move(snapshot);
        WriteNext();
        PlayAhead();
    }

    net::any_io_executor executor() { return ws_.get_executor(); }

  private:
    void OnAccept(error_code error) {
        if (error) return;
        open_ = true;
        joined_ = !playedOnly_;
        if (joined_) server_.PageJoined();
        {
            std::lock_guard<std::mutex> lock(server_.channelsMutex);
            std::erase_if(server_.channels, [](const auto &channel) { return channel.expired(); });
            server_.channels.push_back(weak_from_this());
        }
        // Taken after joining, so that no state published meanwhile is missed.
        Offer(server_.workbench.Latest());
        Read();
    }

    // The page asks for live frames here: {"live": N, "query": "x=..&y=..&angle=..&fade=..&w=..&h=.."},
    // the query as /api/live takes it. Reading also keeps the pings and the
    // closing handshake going.
    void Read() {
        ws_.async_read(incoming_, [self = shared_from_this()](error_code error, size_t) {
            if (error) return;
            if (self->ws_.got_text()) self->Asked(beast::buffers_to_string(self->incoming_.data()));
            self->incoming_.clear();
            self->Read();
        });
    }

    // What is not a well-formed ask is ignored, as an unknown message would be.
    void Asked(const std::string &text) {
        const auto message = nlohmann::json::parse(text, nullptr, false);
        // {"ahead": N, "query": ...}: while the timeline plays, its next frames at this
        // size (and region), sent before it reaches them; the values in the query are not used.
        if (message.is_object() && message.contains("ahead") && message["ahead"].is_number_unsigned() &&
            message.contains("query") && message["query"].is_string()) {
            LiveView view;
            if (!ParseLiveView("?" + message["query"].get<std::string>(), &view)) return;
            ahead_ = Ahead{message["ahead"].get<uint32_t>(), view.width, view.height, view.region};
            aheadSent_.clear();
            aheadReady_.clear();
            PlayAhead();
            return;
        }
        if (!message.is_object() || !message.contains("live") || !message["live"].is_number_unsigned() ||
            !message.contains("query") || !message["query"].is_string()) {
            return;
        }
        LiveView view;
        if (!ParseLiveView("?" + message["query"].get<std::string>(), &view)) return;
        // The newest wins: one waiting, whatever came before it.
        wanted_ = Ask{message["live"].get<uint32_t>(), view};
        if (!rendering_) RenderNext();
    }

    // Rendered off the sockets' threads; the next is rendered while this one is sent.
    void RenderNext() {
        const Ask ask = *std::exchange(wanted_, std::nullopt);
        rendering_ = true;
        net::post(server_.actions, [self = shared_from_this(), ask] {
            WorkbenchServer::Impl &server = self->server_;
            const SnapshotPtr latest = server.workbench.Latest();
            auto frame = server.live.Render(latest->pixels, ask.view);
            auto base = server.live.Base(latest->pixels, *frame);
            if (latest->playing) server.RenderAhead(ask.view.width, ask.view.height, ask.view.region);
            net::post(self->ws_.get_executor(),
                      [self, frame = std::move(frame), base = std::move(base), sequence = ask.sequence,
                       footage = latest->footage]() mutable {
                          self->rendering_ = false;
                          self->ready_ = {std::move(frame), std::move(base), sequence, footage};
                          if (!self->busy_) self->WriteNext();
                          if (self->wanted_) self->RenderNext();
                      });
        });
    }

    // The frames the timeline reaches next that the page has not been sent at
    // their values, rendered off the sockets' threads and queued for sending;
    // those it has passed, or whose values a key edit changed, are dropped.
    void PlayAhead() {
        std::map<int64_t, LiveView> window;
        std::vector<PlayedFrame> due;
        const SnapshotPtr &now = newest_;
        if (ahead_ && now && now->playing && now->keys && !now->footage && now->frames > 0) {
            if (now->pixels != aheadPixels_) {
                aheadSent_.clear();
                aheadReady_.clear();
                aheadPixels_ = now->pixels;
            }
            for (int64_t i = 0; i <= kPlayedAhead; ++i) {
                int64_t frame = now->frame + i;
                if (frame >= now->frames) {
                    if (!now->loop) break;
                    frame %= now->frames;
                }
                PlayedFrame played{frame, {}};
                if (!FrameView(*now->keys, frame, ahead_->width, ahead_->height, &played.view)) break;
                played.view.region = ahead_->region;
                const auto sent = aheadSent_.find(frame);
                if (sent == aheadSent_.end() || !(sent->second == played.view)) due.push_back(played);
                window[frame] = played.view;
            }
        }
        std::erase_if(aheadReady_, [&window](const AheadReady &ready) {
            const auto kept = window.find(ready.played.frame);
            return kept == window.end() || !(kept->second == ready.played.view);
        });
        if (aheadRendering_ || due.empty()) return;
        // Marked as sent now, so that the next state does not ask for them again.
        for (const PlayedFrame &played : due) aheadSent_[played.frame] = played.view;
        std::erase_if(aheadSent_, [&window](const auto &sent) { return !window.contains(sent.first); });
        aheadRendering_ = true;
        // Packed here too, off the sockets' threads, as a message over the base the page will hold
        // once those before it are sent; should that not hold when its turn comes, it is made anew.
        std::shared_ptr<const LiveFrame> held =
            aheadReady_.empty() ? baseSent_ : aheadReady_.back().baseAfter;
        net::post(server_.actions, [self = shared_from_this(), due = std::move(due), pixels = now->pixels,
                                    number = ahead_->number, held = std::move(held)]() mutable {
            for (const PlayedFrame &played : due) {
                if (self->server_.stopping) break;
                auto frame = self->server_.live.Render(pixels, played.view);
                auto base = self->server_.live.Base(pixels, *frame);
                const LiveFormat format = !base          ? LiveFormat::kWhole
                                          : base == held ? LiveFormat::kSpans
                                                         : LiveFormat::kBaseAndSpans;
                const auto baseAfter = format == LiveFormat::kBaseAndSpans ? base : held;
                AheadReady ready{
                    played,    frame,
                    base,      held,
                    baseAfter, PackLiveMessage(LiveMessage(*frame, number, base.get(), format, &played))};
                held = ready.baseAfter;
                net::post(
                    self->ws_.get_executor(), [self, number, pixels, ready = std::move(ready)]() mutable {
                        // Asked for another size meanwhile, or the image changed (an Apply, an undo).
                        if (!self->ahead_ || self->ahead_->number != number || pixels != self->aheadPixels_)
                            return;
                        self->aheadReady_.push_back(std::move(ready));
                        self->WriteNext();
                    });
            }
            net::post(self->ws_.get_executor(), [self] {
                self->aheadRendering_ = false;
                self->PlayAhead();
            });
        });
    }

    // States first, then the newest live frame, then played frames ahead; one message on the wire at a time.
    void WriteNext() {
        if (!open_ || closing_ || busy_) return;
        if (pending_) {
            writing_ = std::exchange(pending_, nullptr);
            busy_ = true;
            ws_.text(true);
            ws_.async_write(net::buffer(writing_->state),
                            beast::bind_front_handler(&UpdateChannel::OnWrite, shared_from_this()));
        } else if (ready_.frame) {
            const Ready ready = std::exchange(ready_, {});
            WriteFrame(*ready.frame, ready.base, ready.sequence, ready.footage, nullptr);
        } else if (!aheadReady_.empty()) {
            AheadReady ready = std::move(aheadReady_.front());
            aheadReady_.pop_front();
            if (ready.baseBefore != baseSent_) {
                WriteFrame(*ready.frame, ready.base, ahead_->number, false, &ready.played);
                return;
            }
            baseSent_ = ready.baseAfter;
            lastBase_ = ready.base;
            message_ = std::move(ready.message);
            Send();
        }
    }

    void WriteFrame(const LiveFrame &frame, const std::shared_ptr<const LiveFrame> &base, uint32_t sequence,
                    bool footage, const PlayedFrame *played) {
        // Spans over the base the page holds, a new base with the first frame over it;
        // but footage, a new image each frame, goes whole until one image serves two in a row.
        LiveFormat format = LiveFormat::kWhole;
        if (base && base == baseSent_) {
            format = LiveFormat::kSpans;
        } else if (base && (!footage || base == lastBase_)) {
            format = LiveFormat::kBaseAndSpans;
            baseSent_ = base;
        }
        lastBase_ = base;
        message_ = LiveMessage(frame, sequence, base.get(), format, played);
        // Played frames are packed; a drag's are not, each millisecond counting there.
        if (played) message_ = PackLiveMessage(message_);
        Send();
    }

    void Send() {
        busy_ = true;
        ws_.binary(true);
        ws_.async_write(net::buffer(message_),
                        beast::bind_front_handler(&UpdateChannel::OnWrite, shared_from_this()));
    }

    void OnWrite(error_code error, size_t) {
        busy_ = false;
        if (error) return;
        const bool last = writing_ && writing_->closed;
        writing_.reset();
        if (last && !pending_) {
            // The workbench has closed, and the page has heard it.
            closing_ = true;
            ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](error_code) {});
            return;
        }
        WriteNext();
    }

    WorkbenchServer::Impl &server_;
    websocket::stream<beast::tcp_stream> ws_;
    std::unique_ptr<ConnectionSlot> slot_;
    Request request_;
    beast::flat_buffer incoming_;
    SnapshotPtr writing_, pending_, newest_;
    bool busy_ = false;
    // Live frames: the newest asked for and not yet rendered, the newest
    // rendered and not yet sent, and the bases the page has been sent.
    struct Ask {
        uint32_t sequence = 0;
        LiveView view;
    };
    struct Ready {
        std::shared_ptr<const LiveFrame> frame, base;
        uint32_t sequence = 0;
        bool footage = false;
    };
    std::optional<Ask> wanted_;
    bool rendering_ = false;
    Ready ready_;
    // Played frames: the size the page shows them at (with its number for
    // them), those sent or on their way at their values, and those rendered
    // and waiting; all from the image they were rendered from.
    struct Ahead {
        uint32_t number = 0;
        int32_t width = 0, height = 0;
        ViewRegion region;
    };
    // Its message was made over baseBefore, and leaves the page holding baseAfter.
    struct AheadReady {
        PlayedFrame played;
        std::shared_ptr<const LiveFrame> frame, base, baseBefore, baseAfter;
        std::vector<uint8_t> message;
    };
    std::optional<Ahead> ahead_;
    std::map<int64_t, LiveView> aheadSent_;
    std::deque<AheadReady> aheadReady_;
    std::shared_ptr<const HostImage> aheadPixels_;
    bool aheadRendering_ = false;
    std::shared_ptr<const LiveFrame> baseSent_, lastBase_;
    std::vector<uint8_t> message_;
    bool open_ = false;
    bool closing_ = false;
    bool joined_ = false;
    const bool playedOnly_;
};

// One HTTP connection: a request at a time, each read against the clock.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(WorkbenchServer::Impl &server, tcp::socket socket)
        : server_(server),
          strand_(socket.get_executor()),
          stream_(std::move(socket)),
          slot_(std::make_unique<ConnectionSlot>(server.connections)) {}
    ~HttpSession() { Admit(); }

    void Start() {
        {
            std::lock_guard<std::mutex> lock(server_.waitingMutex);
            waitingAt_ = server_.waiting.insert(server_.waiting.end(), weak_from_this());
            listed_ = true;
        }
        net::dispatch(strand_, beast::bind_front_handler(&HttpSession::Read, shared_from_this()));
    }

    // Off the waiting list: it has shown the token, or it is going.
    void Admit() {
        std::lock_guard<std::mutex> lock(server_.waitingMutex);
        if (listed_) server_.waiting.erase(waitingAt_);
        listed_ = false;
    }

    // Taken off the waiting list by the caller, under its lock.
    void Unlist() { listed_ = false; }

    // Drops the connection, from any thread.
    void Drop() {
        net::post(strand_, [self = shared_from_this()] {
            // Let in meanwhile, and handed on to its channel: not ours to drop.
            if (self->upgraded_) return;
            error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            self->stream_.close();
        });
    }

    // From any thread: the response goes out on the connection's strand.
    void Send(Response response, bool keepAlive) {
        net::post(strand_, [self = shared_from_this(), response = std::move(response), keepAlive]() mutable {
            self->Write(std::move(response), keepAlive);
        });
    }

    void Upgrade(Request request, bool playedOnly) {
        upgraded_ = true;
        auto channel =
            std::make_shared<UpdateChannel>(server_, std::move(stream_), std::move(slot_), playedOnly);
        channel->Start(std::move(request));
    }

  private:
    void Read() {
        parser_.emplace();
        parser_->header_limit(kMaxHeaderBytes);
        parser_->body_limit(kMaxKeysRequestBytes);
        stream_.expires_after(server_.options.readTimeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&HttpSession::OnHeader, shared_from_this()));
    }

    void OnHeader(error_code error, size_t) {
        if (error == http::error::header_limit) return RefuseHeaderTooLong();
        if (error == http::error::body_limit) return RefuseTooLong();
        if (error) return Close();
        if (parser_->is_done()) return Handle();
        // The body gets a time of its own, as long again.
        stream_.expires_after(server_.options.readTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&HttpSession::OnBody, shared_from_this()));
    }

    void OnBody(error_code error, size_t) {
        if (error == http::error::body_limit) return RefuseTooLong();
        if (error) return Close();
        Handle();
    }

    void RefuseHeaderTooLong() {
        Response response{http::status::request_header_fields_too_large, 11};
        response.set(http::field::content_type, "application/json");
        response.body() = R"({"error":"request header is too long"})";
        Write(std::move(response), false);
    }

    void RefuseTooLong() {
        Response response{http::status::payload_too_large, 11};
        response.set(http::field::content_type, "application/json");
        response.body() = R"({"error":"request is too long"})";
        Write(std::move(response), false);
    }

    void Handle() {
        Request request = parser_->release();
        bool holder = false;
        if (auto refusal = server_.Refusal(request, &holder)) {
            const std::string reason =
                *refusal == http::status::unauthorized
                    ? "This workbench is private: open the address it printed, with its token."
                    : "Refused: not this server's own page.";
            Response response{*refusal, request.version()};
            // A person may be reading this one.
            if (request.target().starts_with("/api/")) {
                response.set(http::field::content_type, "application/json");
                response.body() = nlohmann::json{{"error", reason}}.dump();
            } else {
                response.set(http::field::content_type, "text/plain; charset=utf-8");
                response.body() = reason + "\n";
            }
            return Write(std::move(response), false);
        }
        // The page's public files let nobody in: such a socket may still make room.
        if (holder) Admit();
        server_.Route(shared_from_this(), std::move(request));
    }

    void Write(Response response, bool keepAlive) {
        response.set(http::field::cache_control, "no-store");
        response.set("X-Content-Type-Options", "nosniff");
        response.set("X-Frame-Options", "DENY");
        response.set("Referrer-Policy", "no-referrer");
        response.set("Cross-Origin-Resource-Policy", "same-origin");
        response.set(
            "Content-Security-Policy",
            "default-src 'self'; img-src 'self' data: blob:; connect-src 'self' blob:; object-src 'none'; "
            "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        response.keep_alive(keepAlive);
        response.prepare_payload();
        auto sent = std::make_shared<Response>(std::move(response));
        stream_.expires_after(kWriteTimeout);
        http::async_write(stream_, *sent, [self = shared_from_this(), sent](error_code error, size_t) {
            if (error) return self->Close();
            if (!sent->keep_alive()) return self->Close();
            self->Read();
        });
    }

    void Close() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    WorkbenchServer::Impl &server_;
    // The stream's strand, kept apart: the stream itself moves to a channel on an upgrade.
    const net::any_io_executor strand_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::unique_ptr<ConnectionSlot> slot_;
    // Guarded by the server's waitingMutex.
    std::list<std::weak_ptr<HttpSession>>::iterator waitingAt_;
    bool listed_ = false;
    bool upgraded_ = false;
};

WorkbenchServer::Impl::~Impl() {
    stopping = true;
    io.stop();
    for (std::thread &thread : threads) {
        if (thread.joinable()) thread.join();
    }
    if (watcher.joinable()) watcher.join();
    // Actions still running post their answers to the stopped loop, which drops them.
    actions.join();
}

void WorkbenchServer::Impl::Accept() {
    acceptor.async_accept(net::make_strand(io), [this](error_code error, tcp::socket socket) {
        if (error == net::error::operation_aborted || stopping) return;
        if (error) {
            // Out of file descriptors, most likely: try again shortly rather than spin.
            acceptPause.expires_after(50ms);
            acceptPause.async_wait([this](error_code) { Accept(); });
            return;
        }
        if (++connections > maxConnections) {
            std::shared_ptr<HttpSession> oldest;
            {
                std::lock_guard<std::mutex> lock(waitingMutex);
                while (!oldest && !waiting.empty()) {
                    oldest = waiting.front().lock();
                    if (oldest) oldest->Unlist();
                    waiting.pop_front();
                }
            }
            if (oldest) {
                oldest->Drop();
            } else {
                --connections;
                error_code ignored;
                socket.close(ignored);
                Accept();
                return;
            }
        }
        // Answers go out whole at once: a live frame must not wait on a delayed acknowledgement.
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpSession>(*this, std::move(socket))->Start();
        Accept();
    });
}

void WorkbenchServer::Impl::Broadcast(const SnapshotPtr &snapshot) {
    std::vector<std::shared_ptr<UpdateChannel>> live;
    {
        std::lock_guard<std::mutex> lock(channelsMutex);
        for (const auto &weak : channels) {
            if (auto channel = weak.lock()) live.push_back(std::move(channel));
        }
    }
    for (auto &channel : live) {
        net::post(channel->executor(), [channel, snapshot] { channel->Offer(snapshot); });
    }
}

void WorkbenchServer::Impl::Watch() {
    uint64_t sent = 0;
    while (!stopping) {
        SnapshotPtr latest = workbench.WaitNewer(sent, 250ms);
        if (latest->version > sent) {
            sent = latest->version;
            Broadcast(latest);
        } else if (latest->closed) {
            // Nothing newer can come; the wait would return at once.
            std::this_thread::sleep_for(100ms);
        }
    }
}

void WorkbenchServer::Impl::PageJoined() {
    std::lock_guard<std::mutex> lock(pagesMutex);
    ++pages;
    anyPage = true;
}

void WorkbenchServer::Impl::PageLeft() {
    {
        std::lock_guard<std::mutex> lock(pagesMutex);
        --pages;
        lastLeft = std::chrono::steady_clock::now();
    }
    pagesChanged.notify_all();
}

std::optional<http::status> WorkbenchServer::Impl::Refusal(const Request &request, bool *holder) const {
    const AccessRequest access{request[http::field::host],
                               request[http::field::origin],
                               request["Sec-Fetch-Site"],
                               request.target(),
                               request[kTokenHeader],
                               request[http::field::sec_websocket_protocol],
                               request.method() == http::verb::get};
    switch (AccessRefusal(access, {options.listen, port, token})) {
        case Access::kAllowed:
            *holder = true;
            return std::nullopt;
        case Access::kPublic:
            return std::nullopt;
        case Access::kForbidden:
            return http::status::forbidden;
        case Access::kUnauthorized:
            return http::status::unauthorized;
    }
    return http::status::forbidden;
}

void WorkbenchServer::Impl::RenderAhead(int32_t width, int32_t height, ViewRegion region) {
    if (renderingAhead.exchange(true)) return;
    net::post(actions, [this, width, height, region] {
        // Half a second ahead of the frame the timeline is at; what a key
        // edit or a new image changes is rendered anew, not taken from here.
        const SnapshotPtr latest = workbench.Latest();
        if (latest->keys && !latest->footage) {
            const int64_t ahead =
                std::max<int64_t>(1, latest->frames > 0 ? std::min<int64_t>(15, latest->frames) : 1);
            for (int64_t i = 1; i <= ahead && !stopping; ++i) {
                int64_t frame = latest->frame + i;
                if (frame >= latest->frames) {
                    if (!latest->loop) break;
                    frame %= latest->frames;
                }
                LiveView view;
                if (!FrameView(*latest->keys, frame, width, height, &view)) break;
                view.region = region;  // zoomed in, the part in view
                live.Render(latest->pixels, view);
                if (workbench.Latest()->pixels != latest->pixels) break;
            }
        }
        renderingAhead = false;
    });
}

void WorkbenchServer::Impl::Route(const std::shared_ptr<HttpSession> &session, Request request) {
    const std::string_view target = request.target();
    const std::string path(target.substr(0, target.find('?')));
    const bool keepAlive = request.keep_alive();
    Response response{http::status::ok, request.version()};
    auto content = [&response](std::string_view bytes, const char *type) {
        response.set(http::field::content_type, type);
        response.body().assign(bytes.data(), bytes.size());
    };
    auto fail = [&response](http::status status, const std::string &reason) {
        response.result(status);
        response.set(http::field::content_type, "application/json");
        response.body() = nlohmann::json{{"error", reason}}.dump();
    };
    const bool isGet = request.method() == http::verb::get;
    const bool isPost = request.method() == http::verb::post;
    const bool json = request[http::field::content_type].starts_with("application/json");

    if (isGet && (path == "/api/updates" || path == "/api/played")) {
        if (websocket::is_upgrade(request))
            return session->Upgrade(std::move(request), path == "/api/played");
        fail(http::status::upgrade_required, "a WebSocket");
    } else if (isGet && (path == "/" || path.rfind("/api/", 0) != 0)) {
        // Plain names only: nothing here reaches the file system.
        const std::string_view name =
            path == "/" ? std::string_view("index.html") : std::string_view(path).substr(1);
        const EmbeddedFile *file = PlainName(name) ? FindFile(name) : nullptr;
        if (file) {
            content(file->bytes, MediaType(name));
        } else {
            fail(http::status::not_found, "no such file");
        }
    } else if (isGet && path == "/api/live") {
        LiveView view;
        if (!ParseLiveView(target, &view)) {
            fail(http::status::bad_request, "x, y, angle, fade, w and h must be numbers in range");
        } else {
            // Rendered off the sockets' threads; straight RGBA, which the page paints as it comes.
            net::post(actions, [this, session, view, response = std::move(response), keepAlive]() mutable {
                const SnapshotPtr latest = workbench.Latest();
                const auto frame = live.Render(latest->pixels, view);
                if (latest->playing) RenderAhead(view.width, view.height, view.region);
                response.set(http::field::content_type, "application/octet-stream");
                response.set("X-Width", std::to_string(frame->width));
                response.set("X-Height", std::to_string(frame->height));
                // Where a region's frame goes: its place in the whole image at the frame's scale.
                response.set("X-Region", std::to_string(frame->at.left) + "," +
                                             std::to_string(frame->at.top) + "," +
                                             std::to_string(frame->wholeWidth) + "," +
                                             std::to_string(frame->wholeHeight));
                response.body().assign(frame->rgba.begin(), frame->rgba.end());
                session->Send(std::move(response), keepAlive);
            });
            return;
        }
    } else if (isGet && path == "/api/state") {
        content(workbench.Latest()->state, "application/json");
    } else if (isGet && path == "/api/result-region.png") {
        ViewRegion region;
        SnapshotPtr latest = workbench.Latest();
        if (!ParseViewRegion(target, "", &region) || region.empty()) {
            fail(http::status::bad_request, "x, y, w and h must be whole numbers in range");
        } else if (!latest->resultPixels) {
            fail(http::status::not_found, "no result yet");
        } else {
            // The exact result's own pixels there, cut out of it and sent quickly deflated.
            net::post(actions, [session, region, latest = std::move(latest), response = std::move(response),
                                keepAlive]() mutable {
                const HostImage &result = *latest->resultPixels;
                const ViewRegion part = ClipRegion(region, result.width(), result.height());
                std::string error;
                PngWriteSettings fast;
                fast.level = 1;
                const auto png = EncodePng(*CropImage(result, part), &error, nullptr, fast);
                if (png) {
                    response.set(http::field::content_type, "image/png");
                    response.set("X-Region", std::to_string(part.left) + "," + std::to_string(part.top) +
                                                 "," + std::to_string(part.width) + "," +
                                                 std::to_string(part.height));
                    response.body().assign(png->begin(), png->end());
                } else {
                    response.result(http::status::internal_server_error);
                    response.set(http::field::content_type, "application/json");
                    response.body() = nlohmann::json{{"error", error}}.dump();
                }
                session->Send(std::move(response), keepAlive);
            });
            return;
        }
    } else if (isGet && path.ends_with(".png")) {
        const SnapshotPtr latest = workbench.Latest();
        PngBytes png = SnapshotImage(*latest, path);
        if (png) {
            content({reinterpret_cast<const char *>(png->data()), png->size()}, "image/png");
            if (path == "/api/download.png") {
                const std::string name = options.downloadStem + (latest->applied ? "-mirrored.png" : ".png");
                response.set(http::field::content_disposition, "attachment; filename=\"" + name + "\"");
            }
        } else {
            fail(http::status::not_found, "no such picture");
        }
    } else if (isPost && (path == "/api/event" || path == "/api/quit")) {
        // A cross-site form cannot send this type without asking first.
        if (!json) {
            fail(http::status::unsupported_media_type, "requests must be application/json");
        } else if (path == "/api/quit") {
            quit = true;
            content(R"({"closing":true})", "application/json");
        } else {
            WorkbenchRequest parsed;
            std::string error;
            if (!ParseWorkbenchRequest(request.body(), &parsed, &error)) {
                fail(http::status::bad_request, error);
            } else {
                // The plug-in may take its time: not on the sockets' threads.
                net::post(actions, [this, session, parsed = std::move(parsed), response = std::move(response),
                                    keepAlive]() mutable {
                    WorkbenchAnswer answer = workbench.Run(parsed);
                    response.set(http::field::content_type, "application/json");
                    if (answer.ok) {
                        response.body() = answer.snapshot->state;
                    } else {
                        response.result(http::status::bad_request);
                        response.body() = nlohmann::json{{"error", answer.error}}.dump();
                    }
                    session->Send(std::move(response), keepAlive);
                });
                return;
            }
        }
    } else {
        fail(http::status::not_found, "not found");
    }
    session->Send(std::move(response), keepAlive);
}

WorkbenchServer::WorkbenchServer(Workbench &workbench, WorkbenchServerOptions options)
    : impl_(std::make_unique<Impl>(workbench, std::move(options))) {}

WorkbenchServer::~WorkbenchServer() = default;

bool WorkbenchServer::Bind(std::string *error) {
    Impl &impl = *impl_;
    const std::string failure = "cannot listen on " + impl.options.listen + " port " +
                                std::to_string(impl.options.port) + " (in use? --port 0 picks a free one)";
    if (impl.token.empty()) {
        *error = "no random numbers for the session's token";
        return false;
    }
    // Every socket is a file: take what the system allows.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    const long usable = long(files.rlim_cur) - 64;
    impl.maxConnections = int(std::max(16L, std::min<long>(impl.options.maxConnections, usable)));

    error_code failed;
    tcp::resolver resolver(impl.io);
    auto found = resolver.resolve(impl.options.listen, std::to_string(impl.options.port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, failed);
    if (failed || found.empty()) {
        *error = failure;
        return false;
    }
    const tcp::endpoint endpoint = found.begin()->endpoint();
    impl.acceptor.open(endpoint.protocol(), failed);
    // Not SO_REUSEPORT: a second workbench on the same port must fail, not split the pages.
    if (!failed) impl.acceptor.set_option(net::socket_base::reuse_address(true), failed);
    if (!failed) impl.acceptor.bind(endpoint, failed);
    if (!failed) impl.acceptor.listen(net::socket_base::max_listen_connections, failed);
    if (failed) {
        *error = failure;
        return false;
    }
    impl.port = impl.acceptor.local_endpoint().port();
    return true;
}

int WorkbenchServer::port() const {
    return impl_->port;
}

std::string WorkbenchServer::url() const {
    const std::string &listen = impl_->options.listen;
    // Every address: the browser on this machine reaches it through loopback.
    std::string address = listen == "0.0.0.0" ? "127.0.0.1" : listen == "::" ? "::1" : listen;
    if (address.find(':') != std::string::npos) address = "[" + address + "]";
    const std::string port = impl_->port == 80 ? "" : ":" + std::to_string(impl_->port);
    return "http://" + address + port + "/?token=" + impl_->token;
}

void WorkbenchServer::Serve() {
    Impl &impl = *impl_;
    impl.Accept();
    impl.watcher = std::thread([&impl] { impl.Watch(); });
    for (int i = 1; i < kIoThreads; ++i) impl.threads.emplace_back([&impl] { impl.io.run(); });
    impl.io.run();
    for (std::thread &thread : impl.threads) thread.join();
    impl.threads.clear();
    impl.stopping = true;
    impl.watcher.join();
}

void WorkbenchServer::Stop() {
    impl_->stopping = true;
    impl_->io.stop();
}

bool WorkbenchServer::Finished() const {
    const Impl &impl = *impl_;
    if (impl.quit) return true;
    std::lock_guard<std::mutex> lock(impl.pagesMutex);
    return impl.options.exitOnClose && impl.anyPage && impl.pages == 0 &&
           std::chrono::steady_clock::now() - impl.lastLeft > impl.options.pageGrace;
}

void WorkbenchServer::LetPagesGo(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(impl_->pagesMutex);
    impl_->pagesChanged.wait_for(lock, limit, [&] { return impl_->pages == 0; });
}

}  // namespace vitrelle::host
