// The save job "remove GPS" as copies, from opening the library to the committed change, in a fresh
// process with a fresh home each run, against the libraries as their authors use them, in a fresh
// process too: libjpeg-turbo streaming scanlines from its decoder into its encoder in the file's
// own colour space (YCbCr) at quality 90 with the default 4:2:0 sampling, the same pipeline as
// `djpeg | cjpeg -quality 90` per photo, and libheif decoding to RGB and encoding that image as it
// is (HEVC with the "ultrafast" preset at quality 55, the application's settings). Before timing,
// each input's first photo is saved by every side and the copies are compared: same dimensions,
// pixels alike, file sizes close.
// Inputs: 1,000 photos of 640x480 and one of 24 MP made by cjpeg and exiftool, and the real 16 MP
// phone HEIF of the corpus.
#include <benchmark/benchmark.h>
#include <libheif/heif.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <jpeglib.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/metadata/save/Operations.h"
#include "app/metadata/save/SaveAssetsOperationParams.h"
#include "bench/support/BenchProcess.h"
#include "bench/support/BenchSupport.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"

namespace {

// The application's settings (CGImageDestination.cpp): JPEG at 0.9 with the encoder's default
// 4:2:0 sampling, HEIF at 0.55; the references encode at the same ones.
constexpr int kQuality = 90;
constexpr int kHeifQuality = 55;
// How far a side's copy may stray in size from the reference's before the settings are taken to
// differ (the copies' metadata differs by a few kilobytes; the encoders' quality steps by far more).
constexpr double kLargestSizeStray = 0.25;
constexpr double kLargestHeifGrowth = 1.5;  // a HEIF copy's size over its source's, at most

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Worker: the application's save job over the library of `folder` (the home is the process's).
int saveOurs(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return 2;
  PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
  double wall = benchWallSeconds(), cpu = benchCpuSeconds();
  Error error;
  auto library = PHPhotoLibrary::openSharedLibraryAtPath(arguments[0], &error);
  if (!library) {
    std::fprintf(stderr, "SaveJobBench: cannot open the library: %s\n", error.description().c_str());
    return 1;
  }
  auto assets = PHAsset::fetchAssetsWithOptions(nullptr);
  size_t before = assets->count();
  auto params = std::make_shared<SaveAssetsOperationParams>();
  params->setAssets(assets->objects());
  params->setSaveType(1);
  params->setCopyAll(true);
  auto done = std::make_shared<DispatchSemaphore>(0);
  std::make_shared<Operations>()->saveAssetsWithParams(params, [done] { done->signal(); });
  done->wait();
  library->performChangesAndWait([] {});  // the album change the job started
  benchReport(benchWallSeconds() - wall, benchCpuSeconds() - cpu);
  size_t after = PHAsset::fetchAssetsWithOptions(nullptr)->count();
  PHPhotoLibrary::closeSharedLibrary();
  DispatchDrainAllAndStop();
  if (after != 2 * before) {
    std::fprintf(stderr, "SaveJobBench: %zu assets after the job, %zu expected\n", after, 2 * before);
    return 1;
  }
  return 0;
}

// A whole file in one read of its size, as a program that knows the file is small reads it.
Data readFile(const std::string& path) {
  Data data;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    data.resize(size_t(info.st_size));
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::read(fd, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    data.resize(done);
  }
  ::close(fd);
  return data;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

// libjpeg-turbo's own transcoding loop: rows decoded in YCbCr go straight into the encoder.
bool reencodeJpeg(const Data& input, const std::string& output) {
  jpeg_decompress_struct decoder{};
  jpeg_compress_struct encoder{};
  jpeg_error_mgr errors{};
  decoder.err = encoder.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&decoder);
  jpeg_mem_src(&decoder, input.data(), input.size());
  if (jpeg_read_header(&decoder, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&decoder);
    return false;
  }
  decoder.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&decoder);
  jpeg_create_compress(&encoder);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&encoder, &buffer, &size);
  encoder.image_width = decoder.output_width;
  encoder.image_height = decoder.output_height;
  encoder.input_components = 3;
  encoder.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&encoder);
  jpeg_set_quality(&encoder, kQuality, TRUE);
  jpeg_start_compress(&encoder, TRUE);
  std::vector<uint8_t> row(size_t(decoder.output_width) * 3);
  while (decoder.output_scanline < decoder.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&decoder, rows, 1);
    jpeg_write_scanlines(&encoder, rows, 1);
  }
  jpeg_finish_decompress(&decoder);
  jpeg_destroy_decompress(&decoder);
  jpeg_finish_compress(&encoder);
  bool ok = writeFile(output, buffer, size);
  jpeg_destroy_compress(&encoder);
  std::free(buffer);
  return ok;
}

