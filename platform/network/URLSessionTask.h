// One load of a URL session: a data, upload or download task, with its state, response and error.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/network/HTTPURLResponse.h"
#include "platform/network/URLRequest.h"

class URLSession;

enum class URLSessionTaskState : long { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };

class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
 public:
  enum class Kind { data, upload, download };
  using DataCompletion =
      std::function<void(const std::optional<Data>& data, const std::shared_ptr<HTTPURLResponse>& response,
                         const std::optional<Error>& error)>;

  URLSessionTask(Kind kind, uint64_t identifier, URLRequest request, std::weak_ptr<URLSession> session);

  Kind kind() const { return kind_; }
  uint64_t taskIdentifier() const { return identifier_; }
  const URLRequest& originalRequest() const { return originalRequest_; }
  URLRequest currentRequest() const;
  std::shared_ptr<HTTPURLResponse> response() const;
  std::optional<Error> error() const;
  URLSessionTaskState state() const;

  // Starts a suspended task; nothing for one that runs or has ended.
  void resume();
  // Ends the task with the cancellation error unless it has already ended.
  void cancel();

  // ---- Internal: used by the session ----
  struct Body {
    std::optional<Data> data;
    std::string filePath;  // upload from a file when not empty
  };
  Body uploadBody;
  DataCompletion completion;
  bool isCancelled() const { return cancelled_.load(); }
  void setCurrentRequest(const URLRequest& request);
  void setResponse(std::shared_ptr<HTTPURLResponse> response);
  void finish(std::optional<Error> error);
  std::weak_ptr<URLSession> session() const { return session_; }

 private:
  Kind kind_;
  uint64_t identifier_;
  URLRequest originalRequest_;
  std::weak_ptr<URLSession> session_;
  mutable std::mutex mutex_;
  URLRequest currentRequest_;
  std::shared_ptr<HTTPURLResponse> response_;
  std::optional<Error> error_;
  URLSessionTaskState state_ = URLSessionTaskState::Suspended;
  std::atomic<bool> cancelled_{false};
};

using URLSessionDataTask = URLSessionTask;
using URLSessionUploadTask = URLSessionTask;
using URLSessionDownloadTask = URLSessionTask;
