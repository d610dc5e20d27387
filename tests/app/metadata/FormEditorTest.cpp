// The form editor: fills from an asset's metadata, the sections and rows it shows, copying the
// rows back, the naming rules of saving, the save-job hand-off and the focus chain.
#include <thread>

#include "app/metadata/actions/ConfirmationViewController.h"
#include "app/metadata/save/Operations.h"
#include "app/metadata/schemas/CustomNavigationController.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/SystemLog.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CIImage.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIResponder.h"
#include "tests/app/metadata/FormTestSupport.h"

using formtest::FormTest;

namespace {

// Sample input for the form tests. Without GPS the whole {GPS} dictionary is left out, so that a
// test can start from a form that lacks this section. PixelWidth, Filename and the creation date
// have no row in the edit form.
Value::Dictionary photoMetadata(bool withGps) {
  Value::Dictionary metadata;
  metadata.set("PixelWidth", 640);
  metadata.set("Filename", "IMG_0001.JPG");
  if (withGps)
    metadata.set("{GPS}",
                 Value::dictionary(
                     {{"Latitude", 48.858370}, {"LatitudeRef", "N"}, {"Longitude", 2.2945}, {"LongitudeRef", "E"}}));
  // FNumber has more decimals than the form shows, which makes a stored value distinguishable from
  // one copied back from its text. ExposureTime is deliberately text for an attribute that takes
  // numbers.
  metadata.set("{Exif}", Value::dictionary({{"FNumber", 1.23456789},
                                            {"DateTimeOriginal", "2023:04:15 10:20:30"},
                                            {"LensModel", "Wide"},
                                            {"ExposureTime", "not a number"}}));
  metadata.set("{IPTC}", Value::dictionary({{"Keywords", Value::array({"sea", "sun"})}}));
  metadata.set("File Attributes", Value::dictionary({{"creation date", "1/2/23"}}));
  return metadata;
}

}  // namespace

TEST_F(FormTest, PhotoFormShowsTheImageSectionsFoundInTheMetadata) {
  // The second argument is 1 for a photo and 2 for a video.
  show(FMFormViewController::initWithMetadataDict(photoMetadata(true), 1));
  EXPECT_EQ(form_->formType(), 0u);
  EXPECT_FALSE(form_->checkSchemaName());
  // No "Metadata Schema" section for an edit form; the file attributes carry other names.
  EXPECT_EQ(titles(), (std::vector<std::string>{"{GPS}", "{Exif}", "{IPTC}"}));
  // The map button is a row of its own and closes the section, behind the attributes.
  EXPECT_EQ(placeholders(0),
            (std::vector<std::string>{"Latitude", "LatitudeRef", "Longitude", "LongitudeRef", "[button]"}));
  // Rows do not follow the order of the metadata, where FNumber comes first.
  EXPECT_EQ(placeholders(1), (std::vector<std::string>{"DateTimeOriginal", "ExposureTime", "FNumber", "LensModel"}));
  EXPECT_EQ(form_->cellConfig()[0][4]->stringValue(), "select location on map");
  EXPECT_FALSE(form_->cellConfig()[0][4]->required());

  auto object = form_->currentObject();
  // An attribute's key is the section in small letters plus the property name in snake case, so
  // "DateTimeOriginal" in {Exif} becomes exif_date_time_original; the same key with "_selected"
  // holds its flag. An array is stored as one text, joined by commas without spaces.
  EXPECT_EQ(object->valueForKey("iptc_keywords"), Value("sea,sun"));
  EXPECT_EQ(object->valueForKey("exif_date_time_original"), Value("2023:04:15 10:20:30"));
  EXPECT_EQ(object->valueForKey("gps_latitude"), Value(48.85837));
  // A number attribute never takes text that is no number.
  EXPECT_TRUE(object->valueForKey("exif_exposure_time").isNull());
  // The flag says that the metadata contained the key, not that a usable value came out of it: the
  // row is shown, but empty.
  EXPECT_TRUE(object->isSelected("exif_exposure_time_selected"));
  EXPECT_FALSE(object->isSelected("tiff_artist_selected"));

  // Text fields show at most six decimals: 1.23456789 is rounded to 1.234568 while the object
  // keeps the full number.
  EXPECT_EQ(textCell("{Exif}", "FNumber")->textField()->text(), "1.234568");
  EXPECT_EQ(textCell("{IPTC}", "Keywords")->textField()->text(), "sea,sun");
  EXPECT_EQ(table()->numberOfSections(), 3);
  EXPECT_EQ(table()->rowHeight(), 55);
  EXPECT_EQ(*table()->titleForHeaderInSection(1), "{Exif}");
  // Dates are edited with their picker only.
  EXPECT_FALSE(textCell("{Exif}", "DateTimeOriginal")->textField()->isEnabled());
  // The toolbar offers the field chooser; Cancel and Save sit in the navigation bar.
  EXPECT_TRUE(driver_.findBarButtonItem("Select Fields"));
  EXPECT_TRUE(driver_.findBarButtonItem("Save"));
  EXPECT_TRUE(driver_.findBarButtonItem("Cancel"));
}

