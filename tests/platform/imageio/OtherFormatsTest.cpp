// TIFF, HEIF and PNG files: type, properties and pixels read, and what their copies keep.
#include <gtest/gtest.h>

#include <libheif/heif.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "ImageTestSupport.h"
#include "platform/foundation/Sanitizers.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/imageio/CIContext.h"
#include "platform/imageio/CIImage.h"
#include "platform/imageio/ImageMetadata.h"
#include "platform/imageio/ImageProperties.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/CorpusFolder.h"
#include "tests/support/LoadedImages.h"
#include "tests/support/TemporarySandbox.h"

#if CORV_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// A little-endian RGB TIFF, 2 x 1 pixels (red, blue), with Make and orientation 6.
Data rgbTiff() {
  Data d = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](uint16_t v) {
    d.push_back(uint8_t(v));
    d.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(v >> (8 * i)));
  };
  const uint16_t entries = 11;
  const uint32_t after = 8 + 2 + entries * 12 + 4;  // first byte after the directory
  const uint32_t bitsAt = after, makeAt = after + 6, pixelsAt = after + 12;
  u16(entries);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  };
  entry(256, 3, 1, 2);         // ImageWidth
  entry(257, 3, 1, 1);         // ImageLength
  entry(258, 3, 3, bitsAt);    // BitsPerSample 8, 8, 8
  entry(259, 3, 1, 1);         // no compression
  entry(262, 3, 1, 2);         // RGB
  entry(271, 2, 6, makeAt);    // Make
  entry(273, 4, 1, pixelsAt);  // StripOffsets
  entry(274, 3, 1, 6);         // Orientation
  entry(277, 3, 1, 3);         // SamplesPerPixel
  entry(278, 3, 1, 1);         // RowsPerStrip
  entry(279, 4, 1, 6);         // StripByteCounts
  u32(0);
  u16(8);
  u16(8);
  u16(8);
  d.insert(d.end(), {'T', 'i', 'f', 'f', 'y', 0});
  d.insert(d.end(), {255, 0, 0, 0, 0, 255});
  return d;
}

heif_error writeToData(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<Data*>(userdata);
  auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// A 64 x 32 HEIF image, left half red, right half blue, with an Exif block; empty when no encoder exists.
// The pixels written as a file of the type with the source's metadata and the properties, as a save
// does it; empty when the destination fails.
Data rewritten(const CGImageSourceRef& source, const CGImageRef& pixels, const Value::Dictionary& properties,
               const std::string& type) {
  auto written = std::make_shared<Data>();
  auto destination = CGImageDestinationCreateWithData(written, type, 1);
  CGImageDestinationAddImageAndMetadata(destination, pixels, CGImageSourceCopyMetadataAtIndex(source, 0), &properties);
  if (!CGImageDestinationFinalize(destination)) {
    ADD_FAILURE() << destination->failureReason();
    return {};
  }
  return *written;
}

Data heifImage(const Data& exif) {
#if CORV_ADDRESS_SANITIZER
  // The HEVC encoder keeps one allocation for the life of the process.
  __lsan_disable();
  struct Enable {
    ~Enable() { __lsan_enable(); }
  } enable;
#endif
  Data out;
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
    heif_context_free(context);
    return out;
  }
  heif_encoder_set_lossy_quality(encoder, 90);
  heif_image* image = nullptr;
  heif_image_create(64, 32, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, 64, 32, 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = plane + y * stride + x * 3;
      p[0] = x < 32 ? 255 : 0;
      p[1] = 0;
      p[2] = x < 32 ? 0 : 255;
    }
  heif_image_handle* handle = nullptr;
  if (heif_context_encode_image(context, image, encoder, nullptr, &handle).code == heif_error_Ok) {
    if (!exif.empty()) heif_context_add_exif_metadata(context, handle, exif.data(), static_cast<int>(exif.size()));
    heif_writer writer{1, writeToData};
    heif_context_write(context, &writer, &out);
    heif_image_handle_release(handle);
  }
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(context);
  return out;
}

}  // namespace

