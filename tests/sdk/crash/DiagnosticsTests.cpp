// Rollout assignments, MetricKit diagnostics and on-device symbolication.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <unistd.h>

#include "CrashTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/PathUtil.h"
#include "platform/kernel/Dyld.h"
#include "platform/metrickit/MetricKit.h"
#include "sdk/crash/capture/RDZBinaryImage.h"
#include "sdk/crash/component/RDZManagerData.h"
#include "sdk/crash/metrickit/RDZCallStackTree.h"
#include "sdk/crash/metrickit/RDZMetricKitManager.h"
#include "sdk/crash/reports/RDZApplicationIdentifierModel.h"
#include "sdk/crash/reports/RDZExecutionIdentifierModel.h"
#include "sdk/crash/reports/RDZExistingReportManager.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZInternalReport.h"
#include "sdk/crash/reports/RDZReportUploader.h"
#include "sdk/crash/reports/RDZSettings.h"
#include "sdk/crash/rollouts/RDZRemoteConfigManager.h"
#include "sdk/crash/symbolication/RDZProcessReportOperation.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// Returns an empty vector both for a missing file and for an empty one. A final newline adds no
// empty entry, so a file of two terminated lines gives exactly two elements.
std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// In-memory sink handed to the config manager in place of one that writes files. Each update
// pushes to both documents and reportIDs, so equal indexes in the two vectors belong to the same
// call. Log messages are kept apart, which lets a test check that an update was persisted without
// one.
class RecordingPersistence : public RDZPersistenceLog {
 public:
  void updateRolloutsStateToPersistenceWithRollouts(const Data& rollouts, const std::string& reportID) override {
    documents.emplace_back(rollouts.begin(), rollouts.end());
    reportIDs.push_back(reportID);
  }
  void debugLogWithMessage(const std::string& message) override { messages.push_back(message); }
  std::vector<std::string> documents;
  std::vector<std::string> reportIDs;
  std::vector<std::string> messages;
};

// Builds count identical assignments, so tests of the count and length limits vary only the
// argument they care about. The fixed "r", "v" and "k" turn up in the expected JSON as their hex
// bytes 72, 76 and 6b.
std::shared_ptr<ZDRRolloutsState> stateOf(size_t count, const std::string& value = "abc") {
  std::vector<std::shared_ptr<ZDRRolloutAssignment>> list;
  for (size_t i = 0; i < count; ++i) list.push_back(std::make_shared<ZDRRolloutAssignment>("r", "v", 3, "k", value));
  return std::make_shared<ZDRRolloutsState>(list);
}

// Copies the bytes without checking them, so it also serves to pass malformed JSON.
Data jsonData(const std::string& text) { return Data(text.begin(), text.end()); }

}  // namespace

