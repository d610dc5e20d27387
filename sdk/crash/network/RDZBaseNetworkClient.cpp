// Transfers with retries and back-off over a URL session.
#include "sdk/crash/network/RDZBaseNetworkClient.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/network/HTTPURLResponse.h"
#include "platform/network/URLError.h"
#include "platform/network/URLOrigin.h"
#include "platform/network/URLSession.h"
#include "sdk/crash/network/RDZNetworkResponseHandler.h"

// Sends HTTP requests over a client's URL session and repeats them when the response handler asks
// for it, until the retry limit is used up. The data and download entry points fill in a default
// limit and a zero try count and meet in startTask; a download is the same in-memory transfer,
// with the body written to a temporary file at the end. A completed response goes to
// RDZNetworkResponseHandler, whose verdict leads to the caller's handler or, after a delay, back
// to startTask with tries one higher. Transfers and waiting retries hold the client weakly, so its
// owner must keep it alive for retries to go on.
std::shared_ptr<RDZBaseNetworkClient> RDZBaseNetworkClient::initWithQueue(std::shared_ptr<DispatchQueue> queue) {
  return initWithSessionConfiguration(URLSessionConfiguration::defaultSessionConfiguration(), std::move(queue));
}

std::shared_ptr<RDZBaseNetworkClient>
RDZBaseNetworkClient::initWithSessionConfiguration(const URLSessionConfiguration& configuration,
                                                   std::shared_ptr<DispatchQueue> queue) {
  // The constructor is protected and out of make_shared's reach, hence the plain new. The client
  // must be owned by a shared_ptr, because startTask takes weak_from_this and with an empty
  // pointer could not retry.
  std::shared_ptr<RDZBaseNetworkClient> client(new RDZBaseNetworkClient());
  if (!client->makeSession(configuration, std::move(queue))) return nullptr;
  return client;
}

bool RDZBaseNetworkClient::makeSession(const URLSessionConfiguration& configuration,
                                       std::shared_ptr<DispatchQueue> queue) {
  session_ = URLSession::sessionWithConfiguration(configuration, nullptr, std::move(queue));
  return session_ != nullptr;
}

RDZBaseNetworkClient::~RDZBaseNetworkClient() {
  // Lets running transfers end and reach their handlers, where invalidateAndCancel breaks them
  // off. The pointer is null here when makeSession failed.
  if (session_) session_->finishTasksAndInvalidate();
}

void RDZBaseNetworkClient::invalidateAndCancel() {
  if (session_) session_->invalidateAndCancel();
}

// drand48 yields values from 0 up to but not including 1, so the draw scales the span: 0.5 between
// 1 and 3 gives 2.
double RDZBaseNetworkClient::randomDoubleWithMin(double min, double max) { return min + (max - min) * drand48(); }

double RDZBaseNetworkClient::generateRandomJitter() {
  return randomDoubleWithMin(static_cast<double>(0.9f), static_cast<double>(1.1f));
}

// The handler's retry value is the base of a power, not a fixed wait, and is raised to at least 2
// so that the delay grows. With base 2 and a count of 3 the result is 8 seconds times the jitter,
// about 7.2 to 8.8. A count of 0 is taken as 1, so the first two retries of a request both wait
// about 2 seconds at that base.
double RDZBaseNetworkClient::computeDelayForResponse(const std::shared_ptr<HTTPURLResponse>& response, int retryCount) {
  double base = std::max(RDZNetworkResponseHandler::retryValueForResponse(response), 2.0);
  int count = std::max(retryCount, 1);
  return generateRandomJitter() * std::pow(base, count);
}

void RDZBaseNetworkClient::runAfterRetryValueFromResponse(const std::shared_ptr<HTTPURLResponse>& response,
                                                          int attempts, const std::shared_ptr<DispatchQueue>& queue,
                                                          std::function<void()> block) {
  double delay = computeDelayForResponse(response, attempts);
  // Whole nanoseconds, as the timer takes them.
  double seconds = std::floor(delay * 1e9) / 1e9;
  (queue ? queue : DispatchQueue::global())->after(seconds, std::move(block));
}

void RDZBaseNetworkClient::runAfterRetryValueFromResponse(const std::shared_ptr<HTTPURLResponse>& response,
                                                          int attempts, std::function<void()> block) {
  // Goes through the virtual overload, so an override there also sees the delays that startTask
  // asks for.
  runAfterRetryValueFromResponse(response, attempts, DispatchQueue::global(), std::move(block));
}

void RDZBaseNetworkClient::startDataTaskWithRequest(const URLRequest& request, DataHandler handler) {
  startDataTaskWithRequest(request, kDefaultRetryLimit, std::move(handler));
}

void RDZBaseNetworkClient::startDataTaskWithRequest(const URLRequest& request, int retryLimit, DataHandler handler) {
  startDataTaskWithRequest(request, retryLimit, 0, std::move(handler));
}

// tries is the number of attempts already made. A start above 0 uses up part of the limit: with a
// limit of 10 and tries of 8, two retries are left.
void RDZBaseNetworkClient::startDataTaskWithRequest(const URLRequest& request, int retryLimit, int tries,
                                                    DataHandler handler) {
  startTask(request, retryLimit, tries, std::move(handler));
}

void RDZBaseNetworkClient::startDownloadTaskWithRequest(const URLRequest& request, DownloadHandler handler) {
  startDownloadTaskWithRequest(request, kDefaultRetryLimit, std::move(handler));
}

