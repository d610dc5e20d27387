// The form editor: initializers and fills, field configuration, cells, table, copying and saving.
#include "app/metadata/form/FMFormViewController.h"

#include <any>

#include "app/metadata/catalogue/MetadataAttributes.h"
#include "app/metadata/catalogue/PickerStrings.h"
#include "app/metadata/display/DateFormatter+Corvantis.h"
#include "app/metadata/form/FMFormField.h"
#include "app/metadata/form/FMTextFieldCell.h"
#include "app/metadata/form/FormCollaborators.h"
#include "app/metadata/save/Operations.h"
#include "app/metadata/save/PHAsset+Corvantis.h"
#include "app/metadata/store/DataManager.h"
#include "app/metadata/store/MetadataObjectModel.h"
#include "platform/avfoundation/AVMetadataKeys.h"
#include "platform/coredata/NSEntityDescription.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Decimal.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/foundation/SystemLog.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIDatePicker.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UISwitch.h"
#include "platform/uikit/UITableViewCell.h"

namespace {

// The object finds these names by text at run time, so the compiler cannot catch a misspelt one.
constexpr const char* kEntityName = "MetadataObject";
constexpr const char* kSchemaNameKey = "schema_name";
constexpr const char* kSchemaNameSelectedKey = "schema_name_selected";
constexpr const char* kFavoriteKey = "asset_is_favorite";
constexpr const char* kButtonCellIdentifier = "ButtonCell";
constexpr const char* kSwitchCellIdentifier = "SwitchCell";
constexpr double kRowHeight = 55;
// Has to hold the chain that makePickerCell() pins from top to bottom. The fixed parts of the date
// layout alone take 86 points, and the wheels get the rest.
constexpr double kPickerRowHeight = 260;

// The title also identifies the button: tableViewDidSelectRowAtIndexPath() compares the cell's
// label with it, so the label and the test must both take it from here.
std::string locationButtonTitle() { return PKAssetsPickerLocalizedString("select location on map"); }

// The text "%@" of a value, "" for nil.
std::string objectText(const Value& value) { return value.isNull() ? std::string() : value.stringValue(); }

// A number for a numeric attribute (types 7, 8, 14): numbers as they are, numeric text as its
// number, anything else nil, so that a value of the wrong kind never reaches the store.
Value numericValue(const Value& value) {
  if (value.isNumber() || value.isNull()) return value;
  if (value.isString()) {
    Decimal parsed = Decimal::decimalNumberWithString(value.asString());
    if (!parsed.isNaN()) {
      // A whole number of at most 18 digits fits a 64-bit integer and stays exact; anything else
      // goes through double. Digits 12 with exponent 3 count as 2 + 3 = 5 and give 12000, while
      // 1.5 has exponent -1 and is read as a double.
      if (parsed.exponent() >= 0 && parsed.digits().size() + parsed.exponent() <= 18)
        return Value(parsed.longLongValue());
      return Value(parsed.doubleValue());
    }
  }
  return Value();
}

// Values of these types go through numericValue() in the fills and stay numbers; the other types
// are turned into text.
bool keepsValueUnchanged(int fieldType) {
  return fieldType == FMFieldTypeInteger || fieldType == FMFieldTypeDecimal || fieldType == FMFieldTypeSwitch;
}

// The empty key marks a row without a stored value: generateCells() reads nothing for it and
// updateCurrentObjectWithCellData() writes nothing.
std::shared_ptr<FMFormField> locationButtonField() {
  return FMFormField::fieldWithKey("", FMFieldTypeButton, locationButtonTitle(), false, "", false);
}

// Closes the form's navigation controller. While it still presents something of its own (the
// confirmation card), a dismissal sent to it would only close that: the controller that presents
// the navigation closes it, with everything above it.
void dismissNavigation(UIViewController* navigation) {
  if (!navigation) return;
  if (auto* presenting = navigation->presentingViewController()) presenting->dismissViewControllerAnimated(true);
  else navigation->dismissViewControllerAnimated(true);
}

// The block holds the form weakly, so one that is gone before the block runs is left alone; lock()
// keeps a living one for as long as the block needs it.
void dismissNavigationOnMainQueue(std::weak_ptr<FMFormViewController> form) {
  DispatchQueue::main()->async([form] {
    if (auto self = form.lock()) dismissNavigation(self->navigationController());
  });
}

}  // namespace

// The form is not ready for use yet: the static initializers below still set the type and the
// object, and viewDidLoad() needs both. The formatters exist from here on, so dates can be read
// before the view is loaded.
FMFormViewController::FMFormViewController()
    : metadataAttributes_(std::make_shared<MetadataAttributes>()), imgDateFormatter_(DateFormatterCorvantis::tiff()),
      iso8601DateFormatter_(DateFormatterCorvantis::iso8601()) {
  registerActions();
}

// viewDidLoad() adds the observer, so a form whose view never loaded has nothing to remove.
FMFormViewController::~FMFormViewController() {
  if (observing_) NotificationCenter::defaultCenter()->removeObserver(this);
}