TEST_F(FormTest, GpsSectionAndItsButtonComeBackWhenAnAttributeIsChosen) {
  // Starts without the {GPS} dictionary, so neither the section nor its button is there.
  show(FMFormViewController::initWithMetadataDict(photoMetadata(false), 1));
  EXPECT_EQ(sectionNamed("{GPS}"), -1);
  // The flag is set first because itemsWereSelected rebuilds the sections from the flags, as it
  // does after the field chooser.
  form_->currentObject()->setValue(true, "gps_altitude_selected");
  form_->itemsWereSelected();
  ASSERT_EQ(sectionNamed("{GPS}"), 0);
  // Just the chosen attribute appears, and the button returns together with its section.
  EXPECT_EQ(placeholders(0), (std::vector<std::string>{"Altitude", "[button]"}));
  EXPECT_EQ(table()->numberOfRowsInSection(0), 2);
}

TEST_F(FormTest, NewSchemaFromAPhotoShowsTheNameAndVideoButtonFollowsItsLocation) {
  show(FMFormViewController::initForNewSchemaWithMetadataDict(photoMetadata(false), 1));
  EXPECT_EQ(form_->formType(), 1u);
  // A form for a new schema has to check its name, so unlike the edit form it opens with a name
  // row.
  EXPECT_TRUE(form_->checkSchemaName());
  EXPECT_EQ(titles().front(), "Metadata Schema");
  EXPECT_EQ(placeholders(0), (std::vector<std::string>{"Name"}));

  // Video metadata is flat: its keys sit at the top level without a dictionary per section.
  // Filename and Codec get no row.
  Value::Dictionary video{{"Filename", "MOV.MOV"},
                          {"location", "+40.7128-074.0060+010.000/"},
                          {"make", "Maker"},
                          {"creationDate", "2023-04-15T10:20:30+0000"},
                          {"Codec", "avc1"}};
  auto form = FMFormViewController::initWithMetadataDict(video, 2);
  // Loading the view is enough to build the sections; no window is needed to read them.
  form->loadViewIfNeeded();
  ASSERT_EQ(form->sectionTitles(), (std::vector<std::string>{"Video"}));
  std::vector<std::string> rows;
  // Field type 13 is the map button, which is listed under a fixed label instead of its
  // placeholder.
  for (const auto& field : form->cellConfig()[0])
    rows.push_back(field->fieldType() == 13 ? "[button]" : field->placeholder());
  // Here the button directly follows the location row, whereas in {GPS} it closes the section.
  EXPECT_EQ(rows, (std::vector<std::string>{"creationDate", "location", "[button]", "make"}));
  // The location stays the text it was and is not split into coordinates.
  EXPECT_EQ(form->currentObject()->valueForKey("video_location"), Value("+40.7128-074.0060+010.000/"));
}

