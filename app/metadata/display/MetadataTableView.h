// The metadata overlay's table: one asset's nested metadata dictionary as titled sections of
// title/value rows, in a fixed section and row order; the table is its own data source and delegate.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/metadata/display/DictionaryRow.h"
#include "app/metadata/display/DictionarySection.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UITableView.h"

// A label's frame inside a cell, in points.
struct MetadataLabelFrame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const MetadataLabelFrame&) const = default;
};

struct MetadataCellLayout {
  MetadataLabelFrame titleFrame;
  MetadataLabelFrame valueFrame;
  bool valueRightAligned = false;
};

inline constexpr const char* kMetadataGeneralSectionTitle = "General";
inline constexpr const char* kMetadataCellReuseIdentifier = "metadataCell";

class MetadataTableView : public UITableView, public UITableViewDataSource, public UITableViewDelegate {
 public:
  // The overlay as the pager makes it (it passes CGRectZero and places it with constraints):
  // wired to itself as data source and delegate, idiom from the device.
  static std::shared_ptr<MetadataTableView> initWithFrame(CGRect frame);
  // phoneIdiom: the device's interface idiom is the phone's (or the device does not say). A table
  // made this way is not yet its own data source: the model alone (tests, text output).
  explicit MetadataTableView(bool phoneIdiom = true, CGRect frame = CGRectZero);

  std::vector<std::shared_ptr<DictionarySection>>& sections() { return sections_; }
  const std::vector<std::shared_ptr<DictionarySection>>& sections() const { return sections_; }
  double fontSize() const { return fontSize_; }

  // Replaces the sections by those of the dictionary, ordered, and reloads.
  void reloadWithMetadata(const Value::Dictionary& metadata);
  // The same without reloading: the sections and rows as the table would show them, with no cells
  // made.
  void setSectionsWithMetadata(const Value::Dictionary& metadata);
  // The ordered sections and rows of a dictionary as a table shows them, made without a table (the
  // command-line listing lays out several photos at once on its reading threads).
  static std::vector<std::shared_ptr<DictionarySection>> sectionsForMetadata(const Value::Dictionary& metadata);
  // Maps a dictionary at the top level (section null) or into the given section; nested
  // dictionaries below a section are flattened into it.
  void mapDictToTable(const Value::Dictionary& dictionary, const std::shared_ptr<DictionarySection>& section);
  std::shared_ptr<DictionarySection> sectionWithTitle(const std::string& title) const;
  std::shared_ptr<DictionaryRow> rowWithTitle(const std::string& title,
                                              const std::shared_ptr<DictionarySection>& section) const;
  void sortSections();
  void sortRows();
  void sortSectionWithTitle(const std::string& title, const std::vector<std::string>& rowTitles);

  // Data source and delegate.
  long numberOfSectionsInTableView(UITableView* t) override;
  long tableViewNumberOfRowsInSection(UITableView* t, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* t, const NSIndexPath& ip) override;
  std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView* t, long section) override;
  double tableViewHeightForRowAtIndexPath(UITableView* t, const NSIndexPath& ip) override;
  void tableViewDidSelectRowAtIndexPath(UITableView* t, const NSIndexPath& ip) override;
  // Rows of a section of the model (0 for a section that does not exist).
  long rowCountInSection(long section) const;
  // Times the table was asked to reload its data.
  int reloadCount() const { return reloadCount_; }

  // Geometry. Row heights: 65 / 110 (landscape / portrait) off the phone, 50 / 90 on it.
  double heightForRow(bool landscape) const;
  double heightForRowAtIndexPath() const;  // in the current screen orientation
  // The two labels of a cell in a table of the given width; titleTextWidth is the width of the title
  // drawn in the bold system font of fontSize.
  static MetadataCellLayout cellLayout(double tableWidth, double titleTextWidth, bool landscape);
  // Even rows are tinted white 0.7 at alpha 0.1, odd rows are clear.
  static double cellBackgroundAlpha(int row) { return row % 2 == 0 ? 0.1 : 0.0; }

  // The row text of a value: array elements joined by ", ", numbers as the platform prints them.
  static std::string valueText(const Value& value);
  // The localized title of the file-attribute section.
  static std::string fileAttributesTitle();

 private:
  using Sections = std::vector<std::shared_ptr<DictionarySection>>;
  static void mapInto(Sections& sections, const Value::Dictionary& dictionary,
                      const std::shared_ptr<DictionarySection>& section);
  static std::shared_ptr<DictionarySection> sectionIn(const Sections& sections, const std::string& title);
  static void sortSectionsOf(Sections& sections);
  static void sortRowsOf(Sections& sections);
  static void sortSectionIn(Sections& sections, const std::string& title, const std::vector<std::string>& rowTitles);
  void reload();

  bool phoneIdiom_;
  double fontSize_;
  std::vector<std::shared_ptr<DictionarySection>> sections_;
  int reloadCount_ = 0;
};
