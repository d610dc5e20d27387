// The metadata table's model: mapping, ordering and geometry.
#include "app/metadata/display/MetadataTableView.h"

#include <algorithm>

#include "app/metadata/display/CommonUtils.h"
#include "app/metadata/display/InterfaceOrientation.h"
#include "platform/foundation/Bundle.h"
#include "platform/imageio/ImageProperties.h"

namespace {

std::string elementText(const Value& value) {
  switch (value.type()) {
    case Value::Type::String: return value.asString();
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real:
    case Value::Type::Date: return value.stringValue();
    default: return value.description();
  }
}

// Moves each listed item that exists to the front, walking the list from its end, so listed items
// lead in list order and the rest keep their order.
template <class Item, class TitleOf>
void moveToFront(std::vector<std::shared_ptr<Item>>& items, const std::vector<std::string>& titles, TitleOf titleOf) {
  for (auto title = titles.rbegin(); title != titles.rend(); ++title) {
    auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) { return titleOf(*item) == *title; });
    if (it == items.end()) continue;
    auto item = *it;
    items.erase(it);
    items.insert(items.begin(), std::move(item));
  }
}

}  // namespace

MetadataTableView::MetadataTableView(bool phoneIdiom) : phoneIdiom_(phoneIdiom), fontSize_(phoneIdiom ? 16.0 : 18.0) {}

std::string MetadataTableView::fileAttributesTitle() {
  // The same localized text under which the metadata reader stores the file-attribute dictionary.
  return Bundle::mainBundle()->localizedStringForKey("File Attributes", "", "PKAssetsPicker");
}

std::string MetadataTableView::valueText(const Value& value) {
  if (!value.isArray()) return elementText(value);
  std::string out;
  bool first = true;
  for (const auto& item : value.asArray()) {
    if (!first) out += ", ";
    first = false;
    out += elementText(item);
  }
  return out;
}

void MetadataTableView::reloadWithMetadata(const Value::Dictionary& metadata) {
  sections_.clear();
  mapDictToTable(metadata, nullptr);
  sortSections();
  sortRows();
  reloadData();
}

void MetadataTableView::mapDictToTable(const Value::Dictionary& dictionary, const std::shared_ptr<DictionarySection>& section) {
  // Keys are taken as they stand: a key beginning with "@" is an ordinary key, never a path.
  for (const auto& [key, value] : dictionary) {
    if (value.isDictionary()) {
      if (section) {
        mapDictToTable(value.asDictionary(), section);
      } else {
        auto created = DictionarySection::initWithTitle(key);
        sections_.push_back(created);
        mapDictToTable(value.asDictionary(), created);
      }
      continue;
    }
    std::shared_ptr<DictionarySection> target = section;
    if (!target) {
      target = sectionWithTitle(kMetadataGeneralSectionTitle);
      if (!target) {
        target = DictionarySection::initWithTitle(kMetadataGeneralSectionTitle);
        sections_.push_back(target);
      }
    }
    target->rows().push_back(DictionaryRow::initWithTitleValue(CommonUtils::addSpaces(key), valueText(value)));
  }
}

std::shared_ptr<DictionarySection> MetadataTableView::sectionWithTitle(const std::string& title) const {
  for (const auto& section : sections_)
    if (section->title() == title) return section;
  return nullptr;
}

std::shared_ptr<DictionaryRow> MetadataTableView::rowWithTitle(const std::string& title,
                                                               const std::shared_ptr<DictionarySection>& section) const {
  if (!section) return nullptr;
  for (const auto& row : section->rows())
    if (row->title() == title) return row;
  return nullptr;
}

void MetadataTableView::sortSections() {
  const std::vector<std::string> order = {fileAttributesTitle(), kMetadataGeneralSectionTitle, kCGImagePropertyGPSDictionary,
                                          kCGImagePropertyExifDictionary};
  moveToFront(sections_, order, [](const DictionarySection& s) -> const std::string& { return s.title(); });
}

void MetadataTableView::sortRows() {
  sortSectionWithTitle(kMetadataGeneralSectionTitle,
                       {"Filename", "Size", "Pixel Width", "Pixel Height", "DPI Width", "DPI Height", "Orientation"});
  sortSectionWithTitle(kCGImagePropertyGPSDictionary, {"Latitude", "Latitude Ref", "Longitude", "Longitude Ref", "Altitude"});
}

void MetadataTableView::sortSectionWithTitle(const std::string& title, const std::vector<std::string>& rowTitles) {
  auto section = sectionWithTitle(title);
  if (!section) return;
  moveToFront(section->rows(), rowTitles, [](const DictionaryRow& r) -> const std::string& { return r.title(); });
}

int MetadataTableView::numberOfRowsInSection(int section) const {
  if (section < 0 || section >= static_cast<int>(sections_.size())) return 0;
  return static_cast<int>(sections_[static_cast<size_t>(section)]->rows().size());
}

double MetadataTableView::heightForRow(bool landscape) const {
  if (!phoneIdiom_) return landscape ? 65.0 : 110.0;
  return landscape ? 50.0 : 90.0;
}

double MetadataTableView::heightForRowAtIndexPath() const { return heightForRow(InterfaceOrientation::orientation()); }

MetadataCellLayout MetadataTableView::cellLayout(double tableWidth, double titleTextWidth, bool landscape) {
  MetadataCellLayout layout;
  if (landscape) {
    double titleWidth = titleTextWidth + 10;
    layout.titleFrame = {14, 10, titleWidth, 30};
    layout.valueFrame = {14 + titleWidth, 10, tableWidth - (titleWidth + 28), 30};
    layout.valueRightAligned = true;
  } else {
    layout.titleFrame = {14, 15, tableWidth - 28, 30};
    layout.valueFrame = {14, 46, tableWidth - 28, 30};
    layout.valueRightAligned = false;
  }
  return layout;
}
