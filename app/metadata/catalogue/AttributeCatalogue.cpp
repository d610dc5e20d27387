// The catalogue's entries, expanded from the attribute list, and its sections.
#include "app/metadata/catalogue/AttributeCatalogue.h"

#include <map>

#include "app/metadata/catalogue/PickerStrings.h"
#include "platform/avfoundation/AVMetadataKeys.h"
#include "platform/imageio/ImageProperties.h"

// Keeps the attribute and section tables as function-local statics, each built on its first call
// and constant afterwards. The entries come from expanding the attribute list through a macro, so
// list order is catalogue order. Key lookup goes through a map that points into that entry table,
// and an entry's section number leads to its section, whose titled flag decides between localized
// text and a raw platform key.
const std::vector<AttributeCatalogue::Entry>& AttributeCatalogue::entries() {
  static const std::vector<Entry> list = {
#define CORV_ATTRIBUTE(factory, key, selectedKey, section, fieldType, dictkey, titled)                                 \
  {#factory, key, selectedKey, section, fieldType, dictkey, titled},
#include "app/metadata/catalogue/AttributeList.def"
#undef CORV_ATTRIBUTE
  };
  return list;
}

const AttributeCatalogue::Entry* AttributeCatalogue::entryForKey(std::string_view coreDataKey) {
  // Views and pointers refer to the static entry table, so results stay valid for the whole run.
  // With a duplicate key, emplace would keep the first entry.
  static const std::map<std::string_view, const Entry*> byKey = [] {
    std::map<std::string_view, const Entry*> map;
    for (const auto& entry : entries()) map.emplace(entry.coreDataKey, &entry);
    return map;
  }();
  auto it = byKey.find(coreDataKey);
  return it == byKey.end() ? nullptr : it->second;
}

const std::vector<AttributeCatalogue::Section>& AttributeCatalogue::sections() {
  // Position must equal number minus one, because section() indexes by it.
  static const std::vector<Section> list = {
      {1, "Metadata Schema", true, true, true},
      {2, "File Attributes", true, true, true},
      {3, kCGImagePropertyGPSDictionary, false, true, false},
      {4, kCGImagePropertyExifDictionary, false, true, false},
      {5, kCGImagePropertyIPTCDictionary, false, true, false},
      {6, kCGImagePropertyTIFFDictionary, false, true, false},
      {7, kCGImagePropertyPNGDictionary, false, true, false},
      {8, "Video", true, false, true},
  };
  return list;
}

const AttributeCatalogue::Section& AttributeCatalogue::section(int number) {
  // Section 3 reads index 2. Number 0 becomes a huge index after the cast, so at() throws
  // std::out_of_range, as it does for 9.
  return sections().at(static_cast<size_t>(number - 1));
}

const char* AttributeCatalogue::imageDictionaryForEntry(const Entry& entry) {
  // An untitled section's title is itself the sub-dictionary key.
  const Section& s = section(entry.section);
  return s.titled ? nullptr : s.title;
}

std::string AttributeCatalogue::displayName(const Entry& entry) {
  return entry.titled ? PKAssetsPickerLocalizedString(entry.dictkeyName) : std::string(entry.dictkeyName);
}

std::string AttributeCatalogue::displayTitle(const Section& section) {
  return section.titled ? PKAssetsPickerLocalizedString(section.title) : std::string(section.title);
}