// Buttons and pickers name their action by text, so these names must match the ones given in
// viewDidLoad() and makePickerCell(). The sender arrives as a std::any with a shared UIControl;
// anything else fails the cast and the action does nothing.
void FMFormViewController::registerActions() {
  registerAction("dismiss", [this](const std::any&) { dismiss(); });
  registerAction("saveAndDismiss", [this](const std::any&) { saveAndDismiss(); });
  registerAction("selectMetadataItems", [this](const std::any&) { selectMetadataItems(); });
  registerAction("segmentedControlSelected:", [this](const std::any& sender) {
    if (const auto* control = std::any_cast<std::shared_ptr<UIControl>>(&sender))
      if (auto* segmented = dynamic_cast<UISegmentedControl*>(control->get())) segmentedControlSelected(*segmented);
  });
  registerAction("dateAction:", [this](const std::any& sender) {
    if (const auto* control = std::any_cast<std::shared_ptr<UIControl>>(&sender))
      if (auto* picker = dynamic_cast<UIDatePicker*>(control->get())) dateAction(*picker);
  });
  registerAction("clearDatePicker:", [this](const std::any&) { clearDatePicker(); });
  registerAction("clearShiftPicker:", [this](const std::any&) { clearShiftPicker(); });
}

// ---- Initializers ----

namespace {

// An object of the schema entity outside every context, never stored.
std::shared_ptr<MetadataObject> detachedObject() {
  MetadataObject::registerClass();
  return std::make_shared<MetadataObject>(MetadataObjectModel::entity());
}

}  // namespace

// Gives either an object inserted into the store's context, which a later saveContext() writes, or
// a detached one, which no context knows.
std::shared_ptr<MetadataObject> FMFormViewController::insertNewObject(bool stored) {
  auto context = DataManager::managedObjectContext();
  if (context) {
    // Drops whatever the context has not saved, so leftovers of an abandoned form are not stored
    // with this one. Objects taken from the context earlier must not be used after this.
    context->reset();
    // An asset's form edits a nameless working copy that is never stored: kept out of the store's
    // context, it cannot make a later save of the context fail (the one at the end of the
    // application included), whether the form is cancelled, saved or still open then.
    if (!stored) return detachedObject();
    if (auto object = std::dynamic_pointer_cast<MetadataObject>(
            NSEntityDescription::insertNewObjectForEntityForName(kEntityName, context)))
      return object;
  }
  // Without a store the form still edits a working copy; it is simply never saved.
  return detachedObject();
}

// Builds a detached copy in which, of the fields read from the asset, only the changed ones are
// still selected. The cells must have been copied to the object before, as saveAndDismiss() does,
// or the latest typing is missing.
std::shared_ptr<MetadataObject> FMFormViewController::editsOfAsset() const {
  // A field the user left as it was read changes nothing: applying it could (an empty text is
  // removed, and a text of the TIFF dictionary takes its IPTC counterpart with it).
  auto edits = detachedObject();
  for (const auto& [name, attribute] : currentObject_->entity()->attributesByName())
    edits->setValue(currentObject_->valueForKey(name), name);
  // Each entry pairs the field's selected key with the value as it was read. If A was read and the
  // object still holds A, the flag is cleared; if it now holds B, the flag stays. Only the copy is
  // touched, as the form's own rows depend on the flags of currentObject_.
  for (const auto& [key, read] : readValues_)
    if (currentObject_->valueForKey(key) == read.second) edits->setValue(false, read.first);
  return edits;
}

// Shared by both asset initializers. The metadata and the object have to be in place before the
// fill, which reads the one and writes the other. An asset edit works on a detached object and
// needs no schema name; a schema made from an asset is inserted into the store's context and does.
std::shared_ptr<FMFormViewController> FMFormViewController::makeForAsset(const Value::Dictionary& metadata,
                                                                         long mediaType, unsigned long formType) {
  auto form = std::make_shared<FMFormViewController>();
  form->checkSchemaName_ = formType != FMFormTypeEditAsset;
  form->assetMetadata_ = metadata;
  form->formType_ = formType;
  form->mediaType_ = mediaType;
  form->pickerType_ = FMPickerTypeNone;
  form->currentObject_ = insertNewObject(formType != FMFormTypeEditAsset);
  // Media type 2 is video. Its metadata is one flat dictionary, while a photo's is nested by
  // section, so each has a fill of its own.
  if (mediaType == 2) form->configureCurrentObjectWithVideoMetadata();
  else form->configureCurrentObjectWithPhotoMetadata();
  return form;
}

std::shared_ptr<FMFormViewController> FMFormViewController::initWithMetadataDict(const Value::Dictionary& metadata,
                                                                                 long mediaType) {
  return makeForAsset(metadata, mediaType, FMFormTypeEditAsset);
}

std::shared_ptr<FMFormViewController>
FMFormViewController::initForNewSchemaWithMetadataDict(const Value::Dictionary& metadata, long mediaType) {
  auto form = makeForAsset(metadata, mediaType, FMFormTypeAssetToSchema);
  // The fill selects only what it found in the metadata, so the name has to be selected here to
  // get a row.
  form->currentObject_->setValue(true, kSchemaNameSelectedKey);
  return form;
}

