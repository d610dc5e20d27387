// An answer's body as its Content-Encoding made it, undone as it arrives: gzip and deflate (alone
// or stacked, up to five) are inflated, identity passes as it is, and any other coding is refused.
// A body is whole only when every coding's stream reached its own end with nothing after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ContentDecoder {
 public:
  // Takes each piece of the decoded body; false stops the decoding (the piece is not kept).
  using Sink = std::function<bool(const uint8_t* bytes, size_t size)>;
  enum class Outcome { decoded, stopped, undecodable };

  // A decoder for the Content-Encoding field's value (null: none), or null with the reason in
  // *error when a coding is unknown or the stack is too deep.
  static std::unique_ptr<ContentDecoder> forEncoding(const std::string* contentEncoding, std::string* error);
  ~ContentDecoder();
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  // Decodes the next encoded bytes into the sink. undecodable: the bytes break a coding's format
  // (a bad header or checksum, bytes after a stream's end); error() says what.
  Outcome decode(const uint8_t* bytes, size_t size, const Sink& sink);
  // Whether the bytes so far make every coding's stream whole; when not, error() says what.
  bool isComplete();
  const std::string& error() const { return error_; }

 private:
  struct Stage;
  ContentDecoder() = default;
  Outcome feed(size_t stage, const uint8_t* bytes, size_t size, const Sink& sink);
  Outcome inflateInto(size_t stage, const uint8_t* bytes, size_t size, const Sink& sink);

  std::vector<std::unique_ptr<Stage>> stages_;  // in decoding order: the last coding applied first
  std::string error_;
};
