// Custom keys, log lines, recorded errors and custom exceptions written by a child process with a live context.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CrashTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "sdk/crash/capture/RDZException.h"
#include "sdk/crash/capture/RDZFile.h"
#include "sdk/crash/capture/RDZUserLogging.h"
#include "sdk/crash/reports/RDZAnalyticsManager.h"
#include "sdk/crash/reports/RDZFileManager.h"

namespace {

void drainLoggingQueue() {
  // Compactions and swap checks are queued behind each write; two rounds let them finish.
  for (int i = 0; i < 2; ++i) RDZContextLoggingQueue()->sync([] {});
}

struct Child {
  ScratchFolder folder;
  ChildResult result;
  explicit Child(const std::string& scenario,
                 const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    result = runCrashScenario(scenario, folder.path(), environment);
  }
  std::string report(const std::string& leaf) const { return folder.path() + "/report/" + leaf; }
  std::vector<Value> sections(const std::string& leaf) const { return readSections(report(leaf)); }
  RDZKVStorage userStorage() const {
    static std::string incremental, compacted;
    incremental = report("user_incremental_kv.crashrecord");
    compacted = report("user_compacted_kv.crashrecord");
    return RDZKVStorage{incremental.c_str(), compacted.c_str(), 64, 64};
  }
};

// A wall clock that stands still, so that every log line carries the same time.
class StillClock : public ClockSource {
 public:
  double now() const override { return 1797432095.704; }
  double uptime() const override { return Clock::systemSource().uptime(); }
  double bootTime() const override { return Clock::systemSource().bootTime(); }
};

// Events of every kind of parameter a breadcrumb writes: integers at their limits, reals, booleans,
// texts that need escapes, non-ASCII text, texts longer than the log's limit, no parameters, and
// one event that is no JSON (a date).
std::vector<std::pair<std::string, Value::Dictionary>> transcriptEvents() {
  std::vector<std::pair<std::string, Value::Dictionary>> events;
  const std::vector<Value> values{Value(0),
                                  Value(-1),
                                  Value(INT64_MIN),
                                  Value(INT64_MAX),
                                  Value(uint64_t(1) << 63),
                                  Value(0.1),
                                  Value(1e21),
                                  Value(-2.5),
                                  Value(true),
                                  Value(false),
                                  Value(""),
                                  Value("plain text"),
                                  Value("quote\" back\\slash /slash"),
                                  Value(std::string("controls \x01\x1f\n\t\x7f")),
                                  Value("caf\u00e9 \u20ac \U0001F600"),
                                  Value(std::string(70, 'w')),
                                  Value(std::string(300, 'l'))};
  uint32_t seed = 56;
  for (int i = 0; i < 60; ++i) {
    Value::Dictionary parameters;
    seed = seed * 1103515245u + 12345u;
    const int count = int(seed >> 16) % 6;
    for (int k = 0; k < count; ++k) {
      seed = seed * 1103515245u + 12345u;
      // Mostly short values: the long ones overflow a file of the pair on their own.
      size_t pick = (seed >> 16) % values.size();
      if (pick + 2 >= values.size() && (seed >> 8) % 4 != 0) pick = (seed >> 20) % (values.size() - 2);
      parameters.set("p" + std::to_string(k), values[pick]);
    }
    if (i == 17) parameters.set("when", Value(Date(5)));
    if (i == 30) parameters.set("cut", Value(std::string(1200, 'c')));
    events.emplace_back(i % 7 == 3 ? "caf\u00e9_" + std::to_string(i) : "event_" + std::to_string(i),
                        std::move(parameters));
  }
  return events;
}

// The log pair's files as they stand: each one's lines (its reserved room of zero bytes left out),
// or that it is absent.
std::string logPairText() {
  std::string text;
  for (const char* path :
       {rdzContext.readonly->logging.logStorage.aPath, rdzContext.readonly->logging.logStorage.bPath}) {
    FILE* file = fopen(path, "rb");
    text += path == rdzContext.readonly->logging.logStorage.aPath ? "a:" : "b:";
    if (file == nullptr) {
      text += " absent\n";
      continue;
    }
    std::string bytes;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, n);
    fclose(file);
    bytes.erase(bytes.find_last_not_of('\0') + 1);
    text += "\n" + bytes;
  }
  return text;
}

}  // namespace

