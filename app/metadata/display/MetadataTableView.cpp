// The metadata table's model: mapping, ordering and geometry.
#include "app/metadata/display/MetadataTableView.h"

#include <algorithm>

#include "app/metadata/display/CommonUtils.h"
#include "app/metadata/display/InterfaceOrientation.h"
#include "platform/foundation/Bundle.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITableViewCell.h"

namespace {

// Turns a nested metadata dictionary into titled sections of text rows and serves them to the
// table. mapInto fills the sections, sortSectionsOf and sortRowsOf then bring known titles to the
// front, and the data-source methods read sections_ by index. The static helpers work on the list
// they are given, so sectionsForMetadata needs no table, while the instance methods apply them to
// sections_. Mapping must come before sorting, since sorting only moves what is already there.
std::string elementText(const Value& value) {
  switch (value.type()) {
    case Value::Type::String: return value.asString();
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real:
    case Value::Type::Date: return value.stringValue();
    // A nested array ends up here too and is written as its description, not joined.
    default: return value.description();
  }
}

// Moves each listed item that exists to the front, walking the list from its end, so listed items
// lead in list order and the rest keep their order.
template <class Item, class TitleOf>
void moveToFront(std::vector<std::shared_ptr<Item>>& items, const std::vector<std::string>& titles, TitleOf titleOf) {
  // With titles A, B and items X, B, A, the first pass gives B, X, A and the second A, B, X.
  for (auto title = titles.rbegin(); title != titles.rend(); ++title) {
    // Only the first item with a given title is moved; a duplicate stays among the rest.
    auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) { return titleOf(*item) == *title; });
    if (it == items.end()) continue;
    // The pointer is copied before the erase, which invalidates the iterator and drops the
    // vector's own reference.
    auto item = *it;
    items.erase(it);
    items.insert(items.begin(), std::move(item));
  }
}

}  // namespace

MetadataTableView::MetadataTableView(bool phoneIdiom, CGRect frame)
    : UITableView(frame, UITableViewStylePlain), phoneIdiom_(phoneIdiom), fontSize_(phoneIdiom ? 16.0 : 18.0) {
  setSeparatorStyle(0);  // none
  setSectionHeaderHeight(phoneIdiom ? 30.0 : 40.0);
  setBackgroundColor(UIColor::colorWithWhite(1.0, 0.9));
  // An empty footer: no separator lines under the last row.
  setTableFooterView(std::make_shared<UIView>(CGRectZero));
}

std::shared_ptr<MetadataTableView> MetadataTableView::initWithFrame(CGRect frame) {
  bool phone = UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPhone;
  auto table = std::make_shared<MetadataTableView>(phone, frame);
  // Wiring waits until here because no shared pointer to the table exists while its constructor
  // runs.
  table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(table));
  table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(table));
  return table;
}

std::string MetadataTableView::fileAttributesTitle() {
  // The same localized text under which the metadata reader stores the file-attribute dictionary.
  return Bundle::mainBundle()->localizedStringForKey("File Attributes", "", "PKAssetsPicker");
}

std::string MetadataTableView::valueText(const Value& value) {
  if (!value.isArray()) return elementText(value);
  std::string out;
  // A flag is used, not a test for empty text, because a first element may itself be empty and
  // still needs a separator after it.
  bool first = true;
  for (const auto& item : value.asArray()) {
    if (!first) out += ", ";
    first = false;
    out += elementText(item);
  }
  return out;
}

void MetadataTableView::reloadWithMetadata(const Value::Dictionary& metadata) {
  setSectionsWithMetadata(metadata);
  reload();
}

void MetadataTableView::setSectionsWithMetadata(const Value::Dictionary& metadata) {
  sections_ = sectionsForMetadata(metadata);
}

std::vector<std::shared_ptr<DictionarySection>>
MetadataTableView::sectionsForMetadata(const Value::Dictionary& metadata) {
  Sections sections;
  // The null section marks the top level, where each nested dictionary opens a section of its own.
  mapInto(sections, metadata, nullptr);
  sortSectionsOf(sections);
  sortRowsOf(sections);
  return sections;
}

void MetadataTableView::reload() {
  ++reloadCount_;
  reloadData();
}

// Adds to the sections already there, without sorting or reloading. Mapping the same dictionary
// twice at the top level repeats its sections, while its loose values gather in the one General
// section.
void MetadataTableView::mapDictToTable(const Value::Dictionary& dictionary,
                                       const std::shared_ptr<DictionarySection>& section) {
  mapInto(sections_, dictionary, section);
}