// Works on the caller's object itself, without a copy. The name it came with is remembered, so
// that saveForm() does not report a schema's own unchanged name as already in use.
std::shared_ptr<FMFormViewController>
FMFormViewController::initWithMetadataObject(const std::shared_ptr<MetadataObject>& object) {
  auto form = std::make_shared<FMFormViewController>();
  form->checkSchemaName_ = true;
  form->currentObject_ = object;
  if (object) {
    Value name = object->valueForKey(kSchemaNameKey);
    if (name.isString()) form->orignalSchemaName_ = name.asString();
  }
  form->formType_ = FMFormTypeEditSchema;
  return form;
}

std::shared_ptr<FMFormViewController> FMFormViewController::initWithNewObject() {
  auto form = std::make_shared<FMFormViewController>();
  form->checkSchemaName_ = true;
  form->currentObject_ = insertNewObject();
  // Clears every attribute the entity lists, model defaults included. The name's flag has to be
  // set after the loop, which would otherwise clear it too.
  for (const auto& [name, attribute] : form->currentObject_->entity()->attributesByName())
    form->currentObject_->setValue(Value(), name);
  form->currentObject_->setValue(true, kSchemaNameSelectedKey);
  form->formType_ = FMFormTypeNewSchema;
  return form;
}

// ---- Fills ----

void FMFormViewController::fillReadValue(const std::string& key, const std::string& selectedKey, Value value) {
  // Finding a value in the metadata is what selects its field and so gives it a row in the form.
  currentObject_->setValue(true, selectedKey);
  currentObject_->setValue(std::move(value), key);
  // The value is read back from the object instead of being kept as it was passed. Should the
  // object convert it on the way in, editsOfAsset() still compares like with like.
  readValues_[key] = {selectedKey, currentObject_->valueForKey(key)};
}

void FMFormViewController::configureCurrentObjectWithPhotoMetadata() {
  // The two lists run in parallel: titles[i] names the part of the metadata that holds the
  // attributes in items[i]. The shorter list ends the loop.
  const auto& titles = metadataAttributes_->dictionaries();
  const auto& items = metadataAttributes_->dictionaryItems();
  for (size_t i = 0; i < titles.size() && i < items.size(); ++i) {
    const Value* sub = assetMetadata_.find(titles[i]);
    for (const auto& item : items[i]) {
      // Cleared first, whether or not the photo has the attribute, so that a default from the
      // model does not pass for something read from it.
      currentObject_->setValue(Value(), item->coreDataKey());
      if (!sub || !sub->isDictionary()) continue;
      const Value* value = sub->asDictionary().find(item->dictkeyName());
      if (!value) continue;
      Value read;
      if (keepsValueUnchanged(item->fieldType())) {
        read = numericValue(*value);
      } else if (item->dictkeyName() == kCGImagePropertyIPTCKeywords && value->isArray()) {
        // The metadata holds keywords as a list, the form as one text: sky and sea become
        // "sky,sea".
        std::string joined;
        for (const auto& keyword : value->asArray()) {
          if (!joined.empty()) joined += ",";
          joined += keyword.stringValue();
        }
        read = std::move(joined);
      } else {
        read = objectText(*value);
      }
      fillReadValue(item->coreDataKey(), item->coreDataSelectedKey(), std::move(read));
    }
  }
}

void FMFormViewController::configureCurrentObjectWithVideoMetadata() {
  // The sections serve only to reach the attributes here; each key is looked up directly in the
  // flat metadata dictionary.
  for (const auto& section : metadataAttributes_->dictionaryItems()) {
    for (const auto& item : section) {
      currentObject_->setValue(Value(), item->coreDataKey());
      const Value* value = assetMetadata_.find(item->dictkeyName());
      if (!value) continue;
      if (keepsValueUnchanged(item->fieldType()))
        fillReadValue(item->coreDataKey(), item->coreDataSelectedKey(), numericValue(*value));
      else fillReadValue(item->coreDataKey(), item->coreDataSelectedKey(), objectText(*value));
    }
  }
}

// ---- View ----

void FMFormViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  auto root = view();
  tableView_ = std::make_shared<UITableView>(CGRectZero, UITableViewStyleGrouped);
  tableView_->setDelegate(weakAs<UITableViewDelegate>());
  tableView_->setDataSource(weakAs<UITableViewDataSource>());
  tableView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  root->addSubview(tableView_);
  std::map<std::string, UIView*> views{{"tableView", tableView_.get()}};
  // The bars in the format stand for the edges of the superview, so the table fills it in both
  // directions. The name in brackets must be a key of the views map, and the table must already be
  // a subview.
  root->addConstraints(NSLayoutConstraint::constraintsWithVisualFormat("|[tableView]|", 0, {}, views));
  root->addConstraints(NSLayoutConstraint::constraintsWithVisualFormat("V:|[tableView]|", 0, {}, views));

  // Decides which rows exist and must come before generateCells() below, which makes one cell for
  // each. Until that is done sections_ is empty and the table reports no sections.
  setCellConfiguration();
  sections_.clear();
  animatePlaceholders_ = true;

  imgDateFormatter_ = DateFormatterCorvantis::tiff();
  iso8601DateFormatter_ = DateFormatterCorvantis::iso8601();

  tableView_->setRowHeight(kRowHeight);
  tableView_->setScrollsToTop(true);
  tableView_->setCellLayoutMarginsFollowReadableWidth(false);
  tableView_->setKeyboardDismissMode(UIScrollViewKeyboardDismissModeOnDrag);

  // Forms opened on an asset get their Cancel and Save buttons here; for a schema form the
  // registrar is called instead, if there is one.
  if (formType_ == FMFormTypeEditAsset || formType_ == FMFormTypeAssetToSchema) {
    navigationItem()->setLeftBarButtonItem(
        std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemCancel, weakAs<UIResponder>(), "dismiss"));
    navigationItem()->setRightBarButtonItem(
        std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemSave, weakAs<UIResponder>(), "saveAndDismiss"));
  } else if (const auto& registrar = FormCollaborators::schemaFormRegistrar()) {
    registrar(navigationController(), sharedAs<FMFormViewController>());
  }

  // One flexible space on each side keeps the button in the middle of the toolbar.
  auto space = [] {
    return std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemFlexibleSpace, std::weak_ptr<UIResponder>(), "");
  };
  setToolbarItems(
      {space(),
       std::make_shared<UIBarButtonItem>(PKAssetsPickerLocalizedString("Select Fields"), UIBarButtonItemStylePlain,
                                         weakAs<UIResponder>(), "selectMetadataItems"),
       space()});
  if (auto* navigation = navigationController()) navigation->setToolbarHidden(false);

  generateCells();

  // The observer holds the form weakly, so it does not keep a closed form alive. A shared pointer
  // to the form is available here, but would not be in the constructor.
  std::weak_ptr<FMFormViewController> weakSelf = sharedAs<FMFormViewController>();
  NotificationCenter::defaultCenter()->addObserver(
      this,
      // Posted on the photo library's thread: the form is only touched on the main queue, so
      // that it never ends its life on that thread either.
      [weakSelf](const Notification&) { dismissNavigationOnMainQueue(weakSelf); }, kDidSaveAssetsNotification, nullptr);
  observing_ = true;
}

// Returns at once and closes the form later in a block on the main queue, so the call need not
// come from that queue.
void FMFormViewController::beganProcessingAssets() { dismissNavigationOnMainQueue(sharedAs<FMFormViewController>()); }

// ---- Field configuration and cells ----

std::string FMFormViewController::decimalText(const Value& value) {
  // Null becomes an empty text, not 0, so an unset attribute shows as an empty field.
  if (value.isNull()) return "";
  // Each kind takes its own way into Decimal, because a double is exact only up to 53 bits and a
  // large integer would lose digits on the way through it.
  Decimal number = value.isInteger() || value.isBool() ? Decimal::fromInteger(value.integerValue())
                   : value.isUnsigned()                ? Decimal::fromUnsigned(value.unsignedValue())
                   : value.isString()                  ? Decimal::decimalNumberWithString(value.asString())
                                                       : Decimal::fromDouble(value.doubleValue());
  // Rounds for display only: 0.01044932 is shown as 0.010449. That is why
  // updateCurrentObjectWithCellData() compares a cell's text with this text before it replaces the
  // stored number.
  return number.decimalNumberByRoundingToScale(6, RoundingMode::Plain).stringValue();
}

// Derives the rows from the object: one field for each selected attribute that has a key, grouped
// as in the catalogue. It must run again after a selected flag has changed, which rebuildForm()
// sees to.
void FMFormViewController::setCellConfiguration() {
  cellConfig_.clear();
  sectionTitles_.clear();
  const auto& titles = metadataAttributes_->dictionaries();
  const auto& items = metadataAttributes_->dictionaryItems();
  for (size_t i = 0; i < titles.size() && i < items.size(); ++i) {
    std::vector<std::shared_ptr<FMFormField>> fields;
    for (const auto& item : items[i]) {
      if (item->coreDataKey().empty() || !currentObject_->isSelected(item->coreDataSelectedKey())) continue;
      Value value = currentObject_->valueForKey(item->coreDataKey());
      auto type = static_cast<unsigned long>(item->fieldType());
      if (type == FMFieldTypeSwitch) {
        fields.push_back(
            FMFormField::fieldWithKey(item->coreDataKey(), type, "", value.boolValue(), item->dictkeyName(), true));
      } else {
        std::string text = type == FMFieldTypeDecimal ? decimalText(value) : objectText(value);
        fields.push_back(FMFormField::fieldWithKey(item->coreDataKey(), type, text, false, item->dictkeyName(), true));
      }
      // A location held in one attribute gets its map button directly below it, whereas the GPS
      // section, spread over several attributes, gets a single one at its end.
      if (item->dictkeyName() == AVMetadataCommonKeyLocation) fields.push_back(locationButtonField());
    }
    // A section without fields is left out of both lists, so that one index means the same section
    // in cellConfig_, sectionTitles_ and later sections_. It is therefore not the catalogue's
    // index.
    if (fields.empty()) continue;
    // Comes after the check for an empty section, or a GPS section with nothing selected would
    // appear with a button alone.
    if (titles[i] == kCGImagePropertyGPSDictionary) fields.push_back(locationButtonField());
    cellConfig_.push_back(std::move(fields));
    sectionTitles_.push_back(titles[i]);
  }
}

