// How a schema is applied to an image's properties: one row per image attribute, in the order the
// rewrite applies them. Keys come from the catalogue; the rows add the order and the setter.
#pragma once

#include <string_view>
#include <vector>

#include "app/metadata/catalogue/AttributeCatalogue.h"

class ImageKeyTable {
 public:
  // Value setter: numbers made integral where they have no fraction, other values as they are.
  // String setter: texts only; an empty text removes the key.
  enum class Setter { Value, String };

  struct Row {
    const AttributeCatalogue::Entry* attribute;
    const char* subDictionary;  // the image properties' sub-dictionary key
    const char* propertyKey;    // the key inside it
    Setter setter;
    std::vector<const char*> iptcCounterparts;  // removed from {IPTC} before the value is set
    bool splitsAtComma;                         // the keywords: the text becomes an array
    bool setsTopLevelOrientation;               // the orientation: also the top-level key
    // The {IPTC} key that follows the value where the properties hold it (the description's
    // caption): set to the same value, or removed with it; nullptr for none.
    const char* iptcMirror = nullptr;
  };

  // The 65 rows: every attribute of the GPS, Exif, IPTC, TIFF and PNG sections once.
  static const std::vector<Row>& rows();
  static const Row* rowForKey(std::string_view coreDataKey);
};