TEST_F(FormTest, CopyingRowsStoresEditsAndLeavesUntouchedDecimalsExact) {
  show(FMFormViewController::initWithMetadataDict(photoMetadata(true), 1));
  auto object = form_->currentObject();
  // The first copy runs without any edit, to show that reading the rows back does not replace a
  // number by its rounded text.
  form_->updateCurrentObjectWithCellData();
  // 48.85837 shows as it is and stays; 1.23456789 shows rounded, and stays exact while untouched.
  EXPECT_EQ(object->valueForKey("gps_latitude"), Value(48.85837));
  EXPECT_EQ(textCell("{Exif}", "FNumber")->textField()->text(), "1.234568");
  EXPECT_EQ(object->valueForKey("exif_f_number"), Value(1.23456789));

  auto lens = textCell("{Exif}", "LensModel")->textField();
  lens->setText("Tele");
  auto fNumber = textCell("{Exif}", "FNumber")->textField();
  fNumber->setText("2,8");  // no number with "." as separator
  auto latitude = textCell("{GPS}", "Latitude")->textField();
  // Three kinds of edit are now pending: a new text, a text that is no number and an emptied
  // number. One copy takes them over together.
  latitude->setText("");
  form_->updateCurrentObjectWithCellData();
  EXPECT_EQ(object->valueForKey("exif_lens_model"), Value("Tele"));
  // Text that cannot be read clears the number instead of keeping the old one; an emptied field
  // does the same.
  EXPECT_TRUE(object->valueForKey("exif_f_number").isNull());
  EXPECT_TRUE(object->valueForKey("gps_latitude").isNull());
  // A comma is accepted as a thousands separator, so this reads as 1234.5, while "2,8" above was
  // refused.
  fNumber->setText("1,234.5");
  form_->updateCurrentObjectWithCellData();
  EXPECT_EQ(object->valueForKey("exif_f_number"), Value(1234.5));

  // Six decimals at most, without trailing zeros: 2.0000004 becomes 2.000000 and then "2". A half
  // in the seventh decimal rounds away from zero, so -0.0000005 shows as "-0.000001". A missing
  // value gives an empty text.
  const std::pair<Value, const char*> shown[] = {
      {Value(72), "72"}, {Value(0.1), "0.1"}, {Value(2.0000004), "2"}, {Value(-0.0000005), "-0.000001"}, {Value(), ""}};
  for (const auto& [value, text] : shown) EXPECT_EQ(FMFormViewController::decimalText(value), text) << text;
}

TEST_F(FormTest, FavouriteSwitchAndIntegerRowsCopyAsNumbers) {
  auto form = FMFormViewController::initWithNewObject();
  // The object exists before the view loads, so the attribute can be chosen first and the sections
  // are then built with it.
  form->currentObject()->setValue(true, "asset_is_favorite_selected");
  show(form);
  long files = sectionNamed("File Attributes");
  // The helper gives -1 for a missing section, which must not be used as an index below.
  ASSERT_GE(files, 0);
  auto cell = form_->sections()[files][0];
  // The switch is the accessory view of the cell, not a text field, so it is reached through the
  // cell.
  auto toggle = std::dynamic_pointer_cast<UISwitch>(cell->accessoryView());
  ASSERT_TRUE(toggle);
  EXPECT_EQ(cell->textLabel()->text(), "Mark as favorite");
  EXPECT_FALSE(toggle->isOn());
  form_->updateCurrentObjectWithCellData();
  // A switch that is off is copied as false, not left without a value.
  EXPECT_EQ(form_->currentObject()->valueForKey("asset_is_favorite"), Value(false));
  driver_.toggleSwitch(toggle.get());
  form_->updateCurrentObjectWithCellData();
  EXPECT_EQ(form_->currentObject()->valueForKey("asset_is_favorite"), Value(true));
}

