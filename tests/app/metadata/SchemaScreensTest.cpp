// The field chooser and the schema manager: variants, flags switched in place, the stored list
// with its empty row, deleting and opening schemas.
#include <gtest/gtest.h>

#include "ActionScreensTestSupport.h"
#include "app/metadata/catalogue/MetadataAttributes.h"
#include "app/metadata/form/FMFormField.h"
#include "app/metadata/form/FMFormViewController.h"
#include "app/metadata/form/FMTextFieldCell.h"
#include "app/metadata/form/FormCollaborators.h"
#include "app/metadata/schemas/CustomNavigationController.h"
#include "app/metadata/schemas/SchemaManagerTableViewController.h"
#include "app/metadata/schemas/SelectItemTableViewController.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITextField.h"

namespace {

// Drives the field chooser and the schema manager as a user would, through a driver that taps
// buttons, rows, segments and alerts, then checks both the screens and the stored objects. The
// chooser writes its ticks straight into a metadata object and tells a delegate when Done is
// tapped. The manager lists the stored schemas and opens forms on a navigation controller, whose
// back button stores them. The tests share the fixture's manager and navigation, which stay empty
// until showManager() is called. Schemas that a test needs in the list are stored before that
// call.
class ChooserDelegate : public SelectItemTableViewControllerDelegate {
 public:
  explicit ChooserDelegate(std::function<void()> onDone) : onDone_(std::move(onDone)) {}
  void itemsWereSelected() override { onDone_(); }

 private:
  std::function<void()> onDone_;
};

class SchemaScreensTest : public ActionScreensTest {
 protected:
  void SetUp() override {
    ActionScreensTest::SetUp();
    // The registrar is static state, so it is set after the base fixture is up and reset in
    // TearDown; otherwise it would carry over into the next test.
    FormCollaborators::setSchemaFormRegistrar(&CustomNavigationController::registerSchemaForm);
  }
  void TearDown() override {
    FormCollaborators::reset();
    ActionScreensTest::TearDown();
  }

  // The class is registered before the insert that asks for it by name. The object goes into the
  // shared context but is not saved here, and the result is null if the inserted object has
  // another type.
  std::shared_ptr<MetadataObject> freshObject() {
    MetadataObject::registerClass();
    return std::dynamic_pointer_cast<MetadataObject>(
        NSEntityDescription::insertNewObjectForEntityForName("MetadataObject", DataManager::managedObjectContext()));
  }

  // Returns only after the driver has settled, so callers can inspect the chooser at once. Root
  // presents one chooser at a time here: a test taps Done before it calls this again.
  std::shared_ptr<SelectItemTableViewController> presentChooser(unsigned long type,
                                                                std::shared_ptr<MetadataObject> object) {
    auto chooser = std::make_shared<SelectItemTableViewController>(type);
    chooser->setMetadataObject(std::move(object));
    root->presentViewController(std::make_shared<UINavigationController>(chooser), true);
    driver->settle();
    return chooser;
  }

  // The row of the shown variant whose label is text, found through the catalogue.
  static std::optional<NSIndexPath> rowOf(const SelectItemTableViewController& chooser, const std::string& text) {
    // The indices come from the variant shown now, so a path found before a segment change must
    // not be reused after it. A label at items[1][2] gives row 2 of section 1; if a label occurs
    // twice, the first section wins.
    const auto& items = chooser.metadataAttributes()->dictionaryItems();
    for (size_t s = 0; s < items.size(); ++s)
      for (size_t r = 0; r < items[s].size(); ++r)
        if (items[s][r]->dictkeyName() == text)
          return NSIndexPath::indexPathForRow(static_cast<long>(r), static_cast<long>(s));
    return std::nullopt;
  }

  // Asks the chooser for the cell instead of reading the table's visible ones, so the row need not
  // be on screen. A label that the variant lacks returns false but also records a failure, so
  // EXPECT_FALSE(checked(...)) cannot pass on a mistyped name.
  static bool checked(SelectItemTableViewController& chooser, const std::string& text) {
    auto ip = rowOf(chooser, text);
    EXPECT_TRUE(ip) << text;
    if (!ip) return false;
    auto cell = chooser.tableViewCellForRowAtIndexPath(chooser.tableView().get(), *ip);
    return cell->accessoryType() == UITableViewCellAccessoryCheckmark;
  }

  std::shared_ptr<SchemaManagerTableViewController> showManager() {
    manager = std::make_shared<SchemaManagerTableViewController>(UITableViewStyleGrouped);
    navigation = std::make_shared<CustomNavigationController>(manager);
    window->setRootViewController(navigation);
    driver->settle();
    return manager;
  }