TEST(RDZRemoteConfigManager, NormalisesEncodesAndPersistsAssignments) {
  // Each byte becomes two lowercase hex digits: 'a' is 0x61, 'b' is 0x62 and 'c' is 0x63.
  EXPECT_EQ(RDZStringToHexConverter("abc"), "616263");
  EXPECT_EQ(RDZStringToHexConverter(""), "");

  auto persistence = std::make_shared<RecordingPersistence>();
  RDZRemoteConfigManager manager(nullptr, persistence);
  EXPECT_EQ(*manager.getRolloutAssignmentsEncodedJsonString(), "[]");

  // An empty state is still persisted. The persisted document wraps the list in an object under
  // "rollouts", while the getter checked above returns the bare array.
  manager.updateRolloutsStateWithRolloutsState(stateOf(0), "run");
  ASSERT_EQ(persistence->documents.size(), 1u);
  EXPECT_EQ(persistence->documents[0], "{\"rollouts\":[]}");

  // 128 assignments is the largest list accepted whole, and it logs nothing. One more logs a
  // single message and the list is cut to 128 rather than rejected.
  manager.updateRolloutsStateWithRolloutsState(stateOf(128), "run");
  EXPECT_TRUE(persistence->messages.empty());
  manager.updateRolloutsStateWithRolloutsState(stateOf(129), "run");
  EXPECT_EQ(persistence->messages.size(), 1u);
  EXPECT_EQ(manager.rolloutAssignment().size(), 128u);

  // A value of 256 characters is kept and one of 257 loses its last. The result is read back
  // through the state that was passed in, so the manager shortens the caller's own assignment
  // object and not just a private copy.
  auto whole = stateOf(1, std::string(256, 'x'));
  manager.updateRolloutsStateWithRolloutsState(whole, "run");
  EXPECT_EQ(whole->assignments[0]->parameterValue.size(), 256u);
  auto cut = stateOf(1, std::string(257, 'y'));
  manager.updateRolloutsStateWithRolloutsState(cut, "run");
  EXPECT_EQ(cut->assignments[0]->parameterValue, std::string(256, 'y'));

  // Strings are hex encoded, "abc" becoming 616263, while template_version stays a plain number.
  // The updates above have already added documents, hence back().
  manager.updateRolloutsStateWithRolloutsState(stateOf(1), "run");
  EXPECT_EQ(
      persistence->documents.back(),
      "{\"rollouts\":[{\"rollout_id\":\"72\",\"variant_id\":\"76\",\"template_version\":3,\"parameter_key\":\"6b\","
      "\"parameter_value\":\"616263\"}]}");
  // The same assignment with its keys in alphabetical order, unlike the persisted document. Both
  // checks compare whole strings, so a change of key order fails them even when the JSON means the
  // same.
  EXPECT_EQ(*manager.getRolloutAssignmentsEncodedJsonString(),
            "[{\"parameter_key\":\"6b\",\"parameter_value\":\"616263\",\"rollout_id\":\"72\",\"template_version\":3,"
            "\"variant_id\":\"76\"}]");
}

TEST(RDZRolloutsPersistenceManager, AppendsOneLinePerChange) {
  TemporarySandbox sandbox;
  auto fileManager = std::make_shared<RDZFileManager>();
  ASSERT_TRUE(fileManager->createReportDirectories());
  // The run folder has to exist before anything is persisted, and its name must match the report
  // ID passed with each update, because the record is looked for inside it.
  ASSERT_TRUE(fileManager->setupNewPathForExecutionIdentifier("run"));
  // Without a queue, create returns null instead of an object that could not schedule its writes.
  EXPECT_FALSE(RDZRolloutsPersistenceManager::create(fileManager, nullptr));
  auto queue = DispatchQueue::create("com.zoderi.zodevozo.RDZRolloutsPersistence");
  auto persistence = RDZRolloutsPersistenceManager::create(fileManager, queue);
  persistence->updateRolloutsStateToPersistenceWithRollouts(jsonData("{\"rollouts\":[]}"), "run");
  persistence->updateRolloutsStateToPersistenceWithRollouts(jsonData("{\"rollouts\":[1]}"), "run");
  // An empty block run synchronously waits its turn behind the two writes, so the file is complete
  // when it is read. This relies on the queue running its blocks in order; without the wait the
  // check below could see no file or only one line.
  queue->sync([] {});
  EXPECT_EQ(lines(fileManager->activePath() + "/run/rollouts.crashrecord"),
            (std::vector<std::string>{"{\"rollouts\":[]}", "{\"rollouts\":[1]}"}));
}

