// Deterministic fuzzing of what the transport and the sessions module read from the network: the
// upload's log response and the sessions settings answer. Every build runs the same inputs (a
// fixed seed and a fixed number of runs), so a failure repeats. Nothing may crash, and every
// value read stays within its stated range.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "platform/foundation/JSONSerialization.h"
#include "sdk/transport/ZTRLogRequest.h"
#include "sdk/transport/sessions/SessionStartEvent.h"
#include "sdk/transport/sessions/SessionsSettings.h"

namespace {

constexpr uint32_t kSeed = 20261213;
constexpr int kRuns = 3000;

// Byte-level damage of a valid input: flips, cuts, insertions and repeats.
Data mutated(std::mt19937& random, Data bytes) {
  int edits = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < edits; ++i) {
    switch (random() % 4) {
      case 0:
        if (!bytes.empty()) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        break;
      case 1:
        if (!bytes.empty()) bytes.resize(random() % bytes.size());
        break;
      case 2:
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.empty() ? 0 : random() % bytes.size()),
                     static_cast<uint8_t>(random()));
        break;
      default:
        if (!bytes.empty() && bytes.size() < 4096) bytes.insert(bytes.end(), bytes.begin(), bytes.end());
        break;
    }
  }
  return bytes;
}

Data randomBytes(std::mt19937& random) {
  Data bytes(random() % 64);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

TEST(DownloadedDataFuzz, LogResponses) {
  const Data seeds[] = {
      bytesOf(std::string("\x08\xE8\x07", 3)),
      bytesOf(std::string("\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 10)),
      bytesOf(std::string("\x08\xFB\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 11)),
      bytesOf(std::string("\x12\x03\x08\x01\x10\x02\x08\x05", 8)),
  };
  std::mt19937 random(kSeed);
  for (int run = 0; run < kRuns; ++run) {
    Data input = run % 3 == 0 ? randomBytes(random) : mutated(random, seeds[random() % std::size(seeds)]);
    Error error;
    auto wait = ZTRNextRequestWaitMillisFromResponse(input, &error);
    if (!error.domain().empty()) { EXPECT_FALSE(wait.has_value()) << run; }
  }
}

// The settings answer as the cache holds it; the reader goes through the same checks a
// downloaded answer meets.
class MemoryCache : public SettingsCacheClient {
 public:
  Value::Dictionary cacheContent() const override { return content; }
  void setCacheContent(const Value::Dictionary& value) override { content = value; }
  std::optional<CacheKey> cacheKey() const override { return key; }
  void setCacheKey(const std::optional<CacheKey>& value) override { key = value; }
  void removeCache() override {
    content = {};
    key.reset();
  }
  Value::Dictionary content;
  std::optional<CacheKey> key;
};

class NoDownloads : public SettingsDownloadClient {
 public:
  void fetch(std::function<void(const SettingsFetchResult&)>) override {}
};

class NoNetwork : public NetworkInfoProtocol {
 public:
  int64_t networkType() const override { return -1; }
  std::optional<std::string> mobileSubtype() const override { return std::nullopt; }
};

// A random JSON text of settings shape, with numbers from every corner of the range.
std::string randomSettings(std::mt19937& random) {
  const char* numbers[] = {"0",        "1",    "-5",   "0.5",    "1e300", "-1e300", "1e-320", "7",
                           "31536000", "3600", "true", "\"60\"", "null",  "[]",     "{}",     "9223372036854775807"};
  auto number = [&] { return std::string(numbers[random() % std::size(numbers)]); };
  std::string text = "{\"app_quality\":{\"sessions_enabled\":" + number() + ",\"sampling_rate\":" + number() +
                     ",\"session_timeout_seconds\":" + number() + "},\"cache_duration\":" + number() + "}";
  return text;
}

TEST(DownloadedDataFuzz, SessionsSettingsAnswers) {
  auto info = std::make_shared<ApplicationInfo>("1:123:ios:abc", std::make_shared<NoNetwork>(),
                                                std::map<std::string, std::string>{}, std::nullopt);
  auto cache = std::make_shared<MemoryCache>();
  RemoteSettings remote(info, std::make_shared<NoDownloads>(), cache);
  std::mt19937 random(kSeed);
  for (int run = 0; run < kRuns; ++run) {
    std::string text = randomSettings(random);
    Data input = run % 2 == 0 ? bytesOf(text) : mutated(random, bytesOf(text));
    auto object = JSONSerialization::JSONObjectWithData(input);
    if (!object || !object->isDictionary()) continue;
    cache->setCacheContent(object->asDictionary());
    cache->setCacheKey(CacheKey{Date(1700000000), "1:123:ios:abc", " ()"});
    if (auto rate = remote.samplingRate()) { EXPECT_TRUE(*rate >= 0 && *rate <= 1) << text; }
    if (auto timeout = remote.sessionTimeout()) {
      EXPECT_TRUE(std::isfinite(*timeout) && *timeout >= 0 && *timeout <= 604800) << text;
    }
    remote.sessionsEnabled();
    // However long the answer claims to stay valid, it is expired a week and a second later.
    EXPECT_TRUE(remote.isCacheExpired(Date(1700000000 + 604801))) << text;
  }
}

}  // namespace
