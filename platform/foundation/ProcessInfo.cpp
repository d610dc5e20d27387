// The running process.
#include "platform/foundation/ProcessInfo.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DeviceSettings.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UUID.h"

// Answers questions about the running process from the kernel and C library, from
// DeviceSettings::current() and from Clock. Memory and processor counts set to a nonzero value in
// the settings win over those of the real machine. The launch arguments are state shared by all
// ProcessInfo objects: they are read on first use, replaced by setArguments, and paired with a
// generation number that changes with each replacement.
extern char** environ;

namespace {
// Guards gProcessArguments. The generation is atomic, so asking for it takes no lock.
std::mutex gProcessMutex;
std::optional<std::vector<std::string>> gProcessArguments;
std::atomic<uint64_t> gGeneration{1};

std::vector<std::string> kernelArguments() {
  // Read without a C++ stream, whose first making in a process sets up the C++ locale (some forty
  // thousand instructions and several page faults of every start).
  Data read = FileManager::readData("/proc/self/cmdline").value_or(Data());
  std::string_view all(reinterpret_cast<const char*>(read.data()), read.size());
  std::vector<std::string> out;
  size_t start = 0;
  // Each argument ends in a NUL, so "a\0\0b\0" gives "a", "" and "b": empty arguments keep their
  // place.
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      out.emplace_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  // Keeps a last piece that has no NUL. After a closing NUL start equals the size, and no extra
  // empty argument appears.
  if (start < all.size()) out.emplace_back(all.substr(start));
  return out;
}
}  // namespace

std::shared_ptr<ProcessInfo> ProcessInfo::processInfo() {
  static const auto instance = std::make_shared<ProcessInfo>();
  return instance;
}

std::vector<std::string> ProcessInfo::arguments() const {
  std::lock_guard lock(gProcessMutex);
  // An unset optional means not read yet. An empty list, whether set by a caller or left by a
  // failed read, counts as read and is not fetched again.
  if (!gProcessArguments) gProcessArguments = kernelArguments();
  return *gProcessArguments;
}

void ProcessInfo::setArguments(std::vector<std::string> arguments) {
  std::lock_guard lock(gProcessMutex);
  gProcessArguments = std::move(arguments);
  // Raised after the new list is in place. A reader should take the generation before the
  // arguments: at worst it then files a newer list under an older number and parses once more.
  gGeneration.fetch_add(1);
}

void ProcessInfo::setArguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // A null entry becomes an empty string, so the arguments after it keep their positions.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  setArguments(std::move(args));
}

uint64_t ProcessInfo::argumentsGeneration() const { return gGeneration.load(); }

std::map<std::string, std::string> ProcessInfo::environment() const {
  std::map<std::string, std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    // The name ends at the first '=', so "A=b=c" gives A the value "b=c". Of two entries with one
    // name, emplace keeps the first.
    if (eq == std::string::npos) continue;
    out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

std::optional<std::string> ProcessInfo::environmentValue(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string ProcessInfo::processName() const { return DeviceSettings::current().processName; }
int ProcessInfo::processIdentifier() const { return static_cast<int>(getpid()); }
std::string ProcessInfo::hostName() const { return DeviceSettings::current().hostName; }
std::string ProcessInfo::globallyUniqueString() const { return UUID().UUIDString(); }

std::string ProcessInfo::operatingSystemVersionString() const {
  DeviceSettings s = DeviceSettings::current();
  return "Version " + s.systemVersion + " (Build " + s.systemBuild + ")";
}

// Stops at the first character that is neither a digit nor a dot after a part: "17.x.3" gives
// 17.0.0, while "17..3" gives 17.0.3.
OperatingSystemVersion ProcessInfo::parseVersion(const std::string& text) {
  OperatingSystemVersion v;
  int64_t* parts[] = {&v.majorVersion, &v.minorVersion, &v.patchVersion};
  size_t i = 0;
  for (int64_t* part : parts) {
    if (i >= text.size()) break;
    size_t j = i;
    int64_t n = 0;
    // With n held to the cap, n * 10 plus a digit stays near ten billion, well inside int64_t.
    constexpr int64_t kCap = 1000000000;  // long digit runs saturate instead of overflowing
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') n = std::min(kCap, n * 10 + (text[j++] - '0'));
    *part = n;
    if (j >= text.size() || text[j] != '.') break;
    i = j + 1;
  }
  return v;
}

OperatingSystemVersion ProcessInfo::operatingSystemVersion() const {
  return parseVersion(DeviceSettings::current().systemVersion);
}

bool ProcessInfo::isOperatingSystemAtLeastVersion(const OperatingSystemVersion& version) const {
  OperatingSystemVersion v = operatingSystemVersion();
  // The first part that differs decides, so 17.0.0 passes for 16.4.1; equal versions pass too.
  if (v.majorVersion != version.majorVersion) return v.majorVersion > version.majorVersion;
  if (v.minorVersion != version.minorVersion) return v.minorVersion > version.minorVersion;
  return v.patchVersion >= version.patchVersion;
}

uint64_t ProcessInfo::physicalMemory() const {
  uint64_t fixed = DeviceSettings::current().physicalMemory;
  if (fixed) return fixed;
  long pages = sysconf(_SC_PHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 when it cannot tell; the result is then 0, meaning unknown.
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

unsigned ProcessInfo::processorCount() const {
  unsigned fixed = DeviceSettings::current().processorCount;
  if (fixed) return fixed;
  long n = sysconf(_SC_NPROCESSORS_CONF);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

unsigned ProcessInfo::activeProcessorCount() const {
  unsigned fixed = DeviceSettings::current().processorCount;
  if (fixed) return fixed;
  // hardware_concurrency may return 0; callers get at least 1.
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

double ProcessInfo::systemUptime() const { return Clock::uptime(); }
Date ProcessInfo::bootTime() const { return Date(Clock::bootTime()); }
int ProcessInfo::thermalState() const { return DeviceSettings::current().thermalState; }
bool ProcessInfo::isLowPowerModeEnabled() const { return DeviceSettings::current().lowPowerModeEnabled; }
