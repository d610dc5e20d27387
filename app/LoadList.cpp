// The libraries the application carries, in the order their classes are loaded.
#include "app/LoadList.h"

#include <malloc.h>
#include <vector>

#include "platform/kernel/HeapPages.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/sqlite/SQLiteProcess.h"
#include "sdk/core/installations/ZUVOdazeruveruro.h"
#include "sdk/crash/component/ZDRRodovadiruz.h"
#include "sdk/measurement/assembly/ZIDMeasurementAssembly.h"
#include "sdk/measurement/model/DEDIrerezeva.h"
#include "sdk/measurement/model/connector/DEDIrerezevaConnector.h"
#include "sdk/measurement/reporters/screens/ZIDScreenViewReporter.h"
#include "sdk/transport/ZTRLifecycle.h"

void corvantisLoadClasses() {
  static const std::vector<ClassRegistry::Loader> kLoadList = {
      &ZTRTransportLoad,        // event transport and app sessions
      &ZUVOdazeruveruro::load,  // installations
      &ZDRRodovadiruz::load,    // crash reporting
      &DEDIrerezeva::load,      // public analytics interface
      &DEDIrerezevaConnector::load,
      &ZIDScreenViewReporterLoad,   // screen-view hooks around the controllers' appearance
      &ZIDMeasurementAssemblyLoad,  // the measurement engine and its reporters behind the facade
  };
  ClassRegistry::shared().load(kLoadList);
}

void corvantisConfigureProcess() {
  corvantisConfigureHeap();
  SQLiteConfigureProcess();
}

void corvantisConfigureHeap() {
  // The malloc arenas are glibc's own (one per thread, up to eight per core): the lanes that read
  // new photos allocate and free thousands of small blocks each (exiv2's data, the properties), and
  // lanes sharing an arena wait on its lock at nearly every one of them. An arena a thread makes
  // costs a start some thirty page faults, no measurable time.
  // Reading a photo's properties takes and frees a few hundred KiB (the codec's pools, the metadata
  // reader's buffers), and so does rewriting a photo. With glibc's defaults the freed top of the
  // heap went back to the kernel after nearly every photo and was faulted in again for the next: a
  // brk or madvise call per photo and their page faults, a third of a fresh listing's system time.
  // The heap keeps up to 64 MiB free instead, and buffers up to 32 MiB come from it rather than
  // from mappings of their own (fixing the first turns off glibc's own raising of the second, which
  // would otherwise stay at 128 KiB).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // A thread's arena makes its heap usable a page at a time, one mprotect call for each page an
  // allocation lacks: the engine's worker, whose SQLite page cache fills as its store grows, made
  // some sixty of them while logging a thousand events into a small store (a large one had grown
  // its arena at start, reading its rows). With a pad, each heap a thread's arena makes is usable a
  // further MiB at once (past that, growth is still a call per page), and the main heap grows by a
  // further MiB at each brk. The pad is address space, touched only when used.
  mallopt(M_TOP_PAD, 1 << 20);
  // A first touch of a page faults into the kernel, and on the virtual machines this runs on the
  // host takes part in every fault: some 15-20 us for each 4 KiB page, where a 2 MiB page costs
  // about 150 us whole (0.3 us per 4 KiB of it). The main thread's heap takes its next 16 MiB in
  // huge pages: a burst of logged events, whose copies wait in the main thread's heap until the main
  // queue relays them, faulted in some 150 pages there. The space is below both thresholds above:
  // it comes from the heap, and its top is never given back. It goes first, so that the pages made
  // ready below are the huge page's.
  heapUseHugePagesForMainHeap(size_t(16) << 20);
  // The main heap's next 128 KiB are made ready in one call: every run fills them with the SDKs'
  // start, and on a virtual machine a page fault for each of their pages as it is first written
  // costs over twice what this costs for each page (some 12 us against 5).
  heapMakeReady(128 << 10);
}
