// What every benchmark program shares: the quick switch and the images the image benchmarks make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"

// True when CORV_BENCH_QUICK is set (and not "0"): scripts/bench --quick, run by CI so that the
// programs never rot. Inputs are then tiny and no timing means anything.
bool benchQuick();
// `full`, or `quick` in the quick mode.
int64_t benchSize(int64_t full, int64_t quick);

// Points TMPDIR (where throw-away sandboxes go) at /dev/shm when it is a writable memory file
// system, so that a benchmark measures the CPU cost of its writes rather than the disk's syncs.
void benchUseMemoryTemporaryFolder();

// A path relative to the folder of the running program, made whole.
std::string benchBesideProgram(const std::string& relative);
// The project's folder: its resources, and the corpus of real files beside it.
std::string benchSourceFolder();

// The folder of real camera files beside the project (../shared/corpus/real, or $CORV_CORPUS), empty
// when absent.
std::string benchCorpusFolder();
// What a row says is missing when there is no corpus folder.
inline constexpr const char* kBenchCorpusName =
    "the corpus of real camera files (../shared/corpus/real or $CORV_CORPUS)";
// The measurement engine's store in a home of the application (CORV_HOME), the path after the home.
inline constexpr const char* kBenchMeasurementStore =
    "/Library/Application Support/Zoderi/Measurement/zoderi-app-measurement.sql";
// The files of the corpus folder that are images (everything but its notes), sorted by name.
std::vector<std::string> benchCorpusImages();
// Fills folder with count photos, copies of the sources in turn, named NNNN_<source name>; answers
// the paths. False when a copy fails.
bool benchMultiply(const std::vector<std::string>& sources, int count, const std::string& folder,
                   std::vector<std::string>* paths);
// The tools benchToolJpeg runs.
inline const std::vector<std::string> kBenchJpegTools = {"/usr/bin/cjpeg", "/usr/bin/exiftool"};
// A camera-like JPEG made by independent tools: cjpeg encodes width x height pixels of a noisy
// scene (different per index) at quality 90, then exiftool writes Exif, GPS, IPTC and XMP values
// (a camera's make and model, dates, exposure, a location, keywords). False when a tool fails.
bool benchToolJpeg(const std::string& path, int width, int height, int index);

// A camera photo of width x height pixels (a smooth gradient that differs per index) with {Exif},
// {TIFF}, {GPS} and {IPTC} dictionaries, written by our image destination.
Data benchCameraJpeg(int width, int height, int index);
// Writes `data` to `path`, making the folders on the way; false when it cannot.
bool benchWriteFile(const std::string& path, const Data& data);
