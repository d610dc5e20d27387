// What libcurl hands one hop of a task: the answer's head field by field, its body bytes, and its
// progress, which ends the transfer once the task passes a bound; and the wait on the network.
#include "platform/network/CurlExchange.h"

#include <cstring>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/network/URLError.h"
#include "platform/network/URLSession.h"

Error transferError(int64_t code, const std::string& url, const std::string& description) {
  Value::Dictionary info{{kURLErrorFailingURLStringErrorKey, url}};
  if (!description.empty()) info.set(kLocalizedDescriptionKey, description);
  return Error(kURLErrorDomain, code, std::move(info));
}

std::string lowercasedHeaderText(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Error stopError(TransferStop stop, const std::string& url) {
  if (stop == TransferStop::timedOut)
    return transferError(kURLErrorTimedOut, url, "The request did not finish within its time");
  return transferError(kURLErrorCancelled, url, kTransferEndedWithProcess);
}

bool isRedirectStatus(long status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void clearHeaders(CurlExchange& exchange) {
  exchange.headers.clear();
  exchange.headerIndex.clear();
  exchange.headerFields = 0;
  exchange.headerBytes = 0;
  exchange.headersDone = false;
}

namespace {

// Whether the head just completed announces a body over the cap. Only a plain body's length is
// known before it arrives; an encoded one is counted as it is inflated.
bool announcesTooLargeBody(const CurlExchange& exchange) {
  if (exchange.maximumBodyLength == 0 || exchange.headRequest || exchange.status < 200 || exchange.status == 204 ||
      exchange.status == 304)
    return false;
  const std::string* encoding = exchange.header("Content-Encoding");
  if (encoding && lowercasedHeaderText(*encoding) != "identity") return false;
  const std::string* length = exchange.header("Content-Length");
  if (!length || length->empty() || length->find_first_not_of("0123456789") != std::string::npos) return false;
  return length->size() > 19 || std::stoull(*length) > exchange.maximumBodyLength;
}

}  // namespace

size_t onHeader(char* buffer, size_t size, size_t count, void* context) {
  auto* exchange = static_cast<CurlExchange*>(context);
  size_t length = size * count;
  std::string line(buffer, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: interim answers (100 Continue) are forgotten.
    clearHeaders(*exchange);
    auto space = line.find(' ');
    exchange->status = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
  } else if (line.empty()) {
    exchange->headersDone = true;
    if (announcesTooLargeBody(*exchange)) {
      exchange->bodyTooLarge = true;
      return 0;
    }
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    exchange->headerBytes += line.size();
    if (++exchange->headerFields > kCurlMaximumHeaderFields || exchange->headerBytes > kCurlMaximumHeaderBytes) {
      exchange->headersTooLarge = true;
      return 0;  // stops the transfer
    }
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    size_t start = value.find_first_not_of(" \t");
    value.erase(0, start == std::string::npos ? value.size() : start);
    // Repeated fields are joined into the first one's value, in the order they came.
    auto [entry, added] = exchange->headerIndex.try_emplace(lowercasedHeaderText(name), exchange->headers.size());
    if (added) {
      exchange->headers.emplace_back(std::move(name), std::move(value));
    } else {
      std::string& existing = exchange->headers[entry->second].second;
      existing += ", ";
      existing += value;
    }
  }
  return length;
}

namespace {

size_t onBody(char* buffer, size_t size, size_t count, void* context) {
  auto* exchange = static_cast<CurlExchange*>(context);
  size_t length = size * count;
  if (length == 0) return 0;
  if (exchange->holdBody) {
    exchange->heldBody.insert(exchange->heldBody.end(), buffer, buffer + length);
    return length;
  }
  if (exchange->task->kind() == URLSessionTask::Kind::download) {
    if (!exchange->downloadFile || std::fwrite(buffer, 1, length, exchange->downloadFile) != length) {
      exchange->writeFailed = true;
      return 0;
    }
    return length;
  }
  if (exchange->task->completion) {
    exchange->collected.insert(exchange->collected.end(), buffer, buffer + length);
    return length;
  }
  Data chunk(buffer, buffer + length);
  auto session = exchange->session;
  auto task = exchange->task;
  auto delegate = exchange->delegate;
  if (delegate)
    exchange->queue->async([session, task, delegate, chunk] { delegate->didReceiveData(session, task, chunk); });
  return length;
}

// A piece of the hop's decoded body: counted against the cap, then kept, held or handed on.
bool keepDecoded(CurlExchange& exchange, const uint8_t* bytes, size_t size) {
  exchange.bodyLength += size;
  if (exchange.maximumBodyLength > 0 && exchange.bodyLength > exchange.maximumBodyLength) {
    exchange.bodyTooLarge = true;
    return false;  // stops the transfer before the bytes are kept
  }
  if (!exchange.holdBody && isRedirectStatus(exchange.status) && exchange.header("Location")) exchange.holdBody = true;
  char* buffer = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes));
  return onBody(buffer, 1, size, &exchange) == size;
}

}  // namespace

