// A test HTTP server on 127.0.0.1 with a port of its own, recording what it was sent. Handlers
// that must stall wait on a gate the test opens; the wait is bounded, and the destructor opens it.
// Compiled once (LoopbackServer.cpp) for every test binary that runs one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <httplib.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestWait.h"

class LoopbackServer {
 public:
  struct Recorded {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers;  // names as sent
    std::string body;
    // The value of the header of that name in any case, or "<absent>".
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const { return header(name) != "<absent>"; }
  };

  // On a port of its own, or on the given one (a server that comes back where it was).
  explicit LoopbackServer(int port = 0);
  ~LoopbackServer();

  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  std::string url(const std::string& path) const;

  void record(const httplib::Request& request);
  std::vector<Recorded> requests();

  // Blocks a handler until openGate (which the destructor calls), at most seconds: by default the
  // bound of a test's wait (TestWait.h), so that a test slowed by the load beside it still finds
  // the handler held.
  void waitAtGate(double seconds = kTestWaitSeconds);
  void openGate();

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> listenEnded_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool gateOpen_ = false;
  std::vector<Recorded> recorded_;
};

// A loopback port that refuses every connection (bound, never listening) and that no other process
// can take while it is held, as a closed server's port could be between two tests run at once.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort() { release(); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }
  // Lets the port go, for a server to listen on it next.
  void release();

 private:
  int socket_ = -1;
  int port_ = 0;
};

// "127.0.0.1:<port>" of a port that this process holds as a RefusingPort for its whole life: an
// endpoint no test's request reaches, whatever else runs on the machine.
std::string refusingLoopbackHost();
