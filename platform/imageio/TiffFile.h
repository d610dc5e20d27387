// TIFF files written around a source's structure: the new pixels are encoded by libtiff and put
// after the end of the source's file, its first directory takes the new pixels' layout tags, and
// every other tag, directory and value (Exif, GPS, maker notes, further pages) stays where it was.
// Internal to the image I/O stand-in.
#pragma once

#include <string>

#include "platform/foundation/Data.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageMetadata.h"

namespace TiffFile {

// rewrite.blocks.exif is the TIFF structure to write into (the source file, edited; or a new one).
bool assemble(const BitmapView& bitmap, const ImageMetadata::Rewrite& rewrite, Data& out, std::string* error);

// A TIFF's metadata as an Exif block for another container: the tags of its pixels' layout taken out.
Data withoutLayout(const Data& exif);

}  // namespace TiffFile
