// The list of stored schemas: open, add and swipe to delete.
#include "app/metadata/schemas/SchemaManagerTableViewController.h"

#include "app/metadata/actions/FormatText.h"
#include "app/metadata/catalogue/PickerStrings.h"
#include "app/metadata/form/FMFormViewController.h"
#include "app/metadata/settings/MenuScreenChrome.h"
#include "app/metadata/store/DataManager.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/SystemLog.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UITableViewCell.h"

namespace {

// Feeds the schema table from the list DataManager holds and turns taps and swipes into opening or
// deleting a schema. A reload asks for the row count first, which refetches the list, and the
// cells then read that list by row. Taps and deletes go another way: they take the row's text and
// look the schema up by that name, so the text in a cell's main label must stay the plain schema
// name. An empty list is shown as a single "None" row.
size_t storedCount() {
  const auto& stored = DataManager::storedSchemaObjects();
  return stored ? stored->size() : 0;
}

// The first stored schema with exactly this name (the "None" row matches none).
std::shared_ptr<MetadataObject> storedSchemaNamed(const std::string& name) {
  // Rows are resolved by name, so this relies on names being unique: with two equal names, both
  // rows would lead to the first schema.
  const auto& stored = DataManager::storedSchemaObjects();
  if (!stored) return nullptr;
  // A schema whose name value is not a string is passed over before schema_name() is read.
  for (const auto& schema : *stored)
    if (schema && schema->valueForKey("schema_name").isString() && schema->schema_name() == name) return schema;
  return nullptr;
}

// The text the row shows: its cell's when the cell is on screen, else what the list puts there.
std::string rowText(UITableView* tableView, const NSIndexPath& indexPath) {
  if (tableView)
    if (auto cell = tableView->cellForRowAtIndexPath(indexPath)) return cell->textLabel()->text();
  const auto& stored = DataManager::storedSchemaObjects();
  // With an empty list, row 0 fails the test 0 < 0 and the text is "", so the list is never
  // indexed out of range.
  if (stored && indexPath.row() >= 0 && static_cast<size_t>(indexPath.row()) < stored->size())
    return (*stored)[indexPath.row()]->schema_name();
  return "";
}

}  // namespace

SchemaManagerTableViewController::SchemaManagerTableViewController(UITableViewStyle style)
    : UITableViewController(style) {
  // Binds the action name the Add button sends to the method; the string must equal the one given
  // to the button in viewDidLoad.
  registerAction("newMetadataObject", [this](const std::any&) { newMetadataObject(); });
}

void SchemaManagerTableViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  navigationItem()->setLeftBarButtonItem(menuBarButtonItem(delegate_));
  navigationItem()->setRightBarButtonItem(
      std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemAdd, weakAs<UIResponder>(), "newMetadataObject"));
  setTitle(PKAssetsPickerLocalizedString("Metadata Manager"));
  configureMenuScreenTable(*tableView(), 55);
}

void SchemaManagerTableViewController::viewWillAppear(bool animated) {
  UITableViewController::viewWillAppear(animated);
  // Reloading on each appearance also refetches, so a schema added or renamed in a form shows up
  // on return.
  tableView()->reloadData();
}

bool SchemaManagerTableViewController::prefersStatusBarHidden() const { return menuScreenPrefersStatusBarHidden(); }

void SchemaManagerTableViewController::newMetadataObject() {
  auto form = FMFormViewController::initWithNewObject();
  form->setTitle(PKAssetsPickerLocalizedString("New Schema"));
  // Without a navigation controller the form is made but not shown.
  if (auto* navigation = navigationController()) navigation->pushViewController(form, true);
}

long SchemaManagerTableViewController::numberOfSectionsInTableView(UITableView*) { return 1; }

long SchemaManagerTableViewController::tableViewNumberOfRowsInSection(UITableView*, long) {
  // The fetch resets the store's context: edits of a form that was left unsaved are dropped here.
  DataManager::fetchSchemaObjects();
  // Counted after the fetch, so the number matches the list the cells will read.
  size_t count = storedCount();
  // Three schemas give 3 rows; none gives 1, the "None" row.
  return count == 0 ? 1 : static_cast<long>(count);
}

