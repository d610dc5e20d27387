// The table of ImageMetadata's functions that the image metadata library hands out. That library
// holds every use of exiv2 (and so of exiv2's own libraries) and is loaded at the first call of one
// of the functions, not at every start of the process: a start that reads no image metadata neither
// maps nor relocates them nor runs their static set-up. The process's functions of the same names
// call through the table.
#pragma once

#include "platform/imageio/ImageMetadata.h"

namespace ImageMetadata {

struct Functions {
  decltype(&ImageMetadata::readFile) readFile;
  decltype(&ImageMetadata::readExifBlock) readExifBlock;
  decltype(&ImageMetadata::readXmpPacket) readXmpPacket;
  decltype(&ImageMetadata::blocksOfReading) blocksOfReading;
  decltype(&ImageMetadata::rewrite) rewrite;
  decltype(&ImageMetadata::removePlaceFromXmp) removePlaceFromXmp;
  decltype(&ImageMetadata::propertiesFit) propertiesFit;
  decltype(&ImageMetadata::encodeExifBlock) encodeExifBlock;
  decltype(&ImageMetadata::rationalFor) rationalFor;
};

}  // namespace ImageMetadata

// The library's file (platform/imageio/CMakeLists.txt names its target so) and its one exported
// name: the table.
#define CORV_IMAGE_METADATA_LIBRARY "libcorvantis_image_metadata.so"
#define CORV_IMAGE_METADATA_ENTRY "corvImageMetadataFunctions"
extern "C" const ImageMetadata::Functions* corvImageMetadataFunctions();
