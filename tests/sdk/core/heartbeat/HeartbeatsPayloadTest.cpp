// Tests of heartbeat payloads: grouping by agent, the "yyyy-MM-dd" JSON and the header value,
// decoded back with our base64 and gzip and with the gzip tool.
#include "sdk/core/heartbeat/HeartbeatsPayload.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/TimeZone.h"
#include "sdk/core/heartbeat/HeartbeatsBundle.h"
#include "sdk/core/heartbeat/ZDRHeartbeatsPayload.h"
#include "tests/support/CommandOutput.h"

namespace {

constexpr double kPayloadDay = 86400;
const Date kPayloadDay1 = Date(1700006400);  // 2023-11-15T00:00:00Z

std::string decodeHeader(const std::string& header) {
  auto compressed = base64URLSafeDecoded(header);
  EXPECT_TRUE(compressed) << header;
  if (!compressed) return {};
  auto json = gunzipped(*compressed);
  EXPECT_TRUE(json);
  return json ? DataUtil::toString(*json) : std::string();
}

// Inflates with the system's gzip tool, an independent reader of our output.
std::optional<std::string> gzipToolInflate(const Data& compressed) {
  char path[] = "/tmp/heartbeat-gzip-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  FILE* file = fdopen(fd, "wb");
  fwrite(compressed.data(), 1, compressed.size(), file);
  fclose(file);
  CommandResult gzip = commandResult(std::string("gzip -dc < ") + path + " 2>/dev/null");
  std::optional<std::string> out;
  if (gzip.started && gzip.status == 0) out = gzip.output;
  std::remove(path);
  return out;
}

}  // namespace

TEST(HeartbeatsPayloadTest, TheEmptyPayloadStillHasAHeaderValue) {
  const HeartbeatsPayload& empty = HeartbeatsPayload::empty();
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.version, 2);
  EXPECT_EQ(DataUtil::toString(*empty.jsonData()), R"({"heartbeats":[],"version":2})");
  EXPECT_FALSE(empty.headerValue().empty());
  EXPECT_EQ(decodeHeader(empty.headerValue()), R"({"heartbeats":[],"version":2})");
  EXPECT_TRUE(ZDRHeartbeatsPayload(empty).isEmpty());
  EXPECT_EQ(ZDRHeartbeatsPayload(empty).headerValue(), empty.headerValue());
}

TEST(HeartbeatsPayloadTest, ABundleGroupsDatesByAgentInSlotOrderAndSortsAgents) {
  Date day2 = kPayloadDay1.dateByAddingTimeInterval(kPayloadDay),
       day3 = kPayloadDay1.dateByAddingTimeInterval(2 * kPayloadDay);
  HeartbeatsBundle bundle(3);
  bundle.append(Heartbeat("X", kPayloadDay1, {TimePeriod::daily}));
  bundle.append(Heartbeat("W", day2, {TimePeriod::daily}));
  bundle.append(Heartbeat("X", day3, {TimePeriod::daily}));
  EXPECT_EQ(bundle.makePayload(), HeartbeatsPayload({{"W", {day2}}, {"X", {kPayloadDay1, day3}}}));

  // Wrapped: the fourth day lands in slot 0, ahead of the third in slot order.
  Date day4 = kPayloadDay1.dateByAddingTimeInterval(3 * kPayloadDay);
  bundle.append(Heartbeat("X", day4, {TimePeriod::daily}));
  EXPECT_EQ(bundle.makePayload(), HeartbeatsPayload({{"W", {day2}}, {"X", {day4, day3}}}));

  EXPECT_EQ(HeartbeatsBundle(30).makePayload(), HeartbeatsPayload::empty());
  EXPECT_EQ(Heartbeat("a", kPayloadDay1, {TimePeriod::daily}).makePayload(),
            HeartbeatsPayload({{"a", {kPayloadDay1}}}));
}

TEST(HeartbeatsPayloadTest, DatesAreWrittenAsTheirUTCDateWhateverTheDeviceZone) {
  struct Case {
    const char* zone;
    double offset;
  };
  for (Case c : {Case{"Pacific/Kiritimati", 0}, Case{"Pacific/Pago_Pago", 0}, Case{"UTC", kPayloadDay - 1}}) {
    TimeZone::setDefault(*TimeZone::timeZoneWithName(c.zone));
    HeartbeatsPayload payload({{"a", {kPayloadDay1.dateByAddingTimeInterval(c.offset)}}});
    EXPECT_EQ(DataUtil::toString(*payload.jsonData()),
              R"({"heartbeats":[{"agent":"a","dates":["2023-11-15"]}],"version":2})")
        << c.zone;
  }
  TimeZone::resetDefault();
}

