// A settings answer still decoding when the process ends, in a real child process: the end's grace
// cuts the decode as it cuts transfers, the run ends soon after the cut, and nothing half-decoded
// is stored. The grace and the bound are taken in the decode's own terms: the grace lasts half a
// whole decode, and the CPU time the process spends after the cut is held against what decoding and
// freeing the whole answer costs the same process.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <signal.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/dispatch/DispatchShutdown.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Sandbox.h"
#include "platform/network/URLSession.h"
#include "sdk/foundation/storage/ZUTUserDefaults.h"
#include "sdk/transport/sessions/SessionStartEvent.h"
#include "sdk/transport/sessions/SessionsAdapters.h"
#include "sdk/transport/sessions/SessionsSettings.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TemporarySandbox.h"
#include "tests/support/TestWaitFor.h"

namespace settings_at_exit {

constexpr const char* kHomeVariable = "CORV_SETTINGS_EXIT_HOME";
constexpr const char* kPortVariable = "CORV_SETTINGS_EXIT_PORT";
constexpr const char* kToParentVariable = "CORV_SETTINGS_EXIT_TO_PARENT";
constexpr const char* kFromParentVariable = "CORV_SETTINGS_EXIT_FROM_PARENT";
constexpr const char* kSuite = "settings-at-exit";
constexpr const char* kAppID = "1:123:ios:abc";
constexpr int64_t kKeys = 1000000;

// About 19 MB would pass the cap; this is 17 bytes a key, 1M keys, under it.
std::string answer() {
  std::string text = "{\"app_quality\":{\"sampling_rate\":0.75}";
  text.reserve(size_t(kKeys) * 20);
  for (int64_t i = 0; i < kKeys; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i % 1000);
  return text + "}";
}

double cpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::chrono::steady_clock::time_point steadyAt(double seconds) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
}

class NoNetwork : public NetworkInfoProtocol {
 public:
  int64_t networkType() const override { return 0; }
  std::optional<std::string> mobileSubtype() const override { return std::nullopt; }
};

class ReadyInstallations : public InstallationsProtocol {
 public:
  void fetchAuthToken(std::function<void(const std::string&)> completion) override { completion("token"); }
  void fetchInstallationID(
      std::function<void(const std::optional<std::string>&, const std::optional<Error>&)> completion) override {
    completion(std::string("fid"), std::nullopt);
  }
};

// The downloader as the remote settings use it, noting how the fetch ended and whether the cut had
// passed when its result was handed on to be stored.
class NotingDownloader : public SettingsDownloadClient {
 public:
  explicit NotingDownloader(std::shared_ptr<SettingsDownloader> inner) : inner_(std::move(inner)) {}
  void fetch(std::function<void(const SettingsFetchResult&)> completion) override {
    inner_->fetch([this, completion](const SettingsFetchResult& result) {
      {
        std::lock_guard lock(mutex);
        const auto* failure = std::get_if<SettingsDownloaderError>(&result);
        outcome = failure ? failure->description() : "decoded";
        deliveredPastCut = URLSession::isPastProcessEndGrace();
      }
      completion(result);
    });
  }
  std::mutex mutex;
  std::string outcome = "none";
  bool deliveredPastCut = false;

 private:
  std::shared_ptr<SettingsDownloader> inner_;
};