std::optional<std::string> SchemaManagerTableViewController::tableViewTitleForHeaderInSection(UITableView*, long) {
  return PKAssetsPickerLocalizedString("Metadata Schemas");
}

std::optional<std::string> SchemaManagerTableViewController::tableViewTitleForFooterInSection(UITableView*, long) {
  return PKAssetsPickerLocalizedString("metadata_schema_description");
}

std::shared_ptr<UITableViewCell>
SchemaManagerTableViewController::tableViewCellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) {
  const auto& stored = DataManager::storedSchemaObjects();
  // With three schemas rows 0 to 2 pass; with none, row 0 fails and falls through to the "None"
  // cell.
  if (stored && indexPath.row() >= 0 && static_cast<size_t>(indexPath.row()) < stored->size()) {
    const auto& schema = (*stored)[indexPath.row()];
    auto cell = tableView ? tableView->dequeueReusableCellWithIdentifier("CustomSchemaCell") : nullptr;
    if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleSubtitle, "CustomSchemaCell");
    cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
    cell->textLabel()->setText(schema->schema_name());
    Value modified = schema->schema_modify_date();
    // A schema without a modification date leaves the text empty, since asDate() is called only on
    // a date value.
    std::string when = modified.isDate()
                           ? DateFormatter::localizedStringFromDate(modified.asDate(), DateFormatterStyle::Medium,
                                                                    DateFormatterStyle::Medium)
                           : std::string();
    cell->detailTextLabel()->setText(formatText(PKAssetsPickerLocalizedString("Modified: %@"), {when}));
    return cell;
  }
  // This cell has its own reuse identifier because it is greyed and takes no touches; the schema
  // branch does not reset either, so a shared identifier could hand a schema row a dead cell.
  auto cell = tableView ? tableView->dequeueReusableCellWithIdentifier("NoObjectCell") : nullptr;
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "NoObjectCell");
  cell->textLabel()->setText(PKAssetsPickerLocalizedString("None"));
  cell->setAccessoryType(UITableViewCellAccessoryNone);
  cell->setUserInteractionEnabled(false);
  // Colour components run from 0 to 1, so 246 of 255 is about 0.965, a light grey.
  cell->setBackgroundColor(UIColor::colorWithRed(246.0 / 255, 246.0 / 255, 246.0 / 255, 1));
  return cell;
}

bool SchemaManagerTableViewController::tableViewCanEditRowAtIndexPath(UITableView*, const NSIndexPath&) { return true; }

void SchemaManagerTableViewController::tableViewCommitEditingStyleForRowAtIndexPath(UITableView* tableView,
                                                                                    UITableViewCellEditingStyle style,
                                                                                    const NSIndexPath& indexPath) {
  if (style != UITableViewCellEditingStyleDelete) return;
  // Copied before the deletion, because the log line still needs the name once the schema is gone.
  std::string text = rowText(tableView, indexPath);
  auto schema = storedSchemaNamed(text);
  // The "None" row, which can be edited like the others, ends here: no stored schema matches its
  // text.
  if (!schema) return;
  auto context = DataManager::managedObjectContext();
  if (!context) return;
  // The order matters: the deletion must be saved before the reload, whose fetch resets the
  // context and would drop an unsaved change.
  context->deleteObject(schema);
  DataManager::saveContext();
  SystemLog::logf("Deleted %s", text.c_str());
  if (tableView) tableView->reloadData();
}

void SchemaManagerTableViewController::tableViewDidSelectRowAtIndexPath(UITableView* tableView,
                                                                        const NSIndexPath& indexPath) {
  std::string text = rowText(tableView, indexPath);
  if (auto schema = storedSchemaNamed(text)) {
    // The form gets the stored schema object found by name, and its title is the row's text.
    auto form = FMFormViewController::initWithMetadataObject(schema);
    form->setTitle(text);
    if (auto* navigation = navigationController()) navigation->pushViewController(form, true);
  }
  // Runs whether or not a schema was found, so the row does not stay highlighted.
  if (tableView) tableView->deselectRowAtIndexPath(indexPath, true);
}
