// The form editor: one screen on which an asset's metadata or a stored schema is typed in, as a
// grouped table of the selected catalogue attributes, with inline date and shift pickers and
// buttons that open the map place picker.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/metadata/schemas/SelectItemTableViewControllerDelegate.h"
#include "app/ui/place/UIPlacePicker.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIPickerView.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIViewController.h"

class CLLocation;
class FMFormField;
class FMTextFieldCell;
class MetadataAttributes;
class MetadataObject;
class PHAsset;
class UIDatePicker;
class UISegmentedControl;
class UITableViewCell;
class UITextField;

// Form types.
enum FMFormType : unsigned long {
  FMFormTypeEditAsset = 0,      // an asset's metadata, handed to the save job
  FMFormTypeAssetToSchema = 1,  // an asset's metadata stored as a new schema
  FMFormTypeEditSchema = 2,     // a stored schema
  FMFormTypeNewSchema = 3,      // a new, empty schema
};

// Inline picker kinds.
enum FMPickerType : unsigned long { FMPickerTypeNone = 0, FMPickerTypeDate = 1, FMPickerTypeShift = 2 };

// View tags by which the form finds its rows and picker views.
inline constexpr long kFMDateCellTag = 98;
inline constexpr long kFMShiftCellTag = 96;
inline constexpr long kFMDatePickerTag = 99;
inline constexpr long kFMTimeWheelTag = 97;
inline constexpr long kFMShiftWheelTag = 95;

