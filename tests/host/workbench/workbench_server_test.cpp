// The workbench server in process, on the loopback address, with small limits:
// who is let in, what happens to sockets that hold on without a request, live
// frames over the update channel and played frames over their own.
#include "host/workbench/workbench_server.h"
#include "host/workbench/access_policy.h"
#include "host/workbench/live_preview.h"
#include "tests/host/workbench/live_message_reader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace vitrelle::host {
namespace {

using namespace std::chrono_literals;

// A client socket, closed when it goes.
class Client {
  public:
    explicit Client(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~Client() { close(fd_); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return connected_; }
    void Send(const std::string &text) {
        ASSERT_EQ(write(fd_, text.data(), text.size()), ssize_t(text.size()));
    }

    // All the server sends until it closes, or what came within the time.
    std::string ReadAll(std::chrono::milliseconds limit) {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd wait{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&wait, 1, int(left.count())) <= 0) return text;
            char buffer[4096];
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got <= 0) {
                closedByServer_ = true;
                return text;
            }
            text.append(buffer, size_t(got));
        }
    }
    bool closedByServer() const { return closedByServer_; }

  private:
    int fd_;
    bool connected_ = false;
    bool closedByServer_ = false;
};

class WorkbenchServerTest : public ::testing::Test {
  protected:
    // oneTBB is not built for ThreadSanitizer, so the hand-offs between its workers (the image
    // encoder's strips) would read as races: everything of TBB's runs on the calling thread here.
    tbb::global_control oneThread_{tbb::global_control::max_allowed_parallelism, 1};

    void SetUp() override {
        directory_ =
            std::filesystem::temp_directory_path() / ("vitrelle-server-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory_);
        StartWorkbench({});
    }

    void StartWorkbench(std::vector<KeyLine> keys, int64_t frames = 30) {
        if (workbench_) workbench_->Close();
        WorkbenchSetup setup;
        setup.keys = std::move(keys);
        setup.frames = frames;
        setup.options.pluginPath = VITRELLE_PLUGIN_PATH;
        setup.options.configDir = directory_;
        setup.options.memoryPreferences = true;
        setup.options.threads = 1;  // the row loop is not what is tested here
        setup.image = HostImage::Create(64, 48, setup.options.layout);
        // Opaque colours that change along each row, so that a frame's pixels differ from the image's.
        uint8_t *pixels = setup.image->pixels();
        for (size_t i = 0; i < size_t(64) * 48; ++i) {
            const uint8_t shade[] = {uint8_t(i * 5), uint8_t(i / 64 * 5), uint8_t(i * 11), 255};
            std::memcpy(pixels + i * 4, shade, 4);
        }
        std::string error;
        workbench_ = Workbench::Start(std::move(setup), &error);
        ASSERT_TRUE(workbench_) << error;
    }

    void Serve(WorkbenchServerOptions options) {
        server_ = std::make_unique<WorkbenchServer>(*workbench_, options);
        std::string error;
        ASSERT_TRUE(server_->Bind(&error)) << error;
        serving_ = std::thread([this] { server_->Serve(); });
        const std::string url = server_->url();
        token_ = url.substr(url.find("token=") + 6);
    }

    void TearDown() override {
        if (server_) server_->Stop();
        if (serving_.joinable()) serving_.join();
        server_.reset();
        if (workbench_) workbench_->Close();
        std::filesystem::remove_all(directory_);
    }

    // A channel opened as the page opens it, with the token among its subprotocols.
    void Open(boost::beast::websocket::stream<boost::asio::ip::tcp::socket> *channel, const char *path) {
        channel->next_layer().connect({boost::asio::ip::address_v4::loopback(), uint16_t(server_->port())});
        channel->set_option(boost::beast::websocket::stream_base::decorator(
            [this](boost::beast::websocket::request_type &request) {
                request.set(boost::beast::http::field::sec_websocket_protocol, "vitrelle, token." + token_);
            }));
        channel->handshake("127.0.0.1:" + std::to_string(server_->port()), path);
        channel->read_message_max(64 << 20);
    }

    // The channel's next message, or why none came: a server that stops answering must not hang the test.
    static boost::system::error_code Next(
        boost::asio::io_context &io, boost::beast::websocket::stream<boost::asio::ip::tcp::socket> &channel,
        std::vector<uint8_t> *message) {
        boost::beast::flat_buffer buffer;
        boost::system::error_code failed = boost::asio::error::timed_out;
        channel.async_read(buffer, [&failed](boost::system::error_code e, size_t) { failed = e; });
        io.restart();
        io.run_for(10s);
        const auto *bytes = static_cast<const uint8_t *>(buffer.data().data());
        message->assign(bytes, bytes + buffer.size());
        return failed;
    }

    std::string Get(const std::string &target, bool withToken) {
        Client client(server_->port());
        const std::string host = "127.0.0.1:" + std::to_string(server_->port());
        std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
        if (withToken) request += std::string(kTokenHeader) + ": " + token_ + "\r\n";
        client.Send(request + "\r\n");
        return client.ReadAll(5s);
    }

    std::filesystem::path directory_;
    std::unique_ptr<Workbench> workbench_;
    std::unique_ptr<WorkbenchServer> server_;
    std::thread serving_;
    std::string token_;
};

TEST_F(WorkbenchServerTest, SocketsThatNeverAskMakeRoomForThePage) {
    WorkbenchServerOptions options;
    options.maxConnections = 16;
    Serve(options);
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(std::make_unique<Client>(server_->port()));
        ASSERT_TRUE(silent.back()->connected());
    }
    EXPECT_EQ(Get("/api/state", true).rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_EQ(Get("/api/state", false).rfind("HTTP/1.1 401", 0), 0u);
    // The oldest gave way; the newest still wait.
    EXPECT_TRUE(silent.front()->ReadAll(2s).empty());
    EXPECT_TRUE(silent.front()->closedByServer());
    silent.back()->ReadAll(100ms);
    EXPECT_FALSE(silent.back()->closedByServer());
}

TEST_F(WorkbenchServerTest, AHeaderThatNeverEndsIsCutOffAtTheReadTimeout) {
    WorkbenchServerOptions options;
    options.readTimeout = 500ms;
    Serve(options);
    Client slow(server_->port());
    const auto started = std::chrono::steady_clock::now();
    slow.Send("GET /api/state HTTP/1.1\r\n");
    for (int i = 0; i < 20 && !slow.closedByServer(); ++i) {
        slow.Send("X-Slow: 1\r\n");
        slow.ReadAll(100ms);
    }
    EXPECT_TRUE(slow.closedByServer());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1800ms);
    EXPECT_EQ(Get("/api/state", true).rfind("HTTP/1.1 200 OK", 0), 0u);
}

