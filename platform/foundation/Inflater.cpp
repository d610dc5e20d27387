// zlib's inflate, streamed into a sink within a bound.
#include "platform/foundation/Inflater.h"

#include <algorithm>
#include <zlib.h>

namespace {

// Bytes inflated at a time: a piece stays in the caches, and is counted before more is made.
constexpr size_t kPiece = 16 * 1024;

// zlib reads the wrapping out of the window-bits number: 16 added accepts gzip only, 32 added
// detects gzip or zlib from the header, and a negative number means no header or trailer. With
// MAX_WBITS at 15 these are 31, 47 and -15.
int windowBitsOf(Inflater::Wrapping wrapping) {
  switch (wrapping) {
    case Inflater::Wrapping::gzip: return 16 + MAX_WBITS;
    case Inflater::Wrapping::zlib: return MAX_WBITS;
    case Inflater::Wrapping::raw: return -MAX_WBITS;
    case Inflater::Wrapping::gzipOrZlib: break;
  }
  return 32 + MAX_WBITS;
}

}  // namespace

// zlib's state points back to its z_stream, so the stream lives behind a unique_ptr at one fixed
// address. started keeps the destructor from ending a stream that never began.
struct Inflater::Stream {
  z_stream z{};
  bool started = false;
  ~Stream() {
    if (started) inflateEnd(&z);
  }
};

Inflater::Inflater(Wrapping wrapping, size_t most) : stream_(std::make_unique<Stream>()), most_(most) {
  int status = inflateInit2(&stream_->z, windowBitsOf(wrapping));
  // A failed start is recorded as damaged, so a later inflate() returns at once without touching
  // the stream.
  if (status == Z_OK) stream_->started = true;
  else fail(Outcome::damaged, status, "the inflater could not start: out of memory");
}

Inflater::~Inflater() = default;

// The outcome is kept, which makes a failure final: inflate() looks at failure_ before anything
// else.
Inflater::Outcome Inflater::fail(Outcome outcome, int status, std::string why) {
  failure_ = outcome;
  status_ = status;
  error_ = std::move(why);
  return outcome;
}

Inflater::Outcome Inflater::inflate(const uint8_t* bytes, size_t size, const Sink& sink) {
  // Reset before the early returns, so that trailing() speaks of this call alone.
  trailing_ = 0;
  if (failure_ != Outcome::more) return failure_;
  if (ended_) {
    trailing_ = size;
    return Outcome::ended;
  }
  z_stream& z = stream_->z;
  uint8_t piece[kPiece];
  while (size > 0) {
    // avail_in is a uInt, which may be narrower than size_t, so a larger buffer is fed in several
    // turns of the outer loop.
    const uInt given = static_cast<uInt>(std::min<size_t>(size, std::numeric_limits<uInt>::max()));
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = given;
    for (;;) {
      // Room for what the bound still allows and one byte more, which tells a stream that would
      // pass the bound from one that ends on it.
      const size_t allowed = most_ - inflated_;
      // With a bound of 10 and 4 bytes inflated, allowed is 6 and room 7: a seventh byte proves
      // the stream too large. The comparison comes first so that the addition cannot overflow when
      // unbounded.
      const size_t room = allowed < kPiece ? allowed + 1 : kPiece;
      const uInt before = z.avail_in;
      z.next_out = piece;
      z.avail_out = static_cast<uInt>(room);
      int status = ::inflate(&z, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible, as when the input ran out just as the
      // last piece filled; the checks below sort it out.
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
        return fail(Outcome::damaged, status,
                    z.msg                   ? z.msg
                    : status == Z_NEED_DICT ? "a preset dictionary is needed"
                                            : "bad data");
      const size_t produced = room - z.avail_out;
      if (produced > allowed)
        return fail(Outcome::tooLarge, Z_DATA_ERROR,
                    "the stream inflates to larger than " + std::to_string(most_) + " bytes");
      if (produced > 0) {
        inflated_ += produced;
        if (!sink(piece, produced)) return Outcome::stopped;
      }
      if (status == Z_STREAM_END) {
        ended_ = true;
        // What zlib left of this portion, plus the portions not yet given to it.
        trailing_ = z.avail_in + (size - given);
        return Outcome::ended;
      }
      // A full piece may mean that zlib holds more output even with no input left, so only spare
      // room ends the loop.
      if (z.avail_in == 0 && z.avail_out > 0) break;  // all taken: it waits for more
      if (produced == 0 && z.avail_in == before) return fail(Outcome::damaged, Z_DATA_ERROR, "no progress");
    }
    bytes += given;
    size -= given;
  }
  return Outcome::more;
}

Inflater::Outcome Inflater::inflateAll(const uint8_t* bytes, size_t size, Wrapping wrapping, size_t most, Data& out,
                                       size_t* trailing, std::string* error, int* zlibStatus) {
  // Pieces appended before a failure stay in out; the outcome tells whether they are the whole
  // stream.
  Inflater inflater(wrapping, most);
  Outcome outcome = inflater.inflate(bytes, size, [&out](const uint8_t* piece, size_t length) {
    out.insert(out.end(), piece, piece + length);
    return true;
  });
  if (trailing) *trailing = inflater.trailing();
  if (error) *error = inflater.error();
  if (zlibStatus) *zlibStatus = inflater.zlibStatus();
  return outcome;
}
