// The image metadata library's entry: the table of its functions (see ImageMetadataLibrary.h). Every
// other name of the library stays inside it.
#include "platform/imageio/ImageMetadataLibrary.h"

extern "C" __attribute__((visibility("default"))) const ImageMetadata::Functions* corvImageMetadataFunctions() {
  static const ImageMetadata::Functions functions{
      &ImageMetadata::readFile,        &ImageMetadata::readExifBlock,   &ImageMetadata::readXmpPacket,
      &ImageMetadata::blocksOfReading, &ImageMetadata::rewrite,         &ImageMetadata::removePlaceFromXmp,
      &ImageMetadata::propertiesFit,   &ImageMetadata::encodeExifBlock, &ImageMetadata::rationalFor};
  return &functions;
}