heif_error writeToFile(heif_context*, const void* data, size_t size, void* userdata) {
  bool ok = writeFile(*static_cast<const std::string*>(userdata), static_cast<const uint8_t*>(data), size);
  return ok ? heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"}
            : heif_error{heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "cannot write"};
}

bool reencodeHeif(const Data& input, std::string output) {
  heif_context* in = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* decoded = nullptr;
  heif_decoding_options* options = heif_decoding_options_alloc();
  // Turned as the file shows it, as the application's copy is: a copy written without its source's
  // rotation keeps showing the same picture only with the rotation applied to its pixels.
  options->ignore_transformations = 0;
  bool ok = heif_context_read_from_memory_without_copy(in, input.data(), input.size(), nullptr).code == heif_error_Ok &&
            heif_context_get_primary_image_handle(in, &handle).code == heif_error_Ok &&
            heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options).code ==
                heif_error_Ok;
  heif_decoding_options_free(options);
  if (ok) {
    // The decoded image is the one encoded: no pixel is copied.
    heif_context* out = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    ok = heif_context_get_encoder_for_format(out, heif_compression_HEVC, &encoder).code == heif_error_Ok;
    if (ok) {
      heif_encoder_set_lossy_quality(encoder, kHeifQuality);
      heif_encoder_set_parameter(encoder, "preset", "ultrafast");  // the application's encoder setting
      heif_writer writer{1, writeToFile};
      ok = heif_context_encode_image(out, decoded, encoder, nullptr, nullptr).code == heif_error_Ok &&
           heif_context_write(out, &writer, &output).code == heif_error_Ok;
      heif_encoder_release(encoder);
    }
    heif_context_free(out);
  }
  if (decoded) heif_image_release(decoded);
  if (handle) heif_image_handle_release(handle);
  heif_context_free(in);
  return ok;
}

// Worker: every photo of `folder` decoded and encoded again into `out`.
int saveReference(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return 2;
  auto files = filesIn(arguments[0]);
  // The heap is kept between photos: glibc would otherwise hand the codec's buffers back to the
  // kernel after each photo and fault them in again for the next, which doubled the reference's
  // time on 640x480 photos; that is the allocator's cost, not the codec's.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  double wall = benchWallSeconds(), cpu = benchCpuSeconds();
  for (size_t i = 0; i < files.size(); ++i) {
    bool heif = files[i].size() > 5 && files[i].substr(files[i].size() - 5) == ".heif";
    std::string output = arguments[1] + "/copy_" + std::to_string(i) + (heif ? ".heic" : ".jpg");
    if (!(heif ? reencodeHeif(readFile(files[i]), output) : reencodeJpeg(readFile(files[i]), output))) {
      std::fprintf(stderr, "SaveJobBench: cannot re-encode %s\n", files[i].c_str());
      return 1;
    }
  }
  benchReport(benchWallSeconds() - wall, benchCpuSeconds() - cpu);
  return 0;
}

// A copy's pixels as RGB, decoded by the library that wrote them; false when it cannot be read.
bool decodeRgb(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb) {
  Data file = readFile(path);
  if (file.size() < 12) return false;
  if (file[0] == 0xFF && file[1] == 0xD8) {
    jpeg_decompress_struct decoder{};
    jpeg_error_mgr errors{};
    decoder.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&decoder);
    jpeg_mem_src(&decoder, file.data(), file.size());
    jpeg_read_header(&decoder, TRUE);
    decoder.out_color_space = JCS_RGB;
    jpeg_start_decompress(&decoder);
    width = int(decoder.output_width);
    height = int(decoder.output_height);
    rgb.resize(size_t(width) * size_t(height) * 3);
    while (decoder.output_scanline < decoder.output_height) {
      JSAMPROW row = &rgb[size_t(decoder.output_scanline) * size_t(width) * 3];
      jpeg_read_scanlines(&decoder, &row, 1);
    }
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    return true;
  }
  heif_context* context = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  bool ok =
      heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr).code == heif_error_Ok &&
      heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
      heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
          heif_error_Ok;
  if (ok) {
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    width = heif_image_get_width(image, heif_channel_interleaved);
    height = heif_image_get_height(image, heif_channel_interleaved);
    rgb.resize(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
      std::memcpy(&rgb[size_t(y) * size_t(width) * 3], plane + size_t(y) * size_t(stride), size_t(width) * 3);
  }
  if (image) heif_image_release(image);
  if (handle) heif_image_handle_release(handle);
  heif_context_free(context);
  return ok;
}