// Null tells the caller to make a new cell: there is no table yet, nothing is waiting for reuse,
// or the cell offered is already in the grid being built.
std::shared_ptr<UITableViewCell> FMFormViewController::reusableCell(const std::string& identifier,
                                                                    const CellGrid& inUse) {
  if (!tableView_) return nullptr;
  auto cell = tableView_->dequeueReusableCellWithIdentifier(identifier);
  if (!cell) return nullptr;
  // A cell handed out twice would sit in two rows at once.
  for (const auto& section : inUse)
    for (const auto& used : section)
      if (used == cell) return nullptr;
  return cell;
}

// Walks from the last row to the first, so that the text field after a row already exists when the
// row's own cell is made and can be given to it as the next focus. The grid is built on the side
// and replaces sections_ in one step at the end.
void FMFormViewController::generateCells() {
  CellGrid built(cellConfig_.size());
  std::weak_ptr<UITextField> nextField;
  unsigned long nextType = 0;
  bool hasNext = false;
  lastField_.reset();
  std::weak_ptr<FMFormViewController> weakSelf = sharedAs<FMFormViewController>();

  for (long s = static_cast<long>(cellConfig_.size()) - 1; s >= 0; --s) {
    auto& fields = cellConfig_[s];
    std::vector<std::shared_ptr<UITableViewCell>> cells;
    for (long r = static_cast<long>(fields.size()) - 1; r >= 0; --r) {
      auto& field = fields[r];
      bool veryLast = s == static_cast<long>(cellConfig_.size()) - 1 && r == static_cast<long>(fields.size()) - 1;
      Value extras;
      // The flag's name is formed from the key, so the selected key of an attribute has to be its
      // key followed by _selected. Button rows have no key and keep the title they were given.
      if (!field->key().empty() && currentObject_->isSelected(field->key() + "_selected")) {
        Value value = currentObject_->valueForKey(field->key());
        switch (field->fieldType()) {
          case FMFieldTypeDecimal: field->setStringValue(decimalText(value)); break;
          case FMFieldTypeSwitch: field->setBoolValue(value.boolValue()); break;
          case FMFieldTypeDateShift:
            // setCellConfiguration() put the bare seconds into the field; here 7200 becomes the
            // readable text for 2 hours forward.
            field->setStringValue(shiftTextForSeconds(value.integerValue()));
            // A shift that was never set leaves the extras null, so its picker is not given a
            // number to start from.
            if (!value.isNull()) extras = Value::dictionary({{"value", value}});
            break;
          default: field->setStringValue(objectText(value)); break;
        }
      }

      std::shared_ptr<UITableViewCell> cell;
      if (field->fieldType() == FMFieldTypeButton) {
        cell = reusableCell(kButtonCellIdentifier, built);
        if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, kButtonCellIdentifier);
        cell->textLabel()->setTextAlignment(NSTextAlignmentCenter);
        cell->textLabel()->setText(field->stringValue());
      } else if (field->fieldType() == FMFieldTypeSwitch) {
        cell = reusableCell(kSwitchCellIdentifier, built);
        // A reused cell already has its switch, so only a new one needs it added.
        if (!cell) {
          cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, kSwitchCellIdentifier);
          cell->setAccessoryView(std::make_shared<UISwitch>());
          cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
        }
        cell->textLabel()->setText(field->placeholder());
        if (auto toggle = std::dynamic_pointer_cast<UISwitch>(cell->accessoryView())) toggle->setOn(field->boolValue());
      } else {
        // The focus moves to the next text row of the form, skipping buttons and switches.
        auto target = nextField;
        // Copied for this row, because the loop changes these variables at its next turn while the
        // handler runs much later. The text row made first has no row after it and gets no target.
        bool targetExists = hasNext;
        unsigned long targetType = nextType;
        auto handler = [weakSelf, target, targetExists, targetType] {
          SystemLog::logf("nextField=%c (%lu)", targetExists ? 'Y' : 'N', targetType);
          auto field = target.lock();
          // Date and shift rows have disabled text fields, which cannot take the focus; the
          // keyboard is closed instead. The same happens when the next field no longer exists.
          if (targetExists && field && targetType != FMFieldTypeDate && targetType != FMFieldTypeDateShift) {
            field->becomeFirstResponder();
            return;
          }
          if (auto self = weakSelf.lock()) {
            if (auto last = self->lastField()) last->resignFirstResponder();
            if (self->tableView_) self->tableView_->endEditing(true);
          }
        };
        // Text cells are made new on every rebuild, because the handler is given at creation and
        // depends on the row that follows.
        auto textCell = FMTextFieldCell::cellWithFieldType(
            field->fieldType(), veryLast ? FMTextFieldCellActionDone : FMTextFieldCellActionNext, true, handler);
        textCell->setInitialValue(field->stringValue(), field->placeholder());
        textCell->setExtras(extras);
        textCell->setDelegate(weakSelf);
        // With the text field disabled, a tap reaches the row and opens the picker instead of the
        // keyboard.
        if (field->fieldType() == FMFieldTypeDate || field->fieldType() == FMFieldTypeDateShift)
          textCell->textField()->setEnabled(false);
        if (veryLast) lastField_ = textCell->textField();
        nextField = textCell->textField();
        nextType = field->fieldType();
        hasNext = true;
        cell = textCell;
      }
      // Added at the front because the rows are visited backwards. The copy in built lets
      // reusableCell() see the cells already handed out in this unfinished section.
      cells.insert(cells.begin(), cell);
      built[s] = cells;
    }
    built[s] = std::move(cells);
  }
  sections_ = std::move(built);
}