TEST(OtherFormats, TiffPropertiesAndStoredPixels) {
  Data tiff = rgbTiff();
  auto source = CGImageSourceCreateWithData(tiff);
  EXPECT_EQ(CGImageSourceGetType(source), "public.tiff");
  auto properties = CGImageSourceCopyPropertiesAtIndex(source, 0);
  ASSERT_TRUE(properties.has_value());
  EXPECT_EQ((*properties)[kCGImagePropertyTIFFDictionary][kCGImagePropertyTIFFMake], Value("Tiffy"));
  EXPECT_EQ((*properties)[kCGImagePropertyOrientation], Value(6));
  EXPECT_EQ((*properties)[kCGImagePropertyPixelWidth], Value(2));

  auto image = CIImage::imageWithData(tiff);
  ASSERT_NE(image, nullptr);
  auto stored = CIContext::context()->createCGImage(*image, image->extent());
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->width(), 2u);
  EXPECT_EQ(stored->pixelAt(0, 0)[0], 255);
  EXPECT_EQ(stored->pixelAt(1, 0)[2], 255);
  auto upright = image->imageByApplyingOrientation(6);
  EXPECT_EQ(CIContext::context()->createCGImage(*upright, upright->extent())->height(), 2u);

  // Cut short, the same file gives an error rather than pixels.
  Data cut(tiff.begin(), tiff.end() - 8);
  auto broken = CIImage::imageWithData(cut);
  if (broken) { EXPECT_EQ(CIContext::context()->createCGImage(*broken, broken->extent()), nullptr); }

  // Written again as a TIFF, the file keeps its tags and orientation around the new pixels.
  Data written = rewritten(source, stored, *properties, "public.tiff");
  ASSERT_FALSE(written.empty());
  auto again = CGImageSourceCreateWithData(written);
  auto reread = CGImageSourceCopyPropertiesAtIndex(again, 0);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ((*reread)[kCGImagePropertyTIFFDictionary][kCGImagePropertyTIFFMake], Value("Tiffy"));
  EXPECT_EQ((*reread)[kCGImagePropertyOrientation], Value(6));
  auto pixels = CGImageSourceCreateImageAtIndex(again, 0);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels->pixelAt(0, 0)[0], 255);
  EXPECT_EQ(pixels->pixelAt(1, 0)[2], 255);
}

namespace {

// libtiff and its codecs are mapped when the process first decodes a TIFF, not at its start.
void decodeATiffInAFreshProcess() {
  if (imageIsLoaded("libtiff.so")) std::_Exit(1);
  auto pixels = CGImageSourceCreateImageAtIndex(CGImageSourceCreateWithData(rgbTiff()), 0);
  std::_Exit(!pixels || pixels->width() != 2 ? 2 : imageIsLoaded("libtiff.so") ? 0 : 3);
}

}  // namespace

TEST(OtherFormats, TiffLibraryIsLoadedAtTheFirstTiffDecoded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
  EXPECT_EXIT(decodeATiffInAFreshProcess(), ::testing::ExitedWithCode(0), "");
}

namespace {

// libpng is mapped when the process first encodes or decodes a PNG, not at its start, and then
// round-trips an image; the exit status names the step that failed.
void roundTripPngInAFreshProcess() {
  if (imageIsLoaded("libpng16.so")) std::_Exit(1);
  Data encoded = encode(plainImage(3, 2, {0, 255, 0, 255}), "public.png", {});
  if (encoded.empty() || !imageIsLoaded("libpng16.so")) std::_Exit(2);
  auto pixels = CGImageSourceCreateImageAtIndex(CGImageSourceCreateWithData(encoded), 0);
  if (!pixels || pixels->width() != 3 || pixels->height() != 2) std::_Exit(3);
  std::_Exit(pixels->pixelAt(2, 1)[1] > 240 && pixels->pixelAt(2, 1)[0] < 16 ? 0 : 4);
}

}  // namespace

TEST(OtherFormats, PngLibraryIsLoadedAtTheFirstPng) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
  EXPECT_EXIT(roundTripPngInAFreshProcess(), ::testing::ExitedWithCode(0), "");
}

