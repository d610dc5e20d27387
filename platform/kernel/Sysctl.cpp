// Named kernel values and process records from Linux facilities and the device settings.
#include "platform/kernel/Sysctl.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/foundation/DeviceSettings.h"
#include "platform/kernel/ProcFile.h"

namespace {

// Every successful query ends here. For a 4-byte value, a null out sets *length to 4 and returns
// 0, while a *length of 2 fails with ENOMEM and stays 2.
int copyOut(const void* value, size_t size, void* out, size_t* length) {
  if (length == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (out == nullptr) {
    *length = size;
    return 0;
  }
  if (*length < size) {
    errno = ENOMEM;
    return -1;
  }
  memcpy(out, value, size);
  *length = size;
  return 0;
}

int copyText(const std::string& text, void* out, size_t* length) {
  // The terminator counts towards the size: a text of 5 characters needs 6 bytes.
  return copyOut(text.c_str(), text.size() + 1, out, length);
}

}  // namespace

int sysctlbyname(const char* name, void* out, size_t* length, const void* newValue, size_t newLength) {
  (void)newLength;
  if (name == nullptr || newValue != nullptr) {
    // Values are read-only here, so a new value gives EPERM, but a null name gives EINVAL first.
    errno = name == nullptr ? EINVAL : EPERM;
    return -1;
  }
  if (strcmp(name, "hw.pagesize") == 0) {
    int32_t page = static_cast<int32_t>(sysconf(_SC_PAGESIZE));
    return copyOut(&page, sizeof page, out, length);
  }
  if (strcmp(name, "hw.model") == 0 || strcmp(name, "hw.machine") == 0) {
    return copyText(DeviceSettings::current().machine, out, length);
  }
  if (strcmp(name, "kern.osversion") == 0) { return copyText(DeviceSettings::current().systemBuild, out, length); }
  errno = ENOENT;
  return -1;
}

int sysctlProcessInfo(pid_t pid, kinfo_proc* out) {
  if (out == nullptr || pid <= 0) {
    errno = EINVAL;
    return -1;
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  char text[4096];
  // A status file that cannot be opened counts as no such process, and *out is still unwritten
  // then.
  if (procReadFile(path, text, sizeof text) < 0) {
    errno = ESRCH;
    return -1;
  }
  uint64_t tracer = 0;
  *out = kinfo_proc{};
  out->kp_proc.p_pid = pid;
  // "TracerPid: 0" means no tracer, and 812 there sets the flag. Without the line the flag stays
  // clear and the call still succeeds.
  if (procFindNumber(text, "TracerPid:", &tracer) && tracer != 0) out->kp_proc.p_flag |= P_TRACED;
  return 0;
}