TEST(RDZCallStackTree, FollowsTheFirstBranchOfEachLevel) {
  // A sample with branches at two levels: 10 has a sibling root 98, and 11 has a sibling 99.
  // Taking the first entry of each level gives 10, 11, 12 and drops both siblings. Most frames
  // leave out the other keys, which parsing has to tolerate.
  auto json = JSONSerialization::JSONObjectWithString(R"({"callStackPerThread":true,"callStacks":[
      {"threadAttributed":true,"callStackRootFrames":[
        {"address":10,"binaryName":"app","binaryUUID":"U","offsetIntoBinaryTextSegment":1,"sampleCount":1,
         "subFrames":[{"address":11,"subFrames":[{"address":12}]},{"address":99}]},
        {"address":98}]},
      {"threadAttributed":false,"callStackRootFrames":[]}]})");
  ASSERT_TRUE(json);
  auto tree = RDZCallStackTree::initWithJSONObject(*json);
  ASSERT_EQ(tree->threads.size(), 2u);
  EXPECT_TRUE(tree->callStackPerThread);
  std::vector<int64_t> addresses;
  for (const auto& frame : tree->threads[0].frames) addresses.push_back(frame.address);
  EXPECT_EQ(addresses, (std::vector<int64_t>{10, 11, 12}));
  EXPECT_EQ(tree->threads[0].frames[0].binaryName, "app");
  // A thread with no root frames still gets one placeholder frame at address 0, so its frame list
  // is not empty.
  ASSERT_EQ(tree->threads[1].frames.size(), 1u);
  EXPECT_EQ(tree->threads[1].frames[0].address, 0);
  // The array form flattens each thread to bare addresses, and the thread's attributed flag
  // becomes "crashed".
  Value representation(tree->getArrayRepresentation());
  EXPECT_EQ(*JSONSerialization::stringWithJSONObject(representation[size_t{0}]),
            "{\"registers\":{},\"stacktrace\":[10,11,12],\"crashed\":true}");
  // A tree without JSON bytes and a tree whose bytes do not parse both give null, so callers must
  // check the result before using its threads.
  EXPECT_FALSE(RDZCallStackTree::initWithMXCallStackTree(std::make_shared<MXCallStackTree>()));
  EXPECT_FALSE(RDZCallStackTree::initWithMXCallStackTree(std::make_shared<MXCallStackTree>(jsonData("{bad"))));
}

// Wires the MetricKit manager to real file and report objects, so tests judge it by the records it
// leaves on disk. The sandbox is the first member: it exists before SetUp creates any folder and
// is destroyed after the objects that use it.
class MetricKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fileManager_ = std::make_shared<RDZFileManager>();
    ASSERT_TRUE(fileManager_->createReportDirectories());
    auto settings = std::make_shared<RDZSettings>(fileManager_, RDZApplicationIdentifierModel::create());
    managerData_ =
        std::make_shared<RDZManagerData>("app", nullptr, nullptr, nullptr, fileManager_, nullptr, settings, nullptr);
    // The execution ID comes from the manager data, so the run folder can only be created once
    // that object exists. Records for the current run go into this folder.
    ASSERT_TRUE(fileManager_->setupNewPathForExecutionIdentifier(managerData_->executionIDModel->executionID()));
    existing_ =
        std::make_shared<RDZExistingReportManager>(managerData_, std::make_shared<RDZReportUploader>(managerData_));
    manager_ = std::make_shared<RDZMetricKitManager>(managerData_, existing_, fileManager_);
  }
  // Only composes the path inside the current run's folder. The file need not exist, which lets
  // tests check that a record was not written or plant something there first.
  std::string currentFile(const std::string& name) const {
    return fileManager_->activePath() + "/" + managerData_->executionIDModel->executionID() + "/" + name;
  }

  TemporarySandbox sandbox_;
  std::shared_ptr<RDZFileManager> fileManager_;
  std::shared_ptr<RDZManagerData> managerData_;
  std::shared_ptr<RDZExistingReportManager> existing_;
  std::shared_ptr<RDZMetricKitManager> manager_;
};