// Samples the process's CPU time when the cut passes, or not at all when the run ends before it.
class CutSampler {
 public:
  void cutIs(double seconds) {
    std::lock_guard lock(mutex_);
    cut_ = seconds;
    changed_.notify_all();
  }
  void runEnded() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  std::optional<double> cpuAtCut() {
    thread_.join();
    return cpuAtCut_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(waitFor(
        changed_, lock, [&] { return cut_ || ended_; }, "the cut or the end of the run"));
    if (ended_ || !cut_) return;
    if (!changed_.wait_until(lock, steadyAt(*cut_), [&] { return ended_; }))
      cpuAtCut_ = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<double> cut_;
  bool ended_ = false;
  std::optional<double> cpuAtCut_;
  std::thread thread_{[this] { run(); }};
};

void writeLine(int fd, const std::string& line) {
  std::string text = line + "\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
}

// A line from the other process, waiting for it at most the bound on a child.
std::string readLine(int fd) {
  std::string line;
  char c = 0;
  while (readWithin(fd, &c, 1, "a line from the other process") && c != '\n') line += c;
  return line;
}

// One run: the settings cache holds an expired answer, a refresh starts, and the process ends while
// the new answer arrives; the parent says when the answer's last byte is on its way. The run writes
// "report" in its home: how the fetch ended, whether its result came past the cut, the CPU seconds
// after the cut, and what decoding and freeing the whole answer cost it beforehand.
TEST(SettingsAtExitChild, Run) {
  const char* home = std::getenv(kHomeVariable);
  if (!home) GTEST_SKIP() << "runs only as a child of SettingsAtExitTest";
  Sandbox::setHome(home);
  ASSERT_TRUE(Sandbox::createFolders());
  int toParent = std::atoi(std::getenv(kToParentVariable));
  int fromParent = std::atoi(std::getenv(kFromParentVariable));

  double decodeCpu = 0;
  double freeCpu = 0;
  {
    std::string text = answer();
    double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    auto value =
        JSONSerialization::JSONObjectWithString(text, 0, JSONSerialization::limitsForAnswer(text.size(), 16u << 20));
    double decoded = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    ASSERT_TRUE(value && value->count() == size_t(kKeys + 1));
    value.reset();
    decodeCpu = decoded - start;
    freeCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - decoded;
  }

  // The grace before the cut lasts half a whole decode here instead of the product's few seconds:
  // time for the answer's end to arrive and its decode to be under way at the cut, and no more.
  URLSession::setProcessEndGrace(decodeCpu / 2);

  auto cache = std::make_shared<SettingsCache>(std::make_shared<ZUTUserDefaults>(std::string(kSuite)));
  cache->setCacheContent(Value::Dictionary{{"app_quality", Value(Value::Dictionary{{"sampling_rate", Value(0.25)}})}});
  cache->setCacheKey(CacheKey{Date(Date::now().timeIntervalSince1970() - 86400 * 2), kAppID, "old"});
  SettingsDownloader::setServiceOrigin("http://127.0.0.1:" + std::string(std::getenv(kPortVariable)));
  auto info = std::make_shared<ApplicationInfo>(kAppID, std::make_shared<NoNetwork>(),
                                                std::map<std::string, std::string>{}, std::nullopt);
  auto downloader = std::make_shared<NotingDownloader>(
      std::make_shared<SettingsDownloader>(info, std::make_shared<ReadyInstallations>()));
  RemoteSettings remote(info, downloader, cache);

  CutSampler sampler;
  DispatchAddProcessEndHandler([&] {
    auto cut = URLSession::processEndCutSeconds();
    if (!cut) return;
    sampler.cutIs(*cut);
    writeLine(toParent, std::to_string(*cut) + " " + std::to_string(decodeCpu));
  });
  remote.updateSettings(Date::now());
  readLine(fromParent);  // all of the answer but its last byte was sent

  // The end of main.
  DispatchDrainAllAndStop();
  double cpuAtEnd = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  sampler.runEnded();
  auto cpuAtCut = sampler.cpuAtCut();
  {
    std::lock_guard lock(downloader->mutex);
    std::ofstream report(std::string(home) + "/report");
    report << downloader->outcome << "\n"
           << downloader->deliveredPastCut << " " << (cpuAtCut ? cpuAtEnd - *cpuAtCut : -1.0) << " " << decodeCpu << " "
           << freeCpu << "\n";
  }
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

struct Report {
  std::string outcome;
  bool deliveredPastCut = false;
  double cpuAfterCut = -1;  // -1: the run ended before the cut
  double decodeCpu = 0;
  double freeCpu = 0;
};

class SettingsAtExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    body_ = answer();
    server_.server().Get(R"(/spi/v2/platforms/.*)", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(body_.size(), "application/json",
                                    [&](size_t offset, size_t, httplib::DataSink& sink) {
                                      // All but the last byte at once, the last one at the time the test sets.
                                      if (offset + 1 < body_.size())
                                        return sink.write(body_.data() + offset, body_.size() - 1 - offset);
                                      std::chrono::steady_clock::time_point at;
                                      {
                                        std::unique_lock lock(mutex_);
                                        held_ = true;
                                        changed_.notify_all();
                                        changed_.wait_for(lock, kTestWait, [&] { return release_.has_value(); });
                                        at = release_.value_or(std::chrono::steady_clock::now());
                                      }
                                      std::this_thread::sleep_until(at);
                                      return sink.write(body_.data() + body_.size() - 1, 1);
                                    });
    });
  }

  // One run of the child; its report, or nullopt after a failure.
  std::optional<Report> run(int attempt, double releaseBeforeCut) {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
      release_.reset();
    }
    std::string home = sandbox_.path() + "/home-" + std::to_string(attempt);
    FileManager::defaultManager()->createDirectoryAtPath(home, true);
    int toParent[2], fromParent[2];
    if (pipe2(toParent, O_CLOEXEC) != 0 || pipe2(fromParent, O_CLOEXEC) != 0) return std::nullopt;
    int output = open((home + "/run.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    TestProgramChild run{"SettingsAtExitChild.Run",
                         {{kHomeVariable, home},
                          {kPortVariable, std::to_string(server_.port())},
                          {kToParentVariable, std::to_string(toParent[1])},
                          {kFromParentVariable, std::to_string(fromParent[0])}},
                         {{toParent[1], toParent[1]}, {fromParent[0], fromParent[0]}}};
    if (output >= 0) run.descriptors.insert(run.descriptors.end(), {{output, STDOUT_FILENO}, {output, STDERR_FILENO}});
    pid_t child = startTestProgramChild(run);
    if (output >= 0) close(output);
    close(toParent[1]);
    close(fromParent[0]);
    bool held = false;
    {
      std::unique_lock lock(mutex_);
      held = changed_.wait_for(lock, std::chrono::duration<double>(kChildBoundSeconds), [&] { return held_; });
    }
    if (held) writeLine(fromParent[1], "go");
    close(fromParent[1]);
    // The child tells its cut and what a whole decode costs it: the last byte goes that much
    // before the cut, so that the decode is under way when the cut comes.
    std::istringstream cutLine(readLine(toParent[0]));
    double cut = 0, decodeCpu = 0;
    cutLine >> cut >> decodeCpu;
    {
      std::lock_guard lock(mutex_);
      release_ = steadyAt(cut - decodeCpu * releaseBeforeCut);
      changed_.notify_all();
    }
    close(toParent[0]);
    // A run that goes on storing past the cut is a failure, not a hang of the test.
    ChildEnding ending = waitForChildWithin(child, "run " + std::to_string(attempt) + " to end after its cut");
    std::string log = commandOutput("tail -30 '" + home + "/run.log'");
    if (!held || !ending.exitedWith(0)) {
      ADD_FAILURE() << "run " << attempt << " " << (held ? ending.describe() : "never reached the server") << ":\n"
                    << log;
      return std::nullopt;
    }
    Report report;
    std::ifstream in(home + "/report");
    std::getline(in, report.outcome);
    in >> report.deliveredPastCut >> report.cpuAfterCut >> report.decodeCpu >> report.freeCpu;
    // What the settings cache holds on disk, as Python's property-list reader sees it.
    stored_ = commandOutput("python3 -c \"import plistlib; d = plistlib.load(open('" + home + "/Library/Preferences/" +
                            kSuite +
                            ".plist', 'rb')).get('zodevozo-sessions-settings', {}); "
                            "print(len(d), d.get('app_quality'))\"");
    return report;
  }

  TemporarySandbox sandbox_;
  LoopbackServer server_;
  std::string body_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::optional<std::chrono::steady_clock::time_point> release_;
  std::string stored_;
};