TEST(OtherFormats, HeifPropertiesAndPixelsForAJpegRewrite) {
  Value::Dictionary exifProperties;
  exifProperties.slot(kCGImagePropertyTIFFDictionary).mutableDictionary().set(kCGImagePropertyTIFFMake, "Heify");
  exifProperties.set(kCGImagePropertyOrientation, 3);
  Data block;
  ASSERT_TRUE(ImageMetadata::encodeExifBlock(exifProperties, 64, 32, block, nullptr));
  Data exif = {'E', 'x', 'i', 'f', 0, 0};  // as cameras store it in HEIF files
  exif.insert(exif.end(), block.begin(), block.end());
  Data heif = heifImage(exif);
  if (heif.empty()) GTEST_SKIP() << "no HEVC encoder to make a sample";

  auto source = CGImageSourceCreateWithData(heif);
  EXPECT_EQ(CGImageSourceGetType(source), "public.heic");
  auto properties = CGImageSourceCopyPropertiesAtIndex(source, 0);
  ASSERT_TRUE(properties.has_value());
  EXPECT_EQ((*properties)[kCGImagePropertyPixelWidth], Value(64));
  EXPECT_EQ((*properties)[kCGImagePropertyTIFFDictionary][kCGImagePropertyTIFFMake], Value("Heify"));
  EXPECT_EQ((*properties)[kCGImagePropertyOrientation], Value(3));

  // What an overwrite does with it: turn upright, render, write a JPEG with the properties.
  auto image = CIImage::imageWithData(heif)->imageByApplyingOrientation(3);
  auto pixels = CIContext::context()->createCGImage(*image, image->extent());
  ASSERT_NE(pixels, nullptr);
  EXPECT_GT(pixels->pixelAt(8, 16)[2], 200);   // blue now on the left
  EXPECT_GT(pixels->pixelAt(56, 16)[0], 200);  // red on the right
  Value::Dictionary written = *properties;
  written.remove(kCGImagePropertyOrientation);
  Data jpeg = encode(pixels, kUTTypeJPEG, written);
  auto back = CGImageSourceCopyPropertiesAtIndex(CGImageSourceCreateWithData(jpeg), 0);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)[kCGImagePropertyTIFFDictionary][kCGImagePropertyTIFFMake], Value("Heify"));

  Data cut(heif.begin(), heif.begin() + static_cast<std::ptrdiff_t>(heif.size() / 2));
  if (auto broken = CIImage::imageWithData(cut)) {
    EXPECT_EQ(CIContext::context()->createCGImage(*broken, broken->extent()), nullptr);
  }
}

TEST(OtherFormats, DamagedTiffAndHeifFilesGiveErrorsNotCrashes) {
  std::vector<Data> samples = {rgbTiff()};
  Data heif = heifImage({});
  if (!heif.empty()) samples.push_back(heif);
  std::mt19937 random(11);
  auto context = CIContext::context();
  for (const auto& good : samples) {
    for (size_t cut = 0; cut < good.size(); cut += 7) {
      Data truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
      if (auto image = CIImage::imageWithData(truncated)) (void)context->createCGImage(*image, image->extent());
    }
    for (int round = 0; round < 200; ++round) {
      Data damaged = good;
      for (int k = 0; k < 3; ++k) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
      if (auto image = CIImage::imageWithData(damaged)) (void)context->createCGImage(*image, image->extent());
    }
  }
}

