// Stand-ins for the kernel's named and process-information queries, answered from Linux facilities.
#pragma once

#include <sys/types.h>

#include <cstddef>

// The traced flag of a process record, as the kernel numbers it.
constexpr int P_TRACED = 0x00000800;

struct extern_proc {
  int p_flag = 0;
  pid_t p_pid = 0;
};

struct kinfo_proc {
  extern_proc kp_proc;
};

// Named kernel values: "hw.pagesize" (32-bit integer), "hw.model" and "kern.osversion" (text from
// the device settings), "hw.machine"; "sysctl.proc_translated" is unknown here (ENOENT), since
// nothing on Linux runs translated. Returns 0 on success, -1 with errno set otherwise; with out
// null, *length receives the size needed. Text values read the device settings, so ask for them
// before a crash, never inside a handler; "hw.pagesize" is safe anywhere.
int sysctlbyname(const char* name, void* out, size_t* length, const void* newValue, size_t newLength);

// The process record of pid: p_flag carries P_TRACED when a tracer is attached (TracerPid of
// /proc/<pid>/status). Returns 0 on success, -1 with errno set otherwise.
int sysctlProcessInfo(pid_t pid, kinfo_proc* out);
