// The upload request as protoc reads it, and the decoding of the backend's answer.
#include <gtest/gtest.h>

#include <cstring>

#include "ProtocDecode.h"
#include "TransportTestSupport.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/DeviceSettings.h"
#include "platform/foundation/Error.h"
#include "platform/uikit/UIDevice.h"
#include "sdk/transport/ZTRClock.h"
#include "sdk/transport/ZTREvent+ZTRNetSupport.h"
#include "sdk/transport/ZTRLogRequest.h"
#include "sdk/transport/ZTRPlatform.h"
#include "sdk/transport/ZTRProductData.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LogRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceSettings settings;
    settings.systemVersion = "17.5";
    DeviceSettings::setCurrent(settings);
  }
  void TearDown() override { DeviceSettings::resetToDefaults(); }

  std::shared_ptr<ZTREvent> event(const std::string& mappingID, const std::string& payloadText) {
    auto e = ZTREvent::initWithMappingIDTarget(mappingID, 1002);
    if (!payloadText.empty()) e->setDataObject(payload(payloadText));
    e->setClockSnapshot(std::make_shared<ZTRClock>(1700000000123, -3600, 7, 5000000000));
    return e;
  }
  VirtualClock clock;
};

TEST_F(LogRequestTest, OneLogRequestPerMappingIDWithClientInfoAndEvents) {
  auto crash = event("1206", "crash");
  auto session = event("1974", "session");
  auto second = event("1974", "");  // no payload bytes
  ZTREventList events{crash, session, second};
  std::string text = protocDecodeRaw(ZTRConstructRequestProtoWithEvents(events));

  EXPECT_EQ(count(text, "\n  2: 1206\n"), 1u) << text;
  EXPECT_EQ(count(text, "\n  2: 1974\n"), 1u) << text;
  EXPECT_EQ(count(text, "\n  3 {\n"), 3u) << text;
  // Client information: type 15, the iOS block with the OS version split at the first dot.
  EXPECT_EQ(count(text, "    1: 15\n"), 2u) << text;
  EXPECT_NE(text.find("      3: \"17\"\n      4: \"17.5\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      7: \"" + ZTRHardwareModel() + "\""), std::string::npos) << text;
  // The event's clock: time, zig-zag time-zone offset, uptime in milliseconds.
  EXPECT_EQ(count(text, "    1: 1700000000123\n"), 3u) << text;
  EXPECT_EQ(count(text, "    15: 7199\n"), 3u) << text;  // zig-zag of -3600
  EXPECT_EQ(count(text, "    17: 5000\n"), 3u) << text;
  EXPECT_NE(text.find("    6: \"crash\"\n"), std::string::npos) << text;
  EXPECT_EQ(count(text, "    6: \"\"\n"), 1u) << text;  // absent payload: an empty byte string
  // The request's own time comes from a snapshot taken while building.
  EXPECT_EQ(count(text, "\n  4: " + std::to_string(ZTRClock::snapshot()->timeMillis()) + "\n"), 2u) << text;
  EXPECT_EQ(count(text, "\n  8: "), 2u) << text;
  EXPECT_EQ(text.find("\n  9: "), std::string::npos) << text;  // qos_tier never set
}