// A HEIF whose image is stored turned, with a rotation property (as phones store portrait photos):
// decoding applies the rotation, so the pixels have the size the image source reports, and its Exif
// orientation is not applied a second time; a copy keeps the whole picture, shown the same way.
TEST(OtherFormats, RotatedHeifDecodesToItsReportedSize) {
  Value::Dictionary exifProperties;
  exifProperties.set(kCGImagePropertyOrientation, 6);
  Data block;
  ASSERT_TRUE(ImageMetadata::encodeExifBlock(exifProperties, 64, 32, block, nullptr));
  Data heif = heifImage(block);
  if (heif.empty()) GTEST_SKIP() << "no HEVC encoder to make a sample";
  // The pixel-information property (16 bytes) becomes a rotation of 90 degrees anticlockwise of the
  // same length, still associated with the image.
  const uint8_t pixi[] = {'p', 'i', 'x', 'i'};
  auto at = std::search(heif.begin(), heif.end(), std::begin(pixi), std::end(pixi));
  ASSERT_NE(at, heif.end());
  ASSERT_EQ(*(at - 1), 16);
  const uint8_t irot[] = {'i', 'r', 'o', 't', 1, 0, 0, 0, 0, 0, 0, 0};
  std::copy(std::begin(irot), std::end(irot), at);

  auto source = CGImageSourceCreateWithData(heif);
  auto properties = CGImageSourceCopyPropertiesAtIndex(source, 0);
  ASSERT_TRUE(properties.has_value());
  EXPECT_EQ((*properties)[kCGImagePropertyPixelWidth], Value(32));
  EXPECT_EQ((*properties)[kCGImagePropertyPixelHeight], Value(64));
  EXPECT_EQ((*properties)[kCGImagePropertyOrientation], Value(1));
  EXPECT_EQ((*properties)[kCGImagePropertyTIFFDictionary][kCGImagePropertyTIFFOrientation], Value(6));
  auto pixels = CGImageSourceCreateImageAtIndex(source, 0);
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(pixels->width(), 32u);
  ASSERT_EQ(pixels->height(), 64u);
  EXPECT_GT(pixels->pixelAt(16, 8)[2], 200);   // the blue right half turned to the top
  EXPECT_GT(pixels->pixelAt(16, 56)[0], 200);  // the red left half to the bottom

  if (!CGImageDestination::canWriteType("public.heic")) return;
  Data written = rewritten(source, pixels, *properties, "public.heic");
  ASSERT_FALSE(written.empty());
  auto copy = CGImageSourceCreateWithData(written);
  auto copied = CGImageSourceCreateImageAtIndex(copy, 0);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->width(), 32u);
  EXPECT_EQ(copied->height(), 64u);
  EXPECT_GT(copied->pixelAt(16, 8)[2], 200);
  // The copy's pixels are stored as shown, without a rotation property: every orientation it holds
  // says so, and it is not turned a second time.
  auto copiedProperties = CGImageSourceCopyPropertiesAtIndex(copy, 0);
  EXPECT_EQ((*copiedProperties)[kCGImagePropertyOrientation], Value(1));
  EXPECT_EQ((*copiedProperties)[kCGImagePropertyTIFFDictionary][kCGImagePropertyTIFFOrientation], Value(1));
  EXPECT_EQ(copy->orientation(), 1);
}

