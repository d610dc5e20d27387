// Building the grouped catalogue variants.
#include "app/metadata/catalogue/MetadataAttributes.h"

// Builds the chosen variant by appending whole sections in ascending number, so type 2 yields
// sections 1, 2 and 8 at indexes 0, 1 and 2.
MetadataAttributes::MetadataAttributes(unsigned type) {
  appendSection(1);
  appendSection(2);
  if (type == kAllMedia || type == kImages)
    for (int number = 3; number <= 7; ++number) appendSection(number);
  if (type == kAllMedia || type == kVideos) appendSection(8);
}

void MetadataAttributes::appendSection(int number) {
  std::vector<std::shared_ptr<MetadataAttributeItem>> items;
  for (const auto& entry : AttributeCatalogue::entries())
    if (entry.section == number) items.push_back(MetadataAttributeItem::itemForEntry(entry));
  // Items and title are pushed together, even for an empty section, to keep both vectors
  // index-aligned.
  dictionaryItems_.push_back(std::move(items));
  dictionaries_.push_back(AttributeCatalogue::displayTitle(AttributeCatalogue::section(number)));
}
