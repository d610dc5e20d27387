// ImageMetadata's functions as the process calls them: each goes through the table of the image
// metadata library, which the first call loads (ImageMetadataLibrary.h).
#include <memory>
#include <string>

#include "platform/foundation/SharedLibrary.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Value.h"
#include "platform/imageio/ExifIndexFacts.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageMetadataLibrary.h"
#include "platform/imageio/TiffEdit.h"

namespace ImageMetadata {
namespace {

const Functions& library() {
  // The build puts the library at its top folder, above every program that links the image I/O
  // stand-in (the application, the tests and the benchmarks).
  static const Functions* const functions = reinterpret_cast<decltype(&corvImageMetadataFunctions)>(
      SharedLibrary::symbol(SharedLibrary::besideProgram(CORV_IMAGE_METADATA_LIBRARY), CORV_IMAGE_METADATA_ENTRY))();
  return *functions;
}

// Never called. The library calls these files' functions in the program that loads it, which exports
// them (the link options beside the library's target in CMakeLists.txt): naming a function of each
// file here brings the file into every program that links the image I/O stand-in, even one whose
// own code calls none of them, so that the names are there to export.
[[gnu::used]] void namesTheLibraryCalls(volatile const void** out) {
  out[0] = reinterpret_cast<const void*>(&formatNumber);  // with the values and their dictionaries
  out[1] = reinterpret_cast<const void*>(&Text::isValidUTF8);
  out[2] = reinterpret_cast<const void*>(&ExifIndexFacts::degreesFromRationals);
  out[3] = reinterpret_cast<const void*>(&ImageCodec::latin1ToUtf8);
  volatile auto write = &TiffEdit::write;
  (void)write;
}

}  // namespace

bool readFile(const Data& file, Value::Dictionary& properties, int* pixelWidth, int* pixelHeight, std::string* error,
              std::shared_ptr<const Reading>* reading) {
  return library().readFile(file, properties, pixelWidth, pixelHeight, error, reading);
}

bool readExifBlock(const Data& block, Value::Dictionary& properties, std::string* error) {
  return library().readExifBlock(block, properties, error);
}

bool readXmpPacket(const std::string& packet, Value::Dictionary& properties, std::string* error) {
  return library().readXmpPacket(packet, properties, error);
}

bool blocksOfReading(const Reading& reading, Blocks& blocks, std::string* error) {
  return library().blocksOfReading(reading, blocks, error);
}

bool rewrite(const RewriteRequest& request, Rewrite& out, std::string* error) {
  return library().rewrite(request, out, error);
}

bool removePlaceFromXmp(const std::string& packet, std::string& out, bool* removed, std::string* error) {
  return library().removePlaceFromXmp(packet, out, removed, error);
}

bool propertiesFit(const Value::Dictionary& properties, const Value::Dictionary* baseline, std::string* problem) {
  return library().propertiesFit(properties, baseline, problem);
}

bool encodeExifBlock(const Value::Dictionary& properties, int width, int height, Data& block, std::string* error) {
  return library().encodeExifBlock(properties, width, height, block, error);
}

bool rationalFor(double value, bool isSigned, int64_t& numerator, int64_t& denominator) {
  return library().rationalFor(value, isSigned, numerator, denominator);
}

}  // namespace ImageMetadata