TEST_F(SettingsAtExitTest, ADecodeUnderWayAtTheCutGivesUpAndStoresNothing) {
  // The answer's end arrives a third of a whole decode before the cut. A loaded machine may deliver
  // it only after the cut (the transfer is then cut instead); a later run sends it earlier.
  bool decodeCut = false;
  for (int attempt = 0; attempt < 4 && !decodeCut; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    auto report = run(attempt, attempt == 0 ? 1.0 / 3 : 0.3 + 0.2 * attempt);
    ASSERT_TRUE(report);
    std::printf("settings at exit: %s, delivered past the cut %d, %.3f CPU s after the cut, a whole decode %.3f s "
                "and its freeing %.3f s\n",
                report->outcome.c_str(), report->deliveredPastCut, report->cpuAfterCut, report->decodeCpu,
                report->freeCpu);
    if (report->outcome == "decoded") {
      // Decoded whole before the cut: stored whole, and never past the cut.
      EXPECT_FALSE(report->deliveredPastCut);
      EXPECT_EQ(stored_, std::to_string(kKeys + 1) + " {'sampling_rate': 0.75}\n");
      continue;
    }
    // Anything else keeps the settings of the last download.
    EXPECT_EQ(stored_, "1 {'sampling_rate': 0.25}\n");
    if (report->outcome != "JSONParseError(\"Failed to parse JSON to dictionary\")") {
      EXPECT_EQ(report->outcome.rfind("URLSessionError", 0), 0u) << "only the transfer may have been cut instead";
      continue;
    }
    EXPECT_TRUE(report->deliveredPastCut) << "the answer decodes whole; only the cut stops it";
    // The sampler thread wakes at the cut; on a busy machine it may get a processor only after the
    // run has ended, and then there is no figure to judge: another run is made.
    if (report->cpuAfterCut < 0) continue;
    decodeCut = true;
    // After the cut the decode reads at most a few thousand more values; what the process spends
    // then is freeing what it had built, far from the rest of a whole decode.
    EXPECT_LT(report->cpuAfterCut, report->freeCpu + report->decodeCpu / 2);
  }
  EXPECT_TRUE(decodeCut) << "no run had its decode under way at the cut with the CPU sampled there";
}

}  // namespace settings_at_exit