TEST_F(WorkbenchServerTest, OversizedRequestsAreAnsweredWithTheirStatus) {
    Serve({});
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
    std::string chunked;
    for (int i = 0; i < 8; ++i) chunked += "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    const std::pair<std::string, const char *> cases[] = {
        {"GET /api/state HTTP/1.1\r\n" + host + "X-Big: " + std::string(20 * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 431"},
        {"POST /api/event HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\n\r\n",
         "HTTP/1.1 413"},
        {"POST /api/event HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 1048576\r\n\r\n",
         "HTTP/1.1 413"},
    };
    for (const auto &[request, status] : cases) {
        Client client(server_->port());
        client.Send(request);
        EXPECT_EQ(client.ReadAll(5s).rfind(status, 0), 0u) << status;
    }
    EXPECT_EQ(Get("/api/state", true).rfind("HTTP/1.1 200 OK", 0), 0u);
}

// Asks for live frames as the page does, over the update channel opened with
// the token: the answers are the engine's frames, the newest asked for last.
TEST_F(WorkbenchServerTest, LiveFramesComeOverTheUpdateChannelAndTheNewestWins) {
    Serve({});
    namespace net = boost::asio;
    namespace websocket = boost::beast::websocket;
    net::io_context io;
    websocket::stream<net::ip::tcp::socket> channel(io);
    Open(&channel, "/api/updates");

    const auto image = workbench_->Latest()->pixels;
    auto query = [](int x) { return "x=" + std::to_string(x) + "&y=20&angle=30&fade=1&w=32&h=24"; };
    // Ignored: not an ask, values out of range, no sequence number.
    for (const char *text : {"{\"live\":", R"({"live":1,"query":"x=nan&y=0&angle=0&fade=1&w=8&h=8"})",
                             R"({"query":"x=1&y=0&angle=0&fade=1&w=8&h=8"})"}) {
        channel.text(true);
        channel.write(net::buffer(std::string_view(text)));
    }
    constexpr uint32_t kAsks = 12;
    for (uint32_t sequence = 2; sequence < 2 + kAsks; ++sequence) {
        channel.write(net::buffer(R"({"live":)" + std::to_string(sequence) + R"(,"query":")" +
                                  query(int(sequence) * 3) + R"("})"));
    }
    std::vector<uint8_t> base;
    uint32_t last = 0;
    int frames = 0;
    while (last < 1 + kAsks) {
        std::vector<uint8_t> message;
        const auto error = Next(io, channel, &message);
        ASSERT_FALSE(error) << error.message() << " after frame " << last;
        if (channel.got_text()) continue;  // a state
        const uint32_t sequence = Word(message, 0);
        ASSERT_GT(sequence, last) << "newer each time";
        ASSERT_GE(sequence, 2u) << "a refused ask has no answer";
        last = sequence;
        const auto painted = Painted(message, &base);
        ASSERT_TRUE(painted) << "frame " << sequence;
        LivePreview engine;
        LiveView view;
        ASSERT_TRUE(ParseLiveView("?" + query(int(sequence) * 3), &view));
        EXPECT_EQ(*painted, engine.Render(image, view)->rgba) << "frame " << sequence;
        // The first goes whole; those after it over the image the page then holds.
        if (++frames > 1) {
            EXPECT_NE(Word(message, 28), uint32_t(LiveFormat::kWhole)) << "frame " << sequence;
        }
    }
}