  // Null when the top screen is not a form, for example after going back to the manager. The
  // pointer is borrowed from the navigation stack, so it is fetched anew after each push or pop.
  FMFormViewController* topForm() const {
    return dynamic_cast<FMFormViewController*>(navigation->topViewController().get());
  }
  // The text field of the form's name row.
  UITextField* nameField() const {
    auto* form = topForm();
    if (!form) return nullptr;
    // Titles, field configuration and cells are parallel lists: the same section and row index
    // leads from a field's key to its cell. Searching by key keeps the tests independent of the
    // row's position. A matching row without a text field cell is passed over, and null means that
    // no name row was found.
    const auto& titles = form->sectionTitles();
    for (size_t s = 0; s < titles.size(); ++s) {
      const auto& fields = form->cellConfig()[s];
      for (size_t r = 0; r < fields.size(); ++r)
        if (fields[r]->key() == "schema_name")
          if (auto* cell = dynamic_cast<FMTextFieldCell*>(form->sections()[s][r].get())) return cell->textField().get();
    }
    return nullptr;
  }
  // Reads the texts in the order shown, so a comparison checks sorting too. An empty store yields
  // one entry, "None", not an empty vector.
  std::vector<std::string> listed() const {
    std::vector<std::string> names;
    auto table = manager->tableView();
    for (long r = 0; r < table->numberOfRowsInSection(0); ++r)
      names.push_back(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(r, 0))->textLabel()->text());
    return names;
  }

  // Both are kept for the whole test, so the screens outlive the calls that push and pop forms.
  std::shared_ptr<SchemaManagerTableViewController> manager;
  std::shared_ptr<CustomNavigationController> navigation;
};

}  // namespace