TEST_F(FormTest, NewSchemaNamesFollowTheSeriesAndFillGaps) {
  // Names already in the store, and the name a new schema gets by default.
  struct Case {
    std::vector<std::string> stored;
    const char* expected;
  };
  // The lowest free number is taken: with "Schema 2" alone in the store the new one is "Schema 1",
  // and the series goes on at 3 when 1 and 2 are used.
  const Case cases[] = {{{}, "Schema 1"}, {{"Schema 1", "Schema 2"}, "Schema 3"}, {{"Schema 2"}, "Schema 1"}};
  int run = 0;
  for (const auto& c : cases) {
    // Every case needs an empty store. The open one is dropped before the home directory moves, so
    // that the next access opens a store in the new folder.
    DataManager::tearDown();
    Sandbox::setHome((root_ / ("home" + std::to_string(++run))).string());
    for (const auto& name : c.stored) storeSchema(name);
    auto form = FMFormViewController::initWithNewObject();
    form->loadViewIfNeeded();
    // Leaving by the back button without typing stores the name flag only.
    EXPECT_TRUE(form->saveForm());
    // Looked up by the expected default name, which nobody typed.
    auto stored = storedSchema(c.expected);
    ASSERT_TRUE(stored) << c.expected;
    EXPECT_TRUE(stored->isSelected("schema_name_selected"));
    EXPECT_FALSE(stored->isSelected("gps_latitude_selected"));
    // Saving stamps the schema with a modification date.
    EXPECT_TRUE(stored->valueForKey("schema_modify_date").isDate());
  }
}

TEST_F(FormTest, TakenNamesShowTheAlertAndStoreNothing) {
  storeSchema("Paris");
  storeSchema("Beach");
  // "Paris" is taken by a stored schema. The other two are not in the store, which holds just
  // Paris and Beach, so they are refused as reserved names.
  for (const char* name : {"Paris", "remove GPS metadata", "clear all metadata"}) {
    auto form = FMFormViewController::initWithNewObject();
    show(form);
    auto nameField = textCell("Metadata Schema", "Name")->textField();
    // The name is typed through the driver, as a user would, and the form then reports unsaved
    // changes.
    ASSERT_TRUE(driver_.typeText(nameField.get(), name));
    EXPECT_TRUE(form->hasUnsavedChanges());
    // False tells the caller to stay on the form, because the name was refused.
    EXPECT_FALSE(form->saveForm()) << name;
    // The alert appears with a delay, so pending work has to run before it is looked up.
    driver_.settle();
    auto* alert = driver_.visibleAlert();
    ASSERT_TRUE(alert) << name;
    EXPECT_EQ(alert->message(), "This name is already in use. Do you want to change the name?");
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0]->title(), "Discard Changes");
    EXPECT_EQ(alert->actions()[1]->title(), "Edit Schema");
    // This answer closes the alert and leaves the form in place for another name.
    EXPECT_TRUE(driver_.answerAlert("Edit Schema"));
    EXPECT_EQ(driver_.topViewController(), form.get());
  }
  // storedSchemaObjects holds the result of the last fetch, so the store is read again before
  // counting.
  DataManager::fetchSchemaObjects();
  EXPECT_EQ(DataManager::storedSchemaObjects()->size(), 2u);
}

TEST_F(FormTest, StoredSchemaKeepsItsOwnNameAndSavesOnlyChanges) {
  storeSchema("Paris");
  storeSchema("Beach");
  auto paris = storedSchema("Paris");
  // One attribute is chosen so that the form has a section to show. The context is saved before
  // the form opens; otherwise this change would still be pending and the check for an unneeded
  // save would not hold.
  paris->setValue(true, "tiff_artist_selected");
  ASSERT_TRUE(DataManager::saveContext());
  auto form = FMFormViewController::initWithMetadataObject(paris);
  show(form);
  // The name at opening is remembered, so that the schema does not collide with itself when saved.
  EXPECT_EQ(form->orignalSchemaName(), std::optional<std::string>("Paris"));
  EXPECT_EQ(titles(), (std::vector<std::string>{"{TIFF}"}));  // the stored name flag is not set
  {
    // The capture lives in its own block, so that the log covers this one save.
    SystemLog::Capture log;
    EXPECT_TRUE(form->saveForm());  // nothing changed: nothing saved
    EXPECT_FALSE(log.contains("Saving Profile Metadata"));
  }
  // With the name flag set, the rebuilt form has a name row and its name is checked on saving.
  paris->setValue(true, "schema_name_selected");
  form->itemsWereSelected();
  // Setting the text is enough here, since saveForm copies the rows into the object before it
  // stores them.
  textCell("{TIFF}", "Artist")->textField()->setText("Ann");
  EXPECT_TRUE(form->saveForm());  // its own name is allowed
  EXPECT_EQ(storedSchema("Paris")->valueForKey("tiff_artist"), Value("Ann"));

  // A second form on the same schema: its own name was accepted, but the name of another stored
  // schema is not.
  auto again = FMFormViewController::initWithMetadataObject(storedSchema("Paris"));
  show(again);
  textCell("Metadata Schema", "Name")->textField()->setText("Beach");
  EXPECT_FALSE(again->saveForm());
  driver_.settle();
  EXPECT_TRUE(driver_.visibleAlert());
}