bool runUserLoggingScenario(const std::string& scenario) {
  if (scenario == "keys") {
    for (int i = 0; i < 70; ++i) {
      RDZUserLoggingRecordUserKeyValue("k" + std::to_string(i), Value(i));
      drainLoggingQueue();
    }
    RDZUserLoggingRecordUserKeyValue(std::nullopt, Value(1));
    RDZUserLoggingRecordUserKeysAndValues(Value::dictionary());
    RDZUserLoggingRecordUserKeyValue(std::string("k0"), Value());
    drainLoggingQueue();
    RDZUserLoggingRecordInternalKeyValue(std::string("com.rodovadiruz.user-id"), Value("someone"));
    RDZUserLoggingWriteInternalKeyValue("com.rodovadiruz.kit-start-time", "12");
    RDZUserLoggingWriteInternalKeyValues(
        {{"com.rodovadiruz.in-background", "0"}, {"com.rodovadiruz.orientation", "1"}});
    return true;
  }
  if (scenario == "logs") {
    RDZLogMessage(std::string(100, 'x'));
    drainLoggingQueue();
    RDZLog("%s", std::string(150, 'y').c_str());
    drainLoggingQueue();
    // A message is a C string to the record: it ends at its first zero byte.
    RDZLogMessage(std::string("zero\0ended", 11));
    drainLoggingQueue();
    RDZABStorage disabled{"/nonexistent/a", "/nonexistent/b", 0, 0, true, nullptr};
    const char* active = disabled.aPath;
    RDZLogMessageToStorage(&disabled, &active, "dropped");
    return true;
  }
  if (scenario == "killed-after-logging") {
    // A breadcrumb relayed as every logged event is, then a kill that no handler sees.
    auto relay = std::make_shared<RDZAnalyticsManager>(nullptr);
    relay->messageTriggered("purchase", Value::Dictionary{{"value", Value(3)}});
    kill(getpid(), SIGKILL);
    return false;
  }
  if (scenario == "breadcrumb-run" || scenario == "breadcrumbs-one-by-one") {
    // The log holds at most 100 bytes a file: every line swaps the pair. One event is no JSON and
    // the last is longer than a file.
    const Value::Dictionary none, number{{"n", Value(1)}}, dated{{"when", Value(Date(5))}},
        long_{{"s", Value(std::string(120, 'l'))}};
    const std::string a = "a", b = "b", c = "c", d = "d", bad = "dated";
    const std::vector<DEDIrerezevaEventMessages::Message> run{
        {&a, &none}, {&bad, &dated}, {&b, &number}, {&d, &none}, {&c, &long_}};
    auto relay = std::make_shared<RDZAnalyticsManager>(nullptr);
    if (scenario == "breadcrumb-run") {
      relay->messagesTriggeredInPlace(DEDIrerezevaEventMessages(run, DEDIrerezevaEventParameters::asStored));
    } else {
      for (const auto& message : run) relay->messageTriggered(*message.name, *message.parameters);
    }
    return true;
  }
  if (scenario == "breadcrumb-transcript") {
    // Runs of 1, 2, 3, ... events relayed at once, then the rest one by one; the log pair's files
    // after each.
    static const StillClock still;
    Clock::setSource(&still);
    const auto events = transcriptEvents();
    auto relay = std::make_shared<RDZAnalyticsManager>(nullptr);
    std::string transcript;
    size_t next = 0;
    for (size_t size = 1; next < events.size(); ++size) {
      std::vector<DEDIrerezevaEventMessages::Message> run;
      for (; run.size() < size && next < events.size() && next < 45; ++next)
        run.push_back({&events[next].first, &events[next].second});
      if (!run.empty()) {
        relay->messagesTriggeredInPlace(DEDIrerezevaEventMessages(run, DEDIrerezevaEventParameters::asStored));
      } else {
        relay->messageTriggered(events[next].first, events[next].second);
        ++next;
      }
      transcript += "after " + std::to_string(next) + "\n" + logPairText();
    }
    // Then every event twice over in one run, a run longer than the relay's buffer takes at once.
    std::vector<DEDIrerezevaEventMessages::Message> all;
    for (int round = 0; round < 2; ++round)
      for (const auto& [name, parameters] : events) all.push_back({&name, &parameters});
    relay->messagesTriggeredInPlace(DEDIrerezevaEventMessages(all, DEDIrerezevaEventParameters::asStored));
    transcript += "after all twice\n" + logPairText();
    Clock::setSource(nullptr);
    FILE* out = fopen((rdzContext.readonly->reportPath + std::string("/../transcript")).c_str(), "wb");
    if (out == nullptr) return false;
    fwrite(transcript.data(), 1, transcript.size(), out);
    fclose(out);
    return true;
  }
  if (scenario == "log-without-room") {
    // No room can be reserved past the lines (a file size limit below the first step): the line
    // is written instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    RDZLogMessage("written");
    drainLoggingQueue();
    return true;
  }
  if (scenario == "errors") {
    Error error("com.example.domain", -7, ValueDictionary{{"reason", Value("disk full")}, {"count", Value(3)}});
    ValueDictionary extra{{"screen", Value("settings")}};
    for (int i = 0; i < 9; ++i) {
      RDZUserLoggingRecordError(&error, i == 0 ? &extra : nullptr, i == 0 ? "{\"rollouts\":[]}" : nullptr);
      drainLoggingQueue();
    }
    RDZUserLoggingRecordError(nullptr, nullptr, nullptr);
    RDZExceptionRecord(RDZExceptionTypeCustom, "Custom", "why", {}, "{\"rollouts\":[1]}");
    drainLoggingQueue();
    return true;
  }
  if (scenario == "removed-file") {
    // The active file is removed between two records by the reporter's file manager (its report
    // folder cleared, say): the writer that kept it open notices the removal.
    Error error("com.example.domain", 1);
    RDZUserLoggingRecordError(&error, nullptr, nullptr);
    RDZLogMessage("first");
    drainLoggingQueue();
    RDZFileManager().removeItemAtPath(std::string(rdzContext.readonly->logging.errorStorage.aPath));
    RDZFileManager().removeItemAtPath(std::string(rdzContext.readonly->logging.logStorage.aPath));
    Error second("com.example.second", 2);
    RDZUserLoggingRecordError(&second, nullptr, nullptr);
    RDZLogMessage("second");
    drainLoggingQueue();
    return true;
  }
  if (scenario == "on-demand") {
    RDZFileManager().createReportDirectories();  // as the start-up does
    RDZExceptionRecord(RDZExceptionTypeCustom, "Earlier", "", {}, nullptr);
    drainLoggingQueue();
    RDZExceptionFrame frame;
    frame.address = 0x1234;
    frame.symbol = "main";
    auto path = RDZExceptionRecordOnDemand(RDZExceptionTypeCustom, "Boom", "why", {frame}, true, 3, 1);
    if (!path) return false;
    FILE* out = fopen((rdzContext.readonly->reportPath + std::string("/../on-demand-path")).c_str(), "w");
    fputs(path->c_str(), out);
    fclose(out);
    return true;
  }
  return false;
}