// The image files under a folder, at any depth.
std::vector<std::string> imagesUnder(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (it->is_regular_file() && (ext == ".jpg" || ext == ".jpeg" || ext == ".heic" || ext == ".heif"))
      found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The pipeline of the command-line tools over every photo of a folder, as one shell loop.
std::vector<std::string> pipelineCommand(const std::string& folder, const std::string& out) {
  return {"/bin/sh", "-c",
          "i=0; for f in \"$0\"/*; do i=$((i+1)); djpeg \"$f\" | cjpeg -quality " + std::to_string(kQuality) +
              " > \"$1/pipe_$i.jpg\" || exit 1; done",
          folder, out};
}

const bool kWorkers =
    benchRegisterWorker("save-ours", saveOurs) && benchRegisterWorker("save-reference", saveReference);

struct Input {
  std::string folder;
  size_t count = 0;
  std::string missing;  // what this machine lacks to make it or to run a side, if anything
};

// The input folders, made once per program.
struct Inputs {
  std::string root;
  std::map<std::string, Input> byName;
  ~Inputs() { benchRemoveTree(root); }
};

Inputs& inputs() {
  static Inputs made;
  if (made.root.empty()) made.root = benchMakeFolder("corv-savejob");
  return made;
}

const Input& input(const std::string& name) {
  Inputs& in = inputs();
  auto found = in.byName.find(name);
  if (found != in.byName.end()) return found->second;
  Input& made = in.byName[name];
  std::string folder = in.root + "/" + name;
  std::vector<std::string> sources;
  if (name.rfind("jpeg", 0) == 0) {
    std::vector<std::string> tools = kBenchJpegTools;
    tools.push_back("/usr/bin/djpeg");  // the tools' pipeline, the 24 MP row's yardstick and a side of the check
    made.missing = benchMissingTool(tools);
    if (!made.missing.empty()) return made;
  }
  if (name == "jpeg_640x480") {
    int count = int(benchSize(1000, 3)), width = int(benchSize(640, 64)), height = int(benchSize(480, 48));
    for (int i = 0; i < std::min(count, 10); ++i) {
      std::string path = in.root + "/made/" + name + "_" + std::to_string(i) + ".jpg";
      std::filesystem::create_directories(in.root + "/made");
      if (!benchToolJpeg(path, width, height, i)) return made;
      sources.push_back(path);
    }
    if (!benchMultiply(sources, count, folder, nullptr)) return made;
    made.count = size_t(count);
  } else if (name == "jpeg_24mp") {
    std::filesystem::create_directories(folder);
    if (!benchToolJpeg(folder + "/IMG_0001.JPG", int(benchSize(6000, 128)), int(benchSize(4000, 96)), 1)) return made;
    made.count = 1;
  } else {
    std::string corpus = benchCorpusFolder();
    std::string file = corpus + (benchQuick() ? "/samplefilehub.heif" : "/HMD_Nokia_8.3_5G.heif");
    std::error_code error;
    if (corpus.empty() || !std::filesystem::is_regular_file(file, error)) {
      made.missing = corpus.empty() ? std::string(kBenchCorpusName) : file;
      return made;
    }
    if (!benchMultiply({file}, 1, folder, nullptr)) return made;
    made.count = 1;
  }
  made.folder = folder;
  return made;
}

// Saves the first photo of the input by every side and compares the copies: each must have the
// reference's dimensions, pixels alike (mean difference per channel under 2 of 255, what two
// encodings at the same quality leave) and a file size within a quarter of the reference's (what
// tells two qualities apart). False, with the reason printed, when a side differs.
bool sidesAgree(const std::string& name, const Input& in) {
  std::string work = benchMakeFolder("corv-savejob-check");
  auto files = filesIn(in.folder);
  std::filesystem::create_directories(work + "/one");
  std::filesystem::create_directories(work + "/out");
  std::filesystem::create_directories(work + "/pipe");
  std::error_code error;
  if (!files.empty())
    std::filesystem::copy_file(files[0], work + "/one/" + std::filesystem::path(files[0]).filename().string(),
                               error);  // a copy: the library leaves links out
  BenchProcessOptions options;
  options.environment = {"CORV_HOME=" + work + "/home", "CORV_SOURCE_DIR=" + benchSourceFolder()};
  bool jpeg = name.rfind("jpeg", 0) == 0;
  bool ran = !files.empty() && !error && benchRunWorker("save-ours", {work + "/one"}, options).ok &&
             benchRunWorker("save-reference", {work + "/one", work + "/out"}, options).ok &&
             (!jpeg || benchRunProcess(pipelineCommand(work + "/one", work + "/pipe")).ok);
  std::string problem = ran ? "" : "a side failed";
  int width = 0, height = 0;
  std::vector<uint8_t> reference;
  auto outputs = imagesUnder(work + "/out");
  if (problem.empty() && (outputs.size() != 1 || !decodeRgb(outputs[0], width, height, reference)))
    problem = "no readable reference copy";
  std::vector<std::pair<std::string, std::vector<std::string>>> others = {{"ours", imagesUnder(work + "/home")}};
  if (jpeg) others.push_back({"djpeg | cjpeg", imagesUnder(work + "/pipe")});
  for (const auto& [side, candidates] : others) {
    if (!problem.empty()) break;
    double best = 1e9, bytes = 0;
    for (const std::string& path : candidates) {
      int w = 0, h = 0;
      std::vector<uint8_t> rgb;
      if (!decodeRgb(path, w, h, rgb) || w != width || h != height) continue;
      double total = 0;
      for (size_t i = 0; i < rgb.size(); ++i) total += std::abs(int(rgb[i]) - int(reference[i]));
      if (total / double(rgb.size()) < best) {
        best = total / double(rgb.size());
        std::error_code sizeError;
        bytes = double(std::filesystem::file_size(path, sizeError));
      }
    }
    // Pixels alike do not tell two qualities apart; the copies' sizes do.
    std::error_code sizeError;
    double referenceBytes = double(std::filesystem::file_size(outputs[0], sizeError));
    double stray = referenceBytes > 0 ? bytes / referenceBytes - 1 : 1e9;
    std::fprintf(stderr, "SaveJobBench: %s: %s's copy is %.3f times the reference's size\n", name.c_str(), side.c_str(),
                 bytes / referenceBytes);
    if (best >= 2.0)
      problem = side + (best > 1e8 ? std::string(": no copy of the reference's size")
                                   : ": pixels differ by " + std::to_string(best) + " on average");
    else if (std::abs(stray) > kLargestSizeStray && !benchQuick())  // tiny pictures: metadata outweighs them
      problem = side + ": the copy is " + std::to_string(bytes / referenceBytes) +
                " times the reference's size (other encoder settings)";
  }
  // A HEIF copy is kept to at most half as large again as its source: an encoder setting that
  // bought speed with a copy three times the photo's size would pass the timing unseen.
  if (!jpeg && problem.empty()) {
    std::error_code sizeError;
    double sourceSize = double(std::filesystem::file_size(files[0], sizeError)), largest = 0;
    for (const std::string& path : imagesUnder(work + "/home"))
      largest = std::max(largest, double(std::filesystem::file_size(path, sizeError)));
    double growth = sizeError || sourceSize <= 0 ? 1e9 : largest / sourceSize;
    std::fprintf(stderr, "SaveJobBench: %s: our copy is %.2f times the source's size\n", name.c_str(), growth);
    if (growth > kLargestHeifGrowth && !benchQuick())
      problem = "ours: the copy is " + std::to_string(growth) + " times the source's size";
  }
  benchRemoveTree(work);
  if (!problem.empty())
    std::fprintf(stderr, "SaveJobBench: %s: the sides disagree: %s\n", name.c_str(), problem.c_str());
  return problem.empty();
}

// The input folder as a worker of the given repetition sees it: through a link whose name's length
// changes from one repetition to the next. Where a process's buffers fall in memory follows the
// lengths of the paths it holds, and that once moved the codec's own speed by up to a sixth (the
// reference took 2.34 s or 2.85 s for the same 1,000 files, by the length of their folder's path,
// until both sides kept decoded rows off the boundary where libjpeg-turbo stores past the
// caches); the same eight lengths, in turn, for both sides keep either from being timed in one
// lucky or unlucky place only.
std::string linkedInput(const std::string& folder, const std::string& work, int repetition) {
  std::string link = work + "/in" + std::string(size_t(1 + 4 * (repetition % 8)), 'p');
  std::error_code error;
  std::filesystem::create_directory_symlink(folder, link, error);
  return error ? folder : link;
}

// ours: the save job alone; session: the user's session that makes the same copy through the
// application's screens (sessionScript below); reference and pipeline: the
// libraries in one process, and the tools' pipeline.
enum class Side { ours, session, reference, pipeline };

// The remove-GPS session of the default run (resources/sessions/remove-gps.txt) on the folder's
// first photo, written into the folder `work`; its path.
std::string sessionScript(const std::string& work, const std::string& photoName) {
  std::string path = work + "/remove-gps.txt";
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return "";
  std::fprintf(out,
               "tap Allow Photos Access if shown\ntap Recents\ntap Photo, %s\ntap InfoToolbarButton\n"
               "tap EditToolbarButton\nchoose remove GPS metadata\nswitch Overwrite Photos off\ntap Confirm\n"
               "wait\nexpect no subtitle \"%s\"\n",
               photoName.c_str(), photoName.c_str());
  return std::fclose(out) == 0 ? path : "";
}

// The GPS values exiftool reads from a file ("Tag : value" lines; none when it holds none), or
// nullopt when exiftool fails.
std::optional<std::string> gpsValues(const std::string& path) {
  BenchProcessOptions options;
  options.keepOutput = true;
  auto run = benchRunProcess({"/usr/bin/exiftool", "-s", "-a", "-GPS*", path}, options);
  if (!run.ok) return std::nullopt;
  return run.output;
}

// Runs the session once on the input's first photo, as the timed runs do, and checks what it made:
// the application lists one asset more afterwards, and of the image files of the home exactly one
// has the photo's size, with pixels alike the photo's and no GPS value that exiftool (which reads
// the photo's) can find. False, with the reason printed, when it did not.
bool sessionCopies(const Input& in) {
  std::string work = benchMakeFolder("corv-savejob-session");
  const std::string photo = filesIn(in.folder).at(0);
  BenchProcessOptions options;
  options.environment = {"CORV_HOME=" + work + "/home", "CORV_SOURCE_DIR=" + benchSourceFolder()};
  std::string script = sessionScript(work, std::filesystem::path(photo).filename().string());
  std::string problem;
  if (script.empty() ||
      !benchRunProcess({benchApplicationPath(), "--library", in.folder, "--script", script}, options).ok)
    problem = "the session failed";
  options.keepOutput = true;
  options.quietErrors = true;
  const std::string assets = "Assets: " + std::to_string(in.count + 1) + " (";
  if (problem.empty() &&
      benchRunProcess({benchApplicationPath(), "--library", in.folder}, options).output.find(assets) ==
          std::string::npos)
    problem = "the library does not list one asset more after it";
  int width = 0, height = 0;
  std::vector<uint8_t> source;
  auto sourceGps = gpsValues(photo);
  if (problem.empty() && (!decodeRgb(photo, width, height, source) || !sourceGps || sourceGps->empty()))
    problem = "the photo cannot be read, or exiftool reads no GPS value from it";
  std::vector<std::string> copies;
  for (const std::string& path : problem.empty() ? imagesUnder(work + "/home") : std::vector<std::string>()) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    if (!decodeRgb(path, w, h, rgb) || w != width || h != height) continue;
    copies.push_back(path);
    double total = 0;
    for (size_t i = 0; i < rgb.size(); ++i) total += std::abs(int(rgb[i]) - int(source[i]));
    if (total / double(rgb.size()) >= 2.0) problem = "the copy's pixels differ from the photo's";
    auto gps = gpsValues(path);
    if (!gps || !gps->empty()) problem = "exiftool reads GPS values from the copy: " + gps.value_or("(it failed)");
  }
  if (problem.empty() && copies.size() != 1)
    problem = std::to_string(copies.size()) + " copies of the photo's size in the home, 1 expected";
  benchRemoveTree(work);
  if (!problem.empty()) std::fprintf(stderr, "SaveJobBench: the remove-GPS session: %s\n", problem.c_str());
  return problem.empty();
}

