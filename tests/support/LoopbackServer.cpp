// The loopback test server: a cpp-httplib server on its own thread.
#include "tests/support/LoopbackServer.h"

#include <chrono>
#include <strings.h>
#include <unistd.h>

#include "tests/support/RawLoopbackServer.h"

std::string LoopbackServer::Recorded::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "<absent>";
}

LoopbackServer::LoopbackServer(int port) {
  server_.set_read_timeout(5, 0);
  server_.set_write_timeout(5, 0);
  server_.set_keep_alive_max_count(1);
  if (port > 0) {
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
  } else {
    port_ = server_.bind_to_any_port("127.0.0.1");
  }
  thread_ = std::thread([this] {
    server_.listen_after_bind();
    listenEnded_ = true;
  });
  // stop() only reaches a server whose loop has begun, so the loop must be running before any
  // test may end: waited for however late the thread runs on a loaded machine, unless the loop
  // never begins (a port that could not be bound).
  while (!server_.is_running() && !listenEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  openGate();
  server_.stop();
  thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::record(const httplib::Request& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  Recorded r;
  r.method = request.method;
  r.path = request.path;
  for (const auto& [key, value] : request.headers) r.headers.emplace(key, value);
  r.body = request.body;
  recorded_.push_back(std::move(r));
}

std::vector<LoopbackServer::Recorded> LoopbackServer::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return recorded_;
}

void LoopbackServer::waitAtGate(double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return gateOpen_; });
}

void LoopbackServer::openGate() {
  std::lock_guard<std::mutex> lock(mutex_);
  gateOpen_ = true;
  cv_.notify_all();
}

RefusingPort::RefusingPort() {
  socket_ = bindLoopbackSocket(&port_);
  if (socket_ < 0) port_ = -1;
}

void RefusingPort::release() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

std::string refusingLoopbackHost() {
  static const RefusingPort* held = new RefusingPort;  // never released: the process holds it to its end
  return "127.0.0.1:" + std::to_string(held->port());
}