TEST(RDZUserLogging, KeysCompactAfterSixtyFourAndKeepTheMaximum) {
  Child child("keys");
  ASSERT_EQ(child.result.status, 0);
  RDZKVStorage storage = child.userStorage();
  ValueDictionary keys = RDZUserLoggingGetCompactedKVEntries(&storage, true);
  EXPECT_EQ(keys.size(), 64u);
  EXPECT_FALSE(keys.contains("k0"));  // set to nil
  EXPECT_TRUE(keys.contains("k64"));
  EXPECT_FALSE(keys.contains("k65"));  // beyond the maximum after the nil's compaction
  EXPECT_EQ(keys["k5"].asString(), "5");
  // The nil forced a compaction: nothing is left in the incremental file.
  EXPECT_FALSE(fileExists(child.report("user_incremental_kv.crashrecord")));
  // Compacted pairs keep their hex text as plain strings.
  auto compacted = child.sections("user_compacted_kv.crashrecord");
  ASSERT_FALSE(compacted.empty());
  EXPECT_EQ(compacted[0]["kv"]["key"].asString(), hexOf("k1"));

  auto internal = child.sections("internal_incremental_kv.crashrecord");
  ASSERT_EQ(internal.size(), 4u);
  EXPECT_EQ(internal[0]["kv"]["value"].asString(), hexOf("someone"));
  EXPECT_EQ(internal[1]["kv"]["key"].asString(), hexOf("com.rodovadiruz.kit-start-time"));
  EXPECT_EQ(internal[2]["kv"]["key"].asString(), hexOf("com.rodovadiruz.in-background"));
  EXPECT_EQ(internal[3]["kv"]["value"].asString(), hexOf("1"));
  std::string log = readWholeFile(child.report("sdk.log"));
  EXPECT_NE(log.find("User provided bad key"), std::string::npos);
  EXPECT_NE(log.find("User provided empty key/value dictionary"), std::string::npos);
  EXPECT_NE(log.find("Truncating 5 keys from KV set, which is above max 64"), std::string::npos);
}

