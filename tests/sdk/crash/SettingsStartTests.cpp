// A start of the crash reporter with a hostile settings document cached by an earlier run (8M
// values in 16 MB, or a million keys): the document is deleted with one error line and never
// decoded, the start's memory stays small, and the next start finds nothing to warn of.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>

#include "CrashTestSupport.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SystemLog.h"
#include "sdk/crash/component/RDZManagerData.h"
#include "sdk/crash/component/ZDRRodovadiruz.h"
#include "sdk/crash/network/RDZSettingsManager.h"
#include "sdk/crash/reports/RDZApplicationIdentifierModel.h"
#include "sdk/crash/reports/RDZDataCollectionArbiter.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZSettings.h"
#include "sdk/foundation/logger/ZUTLogger.h"
#include "tests/support/LoopbackServer.h"

namespace {

int64_t peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The document an earlier run's download left, written in pieces so that writing it costs the
// child no memory of its size.
void writeHostileDocument(const std::string& path, const std::string& kind) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string chunk;
  auto flush = [&] {
    out << chunk;
    chunk.clear();
  };
  if (kind == "8m-values") {
    chunk = "{\"a\":[0";
    for (size_t i = 1; i < (size_t(8) << 20); ++i) {
      chunk += ",0";
      if (chunk.size() > (1 << 16)) flush();
    }
    chunk += "]}";
  } else {
    chunk = "{\"k0\":0";
    for (size_t i = 1; i < (size_t(1) << 20); ++i) {
      chunk += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
      if (chunk.size() > (1 << 16)) flush();
    }
    chunk += "}";
  }
  flush();
}

}  // namespace

// The child's side: "settings-start-<kind>" caches a hostile document of that kind (or, for
// "next", nothing new) and starts the crash reporter, writing what it saw to facts.json.
bool runSettingsStartScenario(const std::string& scenario, const std::string& folder) {
  const std::string prefix = "settings-start-";
  if (scenario.rfind(prefix, 0) != 0) return false;
  const std::string kind = scenario.substr(prefix.size());
  Sandbox::setHome(folder + "/home");
  RDZSetSettingsBaseURL("http://" + refusingLoopbackHost());
  auto files = std::make_shared<RDZFileManager>();
  files->createReportDirectories();
  if (kind != "next") {
    // A fresh key beside it, as the download leaves one: only the document is at fault.
    auto settings = std::make_shared<RDZSettings>(files, RDZApplicationIdentifierModel::create());
    writeTextFile(files->settingsFilePath(), "{}");
    settings->cacheSettingsWithZoderiAppID("", Date::now().timeIntervalSinceReferenceDate());
    writeHostileDocument(files->settingsFilePath(), kind);
  }
  Value::Dictionary facts{
      {"cachedBytes", Value(static_cast<int64_t>(files->fileSizeAtPath(files->settingsFilePath()).value_or(0)))}};
  ZUTLoggerFlush();
  SystemLog::Capture capture;
  const int64_t before = peakKilobytes();
  Value::Dictionary info{{kRDZCollectionEnabledPlistKey, Value("NO")}};
  auto crash = ZDRRodovadiruz::initWithApp(nullptr, info, nullptr, nullptr, nullptr, nullptr);
  facts.set("created", Value(crash != nullptr));
  facts.set("expired", Value(crash && crash->managerData()->settings->isCacheExpired()));
  facts.set("maxCustomKeys", Value(crash ? int64_t(crash->managerData()->settings->maxCustomKeys()) : int64_t(-1)));
  facts.set("grownKilobytes", Value(peakKilobytes() - before));
  facts.set("documentLeft", Value(files->fileExistsAtPath(files->settingsFilePath())));
  ZUTLoggerFlush();
  Value::Array warnings;
  for (const auto& line : capture.lines())
    if (line.find("Could not load settings") != std::string::npos) warnings.push_back(Value(line));
  facts.set("warnings", Value(warnings));
  writeTextFile(folder + "/facts.json", *JSONSerialization::stringWithJSONObject(Value(facts)));
  return true;
}

TEST(RDZSettings, AStartWithAHostileCachedDocumentDeletesItWithOneWarning) {
  for (const std::string kind : {"8m-values", "1m-keys"}) {
    ScratchFolder folder;
    auto run = [&](const std::string& scenario) {
      ChildResult result = runCrashScenario(scenario, folder.path());
      EXPECT_TRUE(result.exited) << result.signal;
      EXPECT_EQ(result.status, 0);
      auto facts = JSONSerialization::JSONObjectWithString(readWholeFile(folder.file("facts.json")));
      EXPECT_TRUE(facts) << scenario;
      return facts.value_or(Value());
    };
    Value first = run("settings-start-" + kind);
    EXPECT_GT(first["cachedBytes"].integerValue(), 10 << 20) << kind;
    EXPECT_TRUE(first["created"].boolValue());
    EXPECT_TRUE(first["expired"].boolValue());
    EXPECT_EQ(first["maxCustomKeys"].integerValue(), 64);
    EXPECT_FALSE(first["documentLeft"].boolValue());
    // Decoding either document whole took hundreds of megabytes.
    EXPECT_LT(first["grownKilobytes"].integerValue(), 100 << 10) << kind;
    ASSERT_EQ(first["warnings"].count(), 1u) << kind;
    EXPECT_NE(first["warnings"][size_t{0}].asString().find("bytes long"), std::string::npos);

    Value next = run("settings-start-next");
    EXPECT_TRUE(next["created"].boolValue());
    EXPECT_EQ(next["warnings"].count(), 0u) << next["warnings"].description();
    EXPECT_EQ(next["maxCustomKeys"].integerValue(), 64);
  }
}
