// PNG files as chunks, and a rewritten file assembled from a source's chunks, its new blocks and a
// newly encoded picture. Internal to the image I/O stand-in.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageMetadata.h"

namespace PngFile {

// Every chunk in file order, CRCs not checked (the pixel reader has judged the file already).
bool parse(const Data& png, std::vector<ImageCodec::PngChunk>& chunks, std::string* error);

// Every Exif block (eXIf) and XMP packet (a text chunk of the XMP keyword, ImageCodec::pngXmpPacketOf)
// of the chunks, in file order; an XMP chunk whose text cannot be read counts as unreadable.
ImageCodec::MetadataBlockList everyBlockOf(const std::vector<ImageCodec::PngChunk>& chunks);

// The Exif, XMP (the first of each of everyBlockOf, or of `every` when the caller has read them) and
// colour profile (iCCP, inflated) of the chunks.
ImageMetadata::Blocks blocksOf(const std::vector<ImageCodec::PngChunk>& chunks);
ImageMetadata::Blocks blocksOf(const std::vector<ImageCodec::PngChunk>& chunks,
                               const ImageCodec::MetadataBlockList& every);

// The rewritten file: the new picture's header and image data with every ancillary chunk of the
// source in its place (those that describe the old pixel format aside), the chunks of changed blocks
// and texts replaced. Without a source (or when clearing all), the encoded file with the rewrite's
// blocks, its text properties and, from properties, its pixel density.
bool assemble(const Data& encoded, const std::vector<ImageCodec::PngChunk>* source,
              const ImageMetadata::Rewrite& rewrite, const Value::Dictionary& properties, bool clearAll, Data& out,
              std::string* error);

}  // namespace PngFile
