// Undoing an answer's Content-Encoding with the platform's inflater, stage by stage, as its bytes
// arrive.
#include "platform/network/ContentDecoder.h"

#include <cctype>

#include "platform/foundation/Inflater.h"

namespace {

// zlib's method number (deflate), the low bits of a zlib header's first byte.
constexpr unsigned kDeflateMethod = 8;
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

// Each stage inflates a piece at a time (Inflater: 16 KiB), and what it hands on is counted against
// the body cap by the sink before it inflates more, so that a small stream that inflates to
// gigabytes never does so in memory.
struct ContentDecoder::Stage {
  std::string coding;                  // "gzip" or "deflate"
  std::unique_ptr<Inflater> inflater;  // once the wrapping is known
  std::vector<uint8_t> pending;        // deflate's first bytes, until they tell its wrapping

  explicit Stage(std::string name) : coding(std::move(name)) {}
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
  if (stage.inflater) return inflateInto(index, bytes, size, sink);
  Inflater::Wrapping wrapping = Inflater::Wrapping::gzip;  // its trailer holds the checksum and length
  if (stage.coding == "deflate") {
    // HTTP's "deflate" is zlib's wrapping, though some servers send the bare stream: its first two
    // bytes tell which (a zlib header names the method and window and is a multiple of 31).
    stage.pending.insert(stage.pending.end(), bytes, bytes + size);
    if (stage.pending.size() < 2) return Outcome::decoded;
    unsigned first = stage.pending[0], second = stage.pending[1];
    bool wrapped = (first & 0x0f) == kDeflateMethod && (first >> 4) <= 7 && ((first << 8) | second) % 31 == 0;
    wrapping = wrapped ? Inflater::Wrapping::zlib : Inflater::Wrapping::raw;
  }
  stage.inflater = std::make_unique<Inflater>(wrapping);
  if (stage.pending.empty()) return inflateInto(index, bytes, size, sink);
  std::vector<uint8_t> held;
  held.swap(stage.pending);
  return inflateInto(index, held.data(), held.size(), sink);
}

ContentDecoder::Outcome ContentDecoder::inflateInto(size_t index, const uint8_t* bytes, size_t size, const Sink& sink) {
  Stage& stage = *stages_[index];
  Outcome handedOn = Outcome::decoded;
  Inflater::Outcome outcome = stage.inflater->inflate(bytes, size, [&](const uint8_t* piece, size_t length) {
    handedOn = feed(index + 1, piece, length, sink);
    return handedOn == Outcome::decoded;
  });
  switch (outcome) {
    case Inflater::Outcome::more: return Outcome::decoded;
    case Inflater::Outcome::stopped: return handedOn;
    case Inflater::Outcome::ended:
      if (stage.inflater->trailing() == 0) return Outcome::decoded;
      error_ = "The answer's " + stage.coding + " body goes on after the end of its stream";
      return Outcome::undecodable;
    case Inflater::Outcome::tooLarge:
    case Inflater::Outcome::damaged: break;
  }
  error_ = "The answer's " + stage.coding + " body cannot be read: " + stage.inflater->error();
  return Outcome::undecodable;
}

bool ContentDecoder::isComplete() {
  if (!error_.empty()) return false;
  for (const auto& stage : stages_) {
    if (!stage->inflater || !stage->inflater->hasEnded()) {
      error_ = "The answer's " + stage->coding + " body ends before the end of its stream";
      return false;
    }
  }
  return true;
}
