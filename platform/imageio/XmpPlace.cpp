// The place taken out of an XMP packet, through the image metadata library.
#include "platform/imageio/XmpPlace.h"

#include "platform/imageio/ImageMetadata.h"

namespace XmpPlace {

bool removePlace(const std::string& packet, std::string& out, bool* removed, std::string* error) {
  return ImageMetadata::removePlaceFromXmp(packet, out, removed, error);
}

}  // namespace XmpPlace
