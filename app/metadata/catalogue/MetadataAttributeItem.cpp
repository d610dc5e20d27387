// The catalogue's item factories.
#include "app/metadata/catalogue/MetadataAttributeItem.h"

// Copies a catalogue entry into a new, independently changeable item, resolving its label at that
// moment, so an item made earlier keeps its old text.
std::shared_ptr<MetadataAttributeItem> MetadataAttributeItem::itemForEntry(const AttributeCatalogue::Entry& entry) {
  auto item = std::make_shared<MetadataAttributeItem>();
  item->setFieldType(entry.fieldType);
  item->setDictkeyName(AttributeCatalogue::displayName(entry));
  item->setCoreDataKey(entry.coreDataKey);
  item->setCoreDataSelectedKey(entry.coreDataSelectedKey);
  return item;
}

// The lookup is dereferenced unchecked: the key comes from the same list that fills the catalogue,
// so it is found.
#define CORV_ATTRIBUTE(factory, key, ...)                                                                              \
  std::shared_ptr<MetadataAttributeItem> MetadataAttributeItem::factory() {                                            \
    return itemForEntry(*AttributeCatalogue::entryForKey(key));                                                        \
  }
#include "app/metadata/catalogue/AttributeList.def"
#undef CORV_ATTRIBUTE
