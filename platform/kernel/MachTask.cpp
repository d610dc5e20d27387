// Task, thread and memory calls of the crash-time code over raw Linux system calls and /proc.
#include "platform/kernel/MachTask.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/kernel/ProcFile.h"

namespace {

// Formats "/proc/self/task/<id>/<leaf>" without the C library's formatter (not signal-safe).
void taskPath(char* out, size_t size, thread_act_t thread, const char* leaf) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + thread % 10);
    thread /= 10;
  } while (thread != 0 && n < 15);
  size_t at = 0;
  const char* prefix = "/proc/self/task/";
  while (*prefix != '\0' && at + 1 < size) out[at++] = *prefix++;
  while (n > 0 && at + 1 < size) out[at++] = digits[--n];
  if (at + 1 < size) out[at++] = '/';
  while (*leaf != '\0' && at + 1 < size) out[at++] = *leaf++;
  out[at] = '\0';
}

bool threadExists(thread_act_t thread) {
  char path[64];
  taskPath(path, sizeof path, thread, "");
  return access(path, F_OK) == 0;
}

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

}  // namespace

task_t mach_task_self() { return static_cast<task_t>(getpid()); }

thread_act_t mach_thread_self() { return static_cast<thread_act_t>(syscall(SYS_gettid)); }

kern_return_t task_threads(task_t task, thread_act_t* list, uint32_t capacity, uint32_t* count) {
  if (list == nullptr || count == nullptr) return KERN_INVALID_ADDRESS;
  *count = 0;
  if (task != mach_task_self()) return KERN_NOT_SUPPORTED;
  int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return KERN_FAILURE;
  alignas(8) char buffer[4096];
  kern_return_t result = KERN_SUCCESS;
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n < 0) {
      result = KERN_FAILURE;
      break;
    }
    if (n == 0) break;
    for (long offset = 0; offset < n;) {
      auto* entry = reinterpret_cast<LinuxDirent64*>(buffer + offset);
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] < '0' || name[0] > '9') continue;
      uint32_t id = 0;
      while (*name >= '0' && *name <= '9') id = id * 10 + static_cast<uint32_t>(*name++ - '0');
      if (*count >= capacity) {
        result = KERN_RESOURCE_SHORTAGE;
        continue;
      }
      list[(*count)++] = id;
    }
  }
  close(fd);
  return result;
}

kern_return_t thread_suspend(thread_act_t thread) {
  return threadExists(thread) ? KERN_SUCCESS : MACH_SEND_INVALID_DEST;
}

kern_return_t thread_resume(thread_act_t thread) {
  return threadExists(thread) ? KERN_SUCCESS : MACH_SEND_INVALID_DEST;
}

kern_return_t thread_get_state(thread_act_t thread, void* state, uint32_t* count) {
  (void)thread;
  if (state == nullptr || count == nullptr) return KERN_INVALID_ADDRESS;
  return MACH_SEND_INVALID_DEST;
}

kern_return_t vm_read_overwrite(task_t task, vm_address_t address, vm_size_t size, void* out, vm_size_t* outSize) {
  if (outSize != nullptr) *outSize = 0;
  if (out == nullptr) return KERN_INVALID_ADDRESS;
  if (size == 0) return KERN_SUCCESS;
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  ssize_t n = process_vm_readv(static_cast<pid_t>(task), &local, 1, &remote, 1, 0);
  if (n < 0 || static_cast<vm_size_t>(n) != size) return KERN_INVALID_ADDRESS;
  if (outSize != nullptr) *outSize = size;
  return KERN_SUCCESS;
}

kern_return_t thread_identifier_info(thread_act_t thread, thread_identifier_info_data_t* out) {
  if (out == nullptr) return KERN_INVALID_ADDRESS;
  if (!threadExists(thread)) return MACH_SEND_INVALID_DEST;
  out->thread_id = thread;
  out->thread_handle = 0;
  out->dispatch_qaddr = 0;
  return KERN_SUCCESS;
}

kern_return_t thread_get_name(thread_act_t thread, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return KERN_INVALID_ADDRESS;
  buffer[0] = '\0';
  char path[64];
  taskPath(path, sizeof path, thread, "comm");
  long n = procReadFile(path, buffer, size);
  if (n < 0) return MACH_SEND_INVALID_DEST;
  if (n > 0 && buffer[n - 1] == '\n') buffer[n - 1] = '\0';
  return KERN_SUCCESS;
}

kern_return_t host_statistics64(vm_statistics64_data_t* out, uint64_t pageSize) {
  if (out == nullptr || pageSize == 0) return KERN_INVALID_ADDRESS;
  char text[8192];
  if (procReadFile("/proc/meminfo", text, sizeof text) <= 0) return KERN_FAILURE;
  uint64_t freeKB = 0, activeKB = 0, inactiveKB = 0, wiredKB = 0;
  if (!procFindNumber(text, "MemFree:", &freeKB) || !procFindNumber(text, "Active:", &activeKB) ||
      !procFindNumber(text, "Inactive:", &inactiveKB)) {
    return KERN_FAILURE;
  }
  procFindNumber(text, "Unevictable:", &wiredKB);
  out->free_count = freeKB * 1024 / pageSize;
  out->active_count = activeKB * 1024 / pageSize;
  out->inactive_count = inactiveKB * 1024 / pageSize;
  out->wire_count = wiredKB * 1024 / pageSize;
  return KERN_SUCCESS;
}

kern_return_t task_basic_info(mach_task_basic_info_data_t* out) {
  if (out == nullptr) return KERN_INVALID_ADDRESS;
  char text[256];
  if (procReadFile("/proc/self/statm", text, sizeof text) <= 0) return KERN_FAILURE;
  uint64_t pages[2] = {0, 0};
  const char* at = text;
  for (uint64_t& value : pages) {
    while (*at == ' ') ++at;
    if (*at < '0' || *at > '9') return KERN_FAILURE;
    while (*at >= '0' && *at <= '9') value = value * 10 + static_cast<uint64_t>(*at++ - '0');
  }
  uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  out->virtual_size = pages[0] * page;
  out->resident_size = pages[1] * page;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return KERN_FAILURE;
  out->user_time = {static_cast<int64_t>(usage.ru_utime.tv_sec), static_cast<int32_t>(usage.ru_utime.tv_usec)};
  out->system_time = {static_cast<int64_t>(usage.ru_stime.tv_sec), static_cast<int32_t>(usage.ru_stime.tv_usec)};
  return KERN_SUCCESS;
}
