// zlib's deflate streams (gzip, zlib-wrapped or bare) inflated as their bytes arrive, into a sink,
// within a bound on what they inflate to. Every inflating reader of the platform and the SDK (an
// answer's content coding, a PNG's compressed text and profile, the SDK's gzip helper) goes through
// it, so that the bound is kept one way: each piece is counted against it before the sink sees it,
// and the inflater never makes more than one byte past the bound, so that what it hands on never
// grows past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "platform/foundation/Data.h"

class Inflater {
 public:
  // How the stream is wrapped: gzip's header and trailer, zlib's, none, or either of the first two
  // as the stream's first bytes say.
  enum class Wrapping { gzip, zlib, raw, gzipOrZlib };
  // more: every byte given was taken and the stream goes on; ended: the stream reached its end
  // (trailing() says how many of the bytes given were left after it); stopped: the sink said stop;
  // tooLarge: the stream inflates to more than the bound (nothing past the bound was handed on);
  // damaged: the bytes break the format (error() and zlibStatus() say how).
  enum class Outcome { more, ended, stopped, tooLarge, damaged };
  // Takes each inflated piece, at most 16 KiB; false stops the inflating.
  using Sink = std::function<bool(const uint8_t* bytes, size_t size)>;
  static constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

  explicit Inflater(Wrapping wrapping, size_t most = kUnbounded);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates the next bytes of the stream into the sink. After the stream's end every byte given is
  // trailing; after tooLarge or damaged nothing more is inflated.
  Outcome inflate(const uint8_t* bytes, size_t size, const Sink& sink);
  bool hasEnded() const { return ended_; }
  // The bytes of the last call that came after the stream's end.
  size_t trailing() const { return trailing_; }
  // What the stream has inflated to so far (all of it handed to the sink).
  size_t inflated() const { return inflated_; }
  // Why the stream is damaged or too large; zlib's own status for a damaged one (its data,
  // stream, memory or buffer error).
  const std::string& error() const { return error_; }
  int zlibStatus() const { return status_; }

  // A whole stream from one buffer, appended to out, within most bytes; trailing bytes after its
  // end are left to the caller (trailing()). more: the buffer ended before the stream did.
  static Outcome inflateAll(const uint8_t* bytes, size_t size, Wrapping wrapping, size_t most, Data& out,
                            size_t* trailing = nullptr, std::string* error = nullptr, int* zlibStatus = nullptr);

 private:
  Outcome fail(Outcome outcome, int status, std::string why);

  struct Stream;
  std::unique_ptr<Stream> stream_;
  size_t most_;
  size_t inflated_ = 0;
  size_t trailing_ = 0;
  bool ended_ = false;
  Outcome failure_ = Outcome::more;  // tooLarge or damaged once it failed
  int status_ = 0;
  std::string error_;
};
