// Deterministic fuzzing of the messages the measurement SDK downloads (configuration, experiments,
// conversion values, programs): damaged encodings of filled messages, several levels deep. Every
// build runs the same inputs (a fixed seed and a fixed number of runs), so a failure repeats.
// Nothing may crash or leak, a refusal says so on its failure line, and whatever decodes encodes
// again and decodes to the same record.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "MessageTestSupport.h"
#include "sdk/measurement/messages/ZMPBMessageDescriptor.h"
#include "sdk/measurement/messages/ZMPBMessageEngine.h"
#include "sdk/measurement/messages/ZMPBMessageObject.h"

namespace {

constexpr uint32_t kSeed = 20261213;
constexpr int kRunsPerMessage = 400;

const ZMPBMessageDescriptor* descriptorNamed(const char* name) {
  size_t count = 0;
  const ZMPBMessageDescriptor* const* all = ZMPBAllMessageDescriptors(&count);
  for (size_t i = 0; i < count; ++i) {
    if (std::strcmp(all[i]->name, name) == 0) return all[i];
  }
  return nullptr;
}

std::shared_ptr<ZMPBMessageObject> decode(const ZMPBMessageDescriptor& message, const Data& bytes) {
  MessageInfo* record = ZMPBMessageObject::decodeRecord(message, bytes.data(), bytes.size());
  return record != nullptr ? std::make_shared<ZMPBMessageObject>(message, record) : nullptr;
}

Data mutated(std::mt19937& random, Data bytes) {
  int edits = 1 + static_cast<int>(random() % 6);
  for (int i = 0; i < edits && !bytes.empty(); ++i) {
    size_t at = random() % bytes.size();
    switch (random() % 5) {
      case 0: bytes[at] = static_cast<uint8_t>(random()); break;
      case 1: bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
      case 2: bytes.resize(at); break;
      case 3: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(random())); break;
      default: {  // a slice of the message repeated: merged submessages and extra elements
        size_t length = 1 + random() % std::min<size_t>(bytes.size() - at, 64);
        Data slice(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        bytes.insert(bytes.end(), slice.begin(), slice.end());
        break;
      }
    }
  }
  return bytes;
}

TEST(DownloadedMessagesFuzz, DamagedEncodingsDecodeOrFailCleanly) {
  const char* downloaded[] = {"MeasurementConfig", "ExperimentResponse", "SkAdNetworkConversionValueResponse",
                              "Program",           "SdkResponse",        "Snapshot",
                              "Audience",          "RuntimeEntity"};
  std::mt19937 random(kSeed);
  for (const char* name : downloaded) {
    const ZMPBMessageDescriptor* message = descriptorNamed(name);
    ASSERT_NE(message, nullptr) << name;
    auto filled = makeMessage(*message);
    populate(filled.get(), 3, static_cast<int>(random() % 100));
    Data valid = filled->protoBuffer().value_or(Data());
    LogCapture log;
    for (int run = 0; run < kRunsPerMessage; ++run) {
      Data input = mutated(random, valid);
      size_t before = log.lines().size();
      auto decoded = decode(*message, input);
      if (decoded == nullptr) {
        ASSERT_GT(log.lines().size(), before) << name << " run " << run;
        EXPECT_NE(log.lines().back().text.find("decoder failed"), std::string::npos) << log.lines().back().text;
        continue;
      }
      auto encoded = decoded->protoBuffer();
      ASSERT_TRUE(encoded) << name << " run " << run;
      auto again = decode(*message, *encoded);
      ASSERT_NE(again, nullptr) << name << " run " << run;
      std::string why;
      EXPECT_TRUE(sameRecords(*message, decoded->messageInfo(), again->messageInfo(), &why))
          << name << " run " << run << ": " << why;
    }
  }
}

// Well-formed bytes are decoded in place by the engine's own reader and everything else again
// through the library's streams. Damaged encodings of every message, decoded both ways from the
// same bytes, must give the same outcome, the same record and the same failure lines.
TEST(DownloadedMessagesFuzz, InPlaceDecodingAgreesWithTheCheckedDecoder) {
  std::mt19937 random(kSeed + 1);
  size_t count = 0;
  const ZMPBMessageDescriptor* const* all = ZMPBAllMessageDescriptors(&count);
  int decodedCount = 0;
  for (size_t m = 0; m < count; ++m) {
    const ZMPBMessageDescriptor& message = *all[m];
    auto filled = makeMessage(message);
    populate(filled.get(), 3, static_cast<int>(random() % 100));
    Data valid = filled->protoBuffer().value_or(Data());
    for (int run = 0; run < 150; ++run) {
      Data input = run == 0 ? valid : mutated(random, valid);
      MessageInfo* fast = ZMPBMessageObject::makeRecord(message, nullptr);
      MessageInfo* checked = ZMPBMessageObject::makeRecord(message, nullptr);
      LogCapture fastLog;
      int fastResult = ZMPBMessageDecode(&message, input.data(), input.size(), fast);
      std::vector<std::string> fastLines = fastLog.texts();
      LogCapture checkedLog;
      int checkedResult = ZMPBMessageDecodeChecked(&message, input.data(), input.size(), checked);
      ASSERT_EQ(fastResult, checkedResult) << message.name << " run " << run;
      EXPECT_EQ(fastLines, checkedLog.texts()) << message.name << " run " << run;
      std::string why;
      if (fastResult == 1) {
        ++decodedCount;
        EXPECT_TRUE(sameRecords(message, fast, checked, &why)) << message.name << " run " << run << ": " << why;
      }
      ZMPBMessageFreeMessageInfo(&message, fast);
      ZMPBMessageFreeMessageInfo(&message, checked);
    }
  }
  EXPECT_GT(decodedCount, 42 * 10);  // the damage leaves many inputs decodable
}

}  // namespace