TEST_F(SchemaScreensTest, ChooserStartsOnTheVariantOfItsType) {
  struct Case {
    unsigned long type;
    long segment;
    long sections;
    std::string lastTitle;
  };
  // Types 0 and 3 both land on segment 2. Its 8 sections are not the sum of the other two
  // variants, 7 and 3, so each count is written out.
  const Case cases[] = {
      {1, 0, 7, "{PNG}"},
      {2, 1, 3, "Video"},
      {0, 2, 8, "Video"},
      {3, 2, 8, "Video"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto chooser = presentChooser(c.type, freshObject());
    EXPECT_EQ(chooser->segmentedControl()->selectedSegmentIndex(), c.segment);
    EXPECT_EQ(chooser->segmentedControl()->titleForSegmentAtIndex(0), "image");
    EXPECT_EQ(chooser->tableView()->numberOfSections(), c.sections);
    // Section indices start at 0, so with 7 sections the last header is that of section 6.
    EXPECT_EQ(chooser->tableViewTitleForHeaderInSection(chooser->tableView().get(), c.sections - 1), c.lastTitle);
    EXPECT_EQ(chooser->navigationItem()->title(), "Select Fields");
    EXPECT_EQ(chooser->tableView()->tableHeaderView()->frame().size.height, 54);
    EXPECT_EQ(chooser->type(), c.type);
    // Dismisses the chooser so that the next case can present its own on the same root.
    ASSERT_TRUE(driver->tapBarButtonItem("Done"));
    EXPECT_EQ(root->presentedViewController(), nullptr);
  }
}

TEST_F(SchemaScreensTest, TappingSwitchesTheFlagAtOnceAndSegmentsKeepHiddenFlags) {
  auto object = freshObject();
  // Set on a field outside the image variant, to show later that ticking image rows and changing
  // segments leave it alone.
  object->setValue(true, "video_make_selected");
  object->setValue(1, "tiff_artist_selected");  // the number 1 shows a checkmark too
  auto chooser = presentChooser(1, object);
  EXPECT_TRUE(checked(*chooser, "Artist"));
  EXPECT_FALSE(checked(*chooser, "Copyright"));

  auto artist = *rowOf(*chooser, "Artist");
  ASSERT_TRUE(driver->pickRow(chooser->tableView().get(), artist));
  EXPECT_FALSE(object->isSelected("tiff_artist_selected"));
  EXPECT_FALSE(object->valueForKey("tiff_artist_selected").isNull()) << "unticked is stored as 0, not nil";
  EXPECT_FALSE(chooser->tableView()->indexPathForSelectedRow()) << "the row is deselected";
  // The opposite direction to Artist: this flag starts unset, and one tap must set it.
  auto fNumber = *rowOf(*chooser, "FNumber");
  ASSERT_TRUE(driver->pickRow(chooser->tableView().get(), fNumber));
  EXPECT_TRUE(object->isSelected("exif_f_number_selected"));

  // To videos and back: the Exif tick is still there, the video flag was never touched.
  ASSERT_TRUE(driver->chooseSegment(chooser->segmentedControl().get(), "video"));
  EXPECT_EQ(chooser->tableView()->numberOfSections(), 3);
  EXPECT_TRUE(checked(*chooser, "make"));
  ASSERT_TRUE(driver->chooseSegment(chooser->segmentedControl().get(), "all"));
  EXPECT_EQ(chooser->tableView()->numberOfSections(), 8);
  ASSERT_TRUE(driver->chooseSegment(chooser->segmentedControl().get(), "image"));
  // checked() looks the row up again in the rebuilt variant, so the tick has to come from the
  // object, not from a cell left over from before.
  EXPECT_TRUE(checked(*chooser, "FNumber"));
  EXPECT_FALSE(checked(*chooser, "Artist"));
  EXPECT_TRUE(object->isSelected("video_make_selected"));
  EXPECT_EQ(chooser->type(), 1u) << "the segment does not change the type";
}

TEST_F(SchemaScreensTest, DoneTellsTheDelegateBeforeDismissing) {
  std::vector<std::string> events;
  // The lambda looks at root at the moment it is called, so the recorded text gives the order: a
  // chooser that dismissed first would log "told after dismissal".
  auto delegate = std::make_shared<ChooserDelegate>(
      [&] { events.push_back(root->presentedViewController() ? "told while shown" : "told after dismissal"); });
  auto chooser = presentChooser(0, freshObject());
  chooser->setDelegate(delegate);
  ASSERT_TRUE(driver->tapBarButtonItem("Done"));
  EXPECT_EQ(events, (std::vector<std::string>{"told while shown"}));
  EXPECT_EQ(root->presentedViewController(), nullptr);

  // A delegate that has gone is not called.
  chooser = presentChooser(0, freshObject());
  // The temporary is the delegate's only owner and dies at the end of this statement. If the
  // chooser kept it alive, "gone" would become a second event; the earlier test delegate is held
  // in a local variable for the same reason.
  chooser->setDelegate(std::make_shared<ChooserDelegate>([&] { events.push_back("gone"); }));
  ASSERT_TRUE(driver->tapBarButtonItem("Done"));
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(SchemaScreensTest, EmptyListShowsOneGreyUntappableNoneRow) {
  showManager();
  auto table = manager->tableView();
  EXPECT_EQ(manager->navigationItem()->title(), "Metadata Manager");
  EXPECT_EQ(table->rowHeight(), 55);
  // The placeholder counts as a row, so one row can mean no schema or one schema; only the cell's
  // text or identifier tells them apart.
  EXPECT_EQ(table->numberOfRowsInSection(0), 1);
  EXPECT_EQ(manager->tableViewTitleForHeaderInSection(table.get(), 0), "Metadata Schemas");
  EXPECT_NE(manager->tableViewTitleForFooterInSection(table.get(), 0), "metadata_schema_description")
      << "the footer key has an English text";
  auto cell = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->reuseIdentifier(), "NoObjectCell");
  EXPECT_EQ(cell->textLabel()->text(), "None");
  EXPECT_FALSE(cell->isUserInteractionEnabled());
  EXPECT_EQ(cell->accessoryType(), UITableViewCellAccessoryNone);
  EXPECT_TRUE(cell->backgroundColor()->isEqual(*UIColor::colorWithRed(246.0 / 255, 246.0 / 255, 246.0 / 255, 1)));
  EXPECT_FALSE(driver->pickRowWithText("None"));
  // The driver refuses the disabled row, so the handlers are called directly. They must cope by
  // themselves with row 0 when there is no schema behind it.
  manager->tableViewDidSelectRowAtIndexPath(table.get(), NSIndexPath::indexPathForRow(0, 0));
  manager->tableViewCommitEditingStyleForRowAtIndexPath(table.get(), UITableViewCellEditingStyleDelete,
                                                        NSIndexPath::indexPathForRow(0, 0));
  driver->settle();
  // The one controller left on the stack is the manager itself.
  EXPECT_EQ(navigation->viewControllers().size(), 1u) << "the None row opens nothing";
  EXPECT_EQ(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0))->textLabel()->text(), "None");
}

TEST_F(SchemaScreensTest, ListIsSortedByNameAndDeletingTheLastLeavesNone) {
  // Stored in reverse order, so "Beach" in the first row cannot come from insertion order.
  storeSchema("Zoo");
  storeSchema("Beach");
  showManager();
  auto table = manager->tableView();
  ASSERT_EQ(table->numberOfRowsInSection(0), 2);
  auto first = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
  EXPECT_EQ(first->textLabel()->text(), "Beach");
  EXPECT_EQ(first->reuseIdentifier(), "CustomSchemaCell");
  EXPECT_EQ(first->accessoryType(), UITableViewCellAccessoryDisclosureIndicator);
  // rfind with position 0 tests for a prefix only; the rest of the text depends on when the schema
  // was changed.
  EXPECT_EQ(first->detailTextLabel()->text().rfind("Modified: ", 0), 0u) << first->detailTextLabel()->text();

  ASSERT_TRUE(driver->swipeToDeleteRowWithText("Zoo"));
  EXPECT_EQ(table->numberOfRowsInSection(0), 1);
  // Fetches again so that the count reflects the store and not just the table's rows.
  DataManager::fetchSchemaObjects();
  ASSERT_EQ(DataManager::storedSchemaObjects()->size(), 1u) << "deleted from the store";
  ASSERT_TRUE(driver->swipeToDeleteRowWithText("Beach"));
  // The count goes 2, 1, 1: the None row takes the place of the last schema, so the text has to be
  // checked as well.
  EXPECT_EQ(table->numberOfRowsInSection(0), 1);
  EXPECT_EQ(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0))->textLabel()->text(), "None");
}