TEST_F(MetricKitTest, WritesTheFirstDiagnosticOfEachKindAndFulfilsThePromise) {
  // Registration has to come before the delivery below, which goes through the shared metric
  // manager and not straight to manager_.
  manager_->registerMetricKitManager();
  // No earlier crash: nothing is expected, so the promise is fulfilled at once.
  EXPECT_TRUE(manager_->waitForMetricKitDataAvailable()->isFulfilled());

  auto hangOnly = std::make_shared<MXDiagnosticPayload>();
  // The fractions show that times are cut to whole seconds: 100.7 is recorded as 100, where
  // rounding would give 101.
  hangOnly->timeStampBegin = Date(100.7);
  hangOnly->timeStampEnd = Date(200.2);
  auto hang = std::make_shared<MXHangDiagnostic>();
  hang->hangDuration = 2.5;
  hang->applicationVersion = "1.0";
  hang->metaData = std::make_shared<MXMetaData>(jsonData("{\"osVersion\":\"17\"}"));
  // The same hang is listed twice, yet the record must hold one section, since only the first
  // diagnostic of a kind is written.
  hangOnly->hangDiagnostics = {hang, hang};
  MXMetricManager::sharedManager()->deliverDiagnosticPayloads({hangOnly});
  auto written = readSections(currentFile("metric_kit_nonfatal.crashrecord"));
  ASSERT_EQ(written.size(), 1u);
  const Value& line = written[0]["exception"];
  EXPECT_EQ(line["name"].asString(), "hang_event");
  EXPECT_EQ(line["type"].asString(), "metrickit_nonfatal");
  EXPECT_EQ(line["time"].integerValue(), 100);
  EXPECT_EQ(line["end_time"].integerValue(), 200);
  EXPECT_EQ(line["hang_duration"].doubleValue(), 2.5);
  EXPECT_EQ(line["metadata"]["osVersion"].asString(), "17");
  EXPECT_TRUE(line["threads"].isArray());
  EXPECT_FALSE(fileExists(currentFile("metric_kit_fatal.crashrecord")));

  // Two payloads with a crash each: only the first writes the fatal record.
  auto crashPayload = [](int64_t signal) {
    // Sets only a signal and no exception type or code, so the expected names come from the
    // signal. The one-frame stack at address 7 can be recognised in the written threads.
    auto payload = std::make_shared<MXDiagnosticPayload>();
    auto crash = std::make_shared<MXCrashDiagnostic>();
    crash->signal = signal;
    crash->callStackTree = std::make_shared<MXCallStackTree>(
        jsonData(R"({"callStacks":[{"threadAttributed":true,"callStackRootFrames":[{"address":7}]}]})"));
    payload->crashDiagnostics.push_back(crash);
    return payload;
  };
  manager_->didReceiveDiagnosticPayloads({crashPayload(6), crashPayload(11)});
  auto fatal = readSections(currentFile("metric_kit_fatal.crashrecord"));
  // One crash writes two sections, the description and then its threads. A second crash written as
  // well would make four, and the name SIGABRT, from signal 6, shows that the first payload won
  // over signal 11.
  ASSERT_EQ(fatal.size(), 2u);
  EXPECT_EQ(fatal[0]["metric_kit_fatal"]["name"].asString(), "SIGABRT");
  EXPECT_EQ(fatal[0]["metric_kit_fatal"]["code_name"].asString(), "ABORT");
  EXPECT_EQ(fatal[0]["metric_kit_fatal"]["termination_reason"].asString(), "");
  EXPECT_EQ(fatal[1]["threads"][size_t{0}]["stacktrace"][size_t{0}].integerValue(), 7);
  // A payload with no diagnostics at all is reported as not processed.
  EXPECT_FALSE(manager_->processMetricKitPayload(MXDiagnosticPayload(), false));
}

// The records are added to as every record writer writes one: a link planted at either record's
// path (to a file outside the report folder) is not written through, and the payload is not taken.
TEST_F(MetricKitTest, ALinkPlantedAtARecordPathIsNotWrittenThrough) {
  for (const char* record : {"metric_kit_nonfatal.crashrecord", "metric_kit_fatal.crashrecord"}) {
    SCOPED_TRACE(record);
    const std::string outside = sandbox_.path() + "/outside.txt";
    { std::ofstream(outside) << "kept\n"; }
    ASSERT_EQ(::symlink(outside.c_str(), currentFile(record).c_str()), 0);
    auto payload = std::make_shared<MXDiagnosticPayload>();
    // The payload must match the record under test: a hang goes to the nonfatal file and a crash
    // to the fatal one. With the wrong kind, the planted link would never be reached and the test
    // would prove nothing.
    if (std::string(record) == "metric_kit_nonfatal.crashrecord") {
      auto hang = std::make_shared<MXHangDiagnostic>();
      hang->hangDuration = 1;
      payload->hangDiagnostics = {hang};
    } else {
      payload->crashDiagnostics = {std::make_shared<MXCrashDiagnostic>()};
    }
    // The payload does hold a diagnostic, so false here means the record could not be written, not
    // that there was nothing to write.
    EXPECT_FALSE(manager_->processMetricKitPayload(*payload, false));
    std::ifstream in(outside);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "kept\n");
    ::unlink(currentFile(record).c_str());
  }
}