// Custom keys read back from damaged files: a pair whose key or value is not whole hex digits is
// dropped, never read up to the damage (where "41zz42" and "4142X" would both be the key "A"...).
TEST(RDZUserLogging, KeyValuePairsThatAreNotHexAreDropped) {
  ScratchFolder folder;
  const std::string compacted = folder.file("compacted"), incremental = folder.file("incremental");
  auto write = [](const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
  write(compacted, "{\"kv\":{\"key\":\"6b31\",\"value\":\"31\"}}\n"
                   "{\"kv\":{\"key\":\"41zz42\",\"value\":\"31\"}}\n"
                   "{\"kv\":{\"key\":\"4142X\",\"value\":\"32\"}}\n"
                   "{\"kv\":{\"key\":\"41424\",\"value\":\"33\"}}\n"
                   "{\"kv\":{\"key\":\"6b32\",\"value\":\"3\"}}\n"
                   "{\"kv\":{\"key\":\"6b33\",\"value\":\"33zz\"}}\n");
  write(incremental, "{\"kv\":{\"key\":\"6b34\",\"value\":\"34\"}}\n"
                     "{\"kv\":{\"key\":\"6b35\",\"value\":5}}\n");
  RDZKVStorage storage{incremental.c_str(), compacted.c_str(), 64, 64};
  ValueDictionary keys = RDZUserLoggingGetCompactedKVEntries(&storage, true);
  ValueDictionary expected;
  expected.set("k1", Value("1"));
  expected.set("k4", Value("4"));
  EXPECT_EQ(keys, expected);
  // Without decoding, the pairs are kept as they stand.
  EXPECT_EQ(RDZUserLoggingGetCompactedKVEntries(&storage, false).size(), 8u);
}

TEST(RDZUserLogging, LogLinesAreCutToTheBufferAndRotate) {
  Child child("logs");
  ASSERT_EQ(child.result.status, 0);
  // The first two lines overflowed their files, so the files swapped twice: b holds the second line
  // and a, made anew, the third.
  auto lines = child.sections("log_b.crashrecord");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["log"]["msg"].asString(), hexOf(std::string(100, 'y')));
  EXPECT_GT(lines[0]["log"]["time"].unsignedValue(), 1600000000000u);
  auto last = child.sections("log_a.crashrecord");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0]["log"]["msg"].asString(), hexOf("zero"));
}