// Recurses with the section it is filling. For example, PixelWidth 100 beside Foo holding Bar 2
// and Baz, which holds Qux 3, gives General with the row "Pixel Width" and Foo with the rows "Bar"
// and "Qux".
void MetadataTableView::mapInto(Sections& sections, const Value::Dictionary& dictionary,
                                const std::shared_ptr<DictionarySection>& section) {
  // Keys are taken as they stand: a key beginning with "@" is an ordinary key, never a path.
  for (const auto& [key, value] : dictionary) {
    if (value.isDictionary()) {
      if (section) {
        // The nested dictionary's own key is dropped here; its values appear only under their own
        // titles.
        mapInto(sections, value.asDictionary(), section);
      } else {
        // The title is the raw key, without added spaces, because sortSectionsOf finds the GPS and
        // Exif sections by their ImageIO keys. An empty dictionary still gets a section.
        auto created = DictionarySection::initWithTitle(key);
        sections.push_back(created);
        mapInto(sections, value.asDictionary(), created);
      }
      continue;
    }
    std::shared_ptr<DictionarySection> target = section;
    if (!target) {
      // General is made at the first loose value, so a dictionary without loose values gets no
      // such section from here.
      target = sectionIn(sections, kMetadataGeneralSectionTitle);
      if (!target) {
        target = DictionarySection::initWithTitle(kMetadataGeneralSectionTitle);
        sections.push_back(target);
      }
    }
    // Titles are spaced at this point, so rowWithTitle and the sort lists must use "Pixel Width",
    // not "PixelWidth".
    target->rows().push_back(DictionaryRow::initWithTitleValue(CommonUtils::addSpaces(key), valueText(value)));
  }
}

std::shared_ptr<DictionarySection> MetadataTableView::sectionWithTitle(const std::string& title) const {
  return sectionIn(sections_, title);
}

// The first section with the title wins. The shared pointer keeps that section alive even after
// the list is replaced.
std::shared_ptr<DictionarySection> MetadataTableView::sectionIn(const Sections& sections, const std::string& title) {
  for (const auto& section : sections)
    if (section->title() == title) return section;
  return nullptr;
}

std::shared_ptr<DictionaryRow>
MetadataTableView::rowWithTitle(const std::string& title, const std::shared_ptr<DictionarySection>& section) const {
  // Accepting null lets the result of sectionWithTitle be passed straight in.
  if (!section) return nullptr;
  for (const auto& row : section->rows())
    if (row->title() == title) return row;
  return nullptr;
}

void MetadataTableView::sortSections() { sortSectionsOf(sections_); }

void MetadataTableView::sortSectionsOf(Sections& sections) {
  // Sections not named here follow in the order in which they were mapped.
  const std::vector<std::string> order = {fileAttributesTitle(), kMetadataGeneralSectionTitle,
                                          kCGImagePropertyGPSDictionary, kCGImagePropertyExifDictionary};
  moveToFront(sections, order, [](const DictionarySection& s) -> const std::string& { return s.title(); });
}

void MetadataTableView::sortRows() { sortRowsOf(sections_); }

void MetadataTableView::sortRowsOf(Sections& sections) {
  // Listed rows that a photo lacks are skipped: with Depth, Orientation and Size present, the
  // result is Size, Orientation, Depth.
  sortSectionIn(sections, kMetadataGeneralSectionTitle,
                {"Filename", "Size", "Pixel Width", "Pixel Height", "DPI Width", "DPI Height", "Orientation"});
  sortSectionIn(sections, kCGImagePropertyGPSDictionary,
                {"Latitude", "Latitude Ref", "Longitude", "Longitude Ref", "Altitude"});
}

void MetadataTableView::sortSectionWithTitle(const std::string& title, const std::vector<std::string>& rowTitles) {
  sortSectionIn(sections_, title, rowTitles);
}

void MetadataTableView::sortSectionIn(Sections& sections, const std::string& title,
                                      const std::vector<std::string>& rowTitles) {
  auto section = sectionIn(sections, title);
  if (!section) return;
  moveToFront(section->rows(), rowTitles, [](const DictionaryRow& r) -> const std::string& { return r.title(); });
}

long MetadataTableView::rowCountInSection(long section) const {
  // The range is tested while the index is signed; the cast below would turn -1 into a huge index.
  if (section < 0 || section >= static_cast<long>(sections_.size())) return 0;
  return static_cast<long>(sections_[static_cast<size_t>(section)]->rows().size());
}

long MetadataTableView::numberOfSectionsInTableView(UITableView*) { return static_cast<long>(sections_.size()); }

long MetadataTableView::tableViewNumberOfRowsInSection(UITableView*, long section) {
  return rowCountInSection(section);
}

