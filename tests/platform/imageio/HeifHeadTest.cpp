// The HEIF reading from the file's boxes against the library's reading of the whole file: where it
// answers, it answers as the library does (size, alpha, turn, Exif, XMP), on the real phone files,
// on files our encoder writes, and on damaged copies of them; and it answers for the real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <vector>

#include "ImageTestSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/imageio/ImageCodec.h"
#include "tests/support/CorpusFolder.h"

namespace {

std::string describeInfo(const ImageCodec::HeifInfo& info) {
  return std::to_string(info.width) + "x" + std::to_string(info.height) + (info.hasAlpha ? " alpha" : "") +
         (info.transformed ? " turned" : "") + " exif " + std::to_string(info.exif.size()) + " xmp " +
         std::to_string(info.xmp.size());
}

bool sameInfo(const ImageCodec::HeifInfo& a, const ImageCodec::HeifInfo& b) {
  return a.width == b.width && a.height == b.height && a.hasAlpha == b.hasAlpha && a.transformed == b.transformed &&
         a.exif == b.exif && a.xmp == b.xmp;
}

struct Outcome {
  bool answered = false, libraryRead = false, agree = true;
  std::string detail;
};

Outcome compare(const Data& file) {
  Outcome out;
  TempFile temp(file, ".heic");
  int fd = ::open(temp.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  ImageCodec::HeifInfo quick, full;
  out.answered = ImageCodec::readHeifInfoFromFile(fd, file.size(), quick);
  ::close(fd);
  std::string ignored;
  out.libraryRead = ImageCodec::readHeifInfo(file, full, &ignored);
  if (out.answered) out.agree = out.libraryRead && sameInfo(quick, full);
  out.detail = "boxes: " + (out.answered ? describeInfo(quick) : std::string("-")) +
               " / library: " + (out.libraryRead ? describeInfo(full) : "fails: " + ignored);
  return out;
}

std::vector<std::string> corpusHeifFiles() {
  std::vector<std::string> files;
  std::string folder = corpusFolder();
  if (folder.empty()) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (name.ends_with(".heic") || name.ends_with(".heif")) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A small HEIF written by our encoder, with an Exif block and an XMP packet, and an alpha channel
// when asked.
Data encodedHeif(bool alpha = false) {
  if (!ImageCodec::haveHeifEncoder()) return {};
  Data rgba(32 * 16 * 4, 200);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = alpha ? uint8_t(i % 255) : 255;
  ImageCodec::HeifMetadata metadata;
  // A TIFF header with an empty first directory.
  metadata.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
  metadata.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  Data out;
  std::string error;
  if (!ImageCodec::encodeHeif(BitmapView{32, 16, rgba.data(), rgba.size()}, 60, metadata, out, &error)) return {};
  return out;
}

}  // namespace

TEST(HeifHead, AnswersAsTheLibraryOnRealAndEncodedFiles) {
  std::vector<std::pair<std::string, Data>> files;
  for (const auto& path : corpusHeifFiles()) files.emplace_back(path, FileManager::readData(path).value_or(Data()));
  Data encoded = encodedHeif();
  if (!encoded.empty()) files.emplace_back("encoded with Exif and XMP", encoded);
  if (files.empty()) GTEST_SKIP() << "no HEIF file to read";
  for (const auto& [name, file] : files) {
    Outcome o = compare(file);
    EXPECT_TRUE(o.answered) << name << ": " << o.detail;
    EXPECT_TRUE(o.agree) << name << ": " << o.detail;
  }
  // An auxiliary image (here the alpha channel) is the library's to judge.
  if (Data withAlpha = encodedHeif(true); !withAlpha.empty()) {
    Outcome o = compare(withAlpha);
    EXPECT_FALSE(o.answered) << o.detail;
    std::string ignored;
    ImageCodec::HeifInfo full;
    EXPECT_TRUE(ImageCodec::readHeifInfo(withAlpha, full, &ignored) && full.hasAlpha) << ignored;
  }
}

// Damaged copies, with bytes changed in and around the boxes that describe the picture: the reading
// never fails hard, and whatever it answers the library reads alike.
TEST(HeifHead, DamagedFilesAreReadAsTheLibraryReadsThemOrLeftToIt) {
  std::vector<Data> files;
  for (const auto& path : corpusHeifFiles()) files.push_back(FileManager::readData(path).value_or(Data()));
  if (Data encoded = encodedHeif(); !encoded.empty()) files.push_back(encoded);
  if (files.empty()) GTEST_SKIP() << "no HEIF file to read";
  std::mt19937 random(56);
  for (const Data& original : files) {
    size_t headSize = std::min<size_t>(original.size(), 4096);
    // One copy damaged and mended in turn (a phone photo copied for every round cost the sanitized
    // run more than the readings); a shortened file is a copy of its first bytes.
    Data damaged = original;
    for (int round = 0; round < 100; ++round) {
      int changes = 1 + int(random() % 3);
      std::string where;
      std::vector<size_t> changed;
      for (int k = 0; k < changes; ++k) {
        size_t at = random() % headSize;
        damaged[at] = uint8_t(random());
        changed.push_back(at);
        where += " " + std::to_string(at);
      }
      Outcome o = round % 10 == 0 ? compare(Data(damaged.begin(), damaged.begin() + long(random() % damaged.size())))
                                  : compare(damaged);
      for (size_t at : changed) damaged[at] = original[at];
      EXPECT_TRUE(o.agree) << "round " << round << ", bytes changed at" << where << ": " << o.detail;
    }
  }
}

// A handler box whose name runs to the box's end without its ending zero: the library refuses the
// file, so the boxes must not answer for it either (whether the corpus is there or not).
TEST(HeifHead, AHandlerNameWithoutItsEndIsLeftToTheLibrary) {
  Data file = encodedHeif();
  if (file.empty()) GTEST_SKIP() << "no HEIF encoder";
  ASSERT_TRUE(compare(file).answered);
  const char* type = "hdlr";
  auto at = std::search(file.begin(), file.end(), type, type + 4);
  ASSERT_NE(at, file.end());
  size_t box = size_t(at - file.begin()) - 4;
  size_t boxSize = size_t(file[box]) << 24 | size_t(file[box + 1]) << 16 | size_t(file[box + 2]) << 8 | file[box + 3];
  file[box + boxSize - 1] = '3';
  Outcome o = compare(file);
  EXPECT_FALSE(o.libraryRead) << o.detail;
  EXPECT_TRUE(o.agree) << o.detail;
}