// The save job gets the form's edits: a field changed, cleared or added is applied; one left as it
// was read from the asset is not, so that it changes nothing (applied, an empty text would be
// removed, and a TIFF text would take its IPTC counterpart with it).
TEST_F(FormTest, SavingAnEditFormHandsItsEditsToTheSaveJobAndClosesOnItsNotification) {
  Value::Dictionary metadata = photoMetadata(true);
  // Artist and ImageDescription are the untouched fields of interest, one of them empty; Model is
  // the one that gets edited.
  metadata.set("{TIFF}", Value::dictionary({{"Artist", ""}, {"ImageDescription", "Harbour"}, {"Model", "One"}}));
  // The presenter is kept because its presentedViewController tells whether the form is still
  // open.
  auto presenter = presentModally(FMFormViewController::initWithMetadataDict(metadata, 1));
  driver_.settle();
  textCell("{TIFF}", "Model")->textField()->setText("Two");
  // One field is changed and one is cleared, so both kinds of edit reach the job.
  textCell("{Exif}", "LensModel")->textField()->setText("");

  // The fixture records the request in operations_ instead of running it, so its arguments can be
  // examined.
  ASSERT_TRUE(driver_.tapBarButtonItem("Save"));
  ASSERT_EQ(operations_.size(), 1u);
  EXPECT_EQ(operations_[0].saveType, 0);
  const auto& edits = operations_[0].object;
  ASSERT_NE(edits, nullptr);
  // A cleared text is still an edit: it arrives as an empty text with its flag set.
  const std::pair<const char*, Value> applied[] = {{"tiff_model", Value("Two")}, {"exif_lens_model", Value("")}};
  for (const auto& [key, value] : applied) {
    EXPECT_TRUE(edits->valueForKey(std::string(key) + "_selected").boolValue()) << key;
    EXPECT_EQ(edits->valueForKey(key), value) << key;
  }
  // The flags are off because these rows were not edited. exif_f_number belongs here although its
  // field shows a rounded text: rounding for display does not count as a change.
  for (const char* key : {"tiff_artist", "tiff_image_description", "exif_f_number", "exif_date_time_original",
                          "gps_latitude", "iptc_keywords"})
    EXPECT_FALSE(edits->valueForKey(std::string(key) + "_selected").boolValue()) << key;
  // The form itself still shows every field, should it stay open.
  EXPECT_TRUE(form_->currentObject()->valueForKey("tiff_artist_selected").boolValue());
  // The job receives the navigation controller, not the form, and the confirmation is later
  // presented over that controller.
  EXPECT_EQ(operations_[0].viewController, navigation_);
  EXPECT_FALSE(operations_[0].date);
  EXPECT_EQ(operations_[0].description, "Applying edits contained in this form");
  EXPECT_EQ(presenter->presentedViewController(), navigation_);  // stays until the job runs
  DataManager::fetchSchemaObjects();
  EXPECT_TRUE(DataManager::storedSchemaObjects()->empty());  // an edit form never stores

  // The job posts on the photo library's thread.
  std::thread([] { NotificationCenter::defaultCenter()->postNotificationName(kDidSaveAssetsNotification); }).join();
  // The observer does not touch the views on the posting thread. The form is still open after the
  // join and closes when settle runs the work queued for the main thread.
  EXPECT_EQ(presenter->presentedViewController(), navigation_);
  driver_.settle();
  EXPECT_FALSE(presenter->presentedViewController());
}

