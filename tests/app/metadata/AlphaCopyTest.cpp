// A copy keeps its source's format, its alpha channel included: a PNG or TIFF with an alpha channel
// (here an opaque one, made by FFmpeg) is copied with one, as exiftool reads the copy.
#include <gtest/gtest.h>

#include <set>

#include "SaveJobTestSupport.h"

namespace {

class AlphaCopyTest : public SaveJobTest {};

TEST_F(AlphaCopyTest, CopiesOfPngAndTiffKeepTheirAlphaChannel) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  struct Case {
    const char* name;
    const char* alphaTag;  // the tag that says the file has an alpha channel, and its value
    int64_t alphaValue;
    const char* samplesTag;
    int64_t samples;
  };
  const Case cases[] = {
      {"opaque.png", "PNG:ColorType", 6, "PNG:ColorType", 6},
      {"opaque.tiff", "IFD0:ExtraSamples", 0, "IFD0:SamplesPerPixel", 4},
  };
  for (const Case& c : cases) {
    std::string made = PathUtil::appendingPathComponent(sandbox.path(), c.name);
    std::string command = "ffmpeg -v error -y -f lavfi -i color=c=0x3366cc:s=16x8 -frames:v 1 -pix_fmt rgba '" + made +
                          "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "ffmpeg cannot make the samples";
    Value::Dictionary before = exiftool(made);
    ASSERT_EQ(before[c.samplesTag].integerValue(), c.samples) << c.name;
    ASSERT_TRUE(before.contains(c.alphaTag)) << c.name;
    std::ifstream in(made, std::ios::binary);
    addFile(c.name, Data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> existing;
    for (const auto& a : PHAsset::fetchAssetsWithOptions(nullptr)->objects()) existing.insert(a->localIdentifier());
    auto p = params({asset(c.name)}, true);
    p->setDate(Date::dateWithTimeIntervalSince1970(1600000000));
    run(p);
    std::string written;
    for (const auto& a : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
      if (!existing.count(a->localIdentifier())) written = currentFile(a);
    ASSERT_FALSE(written.empty());
    Value::Dictionary after = exiftool(written);
    EXPECT_EQ(after[c.samplesTag].integerValue(), c.samples);
    EXPECT_TRUE(after.contains(c.alphaTag));
    if (c.alphaValue) { EXPECT_EQ(after[c.alphaTag].integerValue(), c.alphaValue); }
  }
}

}  // namespace