std::shared_ptr<UIView> MetadataTableView::tableViewViewForHeaderInSection(UITableView*, long section) {
  if (section < 0 || section >= static_cast<long>(sections_.size())) return nullptr;
  auto header = std::make_shared<UIView>(CGRect{{0, 0}, {0, 55}});
  header->setBackgroundColor(UIColor::colorWithRed(236 / 255.0, 236 / 255.0, 236 / 255.0, 1.0));
  auto titleLabel = std::make_shared<UILabel>();
  // Otherwise the autoresizing mask would add constraints of its own that conflict with the ones
  // activated below.
  titleLabel->setTranslatesAutoresizingMaskIntoConstraints(false);
  titleLabel->setText(sections_[static_cast<size_t>(section)]->title());
  titleLabel->setFont(UIFont::boldSystemFontOfSize(fontSize_));
  titleLabel->setTextColor(UIColor::colorWithRed(68 / 255.0, 108 / 255.0, 179 / 255.0, 1.0));
  titleLabel->setTextAlignment(NSTextAlignmentCenter);
  header->addSubview(titleLabel);
  // The name in this map must match the bracketed name in both format strings, which pin the label
  // 10 points from each side and to the full height.
  std::map<std::string, UIView*> views{{"titleLabel", titleLabel.get()}};
  NSLayoutConstraint::activateConstraints(
      NSLayoutConstraint::constraintsWithVisualFormat("|-10-[titleLabel]-10-|", 0, {}, views));
  NSLayoutConstraint::activateConstraints(
      NSLayoutConstraint::constraintsWithVisualFormat("V:|[titleLabel]|", 0, {}, views));
  return header;
}

std::shared_ptr<UITableViewCell> MetadataTableView::tableViewCellForRowAtIndexPath(UITableView*,
                                                                                   const NSIndexPath& ip) {
  // A new cell every time: the rows differ in their labels' layout and are few.
  auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, kMetadataCellReuseIdentifier);
  // Stays null for an index path outside the model, which then yields a cell with empty labels.
  std::shared_ptr<DictionaryRow> row;
  if (ip.section() >= 0 && ip.section() < static_cast<long>(sections_.size())) {
    const auto& rows = sections_[static_cast<size_t>(ip.section())]->rows();
    if (ip.row() >= 0 && ip.row() < static_cast<long>(rows.size())) row = rows[static_cast<size_t>(ip.row())];
  }
  auto titleLabel = std::make_shared<UILabel>();
  titleLabel->setFont(UIFont::boldSystemFontOfSize(fontSize_));
  titleLabel->setTextColor(UIColor::colorWithRed(68 / 255.0, 108 / 255.0, 179 / 255.0, 1.0));
  titleLabel->setTextAlignment(NSTextAlignmentLeft);
  auto valueLabel = std::make_shared<UILabel>();
  valueLabel->setFont(UIFont::italicSystemFontOfSize(fontSize_));
  valueLabel->setTextColor(UIColor::blackColor());
  valueLabel->setBackgroundColor(UIColor::clearColor());
  if (row) {
    titleLabel->setText(row->title());
    valueLabel->setText(row->value());
  }
  bool landscape = InterfaceOrientation::orientation();
  // The title's text and font must be set before this call, because the measured width depends on
  // both and places the value label in landscape.
  auto layout = cellLayout(frame().size.width, titleLabel->intrinsicContentSize().width, landscape);
  auto rect = [](const MetadataLabelFrame& f) { return CGRect{{f.x, f.y}, {f.width, f.height}}; };
  titleLabel->setFrame(rect(layout.titleFrame));
  valueLabel->setFrame(rect(layout.valueFrame));
  valueLabel->setTextAlignment(layout.valueRightAligned ? NSTextAlignmentRight : NSTextAlignmentLeft);
  cell->contentView()->addSubview(titleLabel);
  cell->contentView()->addSubview(valueLabel);
  // Row numbers restart in each section, so the first row of a section is tinted.
  cell->setBackgroundColor(UIColor::colorWithWhite(0.7, cellBackgroundAlpha(static_cast<int>(ip.row()))));
  cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
  return cell;
}

double MetadataTableView::tableViewHeightForRowAtIndexPath(UITableView*, const NSIndexPath&) {
  return heightForRowAtIndexPath();
}

void MetadataTableView::tableViewDidSelectRowAtIndexPath(UITableView* t, const NSIndexPath& ip) {
  // Rows have no action, so a tapped row gives up its selection at once.
  t->deselectRowAtIndexPath(ip, true);
}

// Heights must leave room for cellLayout: stacked labels end at 46 + 30 = 76 points, within the 90
// of a phone in portrait, and a single line ends at 40, within 50.
double MetadataTableView::heightForRow(bool landscape) const {
  if (!phoneIdiom_) return landscape ? 65.0 : 110.0;
  return landscape ? 50.0 : 90.0;
}

double MetadataTableView::heightForRowAtIndexPath() const { return heightForRow(InterfaceOrientation::orientation()); }

// In landscape the labels share one line; in portrait the value goes under the title. At width 844
// with an 80-point title, landscape gives a title 90 wide and a value from x = 104 that is 844 -
// 118 = 726 wide, ending 14 points from the edge. At width 390, portrait makes both labels 362
// wide.
MetadataCellLayout MetadataTableView::cellLayout(double tableWidth, double titleTextWidth, bool landscape) {
  MetadataCellLayout layout;
  if (landscape) {
    // The extra 10 points separate the title's text from the value label, which starts where the
    // title's frame ends.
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
