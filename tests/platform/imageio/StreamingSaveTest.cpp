// A JPEG saved as a JPEG again unchanged streams from decoder to encoder: the same picture as when
// its decoded pixels are encoded, written in its place in the file the same as a file put together
// after the encoding, and a damaged file is refused as the decoder refuses it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "ImageTestSupport.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CIContext.h"
#include "platform/imageio/CIImage.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/imageio/JpegFile.h"
#include "tests/support/CorpusFolder.h"

namespace {

// A 37 x 23 picture with colour and detail in every block (odd sizes leave partial blocks).
std::string gradientPpm() {
  const int w = 37, h = 23;
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ppm += char(x * 255 / (w - 1));
      ppm += char(y * 255 / (h - 1));
      ppm += char(((x * 7 + y * 13) % 32) * 8);
    }
  return ppm;
}

// The picture as cjpeg writes it with the given options; empty without cjpeg.
Data madeByCjpeg(const std::string& options) {
  std::string ppm = gradientPpm();
  TempFile in(Data(ppm.begin(), ppm.end()), ".ppm");
  TempFile out(Data(), ".jpg");
  std::string command = "cjpeg " + options + " -outfile '" + out.path() + "' '" + in.path() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream file(out.path(), std::ios::binary);
  return Data(std::istreambuf_iterator<char>(file), {});
}

// The picture the application saves: rendered from the file, written by a JPEG destination.
bool saveRendered(const Data& file, Data& saved, std::string* failure) {
  auto image = CIImage::imageWithData(file);
  CGImageRef rendered = image ? CIContext().createCGImage(*image, image->extent()) : nullptr;
  auto out = std::make_shared<Data>();
  auto destination = CGImageDestination::createWithData(out, kUTTypeJPEG, 1);
  Value::Dictionary none;
  destination->addImage(rendered, &none);
  bool ok = destination->finalize();
  *failure = destination->failureReason();
  saved = *out;
  return ok;
}

}  // namespace

TEST(StreamingSave, TheStreamedCopyIsThePictureTheDecodedPixelsGive) {
  struct Case {
    const char* name;
    Data file;
  };
  std::vector<Rgba> colours;
  for (int i = 0; i < 37 * 23; ++i) colours.push_back({uint8_t(i * 3), uint8_t(i * 7), uint8_t(i), 255});
  std::vector<Case> cases = {{"ours", encode(imageOf(37, 23, colours), kUTTypeJPEG, {})}};
  for (const char* options : {"-quality 90", "-quality 75 -sample 1x1", "-grayscale", "-progressive"}) {
    Data file = madeByCjpeg(options);
    if (!file.empty()) cases.push_back({options, file});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    Data streamed;
    std::string failure;
    ASSERT_TRUE(saveRendered(c.file, streamed, &failure)) << failure;
    Bitmap decoded, fromStream, fromPixels;
    ASSERT_TRUE(ImageCodec::decodeJpeg(c.file, decoded, nullptr));
    Data encoded = encode(CGImage::create(37, 23, decoded.rgba), kUTTypeJPEG, {});
    ASSERT_TRUE(ImageCodec::decodeJpeg(streamed, fromStream, nullptr));
    ASSERT_TRUE(ImageCodec::decodeJpeg(encoded, fromPixels, nullptr));
    ASSERT_EQ(fromStream.width, 37);
    ASSERT_EQ(fromStream.height, 23);
    ASSERT_EQ(fromStream.rgba.size(), fromPixels.rgba.size());
    // The same quality and sampling: as far from the file's own pixels as the copy made from them.
    auto distance = [&](const Bitmap& copy) {
      double total = 0;
      for (size_t i = 0; i < copy.rgba.size(); ++i) total += std::abs(int(copy.rgba[i]) - int(decoded.rgba[i]));
      return total / double(copy.rgba.size());
    };
    EXPECT_LT(distance(fromStream), distance(fromPixels) * 1.15 + 0.3);
    // Written as a colour JPEG with the JFIF density, as from decoded pixels.
    ImageCodec::JpegInfo info;
    ASSERT_TRUE(ImageCodec::readJpegInfo(streamed, info, nullptr));
    EXPECT_EQ(info.components, 3);
    EXPECT_TRUE(info.hasJfif);
    EXPECT_EQ(info.xDensity, 72);
  }
}

