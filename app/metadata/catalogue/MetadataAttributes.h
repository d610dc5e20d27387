// The catalogue grouped into titled sections, for all media, images only or videos only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/metadata/catalogue/MetadataAttributeItem.h"

class MetadataAttributes {
 public:
  enum : unsigned { kAllMedia = 0, kImages = 1, kVideos = 2 };

  // initFor: 0 all media (8 sections), 1 images (sections 1 to 7), 2 videos (sections 1, 2, 8);
  // any other type gives sections 1 and 2 only. Every item is new.
  explicit MetadataAttributes(unsigned type = kAllMedia);

  static std::shared_ptr<MetadataAttributes> all() { return std::make_shared<MetadataAttributes>(kAllMedia); }
  static std::shared_ptr<MetadataAttributes> image() { return std::make_shared<MetadataAttributes>(kImages); }
  static std::shared_ptr<MetadataAttributes> video() { return std::make_shared<MetadataAttributes>(kVideos); }

  // Section titles in order; dictionaryItems()[i] holds the items of the section dictionaries()[i].
  std::vector<std::string>& dictionaries() { return dictionaries_; }
  const std::vector<std::string>& dictionaries() const { return dictionaries_; }
  void setDictionaries(std::vector<std::string> titles) { dictionaries_ = std::move(titles); }
  std::vector<std::vector<std::shared_ptr<MetadataAttributeItem>>>& dictionaryItems() { return dictionaryItems_; }
  const std::vector<std::vector<std::shared_ptr<MetadataAttributeItem>>>& dictionaryItems() const {
    return dictionaryItems_;
  }
  void setDictionaryItems(std::vector<std::vector<std::shared_ptr<MetadataAttributeItem>>> items) {
    dictionaryItems_ = std::move(items);
  }

 private:
  void appendSection(int number);

  std::vector<std::string> dictionaries_;
  std::vector<std::vector<std::shared_ptr<MetadataAttributeItem>>> dictionaryItems_;
};
