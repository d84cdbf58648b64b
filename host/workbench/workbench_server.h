// The workbench over HTTP: the page and its files, the host's state as JSON,
// user actions as POSTed requests, and a WebSocket a page that pushes every
// new state. Private to whoever holds the token printed at start.
#ifndef VITRELLE_WORKBENCH_SERVER_H
#define VITRELLE_WORKBENCH_SERVER_H

#include <chrono>
#include <memory>
#include <string>

#include "host/workbench/workbench.h"

namespace vitrelle::host {

struct WorkbenchServerOptions {
    std::string listen = "127.0.0.1";
    int port = 0;              // 0: any free port
    std::string downloadStem;  // the download is STEM.png, STEM-mirrored.png once applied
    // Closing the last page ends the workbench (after pageGrace, so that a
    // reload does not); otherwise only Quit or a signal does.
    bool exitOnClose = false;
    std::chrono::milliseconds pageGrace{4000};
    // A client gets this long to send a request's header, and again its body.
    std::chrono::milliseconds readTimeout{10000};
    // Sockets open at once; beyond it the oldest not yet let in is dropped.
    int maxConnections = 2000;
};

class WorkbenchServer {
  public:
    WorkbenchServer(Workbench &workbench, WorkbenchServerOptions options);
    ~WorkbenchServer();
    WorkbenchServer(const WorkbenchServer &) = delete;
    WorkbenchServer &operator=(const WorkbenchServer &) = delete;

    // False with *error when the address cannot be bound.
    bool Bind(std::string *error);
    int port() const;
    // The address to open, with the session's token.
    std::string url() const;
    // Serves until Stop; call on a thread of its own.
    void Serve();
    void Stop();
    // A page asked to quit, or (with exitOnClose) every page has been closed
    // for the grace period.
    bool Finished() const;
    // Once the workbench has closed: waits until the open pages have been
    // told so and their update channels have ended, or the time is up.
    void LetPagesGo(std::chrono::milliseconds limit);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vitrelle::host

#endif