TEST(RDZMetricKitManager, NamesCrashesByExceptionBeforeSignal) {
  MXCrashDiagnostic crash;
  // Both sources are set on purpose. Type 1 with code 2 names a protection failure, while signal
  // 11 alone would give a segmentation fault, so the result shows which one takes precedence.
  crash.exceptionType = 1;
  crash.exceptionCode = 2;
  crash.signal = 11;
  auto names = RDZMetricKitManager::crashNames(crash);
  EXPECT_EQ(names.first, "EXC_BAD_ACCESS");
  EXPECT_EQ(names.second, "KERN_PROTECTION_FAILURE");
  // Signal numbers follow Apple's numbering, where 10 is SIGBUS; on Linux 10 is SIGUSR1. The
  // lookup therefore must not use the constants of the host running the test.
  EXPECT_EQ(RDZMetricKitManager::getSignalName(10), "SIGBUS");
  EXPECT_EQ(RDZMetricKitManager::getSignalName(99), "UNKNOWN");
}

TEST(RDZDemangleOperation, DemanglesCppAndBlockNames) {
  EXPECT_EQ(RDZDemangleOperation::demangleSymbol("_Z3foov"), "foo()");
  // A block's name wraps the mangled name of its enclosing function with an extra leading
  // underscore. The inner _Z3foov is demangled to foo() and the suffix, number included, is put
  // back.
  EXPECT_EQ(RDZDemangleOperation::demangleSymbol("__Z3foov_block_invoke_2"), "foo()_block_invoke_2");
  // No result is returned for a name that is not mangled, for a block name or a plain name whose
  // mangled part is invalid, and for null.
  EXPECT_FALSE(RDZDemangleOperation::demangleSymbol("main"));
  EXPECT_FALSE(RDZDemangleOperation::demangleSymbol("__Zx_block_invoke"));
  EXPECT_FALSE(RDZDemangleOperation::demangleSymbol("_Zzzz"));
  EXPECT_FALSE(RDZDemangleOperation::demangleSymbol(nullptr));
}