// Body bytes of one hop, as they came over the wire: the one place a body's content encoding is
// undone (the library's own decoding is off). Every header of the hop has arrived before its first
// body byte, so the decoder is made from the head's encoding there, and a redirect is recognised
// and its body held until the delegate has decided.
size_t onHopBody(char* buffer, size_t size, size_t count, void* context) {
  auto* exchange = static_cast<CurlExchange*>(context);
  size_t length = size * count;
  if (!exchange->decoder) {
    exchange->decoder = ContentDecoder::forEncoding(exchange->header("Content-Encoding"), &exchange->undecodable);
    if (!exchange->decoder) return 0;  // stops the transfer
  }
  auto keep = [exchange](const uint8_t* bytes, size_t piece) { return keepDecoded(*exchange, bytes, piece); };
  switch (exchange->decoder->decode(reinterpret_cast<const uint8_t*>(buffer), length, keep)) {
    case ContentDecoder::Outcome::decoded: return length;
    case ContentDecoder::Outcome::stopped: return 0;
    case ContentDecoder::Outcome::undecodable: exchange->undecodable = exchange->decoder->error(); return 0;
  }
  return 0;
}

bool finishHopBody(CurlExchange& exchange) {
  if (!exchange.decoder || exchange.decoder->isComplete()) return true;
  exchange.undecodable = exchange.decoder->error();
  return false;
}

void deliverHeldBody(CurlExchange& exchange) {
  exchange.holdBody = false;
  Data held = std::move(exchange.heldBody);
  if (!held.empty()) onBody(reinterpret_cast<char*>(held.data()), 1, held.size(), &exchange);
}

namespace {

// Whether the task must stop now, with the reason in exchange.stop unless its caller cancelled it:
// the process's end cut it, it passed its deadline, or it was idle for longer than its time-out.
bool mustStop(CurlExchange& exchange) {
  if (exchange.task->isCancelled()) return true;
  if (exchange.pastProcessEnd()) {
    exchange.stop = TransferStop::endedWithProcess;
    return true;
  }
  auto now = std::chrono::steady_clock::now();
  if ((exchange.deadline && now >= *exchange.deadline) ||
      std::chrono::duration<double>(now - exchange.lastActivity).count() > exchange.idleTimeout) {
    exchange.stop = TransferStop::timedOut;
    return true;
  }
  return false;
}

// How often a transfer waiting on the network looks at its bounds: the process's end cuts it
// within this much of its grace rather than at the library's next progress report, which comes
// about once a second while a peer sends nothing.
constexpr int kBoundCheckMilliseconds = 50;

}  // namespace

int onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* exchange = static_cast<CurlExchange*>(context);
  if (downloaded != exchange->lastDown || uploaded != exchange->lastUp) {
    exchange->lastDown = downloaded;
    exchange->lastUp = uploaded;
    exchange->lastActivity = std::chrono::steady_clock::now();
  }
  return mustStop(*exchange) ? 1 : 0;
}

// Runs one request to its end through a multi handle, whose wait for the network wakes at least
// every kBoundCheckMilliseconds to check the task's bounds.
CURLcode performWithBoundChecks(CURL* curl, CurlExchange& exchange) {
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_OUT_OF_MEMORY;
  }
  CURLcode code = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) code = message->data.result;
      break;
    }
    if (mustStop(exchange)) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, kBoundCheckMilliseconds, nullptr) != CURLM_OK) {
      code = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return code;
}