// The day's text comes from the calendar's arithmetic where that gives the formatter's text, and
// from the formatter elsewhere: both agree on every side of each bound (the Gregorian calendar's
// first whole year, the epoch, the four-digit years' end) and on fractions of a second before
// midnight.
TEST(HeartbeatsPayloadTest, PayloadDaysAreTheFormattersText) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {-12219292800.0, "1582-10-15"},                      // the Gregorian calendar's first day (the formatter's)
      {-12212553600.5, "1582-12-31"},                      // half a second before the arithmetic's first day
      {-12212553600.0, "1583-01-01"},                      // its first day
      {-0.25, "1969-12-31"},                               // a fraction before the epoch
      {0.0, "1970-01-01"},                                 //
      {1700006400.0 + kPayloadDay - 0.001, "2023-11-15"},  // a millisecond before midnight
      {951782400.0, "2000-02-29"},                         // a leap day of a century
      {253402300799.5, "9999-12-31"},                      // the last four-digit year's last half second
      {253402300800.0, "10000-01-01"},                     // the first five-digit year (the formatter's)
  };
  for (const auto& c : cases) {
    Date date(c.seconds);
    EXPECT_EQ(payloadDayText(date), payloadDateFormatter().stringFromDate(date)) << c.seconds;
    EXPECT_EQ(payloadDayText(date), c.text) << c.seconds;
  }
}

TEST(HeartbeatsPayloadTest, HeaderValueIsURLSafeGzippedJSON) {
  HeartbeatsPayload payload(
      {{"apple-platform/ios zod-core/10.28.1", {kPayloadDay1, kPayloadDay1.dateByAddingTimeInterval(kPayloadDay)}},
       {"zod+other?", {kPayloadDay1}}});
  std::string expectedJSON =
      R"({"heartbeats":[{"agent":"apple-platform\/ios zod-core\/10.28.1","dates":["2023-11-15","2023-11-16"]},)"
      R"({"agent":"zod+other?","dates":["2023-11-15"]}],"version":2})";
  EXPECT_EQ(DataUtil::toString(*payload.jsonData()), expectedJSON);

  std::string header = payload.headerValue();
  EXPECT_EQ(header.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(decodeHeader(header), expectedJSON);

  auto compressed = base64URLSafeDecoded(header);
  ASSERT_TRUE(compressed);
  ASSERT_GE(compressed->size(), 3u);
  EXPECT_EQ((*compressed)[0], 0x1f);
  EXPECT_EQ((*compressed)[1], 0x8b);
  if (auto inflated = gzipToolInflate(*compressed)) { EXPECT_EQ(*inflated, expectedJSON); }

  auto back = JSONSerialization::JSONObjectWithString(expectedJSON);
  ASSERT_TRUE(back);
  EXPECT_EQ(HeartbeatsPayload::decoded(*back), payload);
}

TEST(HeartbeatsPayloadTest, FailuresFallBackAsTheHeaderRulesSay) {
  // Compression failing: the plain JSON, URL-safe.
  Data json = DataUtil::fromString(R"({"heartbeats":[],"version":2})");
  std::string plain = HeartbeatsPayload::headerValueForJSONData(json, [](const Data&) { return std::nullopt; });
  EXPECT_EQ(plain, "eyJoZWFydGJlYXRzIjpbXSwidmVyc2lvbiI6Mn0");
  EXPECT_EQ(base64URLSafeDecoded(plain), json);

  // An agent that is not UTF-8 cannot be encoded: the empty payload's value instead.
  HeartbeatsPayload broken({{std::string("\xff\xfe"), {kPayloadDay1}}});
  EXPECT_FALSE(broken.jsonData());
  EXPECT_EQ(broken.headerValue(), HeartbeatsPayload::empty().headerValue());
}

TEST(HeartbeatsPayloadTest, URLSafeBase64DecodingIsStrict) {
  struct Case {
    const char* text;
    std::optional<Data> bytes;
  };
  const Case cases[] = {
      {"", Data{}},
      {"QQ", Data{'A'}},
      {"QUI", Data{'A', 'B'}},
      {"QQ==", Data{'A'}},
      {"_-8", Data{0xff, 0xef}},
      {"Q", std::nullopt},
      {"QQ===", std::nullopt},
      {"Q=Q=", std::nullopt},
      {"QQ*", std::nullopt},
      {"QQ Q", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(base64URLSafeDecoded(c.text), c.bytes) << c.text;
  EXPECT_EQ(base64URLSafeEncoded(Data{0xff, 0xef, 0xbf}), "_--_");
  EXPECT_FALSE(gunzipped(DataUtil::fromString("not gzip")));
}