// Replaces the cells with ones filled from the object, so typing that was not copied there before
// is lost. The order is fixed: the configuration decides the rows, the cells are made from it, and
// the table then reads them.
void FMFormViewController::rebuildForm() {
  setCellConfiguration();
  sections_.clear();
  generateCells();
  if (tableView_) tableView_->reloadData();
}

void FMFormViewController::itemsWereSelected() { rebuildForm(); }

// ---- Table ----

std::optional<std::pair<long, long>>
FMFormViewController::fieldPositionForIndexPath(const NSIndexPath& indexPath) const {
  // Translates a table row into an index of sections_ and cellConfig_, neither of which counts the
  // picker row. With a picker at row 3, rows 0 to 2 stay as they are, row 3 has no field and row 4
  // becomes 3.
  long section = indexPath.section();
  long row = indexPath.row();
  if (section < 0 || section >= static_cast<long>(sections_.size())) return std::nullopt;
  if (pickerIndexPath_ && pickerIndexPath_->section() == section) {
    if (row == pickerIndexPath_->row()) return std::nullopt;
    if (row > pickerIndexPath_->row()) --row;
  }
  if (row < 0 || row >= static_cast<long>(sections_[section].size())) return std::nullopt;
  return std::make_pair(section, row);
}

// Expects a position within sections_, not a table row. Gives null outside the grid and for button
// and switch rows, whose cells are of another type.
FMTextFieldCell* FMFormViewController::textCellAt(long section, long index) const {
  if (section < 0 || section >= static_cast<long>(sections_.size())) return nullptr;
  if (index < 0 || index >= static_cast<long>(sections_[section].size())) return nullptr;
  return dynamic_cast<FMTextFieldCell*>(sections_[section][index].get());
}

long FMFormViewController::numberOfSectionsInTableView(UITableView*) { return static_cast<long>(sections_.size()); }

long FMFormViewController::tableViewNumberOfRowsInSection(UITableView*, long section) {
  if (section < 0 || section >= static_cast<long>(sections_.size())) return 0;
  long rows = static_cast<long>(sections_[section].size());
  // The open picker is a row of the table alone; sections_ does not grow with it.
  if (pickerIndexPath_ && pickerIndexPath_->section() == section) ++rows;
  return rows;
}

std::shared_ptr<UITableViewCell> FMFormViewController::tableViewCellForRowAtIndexPath(UITableView*,
                                                                                      const NSIndexPath& indexPath) {
  if (indexPathHasPicker(indexPath) && (pickerType_ == FMPickerTypeDate || pickerType_ == FMPickerTypeShift)) {
    // Remembered so that pickerCell() can still find the row when the table does not show it.
    pickerCell_ = makePickerCell(pickerType_);
    return pickerCell_;
  }
  auto position = fieldPositionForIndexPath(indexPath);
  if (!position) return std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "");
  auto [section, index] = *position;
  auto cell = sections_[section][index];
  // One position serves both grids, because generateCells() makes exactly one cell for each
  // configured field.
  auto type = cellConfig_[section][index]->fieldType();
  // tableViewDidSelectRowAtIndexPath() tells date and shift rows from the others by this tag
  // alone.
  if (type == FMFieldTypeDate) cell->setTag(kFMDateCellTag);
  else if (type == FMFieldTypeDateShift) cell->setTag(kFMShiftCellTag);
  return cell;
}

std::optional<std::string> FMFormViewController::tableViewTitleForHeaderInSection(UITableView*, long section) {
  if (section < 0 || section >= static_cast<long>(sectionTitles_.size())) return std::nullopt;
  return sectionTitles_[section];
}

std::optional<std::string> FMFormViewController::tableViewTitleForFooterInSection(UITableView*, long) {
  return std::nullopt;
}

double FMFormViewController::tableViewHeightForFooterInSection(UITableView*, long) { return 0; }

double FMFormViewController::tableViewHeightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) {
  if (indexPathHasPicker(indexPath)) return kPickerRowHeight;
  return tableView ? tableView->rowHeight() : kRowHeight;
}