TEST_F(FormTest, AnEditFormClosesAfterItsJobEvenUnderTheConfirmationCard) {
  auto presenter = presentModally(FMFormViewController::initWithMetadataDict(photoMetadata(true), 1));
  ASSERT_TRUE(driver_.tapBarButtonItem("Save"));
  // The card that confirmed the job is still up over the form when the job ends.
  navigation_->presentViewController(std::make_shared<UIViewController>(), true);
  driver_.settle();
  // Makes sure the card is really up; without it this would repeat the plain case.
  ASSERT_TRUE(navigation_->presentedViewController());
  std::thread([] { NotificationCenter::defaultCenter()->postNotificationName(kDidSaveAssetsNotification); }).join();
  driver_.settle();
  // Dismissing from the presenter takes down the whole stack above it, the form as well as the
  // card.
  EXPECT_FALSE(presenter->presentedViewController());
  // Its nameless working copy left the store's context with it: the next save still works.
  EXPECT_TRUE(DataManager::saveContext());
}

TEST_F(FormTest, CancelOnAnEditFormLeavesTheStoreSavable) {
  auto presenter = presentModally(FMFormViewController::initWithMetadataDict(photoMetadata(true), 1));
  // No job was started, so the form closes at once, without waiting for a notification.
  ASSERT_TRUE(driver_.tapBarButtonItem("Cancel"));
  EXPECT_FALSE(presenter->presentedViewController());
  // The form works on an object without a name inside the store's context. If closing left it
  // there, this save would fail.
  EXPECT_TRUE(DataManager::saveContext());
  DataManager::fetchSchemaObjects();
  EXPECT_TRUE(DataManager::storedSchemaObjects()->empty());
}

TEST_F(FormTest, ExportFormStoresTheSchemaAndCloses) {
  auto presenter = presentModally(FMFormViewController::initForNewSchemaWithMetadataDict(photoMetadata(true), 1));
  driver_.typeText(textCell("Metadata Schema", "Name")->textField().get(), "Eiffel");
  // Unlike an edit form, this one writes to the store itself: no job is handed over, and the form
  // is gone as soon as the tap returns.
  ASSERT_TRUE(driver_.tapBarButtonItem("Save"));
  EXPECT_TRUE(operations_.empty());
  EXPECT_FALSE(presenter->presentedViewController());
  auto stored = storedSchema("Eiffel");
  ASSERT_TRUE(stored);
  // The values come from the metadata and were not typed, so saving has to carry them over along
  // with the name.
  EXPECT_EQ(stored->valueForKey("gps_latitude"), Value(48.85837));
  EXPECT_EQ(stored->valueForKey("exif_f_number"), Value(1.23456789));  // untouched: exact
  EXPECT_EQ(stored->valueForKey("iptc_keywords"), Value("sea,sun"));
}

TEST_F(FormTest, NextMovesToTheFollowingTextRowAndStopsBeforePickerRows) {
  auto form = FMFormViewController::initWithNewObject();
  for (const char* key : {"tiff_artist", "tiff_copyright", "tiff_date_time", "tiff_make", "png_author"})
    form->currentObject()->setValue(true, std::string(key) + "_selected");
  show(form);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Metadata Schema", "{TIFF}", "{PNG}"}));
  auto name = textCell("Metadata Schema", "Name")->textField();
  auto artist = textCell("{TIFF}", "Artist")->textField();
  auto copyright = textCell("{TIFF}", "Copyright")->textField();
  auto author = textCell("{PNG}", "Author");
  // The last text field of the whole form, not of a section, gets Done as its return key; the ones
  // before it get Next.
  EXPECT_EQ(form->lastField(), author->textField());
  EXPECT_EQ(author->action(), FMTextFieldCellActionDone);
  EXPECT_EQ(textCell("{TIFF}", "Artist")->action(), FMTextFieldCellActionNext);

  // Return acts on the field being edited, so the name must have the focus first.
  ASSERT_TRUE(name->becomeFirstResponder());
  driver_.pressReturn(name.get());  // across sections
  EXPECT_TRUE(artist->isFirstResponder());
  driver_.pressReturn(artist.get());
  EXPECT_TRUE(copyright->isFirstResponder());
  driver_.pressReturn(copyright.get());  // the next row is a date row: editing ends
  EXPECT_FALSE(UIResponder::firstResponder());
  // Editing ended at the date row, so the last field gets the focus by hand.
  ASSERT_TRUE(author->textField()->becomeFirstResponder());
  driver_.pressReturn(author->textField().get());
  // No text row follows, so Done ends editing.
  EXPECT_FALSE(UIResponder::firstResponder());

  // Dragging the form puts the keyboard away.
  ASSERT_TRUE(name->becomeFirstResponder());
  ASSERT_TRUE(driver_.scroll(table().get(), {0, 40}));
  EXPECT_FALSE(UIResponder::firstResponder());
}