void RDZBaseNetworkClient::startDownloadTaskWithRequest(const URLRequest& request, int retryLimit,
                                                        DownloadHandler handler) {
  startDownloadTaskWithRequest(request, retryLimit, 0, std::move(handler));
}

void RDZBaseNetworkClient::startDownloadTaskWithRequest(const URLRequest& request, int retryLimit, int tries,
                                                        DownloadHandler handler) {
  // The body goes into a temporary file of its own, which lives until the handler has returned.
  startTask(request, retryLimit, tries,
            [handler](const std::optional<Data>& data, const std::shared_ptr<HTTPURLResponse>& response,
                      const std::optional<Error>& error) {
              // An error wins over a body, and no file is created in either case.
              if (!data || error) {
                handler(std::nullopt, response, error);
                return;
              }
              std::string pattern = FileManager::defaultManager()->temporaryDirectory() + "/rdz-download-XXXXXX";
              // mkstemp overwrites the X characters in place, so it needs a writable,
              // null-terminated copy of the pattern.
              std::vector<char> path(pattern.begin(), pattern.end());
              path.push_back('\0');
              int fd = mkstemp(path.data());
              bool written = fd >= 0;
              if (written) {
                size_t offset = 0;
                // write may take fewer bytes than asked, so the loop goes on from what was
                // accepted: of 10000 bytes, a first write of 4096 leaves 5904 for the next. A
                // result of 0 or -1 counts as failure. An empty body skips the loop and yields an
                // empty file.
                while (offset < data->size()) {
                  ssize_t n = write(fd, data->data() + offset, data->size() - offset);
                  if (n <= 0) {
                    written = false;
                    break;
                  }
                  offset += static_cast<size_t>(n);
                }
                close(fd);
              }
              if (!written) {
                // A partly written file is removed before the error is reported; a negative
                // descriptor means there is no file to remove.
                if (fd >= 0) unlink(path.data());
                handler(std::nullopt, response, Error(kURLErrorDomain, kURLErrorCannotWriteToFile));
                return;
              }
              // The handler must move or copy the file before it returns. If it has moved it, the
              // unlink below finds nothing at the path, and its result is not used.
              handler(std::string(path.data()), response, std::nullopt);
              unlink(path.data());
            });
}

// Makes one attempt and plans the next if needed. The handler may run before this returns, when
// the URL is not configured or no task could be made, so callers must not hold a lock that the
// handler takes.
void RDZBaseNetworkClient::startTask(const URLRequest& request, int retryLimit, int tries, RawHandler handler) {
  // No deployment named the service: nothing is sent, and nothing is retried.
  if (URLServiceIsNotConfigured(request.URL())) {
    handler(std::nullopt, nullptr, URLPlaceholderHostError(request.URL()));
    return;
  }
  // A strong pointer in the completion would keep the client, and through it the session, alive
  // for as long as the transfer runs.
  std::weak_ptr<RDZBaseNetworkClient> weakSelf = weak_from_this();
  auto task = session_ ? session_->dataTaskWithRequest(
                             request,
                             [weakSelf, request, retryLimit, tries, handler](
                                 const std::optional<Data>& data, const std::shared_ptr<HTTPURLResponse>& response,
                                 const std::optional<Error>& error) {
                               // The inner block borrows the response data and the captured values
                               // by reference, so it must run before handleCompletedResponse
                               // returns. What outlives it, the delayed retry, captures copies.
                               RDZNetworkResponseHandler::handleCompletedResponse(
                                   response, request, error, [&](bool retry, const std::optional<Error>& handlerError) {
                                     if (!retry) {
                                       // A body that came with a handler error is dropped, so the
                                       // caller does not get both.
                                       handler(handlerError ? std::nullopt : data, response, handlerError);
                                       return;
                                     }
                                     // The limit counts retries, not requests: with a limit of 1,
                                     // tries 0 and 1 are both sent, and a retry asked for after
                                     // the second ends here. A limit of 0 allows a single request.
                                     if (tries >= retryLimit) {
                                       handler(std::nullopt, nullptr,
                                               RDZNetworkResponseHandler::errorForCode(
                                                   kRDZNetworkErrorRetryLimit,
                                                   {{"retryLimit", Value(static_cast<uint64_t>(retryLimit))},
                                                    {kURLErrorFailingURLStringErrorKey, Value(request.URL())}}));
                                       return;
                                     }
                                     auto self = weakSelf.lock();
                                     // Without a client there is nothing to schedule the retry.
                                     // The error passed on is optional, so receivers should test
                                     // for missing data as well as for an error.
                                     if (!self) {
                                       handler(std::nullopt, response, handlerError);
                                       return;
                                     }
                                     self->runAfterRetryValueFromResponse(
                                         response, tries, [weakSelf, request, retryLimit, tries, handler] {
                                           // The client may have gone during the wait, so it is
                                           // looked up again; the caller then still hears of the
                                           // end, as a cancellation.
                                           if (auto client = weakSelf.lock()) {
                                             client->startTask(request, retryLimit, tries + 1, handler);
                                           } else {
                                             handler(std::nullopt, nullptr, Error(kURLErrorDomain, kURLErrorCancelled));
                                           }
                                         });
                                   });
                             })
                       : nullptr;
  // Covers both a missing session and a session that returned no task.
  if (!task) {
    handler(std::nullopt, nullptr, RDZNetworkResponseHandler::errorForCode(kRDZNetworkErrorNoTask, {}));
    return;
  }
  // Tasks are created suspended, so nothing is sent before this call.
  task->resume();
}
