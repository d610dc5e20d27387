// A test HTTP server on 127.0.0.1 with a port of its own, recording what it was sent. Handlers
// that must stall wait on a gate the test opens; the wait is bounded, and the destructor opens it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <httplib.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackServer {
 public:
  struct Recorded {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers;  // names as sent
    std::string body;
    std::string header(const std::string& name) const {
      for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
      }
      return "<absent>";
    }
    bool hasHeader(const std::string& name) const { return header(name) != "<absent>"; }
  };

  LoopbackServer() {
    server_.set_read_timeout(5, 0);
    server_.set_write_timeout(5, 0);
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only reaches a server whose loop has begun, so the loop must be running before any
    // test may end.
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::yield();
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    openGate();
    server_.stop();
    thread_.join();
  }

  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  void record(const httplib::Request& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    Recorded r;
    r.method = request.method;
    r.path = request.path;
    for (const auto& [key, value] : request.headers) r.headers.emplace(key, value);
    r.body = request.body;
    recorded_.push_back(std::move(r));
  }
  std::vector<Recorded> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return recorded_;
  }

  // Blocks a handler until openGate, at most seconds.
  void waitAtGate(double seconds = 10) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return gateOpen_; });
  }
  void openGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gateOpen_ = true;
    cv_.notify_all();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool gateOpen_ = false;
  std::vector<Recorded> recorded_;
};
