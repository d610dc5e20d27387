// A test server on 127.0.0.1 that answers with whatever bytes its handler writes to the socket:
// for peers that misbehave in ways an HTTP library would not let them (trickling, endless or
// oversized bodies, heads with a hundred thousand fields). Each connection runs the handler on a
// thread of its own; the destructor stops every handler and waits for it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A socket bound to 127.0.0.1 on a port the kernel picks, not yet listening: the fd, with the port
// in *port, or -1 when none could be had.
int bindLoopbackSocket(int* port);

class RawLoopbackServer {
 public:
  // Called with the connected socket and the request's head (up to the blank line).
  using Handler = std::function<void(RawLoopbackServer& server, int socket, const std::string& head)>;

  explicit RawLoopbackServer(Handler handler);
  ~RawLoopbackServer();
  RawLoopbackServer(const RawLoopbackServer&) = delete;
  RawLoopbackServer& operator=(const RawLoopbackServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // Requests whose head arrived.
  int requestCount() const { return requests_.load(); }

  // For handlers: writes every byte; false once the client has gone or the server is stopping.
  bool send(int socket, std::string_view bytes);
  // Waits up to seconds, in short steps; false when the server is stopping.
  bool pause(double seconds);
  bool stopping() const { return stopping_.load(); }

 private:
  void acceptLoop();

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

// An HTTP/1.1 head with the status line, the fields given (each "Name: value") and the blank line.
std::string rawHead(int status, const std::vector<std::string>& fields);
