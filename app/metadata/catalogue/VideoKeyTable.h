// How a schema is applied to a movie's metadata: the seven video attributes, in the order an
// existing item is tested against them, with their keys in the two QuickTime key spaces and, where
// it has one, in the iTunes key space.
#pragma once

#include <string_view>
#include <vector>

#include "app/metadata/catalogue/AttributeCatalogue.h"

class VideoKeyTable {
 public:
  struct Row {
    const AttributeCatalogue::Entry* attribute;
    const char* commonKey;    // what an existing item is matched by (the catalogue's key)
    const char* userDataKey;  // key in the QuickTime user-data key space
    const char* metadataKey;  // key in the QuickTime metadata key space
    const char* iTunesKey;    // key in the iTunes key space; null where iTunes has no item for it
  };

  static const std::vector<Row>& rows();
  static const Row* rowForKey(std::string_view coreDataKey);
};