void save(benchmark::State& state, const std::string& name, Side side) {
  const Input& in = input(name);
  if (!in.missing.empty()) return benchSkipMissingInput(state, in.missing);
  if (in.folder.empty()) return state.SkipWithError("the input photos could not be made (see the log)");
  static std::map<std::string, bool> agreed;  // per input, checked once before its first timing
  auto check = agreed.find(name);
  if (check == agreed.end()) check = agreed.emplace(name, sidesAgree(name, in)).first;
  if (!check->second) return state.SkipWithError("the sides' copies differ (see the log)");
  // The timed session's own copy (the check above saves with the job alone), once before its first timing.
  static std::map<std::string, bool> sessionChecked;
  if (side == Side::session) {
    auto session = sessionChecked.find(name);
    if (session == sessionChecked.end()) session = sessionChecked.emplace(name, sessionCopies(in)).first;
    if (!session->second) return state.SkipWithError("the session made no copy without GPS (see the log)");
  }
  static std::map<std::string, int> repetitions;  // per benchmark, over its repetitions
  int& repetition = repetitions[name + "/" + std::to_string(int(side))];
  double cpu = 0;
  for (auto _ : state) {
    std::string work = benchMakeFolder("corv-savejob-run");
    BenchProcessOptions options;
    options.environment = {"CORV_HOME=" + work + "/home", "CORV_SOURCE_DIR=" + benchSourceFolder()};
    std::filesystem::create_directories(work + "/out");
    std::string folder = linkedInput(in.folder, work, repetition++);
    BenchProcessResult run;
    // The session and the tools' pipeline report their peak memory too (the goal bounds the session's).
    const std::string peak = work + "/peak";
    if (side == Side::session) {
      std::string script = sessionScript(work, std::filesystem::path(filesIn(in.folder).at(0)).filename().string());
      run = benchRunProcess(benchWithPeak({benchApplicationPath(), "--library", folder, "--script", script}, peak),
                            options);
    } else if (side == Side::pipeline) {
      run = benchRunProcess(benchWithPeak(pipelineCommand(folder, work + "/out"), peak), options);
    } else {
      run = side == Side::ours ? benchRunWorker("save-ours", {folder}, options)
                               : benchRunWorker("save-reference", {folder, work + "/out"}, options);
    }
    benchRecordPeak(state, peak);
    benchRemoveTree(work);
    if (!benchRecord(state, run, &cpu)) break;
  }
  benchFinishCpu(state, cpu);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.count));
}