TEST_F(SchemaScreensTest, MenuAndAddButtonsAndNoEdgeSwipe) {
  showManager();
  // Forms are stored by way of the back button, and with the swipe off there is no gesture that
  // leaves a form around it.
  EXPECT_FALSE(navigation->interactivePopGestureRecognizer()->isEnabled());
  EXPECT_FLOAT_EQ(navigation->view()->layer()->shadowOpacity(), 0.8f);
  auto left = manager->navigationItem()->leftBarButtonItem();
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->style(), UIBarButtonItemStyleDone);
  EXPECT_EQ(left->action(), "anchorRight");
  EXPECT_EQ(left->accessibilityLabel(), "Menu");  // a script and voice-over find it by name
  auto right = manager->navigationItem()->rightBarButtonItem();
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(right->systemItem(), UIBarButtonSystemItemAdd);
}

TEST_F(SchemaScreensTest, RowsAndAddOpenSchemaFormsThatTheBackButtonStores) {
  auto beach = storeSchema("Beach");
  beach->setValue(true, "schema_name_selected");
  ASSERT_TRUE(DataManager::saveContext());
  showManager();

  ASSERT_TRUE(driver->pickRowWithText("Beach"));
  ASSERT_NE(topForm(), nullptr);
  EXPECT_EQ(topForm()->formType(), FMFormTypeEditSchema);
  EXPECT_EQ(topForm()->navigationItem()->title(), "Beach");
  // The navigation controller's delegate must be the form on top, not one opened earlier.
  EXPECT_EQ(navigation->profileMetadataDelegate().get(), topForm());
  EXPECT_FALSE(manager->tableView()->indexPathForSelectedRow());
  // The form still carries the name "Beach", which the store already holds; a schema's own name
  // must not count as taken.
  ASSERT_TRUE(driver->tapBackButton());
  EXPECT_EQ(navigation->topViewController(), manager);

  // A new schema left at once is stored under the first free "Schema" name.
  ASSERT_TRUE(driver->tapBarButtonItem("Add"));
  ASSERT_NE(topForm(), nullptr);
  EXPECT_EQ(topForm()->formType(), FMFormTypeNewSchema);
  EXPECT_EQ(topForm()->navigationItem()->title(), "New Schema");
  ASSERT_TRUE(driver->tapBackButton());
  EXPECT_EQ(navigation->topViewController(), manager);
  // With only "Beach" stored, number 1 is free, and the new entry sorts after it.
  EXPECT_EQ(listed(), (std::vector<std::string>{"Beach", "Schema 1"}));
}

TEST_F(SchemaScreensTest, BackOnAFormWhoseNameIsTakenKeepsItUntilRenamed) {
  storeSchema("Beach");
  auto zoo = storeSchema("Zoo");
  // The flag that belongs to the schema_name field, whose row nameField() looks for once the form
  // is open.
  zoo->setValue(true, "schema_name_selected");
  ASSERT_TRUE(DataManager::saveContext());
  showManager();
  ASSERT_TRUE(driver->pickRowWithText("Zoo"));
  ASSERT_NE(nameField(), nullptr);
  // Now the form for "Zoo" claims the name of another stored schema, which must stop the back
  // button.
  nameField()->setText("Beach");

  EXPECT_FALSE(driver->tapBackButton());
  ASSERT_NE(topForm(), nullptr) << "the form stays";
  EXPECT_FALSE(topForm()->navigationItem()->hidesBackButton()) << "the back button is usable again";
  auto* alert = driver->visibleAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->message(), "This name is already in use. Do you want to change the name?");
  // Closes the alert with the choice that returns to the form, so the name can be corrected.
  ASSERT_TRUE(driver->answerAlert("Edit Schema"));

  // The field is looked up again because its cell may have been rebuilt since the first edit.
  nameField()->setText("Harbour");
  ASSERT_TRUE(driver->tapBackButton());
  EXPECT_EQ(navigation->topViewController(), manager);
  // Two names, not three: the rename changed the "Zoo" schema instead of adding another, and the
  // refused "Beach" left no duplicate.
  EXPECT_EQ(listed(), (std::vector<std::string>{"Beach", "Harbour"}));
}