// The kernel has the line once the relay returns: a process killed right after it leaves it in the
// log, and the next launch, ending the run's records, finds it whole.
TEST(RDZUserLogging, ABreadcrumbLoggedRightBeforeAKillIsInTheLog) {
  Child child("killed-after-logging");
  ASSERT_TRUE(child.result.signaled) << child.result.status;
  EXPECT_EQ(child.result.signal, SIGKILL);
  std::string path = child.report("log_a.crashrecord");
  EXPECT_FALSE(RDZFileEndCutLastLine(path.c_str(), "unfinished"));
  auto lines = child.sections("log_a.crashrecord");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["log"]["msg"].asString(), hexOf("$A$:{\"name\":\"purchase\",\"parameters\":{\"value\":3}}"));
  std::string log = readWholeFile(path);
  EXPECT_EQ(log.find('\0'), std::string::npos);
  EXPECT_EQ(log.back(), '\n');
}

// A run of breadcrumbs goes to the log in one turn with the lines, the swaps of the pair between
// them and the warnings that the same events logged one by one make.
TEST(RDZUserLogging, ARunOfBreadcrumbsLeavesTheLinesOfItsEventsOneByOne) {
  for (const char* scenario : {"breadcrumb-run", "breadcrumbs-one-by-one"}) {
    Child child(scenario);
    ASSERT_EQ(child.result.status, 0) << scenario;
    // Each line overflows the file it goes to, and the swap empties the other: the four lines went
    // to a, b, a and b, and the last one, cut to the limit, is all that is left.
    EXPECT_TRUE(child.sections("log_a.crashrecord").empty()) << scenario;
    auto b = child.sections("log_b.crashrecord");
    ASSERT_EQ(b.size(), 1u) << scenario;
    const std::string longLine = "$A$:{\"name\":\"c\",\"parameters\":{\"s\":\"" + std::string(120, 'l') + "\"}}";
    EXPECT_EQ(b[0]["log"]["msg"].asString(), hexOf(longLine.substr(0, 100))) << scenario;
    std::string log = readWholeFile(child.report("sdk.log"));
    EXPECT_NE(log.find("event is not valid JSON"), std::string::npos) << scenario;
  }
}

// The bytes of the log pair while breadcrumbs of every kind go to it, in runs and one by one, with
// its swaps between them, and as the process leaves them, are those of the fixture.
TEST(RDZUserLogging, BreadcrumbLogFilesHoldTheFixturesBytes) {
  const char* source = std::getenv("CORV_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "CORV_SOURCE_DIR is set by the test runner";
  Child child("breadcrumb-transcript", {{"CORV_CRASH_MAX_LOG_SIZE", "1000"}});
  ASSERT_EQ(child.result.status, 0);
  std::string transcript = readWholeFile(child.folder.file("transcript"));
  // The files as the next launch finds them, their room dropped.
  transcript += "next launch\n";
  for (const char* leaf : {"log_a.crashrecord", "log_b.crashrecord"}) {
    const std::string path = child.report(leaf);
    EXPECT_TRUE(RDZFileDropReservedTail(path.c_str())) << leaf;
    std::ifstream file(path, std::ios::binary);
    transcript += std::string(leaf) + (file ? "\n" + readWholeFile(path) : " absent\n");
  }
  const std::string expected = readWholeFile(std::string(source) + "/tests/sdk/crash/breadcrumb_log.expected");
  ASSERT_FALSE(expected.empty());
  if (transcript == expected) return;
  size_t line = 1, at = 0;
  for (; at < std::min(transcript.size(), expected.size()) && transcript[at] == expected[at]; ++at)
    line += transcript[at] == '\n';
  ADD_FAILURE() << "the log differs from the fixture first on line " << line << " of " << expected.size()
                << " bytes (written " << transcript.size() << ")";
}

TEST(RDZUserLogging, ALogWithoutRoomToReserveWritesItsLines) {
  Child child("log-without-room");
  ASSERT_EQ(child.result.status, 0);
  std::string log = readWholeFile(child.report("log_a.crashrecord"));
  EXPECT_EQ(log.find('\0'), std::string::npos);
  auto lines = child.sections("log_a.crashrecord");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["log"]["msg"].asString(), hexOf("written"));
}