void registerAll() {
  for (const char* name : {"jpeg_640x480", "jpeg_24mp", "heif_4608x3456"}) {
    std::vector<std::pair<Side, const char*>> sides = {{Side::ours, "ours"}, {Side::reference, "reference"}};
    // The tools' pipeline per photo: on 1,000 small photos it would time 2,000 process starts.
    // Named as a further yardstick, so that the summary gives ours' ratio to it too.
    if (std::string(name) == "jpeg_24mp") sides.push_back({Side::pipeline, "reference_djpeg_cjpeg"});
    for (const auto& [side, label] : sides) {
      std::string full = std::string("SaveJob/") + name + "/" + label;
      benchmark::RegisterBenchmark(full.c_str(), save, std::string(name), side)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(1);
    }
  }
  // The user's session that makes the 24 MP copy through the screens (start-up, the library, the
  // photo page and its metadata, the save), against the tools' pipeline: judged in CPU.
  for (const auto& [side, label] : {std::pair{Side::session, "ours"}, std::pair{Side::pipeline, "reference"}})
    benchmark::RegisterBenchmark((std::string("RemoveGpsSession/jpeg_24mp/") + label).c_str(), save,
                                 std::string("jpeg_24mp"), side)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
}

const bool kRegistered = (registerAll(), true);

}  // namespace
