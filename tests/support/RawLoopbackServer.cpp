// The raw loopback server: a listening socket, an accept loop and one thread per connection.
#include "tests/support/RawLoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <poll.h>
#include <unistd.h>

// Serves raw bytes over loopback. The constructor binds and listens, then one acceptor thread
// gives each connection a thread that reads the request head, runs the handler and closes the
// socket. Handlers write through send and wait through pause, which return false once they see the
// stopping flag. The destructor sets that flag and then joins the acceptor and the connections, so
// a handler that ignores it holds the destructor up.
int bindLoopbackSocket(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

RawLoopbackServer::RawLoopbackServer(Handler handler) : handler_(std::move(handler)) {
  int port = -1;
  listener_ = bindLoopbackSocket(&port);
  // When this fails no acceptor starts and port_ stays 0; a listener that was bound is still
  // closed by the destructor.
  if (listener_ < 0 || ::listen(listener_, 16) != 0) return;
  port_ = port;
  acceptor_ = std::thread([this] { acceptLoop(); });
}

RawLoopbackServer::~RawLoopbackServer() {
  stopping_ = true;
  // The acceptor is joined first: once it has ended nothing adds to connections_, so the swap
  // takes every thread.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
  if (listener_ >= 0) ::close(listener_);
}

std::string RawLoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool RawLoopbackServer::send(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    if (stopping()) return false;
    pollfd ready{socket, POLLOUT, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;  // a full socket buffer: the client reads slowly or not at all
    // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that would
    // end the process.
    ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool RawLoopbackServer::pause(double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (stopping()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asked once more, since stopping may have begun during the last sleep.
  return !stopping();
}

void RawLoopbackServer::acceptLoop() {
  while (!stopping()) {
    pollfd ready{listener_, POLLIN, 0};
    // The 20 ms limit lets the loop notice stopping_ when no client connects.
    if (::poll(&ready, 1, 20) <= 0) continue;
    int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, socket] {
      // The head, read until its blank line (bounded: 64 KiB or the server stopping).
      std::string head;
      char buffer[4096];
      // The size is checked before each read, so head can end up to 4095 bytes over 65536.
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stopping()) {
        pollfd readable{socket, POLLIN, 0};
        if (::poll(&readable, 1, 20) <= 0) continue;
        ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
      }
      if (head.find("\r\n\r\n") != std::string::npos) {
        ++requests_;
        // Cut just after the blank line: body bytes that came in the same read are not passed on.
        handler_(*this, socket, head.substr(0, head.find("\r\n\r\n") + 4));
      }
      ::shutdown(socket, SHUT_RDWR);
      ::close(socket);
    });
  }
}

std::string rawHead(int status, const std::vector<std::string>& fields) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " Answer\r\n";
  for (const auto& field : fields) head += field + "\r\n";
  return head + "\r\n";
}