TEST_F(FormTest, CancelLeavesWithoutSaving) {
  auto presenter = presentModally(FMFormViewController::initForNewSchemaWithMetadataDict(photoMetadata(false), 1));
  // A name is typed first, so there is something that Cancel has to throw away.
  driver_.typeText(textCell("Metadata Schema", "Name")->textField().get(), "Unsaved");
  ASSERT_TRUE(driver_.tapBarButtonItem("Cancel"));
  EXPECT_FALSE(presenter->presentedViewController());
  EXPECT_FALSE(storedSchema("Unsaved"));
}

TEST_F(FormTest, SchemaFormsSaveOnTheBackButtonOfTheSideMenusNavigation) {
  storeSchema("Paris");
  auto root = std::make_shared<UIViewController>();
  // This controller asks its delegate before it goes back, which gives the form the chance to save
  // or to refuse.
  auto navigation = std::make_shared<CustomNavigationController>(root);
  // The window is kept in the fixture, so that it lives as long as the test.
  window_ = std::make_shared<UIWindow>();
  window_->setRootViewController(navigation);
  window_->makeKeyAndVisible();
  driver_.settle();

  auto form = FMFormViewController::initWithNewObject();
  // The form is pushed here by hand, so form_ has to be set as well: textCell takes no form and
  // searches this one.
  form_ = form;
  navigation->pushViewController(form, true);
  driver_.settle();
  EXPECT_EQ(navigation->profileMetadataDelegate(), form);
  EXPECT_FALSE(driver_.findBarButtonItem("Save"));  // schema forms leave by the back button

  // A taken name keeps the form with the alert; a new name stores it on the way back.
  driver_.typeText(textCell("Metadata Schema", "Name")->textField().get(), "Paris");
  // False means that the pop was refused, because saving failed on the taken name.
  EXPECT_FALSE(driver_.tapBackButton());
  EXPECT_EQ(navigation->topViewController(), form);
  ASSERT_TRUE(driver_.answerAlert("Edit Schema"));
  // The form is still the same one, so replacing the name is enough for the next attempt.
  textCell("Metadata Schema", "Name")->textField()->setText("Rome");
  EXPECT_TRUE(driver_.tapBackButton());
  EXPECT_EQ(navigation->topViewController(), root);
  EXPECT_TRUE(storedSchema("Rome"));

  // Discard Changes on the alert pops the form without storing.
  auto second = FMFormViewController::initWithNewObject();
  // From here on textCell has to search the second form.
  form_ = second;
  navigation->pushViewController(second, true);
  driver_.settle();
  driver_.typeText(textCell("Metadata Schema", "Name")->textField().get(), "Rome");
  EXPECT_FALSE(driver_.tapBackButton());
  ASSERT_TRUE(driver_.answerAlert("Discard Changes"));
  // Discarding pops the form itself; no second tap on the back button is needed.
  EXPECT_EQ(navigation->topViewController(), root);
  DataManager::fetchSchemaObjects();
  // Paris and the Rome from the first form; the discarded second Rome was not added.
  EXPECT_EQ(DataManager::storedSchemaObjects()->size(), 2u);
}

TEST_F(FormTest, SavingAnEditFormAsksForConfirmationOverTheForm) {
  FormCollaborators::reset();  // the real action manager
  auto presenter = presentModally(FMFormViewController::initWithMetadataDict(photoMetadata(true), 1));
  ASSERT_TRUE(driver_.tapBarButtonItem("Save"));
  // The cast gives null for another kind of controller, so the next line checks both that
  // something is shown and that it is the confirmation.
  auto confirmation = std::dynamic_pointer_cast<ConfirmationViewController>(navigation_->presentedViewController());
  ASSERT_TRUE(confirmation);
  EXPECT_EQ(confirmation->editDescription(), "Applying edits contained in this form");
  // This is the button on the card, found by its text, not the Cancel in the form's navigation
  // bar.
  ASSERT_TRUE(driver_.tapText("Cancel"));
  EXPECT_FALSE(navigation_->presentedViewController());
  EXPECT_EQ(presenter->presentedViewController(), navigation_);  // the form stays
}

