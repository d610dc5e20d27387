// The catalogue's fixed data: the 76 attributes and the 8 titled sections, in catalogue order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class AttributeCatalogue {
 public:
  struct Entry {
    const char* factoryName;          // the MetadataAttributeItem factory that builds it
    const char* coreDataKey;          // schema key
    const char* coreDataSelectedKey;  // schema key + "_selected", written out
    int section;                      // 1 to 8
    int fieldType;
    const char* dictkeyName;  // platform key, or the English title when titled
    bool titled;
  };
  struct Section {
    int number;
    const char* title;  // platform dictionary key, or the English title when titled
    bool titled;
    bool inImageVariant;
    bool inVideoVariant;
  };

  static const std::vector<Entry>& entries();
  // nullptr when no attribute has that schema key.
  static const Entry* entryForKey(std::string_view coreDataKey);
  static const std::vector<Section>& sections();
  static const Section& section(int number);
  // The sub-dictionary of an image's properties that holds the attribute (nullptr for the
  // schema name, the asset attributes and the video attributes).
  static const char* imageDictionaryForEntry(const Entry& entry);

  // The text shown for a titled entry or section (looked up each time), or the key itself.
  static std::string displayName(const Entry& entry);
  static std::string displayTitle(const Section& section);
};