TEST_F(LogRequestTest, ProductContextEventCodeAndNetworkInformation) {
  auto plain = event("1206", "a");
  auto product = ZTREvent::initWithMappingIDProductDataTarget("1207", ZTRProductData::initWithProductID(7), 1002);
  product->setDataObject(payload("b"));
  setEventCode(*product, 42);
  // The in-memory image of NetworkConnectionInfo: present type 1, present subtype 3.
  Data network(16, 0);
  network[0] = 1;
  int32_t type = 1;
  std::memcpy(network.data() + 4, &type, 4);
  network[8] = 1;
  uint32_t subtype = 3;
  std::memcpy(network.data() + 12, &subtype, 4);
  setNetworkConnectionInfoData(*product, network);

  std::string plainText = protocDecodeRaw(ZTRConstructRequestProtoWithEvents({plain}));
  EXPECT_EQ(plainText.find("33 {"), std::string::npos) << plainText;
  EXPECT_EQ(plainText.find("\n    11: "), std::string::npos) << plainText;

  std::string text = protocDecodeRaw(ZTRConstructRequestProtoWithEvents({product}));
  EXPECT_NE(text.find("\n    11: 42\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    23 {\n      1: 1\n      2: 3\n    }\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    33 {\n      1 {\n        2 {\n          13: 7\n        }\n      }\n      2: 5\n    }\n"),
            std::string::npos)
      << text;
}

// A LogRequest counts its events in 16 bits: 70,000 events of one log source go out as two
// LogRequests of that source holding every event, beside a small group of another source.
TEST_F(LogRequestTest, GroupsBeyondTheEventCountAreSplitNeverCut) {
  ZTREventList events;
  const size_t many = 70000;
  for (size_t i = 0; i < many; ++i) {
    auto e = ZTREvent::initWithMappingIDTarget("1206", 1002);
    e->setDataObject(payload("e" + std::to_string(i)));
    events.push_back(e);
  }
  events.push_back(event("1974", "other"));
  std::string text = protocDecodeRaw(ZTRConstructRequestProtoWithEvents(events));
  EXPECT_EQ(count(text, "\n  2: 1206\n"), 2u);
  EXPECT_EQ(count(text, "\n  2: 1974\n"), 1u);
  EXPECT_EQ(count(text, "\n  3 {\n"), many + 1);
  for (size_t i : {size_t(0), size_t(65534), size_t(65535), many - 1})
    EXPECT_EQ(count(text, "    6: \"e" + std::to_string(i) + "\"\n"), 1u) << i;
}

// A device fact too long for its field is left out of the request, not cut; the events still go.
TEST_F(LogRequestTest, DeviceFactsTooLongForTheirFieldAreLeftOut) {
  DeviceSettings settings;
  settings.systemVersion = std::string(70000, '9');
  DeviceSettings::setCurrent(settings);
  std::string text = protocDecodeRaw(ZTRConstructRequestProtoWithEvents({event("1206", "kept")}));
  EXPECT_EQ(text.find("      4: "), std::string::npos) << text.substr(0, 400);
  EXPECT_EQ(text.find("99999"), std::string::npos);
  EXPECT_NE(text.find("    6: \"kept\"\n"), std::string::npos);
  EXPECT_NE(text.find("      7: \"" + ZTRHardwareModel() + "\""), std::string::npos);
}

TEST_F(LogRequestTest, ResponseDecoding) {
  Error error;
  EXPECT_EQ(ZTRNextRequestWaitMillisFromResponse(Data{0x08, 0xE8, 0x07}, &error), 1000);
  EXPECT_TRUE(error.domain().empty());
  // A QoS override is decoded and dropped.
  EXPECT_EQ(ZTRNextRequestWaitMillisFromResponse(Data{0x1A, 0x06, 0x0A, 0x02, 0x10, 0x03, 0x10, 0x09, 0x08, 0x05}), 5);
  EXPECT_EQ(ZTRNextRequestWaitMillisFromResponse(Data{}), std::nullopt);

  const Data malformed[] = {Data{0xFF, 0xFF}, Data{0x08}, Data{0x1A, 0x7F, 0x00}, Data{0x0A, 0x05, 0x01}};
  for (const auto& body : malformed) {
    Error failure;
    EXPECT_EQ(ZTRNextRequestWaitMillisFromResponse(body, &failure), std::nullopt);
    EXPECT_EQ(failure.domain(), kURLErrorDomain);
    EXPECT_EQ(failure.code(), -1);
    EXPECT_TRUE(failure.userInfo().contains("nanopb error:"));
  }
}

}  // namespace