// A save starts from the source's own metadata blocks, so damaged ones reach the rewrite: with
// random bytes changed in the metadata of a JPEG and a PNG, rewriting with a changed property ends
// in a file or a clear failure, never a crash. Fixed seed, fixed rounds.
TEST(OtherFormats, DamagedMetadataIsRewrittenWithoutCrashing) {
  Value::Dictionary properties;
  properties.set(kCGImagePropertyOrientation, 6);
  auto& tiff = properties.slot(kCGImagePropertyTIFFDictionary).mutableDictionary();
  tiff.set(kCGImagePropertyTIFFMake, "Maker");
  tiff.set(kCGImagePropertyTIFFArtist, "Old");
  properties.slot(kCGImagePropertyExifDictionary).mutableDictionary().set(kCGImagePropertyExifFNumber, 2.8);
  auto& gps = properties.slot(kCGImagePropertyGPSDictionary).mutableDictionary();
  gps.set(kCGImagePropertyGPSLatitude, 48.85);
  gps.set(kCGImagePropertyGPSLongitude, 2.35);
  properties.slot(kCGImagePropertyIPTCDictionary)
      .mutableDictionary()
      .set(kCGImagePropertyIPTCKeywords, Value::array({"a", "b"}));
  properties.slot(kCGImagePropertyPNGDictionary).mutableDictionary().set(kCGImagePropertyPNGTitle, "Title");
  std::mt19937 random(23);
  for (const char* type : {"public.jpeg", "public.png"}) {
    SCOPED_TRACE(type);
    Data good = encode(plainImage(8, 8), type, properties);
    ASSERT_FALSE(good.empty());
    // The metadata lies before the pixel data: before the quantization tables, or the image data chunk.
    const std::string marker = std::string(type) == "public.jpeg" ? std::string("\xFF\xDB", 2) : "IDAT";
    size_t end = std::string(good.begin(), good.end()).find(marker);
    ASSERT_NE(end, std::string::npos);
    int written = 0;
    for (int round = 0; round < 300; ++round) {
      Data damaged = good;
      for (int k = 0; k < 1 + round % 4; ++k) damaged[8 + random() % (end - 8)] = static_cast<uint8_t>(random());
      auto source = CGImageSourceCreateWithData(damaged);
      auto read = CGImageSourceCopyPropertiesAtIndex(source, 0);
      if (!read) continue;
      Value::Dictionary changed = *read;
      changed.slot(kCGImagePropertyTIFFDictionary).mutableDictionary().set(kCGImagePropertyTIFFArtist, "New");
      changed.slot(kCGImagePropertyGPSDictionary).mutableDictionary() = Value::Dictionary();
      auto out = std::make_shared<Data>();
      auto destination = CGImageDestinationCreateWithData(out, type, 1);
      CGImageDestinationAddImageAndMetadata(destination, plainImage(8, 8), CGImageSourceCopyMetadataAtIndex(source, 0),
                                            &changed);
      if (!CGImageDestinationFinalize(destination)) continue;
      ++written;
      EXPECT_EQ(CGImageSourceGetCount(CGImageSourceCreateWithData(*out)), 1u);
    }
    EXPECT_GT(written, 0);
  }
}

namespace {
// The chunk framed with its CRC, as exiftool and libpng expect it.
std::string framedChunk(const std::string& type, const std::string& body) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(body.size() >> shift);
  std::string typed = type + body;
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : typed) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  out += typed;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(crc >> shift);
  return out;
}

std::string shownText(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.is_null() ? "" : value.dump();
}
}  // namespace