TEST_F(FormTest, ARealPhotosPropertiesBecomeANewSchema) {
  // The properties go through a real JPEG and back, so the form is filled with the keys and value
  // types the image library delivers, not with handwritten ones.
  Value::Dictionary properties{
      {kCGImagePropertyTIFFDictionary,
       Value::dictionary({{kCGImagePropertyTIFFMake, "Maker"}, {kCGImagePropertyTIFFArtist, "Ann"}})},
      {kCGImagePropertyExifDictionary, Value::dictionary({{kCGImagePropertyExifDateTimeOriginal, "2020:01:02 03:04:05"},
                                                          {kCGImagePropertyExifFNumber, 4.0},
                                                          {kCGImagePropertyExifSubsecTime, "12"},
                                                          {kCGImagePropertyExifExposureTime, 0.01}})},
      {kCGImagePropertyGPSDictionary, Value::dictionary({{kCGImagePropertyGPSLatitude, 48.85},
                                                         {kCGImagePropertyGPSLatitudeRef, "N"},
                                                         {kCGImagePropertyGPSLongitude, 2.35},
                                                         {kCGImagePropertyGPSLongitudeRef, "W"}})},
      {kCGImagePropertyIPTCDictionary,
       Value::dictionary({{kCGImagePropertyIPTCKeywords, Value::array({"k1", "k2"})}})}};
  auto data = std::make_shared<Data>();
  auto destination = CGImageDestination::createWithData(data, kUTTypeJPEG, 1);
  destination->addImage(CGImage::create(8, 4, std::vector<uint8_t>(8 * 4 * 4, 128)), &properties);
  ASSERT_TRUE(destination->finalize());
  // Decoding comes after finalize, which completes the file in data.
  auto image = CIImage::imageWithData(*data);
  ASSERT_TRUE(image);
  Value::Dictionary metadata = image->properties();
  // The image itself knows no file name, so it is added by hand, as for an asset.
  metadata.set("Filename", "IMG_0001.JPG");

  auto presenter = presentModally(FMFormViewController::initForNewSchemaWithMetadataDict(metadata, 1));
  // The sections have a fixed order: {TIFF} was given first above and still comes last.
  EXPECT_EQ(titles(), (std::vector<std::string>{"Metadata Schema", "{GPS}", "{Exif}", "{IPTC}", "{TIFF}"}));
  driver_.typeText(textCell("Metadata Schema", "Name")->textField().get(), "Camera");
  ASSERT_TRUE(driver_.tapBarButtonItem("Save"));
  auto stored = storedSchema("Camera");
  ASSERT_TRUE(stored);
  // The file stores such numbers as fractions; what is read back has to give the same double
  // again.
  EXPECT_EQ(stored->valueForKey("gps_latitude").doubleValue(), 48.85);
  // The hemisphere is an attribute of its own and is stored next to the longitude.
  EXPECT_EQ(stored->valueForKey("gps_longitude_ref"), Value("W"));
  EXPECT_EQ(stored->valueForKey("exif_f_number").doubleValue(), 4.0);
  EXPECT_EQ(stored->valueForKey("exif_exposure_time").doubleValue(), 0.01);
  // Consists of digits but is a text attribute, so it stays text.
  EXPECT_EQ(stored->valueForKey("exif_subsec_time"), Value("12"));
  EXPECT_EQ(stored->valueForKey("exif_date_time_original"), Value("2020:01:02 03:04:05"));
  EXPECT_EQ(stored->valueForKey("tiff_artist"), Value("Ann"));
  EXPECT_EQ(stored->valueForKey("iptc_keywords"), Value("k1,k2"));
  // The flags are stored along with the values, so the schema opens with the same rows later.
  EXPECT_TRUE(stored->isSelected("gps_longitude_ref_selected"));
  EXPECT_FALSE(presenter->presentedViewController());
}