void FMFormViewController::tableViewDidSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) {
  auto position = fieldPositionForIndexPath(indexPath);
  std::shared_ptr<UITableViewCell> cell;
  if (position) cell = sections_[position->first][position->second];
  if (cell && cell->tag() == kFMDateCellTag) {
    auto* textCell = dynamic_cast<FMTextFieldCell*>(cell.get());
    std::string text = textCell ? textCell->textField()->text() : "";
    // An empty field opens the picker at the present moment. A text that cannot be read gives no
    // date, and the picker then keeps what it shows.
    std::optional<Date> date = text.empty() ? std::optional<Date>(Date::now())
                                            : dateFormatterForSection(indexPath.section()).dateFromString(text);
    // Set before the call, since the table builds the picker row from pickerType_ while the row is
    // being inserted.
    pickerType_ = FMPickerTypeDate;
    displayInlinePickerForRowAtIndexPath(indexPath, date, std::nullopt);
  } else if (cell && cell->tag() == kFMShiftCellTag) {
    auto* textCell = dynamic_cast<FMTextFieldCell*>(cell.get());
    std::optional<int64_t> seconds;
    // The seconds come from the extras, because the text is in the user's language and is not
    // parsed back. Without a number the wheel is left as it stands.
    if (textCell && textCell->extras()["value"].isNumber()) seconds = textCell->extras()["value"].integerValue();
    pickerType_ = FMPickerTypeShift;
    displayInlinePickerForRowAtIndexPath(indexPath, std::nullopt, seconds);
  } else if (cell && cell->textLabel()->text() == locationButtonTitle()) {
    openPlacePickerForRowAtIndexPath(indexPath);
    // openPlacePickerForRowAtIndexPath() deselects the row itself.
    return;
  }
  if (tableView) tableView->deselectRowAtIndexPath(indexPath, true);
}

// ---- Copying and saving ----

void FMFormViewController::updateCurrentObjectWithCellData() {
  // Brings the object up to date with the cells, and must run before anything that reads the
  // object or rebuilds the rows. Only values that differ are written, because saveForm() goes by
  // whether the object has changed.
  if (!currentObject_) return;
  for (size_t s = 0; s < cellConfig_.size() && s < sections_.size(); ++s) {
    for (size_t r = 0; r < cellConfig_[s].size() && r < sections_[s].size(); ++r) {
      const auto& field = cellConfig_[s][r];
      const auto& cell = sections_[s][r];
      auto type = field->fieldType();
      if (type == FMFieldTypeSwitch) {
        auto toggle = std::dynamic_pointer_cast<UISwitch>(cell->accessoryView());
        bool on = toggle && toggle->isOn();
        Value stored = currentObject_->valueForKey(kFavoriteKey);
        // Null is not the same as off here: an unset value is written as false even if the switch
        // was not touched.
        if (!stored.isNull() && stored.boolValue() == on) continue;
        currentObject_->setValue(on, kFavoriteKey);
        continue;
      }
      auto* textCell = dynamic_cast<FMTextFieldCell*>(cell.get());
      if (type == FMFieldTypeDateShift) {
        if (!textCell || field->key().empty()) continue;
        const Value& shift = textCell->extras()["value"];
        // Compares the seconds kept in the extras; the text, such as 2 hours back, is not looked
        // at.
        if (currentObject_->valueForKey(field->key()).integerValue() == shift.integerValue()) continue;
        currentObject_->setValue(shift.isNull() ? Value() : Value(shift.integerValue()), field->key());
        continue;
      }
      if (field->key().empty() || type == FMFieldTypeButton || !textCell) continue;
      const std::string& text = textCell->textField()->text();
      // A field left as it was shown keeps its value: a decimal is shown rounded to six places, and
      // its text must not replace the exact number (an exposure time of 0.01044932 stays that).
      const Value& stored = currentObject_->valueForKey(field->key());
      if (text == objectText(stored) || (type == FMFieldTypeDecimal && text == decimalText(stored))) continue;
      if (type == FMFieldTypeDecimal) {
        if (text.empty()) {
          currentObject_->setValue(Value(), field->key());
        } else {
          NumberFormatter formatter;
          formatter.setNumberStyle(NumberFormatterStyle::Decimal);
          // Fixed to a point, so that the reading of the text does not depend on the device's
          // region.
          formatter.setDecimalSeparator(".");
          auto number = formatter.numberFromString(text);
          // Text that is not a number clears the attribute; the old number is not kept.
          currentObject_->setValue(number ? *number : Value(), field->key());
        }
      } else if (type == FMFieldTypeInteger) {
        // An emptied field is stored as null, which would otherwise turn into 0.
        currentObject_->setValue(text.empty() ? Value() : Value(Value(text).integerValue()), field->key());
      } else {
        // Dates too are stored as the text shown. A field the user has emptied becomes an empty
        // string, while one that was null and stays empty has been passed over above.
        currentObject_->setValue(text, field->key());
      }
    }
  }
}