// While the timeline plays, its next frames come on the played channel before
// the timeline reaches them, packed, each at the values its keys give it, as
// the engine renders them; the channel carries nothing else.
TEST_F(WorkbenchServerTest, PlayedFramesComeAheadOnTheirOwnChannel) {
    std::vector<KeyLine> keys;
    std::string error;
    ASSERT_TRUE(ParseKeys("0 Angle 0\n29 Angle 90\n0 Position 10 10\n29 Position 50 40\n", &keys, &error))
        << error;
    StartWorkbench(std::move(keys), 240);  // ten seconds: long enough under the sanitizers
    Serve({});
    namespace net = boost::asio;
    namespace websocket = boost::beast::websocket;
    net::io_context io;
    websocket::stream<net::ip::tcp::socket> channel(io);
    Open(&channel, "/api/played");
    channel.text(true);
    // Ignored: no number, a size out of range.
    for (const char *text : {R"({"ahead":"x","query":"x=0&y=0&angle=0&fade=1&w=32&h=24"})",
                             R"({"ahead":3,"query":"x=0&y=0&angle=0&fade=1&w=0&h=24"})"}) {
        channel.write(net::buffer(std::string_view(text)));
    }
    channel.write(net::buffer(std::string_view(R"({"ahead":7,"query":"x=0&y=0&angle=0&fade=1&w=32&h=24"})")));
    WorkbenchRequest play;
    ASSERT_TRUE(ParseWorkbenchRequest(R"({"type":"play","loop":false})", &play, &error)) << error;
    ASSERT_TRUE(workbench_->Run(play).ok);
    const auto latest = workbench_->Latest();
    ASSERT_TRUE(latest->keys);
    std::vector<uint8_t> base;
    int64_t last = -1;
    for (int frames = 0; frames < 10; ++frames) {
        std::vector<uint8_t> message;
        const auto failed = Next(io, channel, &message);
        ASSERT_FALSE(failed) << failed.message() << " after frame " << last;
        ASSERT_FALSE(channel.got_text()) << "no states here";
        ASSERT_EQ(Word(message, 0), 7u) << "the number it was asked under";
        ASSERT_EQ(Word(message, kLivePlayedWord * 4), 1u);
        const int64_t frame = Word(message, (kLivePlayedWord + 1) * 4);
        EXPECT_GT(frame, last) << "in the timeline's order";
        last = frame;
        // Never more than a few frames ahead of the timeline (the window is 4).
        EXPECT_LE(frame, workbench_->Latest()->frame + 4) << "frame " << frame;
        const auto unpacked = Unpacked(message);
        ASSERT_TRUE(unpacked) << "frame " << frame;
        const auto painted = Painted(*unpacked, &base);
        ASSERT_TRUE(painted) << "frame " << frame;
        LiveView view;
        ASSERT_TRUE(FrameView(*latest->keys, frame, 32, 24, &view));
        double values[4];
        std::memcpy(values, message.data() + kLiveValuesWord * 4, sizeof values);
        EXPECT_EQ(values[0], view.x);
        EXPECT_EQ(values[2], view.angle);
        LivePreview engine;
        EXPECT_EQ(*painted, engine.Render(latest->pixels, view)->rgba) << "frame " << frame;
    }
    EXPECT_GE(last, 9);
}

}  // namespace
}  // namespace vitrelle::host