// A PNG's background colour and significant bits are its own facts: a copy, whose pixels the
// encoder writes as 8-bit RGB or RGBA, states them for its new pixels (a palette index becomes the
// palette's colour, grey spreads to three channels, depths above 8 are scaled down).
TEST(OtherFormats, PngBackgroundAndSignificantBitsAreRestatedForTheNewPixels) {
  if (!haveExiftool() || !toolInstalled("ffmpeg")) GTEST_SKIP() << "exiftool or ffmpeg missing";
  struct Row {
    const char* pixelFormat;
    std::string background, significantBits;
    const char* shownBackground;  // exiftool's reading of the copy; "palette" for palette entry 0
    const char* shownBits;
  };
  const Row rows[] = {
      {"gray", std::string("\0\x80", 2), std::string("\5", 1), "128 128 128", "5 5 5"},
      {"gray16be", std::string("\x80\x80", 2), std::string("\14", 1), "128 128 128", "8 8 8"},
      {"ya8", std::string("\0\x40", 2), std::string("\6\7", 2), "64 64 64", "6 6 6 7"},
      {"rgb48be", std::string("\x11\x11\x80\x80\xff\xff", 6), std::string("\12\4\12", 3), "17 128 255", "8 4 8"},
      {"pal8", std::string("\0", 1), std::string("\5\6\7", 3), "palette", "5 6 7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pixelFormat);
    TempFile made(Data(), ".png");
    commandOutput(std::string("ffmpeg -v error -y -f lavfi -i color=c=0x336699:s=8x8 -frames:v 1 -pix_fmt ") +
                  row.pixelFormat + " '" + made.path() + "'");
    std::ifstream in(made.path(), std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t idat = png.find("IDAT");
    ASSERT_TRUE(png.size() > 33 && idat != std::string::npos) << "ffmpeg made no PNG";
    std::string expectedBackground = row.shownBackground;
    if (expectedBackground == "palette") {
      size_t palette = png.find("PLTE");
      ASSERT_NE(palette, std::string::npos);
      expectedBackground.clear();
      for (size_t i = 0; i < 3; ++i)
        expectedBackground += (i ? " " : "") + std::to_string(static_cast<uint8_t>(png[palette + 4 + i]));
    }
    // sBIT goes before a palette, bKGD after it: right after the header and right before the data.
    png = png.substr(0, 33) + framedChunk("sBIT", row.significantBits) + png.substr(33, idat - 4 - 33) +
          framedChunk("bKGD", row.background) + png.substr(idat - 4);
    Data sourceBytes(png.begin(), png.end());
    auto source = CGImageSourceCreateWithData(sourceBytes);
    auto pixels = CGImageSourceCreateImageAtIndex(source, 0);
    ASSERT_TRUE(pixels);
    Value::Dictionary properties = CGImageSourceCopyPropertiesAtIndex(source, 0).value_or(Value::Dictionary());
    properties.slot(kCGImagePropertyPNGDictionary).mutableDictionary().set(kCGImagePropertyPNGTitle, "Harbour");
    Data copy = rewritten(source, pixels, properties, "public.png");
    ASSERT_FALSE(copy.empty());
    TempFile written(copy, ".png");
    auto tags = exiftool(written.path());
    EXPECT_EQ(shownText(tags["PNG:BackgroundColor"]), expectedBackground);
    EXPECT_EQ(shownText(tags["PNG:SignificantBits"]), row.shownBits);
    EXPECT_EQ(shownText(tags["PNG:Title"]), "Harbour");
    ExiftoolResult validation = exiftoolRun("-validate -warning -s3 '" + written.path() + "'");
    EXPECT_EQ(validation.output + validation.errors, "OK\n");
  }
}

// A HEIF file opened by its path is read without its bytes being kept: it must give what the same
// bytes give, whole, cut short or damaged, and its bytes when asked for them.
TEST(OtherFormats, HeifReadFromItsPathReadsAsItsBytes) {
  std::vector<Data> samples;
  Value::Dictionary exifProperties;
  exifProperties.slot(kCGImagePropertyTIFFDictionary).mutableDictionary().set(kCGImagePropertyTIFFMake, "Heify");
  Data block;
  ASSERT_TRUE(ImageMetadata::encodeExifBlock(exifProperties, 64, 32, block, nullptr));
  if (Data made = heifImage(block); !made.empty()) {
    samples.push_back(made);
    samples.emplace_back(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(made.size() / 2));
    Data damaged = made;
    damaged[40] ^= 0x5A;
    samples.push_back(damaged);
  }
  if (std::string corpus = corpusFolder(); !corpus.empty()) {
    for (const char* name : {"HMD_Nokia_8.3_5G.heif", "mx_IMG_2927.HEIC", "samplefilehub.heif"}) {
      std::ifstream in(corpus + "/" + name, std::ios::binary);
      if (in) samples.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (samples.empty()) GTEST_SKIP() << "no HEVC encoder to make a sample and no corpus";
  TemporarySandbox sandbox;
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    std::string path = sandbox.path() + "/photo" + std::to_string(i) + ".heic";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples[i].data()), static_cast<std::streamsize>(samples[i].size()));
    auto fromBytes = CGImageSource::createWithData(samples[i]);
    for (bool exifOnly : {false, true}) {
      auto fromPath = CGImageSource::createWithPath(path, exifOnly);
      ASSERT_NE(fromPath, nullptr);
      EXPECT_EQ(fromPath->type(), "public.heic");
      EXPECT_EQ(fromPath->status(), fromBytes->status());
      EXPECT_EQ(fromPath->byteSize(), samples[i].size());
      EXPECT_EQ(Value(fromPath->properties()), Value(fromBytes->properties()));
      EXPECT_EQ(fromPath->pixelSize(), fromBytes->pixelSize());
      EXPECT_TRUE(fromPath->data() == samples[i]);
    }
  }
}