// The result says whether the form may close. It is true when there is nothing to save, when a
// missing or taken name does not matter to this form, or when the save succeeds; it is false after
// a name conflict, with the alert shown, or a failed save.
bool FMFormViewController::saveForm() {
  updateCurrentObjectWithCellData();
  if (!currentObject_) return true;

  std::string appName = Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleDisplayName").stringValue();
  auto alert = UIAlertController::alertControllerWithTitle(appName, "", UIAlertControllerStyleAlert);
  // The alert's action holds the form weakly, so the alert does not keep it alive.
  std::weak_ptr<FMFormViewController> weakSelf = sharedAs<FMFormViewController>();
  alert->addAction(UIAlertAction::actionWithTitle(PKAssetsPickerLocalizedString("Discard Changes"),
                                                  UIAlertActionStyleCancel, [weakSelf](UIAlertAction&) {
                                                    auto self = weakSelf.lock();
                                                    if (!self) return;
                                                    auto* navigation = self->navigationController();
                                                    if (self->formType_ == FMFormTypeEditAsset) {
                                                      self->dismissViewControllerAnimated(true);
                                                    } else if (navigation && navigation->viewControllers().size() > 1) {
                                                      // The form's own stack: a modal type-1 form holds only itself, so
                                                      // nothing is popped.
                                                      navigation->popViewControllerAnimated(true);
                                                    }
                                                  }));
  // There is no handler: the alert closes and the form stays open for another name.
  alert->addAction(
      UIAlertAction::actionWithTitle(PKAssetsPickerLocalizedString("Edit Schema"), UIAlertActionStyleDefault, nullptr));

  // With nothing changed, no name is made up and no modification date is written.
  if (!currentObject_->hasPersistentChangedValues()) return true;

  Value nameValue = currentObject_->valueForKey(kSchemaNameKey);
  std::string name = nameValue.isString() ? nameValue.asString() : "";
  if (name.empty()) {
    if (!checkSchemaName_) return true;
    // Takes the first free number: with Schema 1 and Schema 2 in use the name becomes Schema 3.
    for (int n = 1;; ++n) {
      std::string candidate = "Schema " + std::to_string(n);
      if (DataManager::schemaNameIsAvailable(candidate)) {
        name = candidate;
        break;
      }
    }
    currentObject_->setValue(name, kSchemaNameKey);
  } else if (!(orignalSchemaName_ && name == *orignalSchemaName_) && !DataManager::schemaNameIsAvailable(name)) {
    if (!checkSchemaName_) return true;
    alert->setMessage(PKAssetsPickerLocalizedString("This name is already in use. Do you want to change the name?"));
    presentViewController(alert, true);
    return false;
  }

  SystemLog::logf("Saving Profile Metadata: %s", name.c_str());
  // Written only after the name checks, so a refused save leaves the modification date as it was.
  currentObject_->setValue(Date::now(), "schema_modify_date");
  return DataManager::saveContext();
}

void FMFormViewController::saveAndDismiss() {
  if (formType_ == FMFormTypeEditAsset) updateCurrentObjectWithCellData();
  bool canLeave = saveForm();
  auto* navigation = navigationController();
  if (formType_ == FMFormTypeEditAsset) {
    // The changed fields are handed to the performer together with the asset; without an asset the
    // list is empty. The form stays open here and closes on kDidSaveAssetsNotification or
    // beganProcessingAssets().
    std::vector<std::shared_ptr<PHAsset>> assets;
    if (currentAsset_) assets.push_back(currentAsset_);
    std::shared_ptr<UIViewController> host = navigation ? navigation->sharedAs<UIViewController>() : nullptr;
    if (const auto& perform = FormCollaborators::operationPerformer())
      perform(assets, 0, host, std::nullopt, editsOfAsset(),
              PKAssetsPickerLocalizedString("Applying edits contained in this form"));
  }
  // After a name conflict or a failed save the form stays open, so that the user's entries are not
  // lost.
  if (!canLeave) return;
  if (formType_ == FMFormTypeAssetToSchema && navigation) navigation->dismissViewControllerAnimated(true);
}

// Leaves without copying the cells, so what was typed since the last copy is dropped.
void FMFormViewController::dismiss() {
  if (auto* navigation = navigationController()) navigation->dismissViewControllerAnimated(true);
}

void FMFormViewController::selectMetadataItems() {
  // The chooser is given this same object, and itemsWereSelected() refills the cells from it, so
  // typed text has to be in the object first.
  updateCurrentObjectWithCellData();
  // Schema forms pass 0, an image passes 1 and any other asset 2. Without a current asset, the
  // media type given to the form decides.
  unsigned long type = 0;
  if (formType_ == FMFormTypeEditAsset) {
    bool image = currentAsset_ ? isImage(*currentAsset_) : mediaType_ != 2;
    type = image ? 1 : 2;
  }
  const auto& make = FormCollaborators::fieldChooserMaker();
  if (!make) return;
  auto chooser = make(type, currentObject_, sharedAs<FMFormViewController>());
  if (!chooser) return;
  auto wrapper = std::make_shared<UINavigationController>(chooser);
  if (auto* navigation = navigationController()) navigation->presentViewController(wrapper, true);
  else presentViewController(wrapper, true);
}