TEST(RDZUserLogging, ErrorsAndCustomExceptionsGoToTheirFiles) {
  Child child("errors");
  ASSERT_EQ(child.result.status, 0);
  auto first = child.sections("errors_a.crashrecord");
  auto second = child.sections("errors_b.crashrecord");
  ASSERT_EQ(first.size(), 8u);
  EXPECT_EQ(second.size(), 1u);
  Value error = first[0]["error"];
  EXPECT_EQ(error["domain"].asString(), hexOf("com.example.domain"));
  EXPECT_EQ(error["code"].integerValue(), -7);
  EXPECT_GT(error["stacktrace"].asArray().size(), 1u);
  ASSERT_EQ(error["info"].asArray().size(), 2u);
  EXPECT_EQ(error["info"][0][0].asString(), hexOf("reason"));
  EXPECT_EQ(error["info"][0][1].asString(), hexOf("disk full"));
  EXPECT_EQ(error["extra_info"][0][1].asString(), hexOf("settings"));
  EXPECT_TRUE(error["rollouts"]["rollouts"].isArray());
  EXPECT_FALSE(first[1]["error"].asDictionary().contains("extra_info"));

  auto custom = child.sections("custom_exception_a.crashrecord");
  ASSERT_EQ(custom.size(), 1u);
  EXPECT_EQ(custom[0]["exception"]["type"].asString(), "custom");
  EXPECT_EQ(custom[0]["exception"]["rollouts"]["rollouts"][0].integerValue(), 1);
}

TEST(RDZExceptionOnDemand, FatalRecordingMakesANewReportAndEmptiesCustomExceptions) {
  Child child("on-demand");
  ASSERT_EQ(child.result.status, 0) << readWholeFile(child.report("sdk.log"));
  std::string path = readWholeFile(child.folder.file("on-demand-path"));
  ASSERT_FALSE(path.empty());
  EXPECT_FALSE(fileExists(child.report("custom_exception_a.crashrecord")));
  EXPECT_TRUE(fileExists(path + "/custom_fatal.crashrecord"));
  EXPECT_TRUE(fileExists(path + "/metadata.crashrecord"));
  // The copy still holds the custom exception recorded before.
  EXPECT_TRUE(fileExists(path + "/custom_exception_a.crashrecord"));
  auto sections = readSections(path + "/exception.crashrecord");
  Value exception = sectionNamed(sections, "exception");
  EXPECT_EQ(exception["name"].asString(), hexOf("Boom"));
  ASSERT_EQ(exception["frames"].asArray().size(), 1u);
  EXPECT_EQ(exception["frames"][0]["pc"].unsignedValue(), 0x1234u);
  EXPECT_EQ(exception["frames"][0]["symbol"].asString(), hexOf("main"));
  EXPECT_TRUE(sectionNamed(sections, "threads").isArray());
  auto keys = readSections(path + "/internal_incremental_kv.crashrecord");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0]["kv"]["key"].asString(), hexOf("com.rodovadiruz.on-demand.recorded-exceptions"));
  EXPECT_EQ(keys[0]["kv"]["value"].asString(), hexOf("3"));
  EXPECT_EQ(keys[1]["kv"]["value"].asString(), hexOf("1"));
}

TEST(RDZUserLogging, ARecordAfterItsFileWasRemovedMakesTheFileAgain) {
  Child child("removed-file");
  ASSERT_EQ(child.result.status, 0);
  auto records = child.sections("errors_a.crashrecord");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["error"]["domain"].asString(), hexOf("com.example.second"));
  // The log's lines go through a mapping of the file: it too is made again, not left unlinked.
  auto lines = child.sections("log_a.crashrecord");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["log"]["msg"].asString(), hexOf("second"));
}