TEST(RDZProcessReportOperation, ResolvesFramesOfLoadedImagesAndWritesNullsForOthers) {
  ScratchFolder folder;
  auto report = RDZInternalReport::initWithPathExecutionIdentifier(folder.path(), "run");
  // Without image records nothing is symbolicated.
  writeTextFile(folder.file("signal.crashrecord"), "{\"signal\":{}}\n{\"threads\":[{\"stacktrace\":[4096]}]}\n");
  RDZProcessReportOperation(report, std::make_shared<RDZSymbolResolver>()).start();
  EXPECT_FALSE(fileExists(folder.file("signal.crashrecord.symbolicated")));

  // The image of a C library function, recorded at another base as a crash of another run would be.
  void* function = dlsym(RTLD_DEFAULT, "getpid");
  ASSERT_TRUE(function);
  RDZBinaryImageDetails details{};
  bool found = false;
  // Stops at the image containing the function, leaving that image's data in details for the
  // records below. An image without a UUID is passed over, because the recorded image has a
  // different base and needs another way to be matched with the loaded one.
  for (uint32_t i = 0; i < _dyld_image_count() && !found; ++i) {
    if (!RDZBinaryImageFillInImageDetails(_dyld_get_image_header(i), _dyld_get_image_vmaddr_slide(i), &details))
      continue;
    uintptr_t address = reinterpret_cast<uintptr_t>(function);
    // Testing address >= base first keeps the unsigned subtraction from wrapping, and comparing
    // the difference with the size avoids overflow in base + size.
    found = details.uuidString[0] && address >= details.node.baseAddress &&
            address - details.node.baseAddress < details.node.size;
  }
  ASSERT_TRUE(found);
  const uint64_t recordedBase = 0x200000000;
  // The offset inside the image is the same in each run, so adding it to the recorded base gives
  // the address a crash at that base would have held.
  uint64_t functionOffset = reinterpret_cast<uintptr_t>(function) - details.node.baseAddress;
  // Three records: the real library at the foreign base, an image covering 1000 to 1099 that
  // cannot be found, and one with a null base, which must not stop the others from being used.
  writeTextFile(folder.file("binary_images.crashrecord"),
                "{\"load\":{\"base\":" + std::to_string(recordedBase) +
                    ",\"size\":" + std::to_string(details.node.size) + ",\"uuid\":\"" + details.uuidString +
                    "\",\"path\":\"/lib/libc.so.6\"}}\n"
                    "{\"load\":{\"base\":1000,\"size\":100,\"uuid\":\"00000000000000000000000000000000\",\"path\":\"/x/"
                    "other\"}}\n"
                    "{\"load\":{\"base\":null,\"size\":5}}\n");
  // The first thread has a frame 4 bytes into the function, one at its very start, and 1010, which
  // falls in the second image. The second thread has no stacktrace and must come out as an empty
  // list, keeping its place.
  writeTextFile(folder.file("exception.crashrecord"), "{\"exception\":{}}\n{\"threads\":[{\"stacktrace\":[" +
                                                          std::to_string(recordedBase + functionOffset + 4) + "," +
                                                          std::to_string(recordedBase + functionOffset) +
                                                          ",1010]},{}]}\n");
  RDZProcessReportOperation(report, std::make_shared<RDZSymbolResolver>()).start();

  // The output holds only the threads section; the leading exception section is not copied.
  auto out = readSections(folder.file("exception.crashrecord.symbolicated"));
  ASSERT_EQ(out.size(), 1u);
  const Value& threads = out[0]["threads"];
  ASSERT_EQ(threads.count(), 2u);
  EXPECT_EQ(threads[size_t{1}].count(), 0u);
  const Value& inside = threads[size_t{0}][size_t{0}];
  Dl_info info{};
  // The expected name is asked of dladdr and not written as "getpid", since a library may export
  // several names for one address.
  ASSERT_TRUE(dladdr(static_cast<char*>(function) + 4, &info));
  EXPECT_EQ(inside["symbol"].asString(), info.dli_sname);
  EXPECT_FALSE(inside.asDictionary().contains("raw_symbol"));
  // The offset counts from the start of the symbol to the recorded frame itself: 4 when the symbol
  // starts at the function.
  EXPECT_EQ(inside["offset"].integerValue(), static_cast<char*>(function) + 4 - static_cast<char*>(info.dli_saddr));
  EXPECT_EQ(inside["library"].asString(), "libc.so.6");
  // A frame at a function's very start resolves 2 bytes earlier.
  Dl_info before{};
  ASSERT_TRUE(dladdr(static_cast<char*>(function) - 2, &before));
  const Value& atStart = threads[size_t{0}][size_t{1}]["symbol"];
  // The bytes before the function may belong to another symbol or to none, depending on the
  // library's layout, so both outcomes are accepted. In either case the name must differ from the
  // function's own.
  if (before.dli_sname) {
    EXPECT_EQ(atStart.asString(), before.dli_sname);
  } else {
    EXPECT_TRUE(atStart.isNull());
  }
  EXPECT_NE(atStart.isString() ? atStart.asString() : "", inside["symbol"].asString());
  // An image neither loaded here nor on disk any more: no symbol, but its library and the
  // offset into it, so that it can be named later.
  const Value& unresolved = threads[size_t{0}][size_t{2}];
  EXPECT_TRUE(unresolved["symbol"].isNull());
  // Checks that the key is present, so that an explicit null is told apart from a key left out, as
  // it is for the resolved frame above.
  EXPECT_TRUE(unresolved.asDictionary().contains("raw_symbol"));
  EXPECT_TRUE(unresolved["raw_symbol"].isNull());
  // 1010 less the image base 1000 is 10, and the library name is the last component of "/x/other".
  EXPECT_EQ(unresolved["offset"].integerValue(), 10);
  EXPECT_EQ(unresolved["library"].asString(), "other");
  // The signal file has threads in its second section and is written too.
  EXPECT_TRUE(fileExists(folder.file("signal.crashrecord.symbolicated")));
}