// The file put together around the encoder as it writes is, byte for byte, the one put together from
// the encoded picture afterwards: the source's segments (an Adobe one among them), the picture, and
// the trailer with what points into it.
TEST(StreamingSave, TheFileAssembledAroundTheEncoderIsTheOneAssembledAfterIt) {
  std::vector<std::pair<std::string, Data>> sources;
  Data trailed = jpegWithExif(Data{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0});
  trailed.insert(trailed.end(), {'T', 'R', 'A', 'I', 'L', 'E', 'R'});
  sources.emplace_back("with a trailer", trailed);
  Bitmap pixels;
  ASSERT_TRUE(ImageCodec::decodeJpeg(trailed, pixels, nullptr));
  Data cmyk;
  ASSERT_TRUE(ImageCodec::encodeJpeg({pixels.width, pixels.height, pixels.rgba.data(), pixels.rgba.size()}, 80, 72, 72,
                                     cmyk, nullptr, true));
  sources.emplace_back("CMYK", cmyk);
  if (Data grey = madeByCjpeg("-grayscale"); !grey.empty()) sources.emplace_back("grey", grey);
  std::string corpus = corpusFolder();
  for (const char* name : {"mx_Kodak_ProBack.jpg", "mx_Photoshop_2.jpg", "Konica_Minolta_DiMAGE_Z3.jpg"})
    if (std::ifstream in(corpus + "/" + name, std::ios::binary); !corpus.empty() && in)
      sources.emplace_back(name, Data(std::istreambuf_iterator<char>(in), {}));
  for (const auto& [name, bytes] : sources) {
    const Data& file = bytes;  // a lambda below takes it, which a structured binding cannot give
    for (bool clearAll : {false, true}) {
      SCOPED_TRACE(name + (clearAll ? " cleared" : ""));
      JpegFile::Parsed source;
      ASSERT_TRUE(JpegFile::parse(file, source, nullptr));
      ImageMetadata::Rewrite rewrite;
      rewrite.blocks = JpegFile::blocksOf(source);
      Data encoded, after, streamed;
      ASSERT_TRUE(ImageCodec::transcodeJpeg(file, 90, 72, 72, encoded, nullptr));
      ASSERT_TRUE(JpegFile::assemble(encoded, &file, &source, rewrite, clearAll, after, nullptr));
      JpegFile::Tail tail;
      auto start = [&](const Data& head, Data& out) {
        return JpegFile::assembleHead(head, &source, rewrite, clearAll, file.size(), out, tail, nullptr);
      };
      ASSERT_TRUE(ImageCodec::transcodeJpeg(file, 90, 72, 72, streamed, nullptr, start));
      JpegFile::assembleTail(&file, &source, tail, streamed);
      EXPECT_EQ(streamed, after);
    }
  }
  // A start the caller cannot write fails the transcoding, and nothing is left in the output.
  Data refused = {1, 2, 3};
  std::string failure;
  EXPECT_FALSE(
      ImageCodec::transcodeJpeg(trailed, 90, 72, 72, refused, &failure, [](const Data&, Data&) { return false; }));
  EXPECT_TRUE(refused.empty());
  EXPECT_FALSE(failure.empty());
}

TEST(StreamingSave, ADamagedFileIsRefusedAndNothingIsWritten) {
  Data file = encode(plainImage(64, 48), kUTTypeJPEG, {});
  ASSERT_FALSE(file.empty());
  // Cut inside the scan (the header intact), and the scan ended early by an end-of-image marker.
  Data cut(file.begin(), file.begin() + std::ptrdiff_t(file.size() * 2 / 3));
  Data ended = cut;
  ended.insert(ended.end(), {0xFF, 0xD9});
  for (const Data* damaged : {&cut, &ended}) {
    Data saved = {1, 2, 3};
    std::string failure;
    EXPECT_FALSE(saveRendered(*damaged, saved, &failure));
    EXPECT_FALSE(failure.empty());
    EXPECT_TRUE(saved.empty());  // the destination's data is left as it was
  }
  // The rendered image of a damaged file, asked for its pixels, has none and says why.
  auto image = CIImage::imageWithData(cut);
  CGImageRef rendered = image ? CIContext().createCGImage(*image, image->extent()) : nullptr;
  if (rendered) {
    EXPECT_TRUE(rendered->pixels().empty());
    EXPECT_FALSE(rendered->decodingFailure().empty());
    // Turning it or encoding it as another type fails instead of reading pixels that are not there.
    EXPECT_EQ(CGImageApplyingOrientation(rendered, 6), nullptr);
    EXPECT_TRUE(encode(rendered, kUTTypePNG, {}).empty());
  }
}
