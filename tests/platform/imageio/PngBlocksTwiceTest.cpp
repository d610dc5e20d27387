// A PNG that holds its Exif or XMP twice: every reader of the file's blocks takes the same one, so that
// what a viewer shows is what a save keeps.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "platform/imageio/CGImageSource.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// A small PNG whose Exif date and XMP label are the given ones.
Data pngMarked(const std::string& date, const std::string& label) {
  Value::Dictionary properties{
      {kCGImagePropertyExifDictionary, Value::dictionary({{kCGImagePropertyExifDateTimeOriginal, date}})},
      {kCGImagePropertyIPTCDictionary, Value::dictionary({{kCGImagePropertyIPTCObjectName, label}})}};
  return encode(plainImage(4, 4), "public.png", properties);
}

struct PngChunkBytes {
  std::string type;
  Data bytes;  // length, type, data and CRC
};

std::vector<PngChunkBytes> chunksOf(const Data& png) {
  std::vector<PngChunkBytes> out;
  for (size_t at = 8; at + 12 <= png.size();) {
    size_t n = (size_t(png[at]) << 24) | (size_t(png[at + 1]) << 16) | (size_t(png[at + 2]) << 8) | png[at + 3];
    if (n > png.size() - at - 12) break;
    out.push_back({std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                   Data(png.begin() + long(at), png.begin() + long(at + 12 + n))});
    at += 12 + n;
  }
  return out;
}

// first's chunks, each eXIf and iTXt followed by second's chunk of that type.
Data withBlocksTwice(const Data& first, const Data& second) {
  Data out(first.begin(), first.begin() + 8);
  for (const PngChunkBytes& chunk : chunksOf(first)) {
    out.insert(out.end(), chunk.bytes.begin(), chunk.bytes.end());
    if (chunk.type != "eXIf" && chunk.type != "iTXt") continue;
    for (const PngChunkBytes& other : chunksOf(second))
      if (other.type == chunk.type) out.insert(out.end(), other.bytes.begin(), other.bytes.end());
  }
  return out;
}

// The Exif date and the XMP label the properties show.
std::string marksOf(const Value::Dictionary& properties) {
  return properties[kCGImagePropertyExifDictionary][kCGImagePropertyExifDateTimeOriginal].stringValue() + " " +
         properties[kCGImagePropertyIPTCDictionary][kCGImagePropertyIPTCObjectName].stringValue();
}

// The file a save of the source makes, with properties changed by change.
Data saved(const CGImageSourceRef& source, const std::function<void(Value::Dictionary&)>& change) {
  Value::Dictionary properties = source->properties();
  change(properties);
  auto data = std::make_shared<Data>();
  auto destination = CGImageDestination::createWithData(data, "public.png", 1);
  destination->addImageAndMetadata(source->createImageAtIndex(0), source->copyMetadataAtIndex(0), &properties);
  EXPECT_TRUE(destination->finalize()) << destination->failureReason();
  return *data;
}

TEST(PngBlocksTwice, EveryReaderTakesTheFirstExifAndXmp) {
  Data first = pngMarked("2001:01:01 00:00:00", "first"), second = pngMarked("2002:02:02 00:00:00", "second");
  ASSERT_EQ(marksOf(CGImageSource::createWithData(first)->properties()), "2001:01:01 00:00:00 first");
  Data twice = withBlocksTwice(first, second);
  ASSERT_EQ(chunksOf(twice).size(), chunksOf(first).size() + 2);
  TemporarySandbox sandbox;
  std::string path = sandbox.path() + "/twice.png";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(twice.data()), long(twice.size()));

  struct Reader {
    const char* name;
    std::function<std::string()> marks;
  };
  auto readBack = [](const Data& file) { return marksOf(CGImageSource::createWithData(file)->properties()); };
  const std::vector<Reader> readers{
      {"the properties of the bytes", [&] { return marksOf(CGImageSource::createWithData(twice)->properties()); }},
      {"the properties of the file", [&] { return marksOf(CGImageSource::createWithPath(path)->properties()); }},
      {"a save that changes nothing",
       [&] { return readBack(saved(CGImageSource::createWithData(twice), [](Value::Dictionary&) {})); }},
      {"a save that changes another tag",
       [&] {
         return readBack(saved(CGImageSource::createWithData(twice), [](Value::Dictionary& properties) {
           properties.set(kCGImagePropertyTIFFDictionary,
                          Value::dictionary({{kCGImagePropertyTIFFMake, std::string("Maker")}}));
         }));
       }},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    EXPECT_EQ(reader.marks(), "2001:01:01 00:00:00 first");
  }
}

}  // namespace