class FMFormViewController : public UIViewController,
                             public UITableViewDataSource,
                             public UITableViewDelegate,
                             public UIPickerViewDataSource,
                             public UIPickerViewDelegate,
                             public SelectItemTableViewControllerDelegate,
                             public UIPlacePickerDelegate {
 public:
  using FieldGrid = std::vector<std::vector<std::shared_ptr<FMFormField>>>;
  using CellGrid = std::vector<std::vector<std::shared_ptr<UITableViewCell>>>;

  // Use the four initializers below.
  FMFormViewController();
  ~FMFormViewController() override;

  // Type 0: a fresh object filled from the asset's metadata (media type 2 video, else photo).
  static std::shared_ptr<FMFormViewController> initWithMetadataDict(const Value::Dictionary& metadata, long mediaType);
  // Type 1: as type 0, name field selected, saved as a new schema.
  static std::shared_ptr<FMFormViewController> initForNewSchemaWithMetadataDict(const Value::Dictionary& metadata,
                                                                                long mediaType);
  // Type 2: the stored schema itself.
  static std::shared_ptr<FMFormViewController> initWithMetadataObject(const std::shared_ptr<MetadataObject>& object);
  // Type 3: a fresh, empty schema with its name field selected.
  static std::shared_ptr<FMFormViewController> initWithNewObject();

  unsigned long formType() const { return formType_; }
  const std::shared_ptr<MetadataObject>& currentObject() const { return currentObject_; }
  const std::shared_ptr<PHAsset>& currentAsset() const { return currentAsset_; }
  void setCurrentAsset(std::shared_ptr<PHAsset> asset) { currentAsset_ = std::move(asset); }
  const Value::Dictionary& assetMetadata() const { return assetMetadata_; }
  const std::shared_ptr<MetadataAttributes>& metadataAttributes() const { return metadataAttributes_; }
  const FieldGrid& cellConfig() const { return cellConfig_; }
  const std::vector<std::string>& sectionTitles() const { return sectionTitles_; }
  const std::optional<std::string>& orignalSchemaName() const { return orignalSchemaName_; }
  bool checkSchemaName() const { return checkSchemaName_; }
  bool hasUnsavedChanges() const { return hasUnsavedChanges_; }
  const std::shared_ptr<UITableView>& tableView() const { return tableView_; }
  const DateFormatter& imgDateFormatter() const { return imgDateFormatter_; }
  const DateFormatter& iso8601DateFormatter() const { return iso8601DateFormatter_; }
  const std::optional<NSIndexPath>& pickerIndexPath() const { return pickerIndexPath_; }
  unsigned long pickerType() const { return pickerType_; }
  void setPickerType(unsigned long type) { pickerType_ = type; }
  // The place picker last opened, with the kind of location it edits (0 photo, 1 video).
  const std::shared_ptr<UIViewController>& placePicker() const { return placePicker_; }
  long placePickerLocationType() const { return placePickerLocationType_; }

  // The cells, parallel to cellConfig (the picker row is not among them).
  const CellGrid& sections() const { return sections_; }
  // The text field of the last row when that row is a text row.
  std::shared_ptr<UITextField> lastField() const { return lastField_.lock(); }

  void viewDidLoad() override;

  // Copies the cells into the object and stores it when the naming rules allow; YES when the form
  // may be left (a taken name shows the name-in-use alert and gives NO).
  bool saveForm();
  void saveAndDismiss();
  void dismiss();
  void selectMetadataItems();
  void itemsWereSelected() override;
  void markFormHasBeenEdited() { hasUnsavedChanges_ = true; }
  void beganProcessingAssets();

  void configureCurrentObjectWithPhotoMetadata();
  void configureCurrentObjectWithVideoMetadata();
  void setCellConfiguration();
  void generateCells();
  void updateCurrentObjectWithCellData();
  // Field configuration, cells and table again (after the field chooser or the place picker).
  void rebuildForm();

  // Table data source and delegate.
  long numberOfSectionsInTableView(UITableView* tableView) override;
  long tableViewNumberOfRowsInSection(UITableView* tableView, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* tableView,
                                                                  const NSIndexPath& indexPath) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(UITableView* tableView, long section) override;
  std::optional<std::string> tableViewTitleForFooterInSection(UITableView* tableView, long section) override;
  double tableViewHeightForFooterInSection(UITableView* tableView, long section) override;
  double tableViewHeightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
  void tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;

  // Inline pickers.
  bool hasInlinePicker() const { return pickerIndexPath_.has_value(); }
  bool indexPathHasPicker(const NSIndexPath& indexPath) const {
    return pickerIndexPath_ && *pickerIndexPath_ == indexPath;
  }
  void displayInlinePickerForRowAtIndexPath(const NSIndexPath& indexPath, std::optional<Date> date,
                                            std::optional<int64_t> seconds);
  void updateDatePickerWithDate(Date date);
  void updateShiftPickerWithSeconds(int64_t seconds);
  // "2 hours back", "90 seconds forward", "1 day forward"; "" for 0.
  static std::string shiftTextForSeconds(int64_t seconds);
  void segmentedControlSelected(UISegmentedControl& sender);
  void dateAction(UIDatePicker& sender);
  void clearDatePicker();
  void clearShiftPicker();
  // The cell of the picker row while one is shown.
  std::shared_ptr<UITableViewCell> pickerCell() const;

  long numberOfComponentsInPickerView(UIPickerView* pickerView) override;
  long pickerViewNumberOfRowsInComponent(UIPickerView* pickerView, long component) override;
  std::string pickerViewTitleForRowForComponent(UIPickerView* pickerView, long row, long component) override;
  double pickerViewWidthForComponent(UIPickerView* pickerView, long component) override;
  void pickerViewDidSelectRowInComponent(UIPickerView* pickerView, long row, long component) override;

  // The place picker's answers: Done writes the place into the object and rebuilds the form;
  // Cancel keeps the object's values.
  void placePickerDidSelectPlace(const std::shared_ptr<CLLocation>& location) override;
  void placePickerDidCancel() override {}

  // The text a decimal value shows: plain-rounded to 6 fractional digits, "." as separator.
  static std::string decimalText(const Value& value);

 private:
  static std::shared_ptr<FMFormViewController> makeForAsset(const Value::Dictionary& metadata, long mediaType,
                                                            unsigned long formType);
  // A fresh object of the schema entity: inserted into the store's context when stored, else detached.
  static std::shared_ptr<MetadataObject> insertNewObject(bool stored = true);
  // What saving an asset's form applies: the form's object, less the fields left as they were read
  // from the asset.
  std::shared_ptr<MetadataObject> editsOfAsset() const;
  void registerActions();
  // Fills a field with what was read from the asset: selects it, sets the value and records both
  // in readValues_.
  void fillReadValue(const std::string& key, const std::string& selectedKey, Value value);
  // The field and cell shown at a table row (nullopt for the picker row and rows out of range).
  std::optional<std::pair<long, long>> fieldPositionForIndexPath(const NSIndexPath& indexPath) const;
  FMTextFieldCell* textCellAt(long section, long index) const;
  FMTextFieldCell* pickerOwnerCell() const;
  // The date format of a section: ISO 8601 for "Video" and the PNG dictionary, else the TIFF form.
  const DateFormatter& dateFormatterForSection(long section) const;
  std::shared_ptr<UITableViewCell> makePickerCell(unsigned long type);
  // Puts a date picker row back on its "Date" segment: the date picker shown, the time wheel hidden.
  void showDateSegment(UITableViewCell& cell);
  std::shared_ptr<UITableViewCell> reusableCell(const std::string& identifier, const CellGrid& inUse);
  void openPlacePickerForRowAtIndexPath(const NSIndexPath& indexPath);
  void applyTimeWheel(UIPickerView* wheel);
  void applyShiftWheel(UIPickerView* wheel);

  unsigned long formType_ = FMFormTypeEditAsset;
  long mediaType_ = 0;
  std::shared_ptr<MetadataObject> currentObject_;
  std::shared_ptr<PHAsset> currentAsset_;
  Value::Dictionary assetMetadata_;
  // Each field filled from the asset: its "_selected" key and the value it was given.
  std::map<std::string, std::pair<std::string, Value>> readValues_;
  std::shared_ptr<MetadataAttributes> metadataAttributes_;
  FieldGrid cellConfig_;
  std::vector<std::string> sectionTitles_;
  std::optional<std::string> orignalSchemaName_;
  bool checkSchemaName_ = false;
  bool hasUnsavedChanges_ = false;
  std::shared_ptr<UITableView> tableView_;
  DateFormatter imgDateFormatter_;
  DateFormatter iso8601DateFormatter_;
  std::optional<NSIndexPath> pickerIndexPath_;
  unsigned long pickerType_ = FMPickerTypeNone;
  std::shared_ptr<UIViewController> placePicker_;
  long placePickerLocationType_ = 0;
  // Where the place picker's pin starts: a Done that hands it back unmoved changes nothing.
  std::optional<CLLocationCoordinate2D> placePickerStart_;

  CellGrid sections_;
  std::weak_ptr<UITextField> lastField_;
  bool animatePlaceholders_ = false;
  std::shared_ptr<UITableViewCell> pickerCell_;
  bool observing_ = false;
};
