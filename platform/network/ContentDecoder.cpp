// Undoing an answer's Content-Encoding with zlib, stage by stage, as its bytes arrive.
#include "platform/network/ContentDecoder.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <zlib.h>

namespace {

// Bytes one stage inflates at a time: what it hands on is counted (against the body cap) before
// it inflates more, so that a small stream that inflates to gigabytes never does so in memory.
constexpr size_t kInflateChunk = 16 * 1024;
// As many stacked codings as any server sends, and few enough that a head listing thousands
// cannot make as many inflaters.
constexpr size_t kMaximumCodings = 5;

std::string trimmedLowercase(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  std::string result = text.substr(start, end - start + 1);
  for (auto& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

}  // namespace

struct ContentDecoder::Stage {
  std::string coding;  // "gzip" or "deflate"
  z_stream stream{};
  bool started = false;
  bool ended = false;
  std::vector<uint8_t> pending;  // deflate's first bytes, until they tell its wrapping
  std::vector<uint8_t> out = std::vector<uint8_t>(kInflateChunk);

  explicit Stage(std::string name) : coding(std::move(name)) {}
  ~Stage() {
    if (started) inflateEnd(&stream);
  }
};

std::unique_ptr<ContentDecoder> ContentDecoder::forEncoding(const std::string* contentEncoding, std::string* error) {
  std::unique_ptr<ContentDecoder> decoder(new ContentDecoder());
  if (!contentEncoding) return decoder;
  std::vector<std::string> codings;
  size_t start = 0;
  for (;;) {
    size_t comma = contentEncoding->find(',', start);
    std::string coding = trimmedLowercase(contentEncoding->substr(start, comma - start));
    if (coding == "x-gzip") coding = "gzip";
    if (coding == "gzip" || coding == "deflate") {
      codings.push_back(coding);
    } else if (!coding.empty() && coding != "identity") {
      if (error) *error = "The answer's content encoding \"" + coding + "\" is not one this client can read";
      return nullptr;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (codings.size() > kMaximumCodings) {
    if (error) *error = "The answer stacks more than " + std::to_string(kMaximumCodings) + " content encodings";
    return nullptr;
  }
  // The codings are listed in the order they were applied: the last one is undone first.
  for (auto coding = codings.rbegin(); coding != codings.rend(); ++coding)
    decoder->stages_.push_back(std::make_unique<Stage>(*coding));
  return decoder;
}

ContentDecoder::~ContentDecoder() = default;

ContentDecoder::Outcome ContentDecoder::decode(const uint8_t* bytes, size_t size, const Sink& sink) {
  if (!error_.empty()) return Outcome::undecodable;
  return feed(0, bytes, size, sink);
}

ContentDecoder::Outcome ContentDecoder::feed(size_t index, const uint8_t* bytes, size_t size, const Sink& sink) {
  if (size == 0) return Outcome::decoded;
  if (index == stages_.size()) return sink(bytes, size) ? Outcome::decoded : Outcome::stopped;
  Stage& stage = *stages_[index];
  if (stage.ended) {
    error_ = "The answer's " + stage.coding + " body goes on after the end of its stream";
    return Outcome::undecodable;
  }
  if (stage.started) return inflateInto(index, bytes, size, sink);
  int windowBits = 16 + MAX_WBITS;  // gzip's wrapping, whose trailer holds the checksum and length
  if (stage.coding == "deflate") {
    // HTTP's "deflate" is zlib's wrapping, though some servers send the bare stream: its first two
    // bytes tell which (a zlib header names the method and window and is a multiple of 31).
    stage.pending.insert(stage.pending.end(), bytes, bytes + size);
    if (stage.pending.size() < 2) return Outcome::decoded;
    unsigned first = stage.pending[0], second = stage.pending[1];
    bool wrapped = (first & 0x0f) == Z_DEFLATED && (first >> 4) <= 7 && ((first << 8) | second) % 31 == 0;
    windowBits = wrapped ? MAX_WBITS : -MAX_WBITS;
  }
  if (inflateInit2(&stage.stream, windowBits) != Z_OK) {
    error_ = "The answer's " + stage.coding + " body cannot be inflated: out of memory";
    return Outcome::undecodable;
  }
  stage.started = true;
  if (stage.pending.empty()) return inflateInto(index, bytes, size, sink);
  std::vector<uint8_t> held;
  held.swap(stage.pending);
  return inflateInto(index, held.data(), held.size(), sink);
}

ContentDecoder::Outcome ContentDecoder::inflateInto(size_t index, const uint8_t* bytes, size_t size, const Sink& sink) {
  Stage& stage = *stages_[index];
  z_stream& stream = stage.stream;
  while (size > 0) {
    uInt piece = static_cast<uInt>(std::min<size_t>(size, std::numeric_limits<uInt>::max()));
    stream.next_in = const_cast<Bytef*>(bytes);
    stream.avail_in = piece;
    for (;;) {
      uInt before = stream.avail_in;
      stream.next_out = stage.out.data();
      stream.avail_out = static_cast<uInt>(stage.out.size());
      int result = inflate(&stream, Z_NO_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        error_ = "The answer's " + stage.coding + " body cannot be read: " + (stream.msg ? stream.msg : "bad data");
        return Outcome::undecodable;
      }
      size_t produced = stage.out.size() - stream.avail_out;
      if (produced > 0)
        if (Outcome outcome = feed(index + 1, stage.out.data(), produced, sink); outcome != Outcome::decoded)
          return outcome;
      if (result == Z_STREAM_END) {
        stage.ended = true;
        if (stream.avail_in > 0 || size > piece) {
          error_ = "The answer's " + stage.coding + " body goes on after the end of its stream";
          return Outcome::undecodable;
        }
        return Outcome::decoded;
      }
      if (stream.avail_in == 0 && stream.avail_out > 0) break;  // all taken: it waits for more
      if (produced == 0 && stream.avail_in == before) {
        error_ = "The answer's " + stage.coding + " body cannot be read";
        return Outcome::undecodable;
      }
    }
    bytes += piece;
    size -= piece;
  }
  return Outcome::decoded;
}

bool ContentDecoder::isComplete() {
  if (!error_.empty()) return false;
  for (const auto& stage : stages_) {
    if (!stage->ended) {
      error_ = "The answer's " + stage->coding + " body ends before the end of its stream";
      return false;
    }
  }
  return true;
}
