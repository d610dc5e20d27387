// The data task promise: started from the promise library's default queue.
#include "platform/network/URLOrigin.h"
#include "sdk/foundation/network/URLSession+ZUTPromises.h"

// Wraps one URL session data task in a promise. The block rejects before creating a task when the
// service is not configured, and with code -999 when the session returns no task. Otherwise resume
// starts the load, and its completion settles the promise. The error is tested first, so a
// response or data that arrives with an error is not passed on.
RIDUduzuvu::Ptr zut_dataTaskPromiseWithRequest(const std::shared_ptr<URLSession>& session, const URLRequest& request) {
  return RIDUduzuvu::async([session, request](RIDUduzuvu::FulfillBlock fulfill, RIDUduzuvu::RejectBlock reject) {
    // No deployment named the service: nothing is sent.
    if (URLServiceIsNotConfigured(request.URL())) {
      reject(std::make_shared<Error>(URLPlaceholderHostError(request.URL())));
      return;
    }
    auto task = session->dataTaskWithRequest(
        request, [fulfill, reject](const std::optional<Data>& data, const std::shared_ptr<HTTPURLResponse>& response,
                                   const std::optional<Error>& error) {
          if (error) {
            reject(std::make_shared<Error>(*error));
            return;
          }
          fulfill(Value::object(std::make_shared<ZUTURLSessionDataResponse>(response, data)));
        });
    if (!task) {
      reject(std::make_shared<Error>(kURLErrorDomain, -999));
      return;
    }
    task->resume();
  });
}
