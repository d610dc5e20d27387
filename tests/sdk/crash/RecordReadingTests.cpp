// Every reader of a report folder's record files takes them through one door: a link planted in the
// folder, a file over the size limit or one that is no regular file is refused by each of them alike;
// and every reader of the metadata takes the same section where a name is given twice.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CrashTestSupport.h"
#include "platform/foundation/PathUtil.h"
#include "sdk/crash/capture/RDZFile.h"
#include "sdk/crash/reports/RDZInternalReport.h"
#include "sdk/crash/reports/RDZReportAdapter.h"
#include "sdk/crash/symbolication/RDZSymbolResolver.h"
#include "tests/sdk/transport/ProtocDecode.h"
#include "tests/support/TestWaitFor.h"

namespace {

const char* kOwnMetadata =
    "{\"identity\":{\"build_version\":\"10.28.1\",\"session_id\":\"own\",\"started_at\":1700000000}}\n"
    "{\"host\":{\"platform\":\"ios\"}}\n";

// Lines that each reader would take something from (the crash time from the first), and one that is no record line
// (which the settling of a report rewrites in hex).
const std::string kForeignLines =
    "{\"signal\":{\"time\":1234}}\n"
    "{\"identity\":{\"build_version\":\"foreign\",\"session_id\":\"foreign\",\"started_at\":1234,"
    "\"app_quality_session_id\":\"foreign\"}}\n"
    "{\"load\":{\"base\":4096,\"size\":4096,\"name\":\"foreign\"}}\n"
    "foreign text, not a record line\n";

struct RecordFileState {
  bool link = false;
  std::string bytes;
  bool operator==(const RecordFileState&) const = default;
};

RecordFileState recordFileState(const std::string& path) {
  struct stat info {};
  RecordFileState state;
  state.link = lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  state.bytes = readWholeFile(path);
  return state;
}

// How the file a reader reads is put in the report folder.
struct RecordPlacement {
  const char* name;
  // Whether the readers are to take the file's lines (a plain record file) or refuse it.
  bool read;
  std::function<void(const ScratchFolder&, const std::string& path)> make;
};

const std::vector<RecordPlacement>& recordPlacements() {
  static const std::vector<RecordPlacement> all{
      {"plain file", true, [](const ScratchFolder&, const std::string& path) { writeTextFile(path, kForeignLines); }},
      {"link to a file outside", false,
       [](const ScratchFolder& folder, const std::string& path) {
         writeTextFile(folder.file("outside.txt"), kForeignLines);
         ASSERT_EQ(symlink(folder.file("outside.txt").c_str(), path.c_str()), 0);
       }},
      {"over the size limit", false,
       [](const ScratchFolder&, const std::string& path) {
         std::string text = kForeignLines;
         text.resize(kRDZMaxRecordFileSize + 1, '\n');
         writeTextFile(path, text);
       }},
  };
  return all;
}

// One reader of a record file: the file it reads, and what it took from the foreign lines there
// (empty when nothing).
struct RecordReader {
  const char* name;
  const char* file;
  std::function<std::string(const std::string& report)> took;
};

const std::vector<RecordReader>& recordReaders() {
  static const std::vector<RecordReader> all{
      {"the upload's files", "signal.crashrecord",
       [](const std::string& report) {
         RDZReportAdapter adapter(report, "app", nullptr, std::nullopt, std::nullopt);
         for (const auto& [name, contents] : decodedReportFiles(protocDecodeRaw(*adapter.transportBytes())))
           if (name == "signal.crashrecord" && !contents.empty()) return std::string("contents");
         return std::string();
       }},
      {"the upload's identity", "metadata.crashrecord",
       [](const std::string& report) {
         RDZReportAdapter adapter(report, "app", nullptr, std::nullopt, std::nullopt);
         return adapter.identity().build_version.value_or("") + adapter.identity().app_quality_session_id.value_or("");
       }},
      {"the report's name", "metadata.crashrecord",
       [](const std::string& report) {
         auto found = RDZInternalReport::reportWithPath(report);
         return found ? found->identifier() : std::string();
       }},
      {"the crash time", "signal.crashrecord",
       [](const std::string& report) {
         auto found = RDZInternalReport::reportWithPath(report);
         auto date = found ? found->crashedOnDate() : std::nullopt;
         return date ? std::to_string(date->timeIntervalSince1970()) : std::string();
       }},
      {"the symbolication's images", "binary_images.crashrecord",
       [](const std::string& report) {
         RDZSymbolResolver resolver;
         return resolver.loadBinaryImagesFromFile(report + "/binary_images.crashrecord") ? std::string("images")
                                                                                         : std::string();
       }},
      {"the settling's repair of damaged lines", "errors_a.crashrecord",
       [](const std::string& report) {
         std::string path = report + "/errors_a.crashrecord";
         RecordFileState before = recordFileState(path);
         auto found = RDZInternalReport::reportWithPath(report);
         if (found) found->settleAfterItsRun();
         return recordFileState(path) == before ? std::string() : std::string("rewritten");
       }},
  };
  return all;
}

TEST(RecordReading, EveryReaderRefusesALinkAndAnOversizedFileAlike) {
  for (const RecordReader& reader : recordReaders()) {
    for (const RecordPlacement& placement : recordPlacements()) {
      SCOPED_TRACE(std::string(reader.name) + ", " + placement.name);
      ScratchFolder folder;
      std::string report = folder.file("report");
      writeTextFile(report + "/metadata.crashrecord", kOwnMetadata);
      std::string path = report + "/" + reader.file;
      ::unlink(path.c_str());
      placement.make(folder, path);
      std::string outside = readWholeFile(folder.file("outside.txt"));

      std::string took = reader.took(report);
      if (placement.read) EXPECT_NE(took, "");
      else EXPECT_EQ(took, "");
      // Nothing outside the folder is ever written.
      EXPECT_EQ(readWholeFile(folder.file("outside.txt")), outside);
    }
  }
}

// A named pipe is no record file: its open does not wait for a writer, and it is refused.
TEST(RecordReading, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
  ScratchFolder folder;
  std::string path = folder.file("signal.crashrecord");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Shared with the reader, which may answer after the test gave up.
  auto outcome = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto result = outcome->get_future();
  std::thread([outcome, path] {
    std::string failure;
    bool read = RDZFileReadRecord(path.c_str(), &failure).has_value();
    outcome->set_value({read, failure});
  }).detach();
  if (!waitFor(result, "the read of a pipe to answer")) {
    // Releases the reader that waits in its open, so that it ends.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "the read waited for a writer of the pipe";
  }
  auto [read, failure] = result.get();
  EXPECT_FALSE(read);
  EXPECT_EQ(failure, "not a regular file");
}

// The metadata's sections, each with the run's number in every value the readers take.
std::string metadataOfRun(int run) {
  std::string n = std::to_string(run);
  return "{\"identity\":{\"session_id\":\"" + n + "\",\"org_id\":\"" + n + "\",\"started_at\":" + n +
         ",\"build_version\":\"" + n + "\",\"app_quality_session_id\":\"" + n + "\"}}\n" +
         "{\"host\":{\"platform\":\"" + (run == 1 ? "ios" : "tvos") + "\",\"os_display_version\":\"" + n + "\"}}\n" +
         "{\"application\":{\"build_version\":\"" + n + "\"}}\n";
}

// The report is named by the first identity section; what it says of itself and what its upload
// carries come from the first section of each name too, never a mix of two runs.
TEST(RecordReading, EveryReaderOfTheMetadataTakesTheFirstSectionOfEachName) {
  struct MetadataReader {
    const char* name;
    std::function<std::string(const std::string& report)> took;
  };
  auto internal = [](const std::string& report) { return RDZInternalReport::reportWithPath(report); };
  auto adapter = [](const std::string& report) {
    return std::make_unique<RDZReportAdapter>(report, "app", nullptr, std::nullopt, std::nullopt);
  };
  const std::vector<MetadataReader> readers{
      {"the report's name", [&](const std::string& r) { return internal(r)->identifier(); }},
      {"the report's organisation", [&](const std::string& r) { return internal(r)->orgID().value_or(""); }},
      {"the report's date",
       [&](const std::string& r) {
         auto date = internal(r)->dateCreated();
         return date ? std::to_string(int64_t(date->timeIntervalSince1970())) : std::string();
       }},
      {"the report's system version", [&](const std::string& r) { return internal(r)->OSVersion().value_or(""); }},
      {"the report's build", [&](const std::string& r) { return internal(r)->bundleVersion().value_or(""); }},
      {"the upload's generator version",
       [&](const std::string& r) { return adapter(r)->identity().build_version.value_or(""); }},
      {"the upload's quality session",
       [&](const std::string& r) { return adapter(r)->identity().app_quality_session_id.value_or(""); }},
      {"the upload's platform",
       [&](const std::string& r) {
         return std::string(adapter(r)->report().platform == zoderi_rodovadiruz_Platforms_IOS ? "1" : "2");
       }},
      {"the upload's build",
       [&](const std::string& r) { return adapter(r)->application().build_version.value_or(""); }},
  };
  std::string first = metadataOfRun(1), second = metadataOfRun(2);
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(text.substr(start, end - start + 1));
    return out;
  };
  std::string interleaved;
  for (size_t i = 0; i < lines(first).size(); ++i) interleaved += lines(first)[i] + lines(second)[i];
  // A record written again after its first (a metadata file that could not be removed is appended
  // to), and each section given twice in a row.
  for (const std::string& metadata : {first + second, interleaved}) {
    ScratchFolder folder;
    writeTextFile(folder.file("metadata.crashrecord"), metadata);
    ASSERT_TRUE(RDZInternalReport::reportWithPath(folder.path()));
    for (const MetadataReader& reader : readers) {
      SCOPED_TRACE(std::string(reader.name) + " of\n" + metadata);
      EXPECT_EQ(reader.took(folder.path()), "1");
    }
  }
}

}  // namespace
