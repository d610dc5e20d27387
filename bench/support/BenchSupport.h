// What every benchmark program shares: the quick switch and the images the image benchmarks make.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Data.h"

// True when CORV_BENCH_QUICK is set (and not "0"): scripts/bench --quick, run by CI so that the
// programs never rot. Inputs are then tiny and no timing means anything.
bool benchQuick();
// `full`, or `quick` in the quick mode.
int64_t benchSize(int64_t full, int64_t quick);

// Points TMPDIR (where throw-away sandboxes go) at /dev/shm when it is a writable memory file
// system, so that a benchmark measures the CPU cost of its writes rather than the disk's syncs.
void benchUseMemoryTemporaryFolder();

// A camera photo of width x height pixels (a smooth gradient that differs per index) with {Exif},
// {TIFF}, {GPS} and {IPTC} dictionaries, written by our image destination.
Data benchCameraJpeg(int width, int height, int index);
// Writes `data` to `path`, making the folders on the way; false when it cannot.
bool benchWriteFile(const std::string& path, const Data& data);
