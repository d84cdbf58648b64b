// The workbench over HTTP: the page and its files, the host's state as JSON,
// user actions as POSTed requests, and server-sent events with every new state.
#ifndef VITRELLE_WORKBENCH_SERVER_H
#define VITRELLE_WORKBENCH_SERVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "host/workbench.h"

namespace httplib {
class Server;
}

namespace vitrelle::host {

struct WorkbenchServerOptions {
    std::string listen = "127.0.0.1";
    int port = 0;                 // 0: any free port
    std::string downloadName;     // file name offered for the result
    // How long the last page may be gone before the workbench closes, so
    // that a reload does not end it.
    std::chrono::milliseconds pageGrace{4000};
};

class WorkbenchServer {
public:
    WorkbenchServer(Workbench &workbench, WorkbenchServerOptions options);
    ~WorkbenchServer();

    // False with *error when the address cannot be bound.
    bool Bind(std::string *error);
    int port() const { return port_; }
    std::string url() const;
    // Serves until Stop; call on a thread of its own.
    void Serve();
    void Stop();
    // A page asked to quit, or every page has been closed for the grace period.
    bool Finished() const;
    // Once the workbench has closed: waits until the open pages have been
    // told so and their event streams have ended, or the time is up.
    void LetPagesGo(std::chrono::milliseconds limit);

private:
    void Routes();
    bool Refused(const std::string &path, const std::string &host, const std::string &origin,
                 const std::string &fetchSite) const;
    void PageJoined();
    void PageLeft();

    Workbench &workbench_;
    WorkbenchServerOptions options_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> quit_{false};
    mutable std::mutex pagesMutex_;
    std::condition_variable pagesChanged_;
    int pages_ = 0;
    bool anyPage_ = false;
    std::chrono::steady_clock::time_point lastLeft_;
};

}  // namespace vitrelle::host

#endif
