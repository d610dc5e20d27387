// The form editor's inline pickers (date, time, shift), its place-picker round trip and the
// field chooser it opens.
#include "app/metadata/schemas/SelectItemTableViewController.h"
#include "app/ui/place/UIPlacePickerAnnotation.h"
#include "platform/uikit/UIDatePicker.h"
#include "platform/uikit/UIPickerView.h"
#include "platform/uikit/UISegmentedControl.h"
#include "tests/app/metadata/FormTestSupport.h"

using formtest::FormTest;

namespace {

// These tests show a form, tap its rows and work the picker that opens as an extra table row below
// the tapped one. A picked date or shift goes into the text row first and reaches the form's
// object only when updateCurrentObjectWithCellData copies the rows. A chosen place is written to
// the object directly. Most place-picker tests read the requests recorded in placeRequests_ and
// answer by calling the form themselves, while the last test goes through the real map picker.
// showSchemaForm must run before anything that uses files_ or a picker.
constexpr double kNow = VirtualClock::kDefaultNow;  // 2023-11-14 22:13:20 UTC

// Gives the selected row of each column from left to right. These are row numbers, not the values
// shown: in the hour column row 0 reads "1".
std::vector<long> wheelRows(UIPickerView* wheel) {
  std::vector<long> rows;
  for (long c = 0; c < wheel->numberOfComponents(); ++c) rows.push_back(wheel->selectedRowInComponent(c));
  return rows;
}

}  // namespace

// Fixture for a schema form with known sections. The picker accessors look inside the open
// picker's cell, so they may be called only while a picker is open.
class FormPickersTest : public FormTest {
 protected:
  // A new schema with the date, shift and GPS rows and the video date and location selected.
  void showSchemaForm() {
    auto form = FMFormViewController::initWithNewObject();
    // An attribute gets a row only when its flag, the key followed by "_selected", is true. These
    // six give the four sections checked below.
    for (const char* key : {"asset_creation_date", "asset_creation_date_shift", "exif_date_time_original",
                            "gps_altitude", "video_creation_date", "video_location"})
      form->currentObject()->setValue(true, std::string(key) + "_selected");
    // A new schema would otherwise also show its name section, and the list of titles below would
    // not match.
    form->currentObject()->setValue(false, "schema_name_selected");
    show(form);
    files_ = sectionNamed("File Attributes");
    // A failed ASSERT leaves only this helper, not the test that called it, and it requires a
    // function that returns void.
    ASSERT_EQ(titles(), (std::vector<std::string>{"File Attributes", "{GPS}", "{Exif}", "Video"}));
  }
  // Null when the open picker has no view with this tag or the view is not a wheel. The cell owns
  // the view, so fetch it again after a picker is closed or replaced.
  UIPickerView* wheel(long tag) const { return dynamic_cast<UIPickerView*>(form_->pickerCell()->viewWithTag(tag)); }
  UIDatePicker* datePicker() const {
    return dynamic_cast<UIDatePicker*>(form_->pickerCell()->viewWithTag(kFMDatePickerTag));
  }
  UISegmentedControl* segments() const {
    // The control is found by its type among the direct subviews of the content view. Moving it
    // into a container view would make this return null.
    for (const auto& view : form_->pickerCell()->contentView()->subviews())
      if (auto* s = dynamic_cast<UISegmentedControl*>(view.get())) return s;
    return nullptr;
  }

  long files_ = -1;
};

TEST(FormShiftText, LargestWholeUnitWithDirection) {
  // A unit counts only if it divides the shift without remainder. 90 is not a whole number of
  // minutes and stays in seconds; 90000 is not a whole number of days but is 25 hours. The sign
  // becomes "back" or "forward", an amount of 1 takes the singular, and 0 gives no text.
  const std::pair<int64_t, const char*> cases[] = {{0, ""},
                                                   {-7200, "2 hours back"},
                                                   {90, "90 seconds forward"},
                                                   {86400, "1 day forward"},
                                                   {172800, "2 days forward"},
                                                   {-60, "1 minute back"},
                                                   {1, "1 second forward"},
                                                   {-90000, "25 hours back"}};
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(FMFormViewController::shiftTextForSeconds(seconds), text) << seconds;
}

TEST_F(FormPickersTest, DateRowOpensThePickerOnNowAndClosesUnchanged) {
  showSchemaForm();
  EXPECT_EQ(form_->sections()[files_][0]->tag(), kFMDateCellTag);
  EXPECT_EQ(form_->sections()[files_][1]->tag(), kFMShiftCellTag);
  tapRow(files_, 0);
  // The picker takes the row after the tapped one, so the section grows from two rows to three.
  ASSERT_EQ(form_->pickerIndexPath(), NSIndexPath(files_, 1));
  EXPECT_EQ(form_->pickerType(), 1u);
  EXPECT_EQ(table()->numberOfRowsInSection(files_), 3);
  EXPECT_EQ(form_->tableViewHeightForRowAtIndexPath(table().get(), NSIndexPath(files_, 1)), 260);
  EXPECT_EQ(form_->pickerCell()->reuseIdentifier(), "datePicker");
  // The row has no text to start from, so the picker falls back to the current time, which is the
  // virtual clock's.
  EXPECT_EQ(datePicker()->date().timeIntervalSince1970(), kNow);
  EXPECT_EQ(datePicker()->datePickerMode(), UIDatePickerModeDate);
  EXPECT_TRUE(wheel(kFMTimeWheelTag)->isHidden());
  // The label floats while the picker is open even though the text is still empty.
  EXPECT_TRUE(textCell(files_, 0)->placeholderIsAbove());

  tapRow(files_, 0);
  EXPECT_FALSE(form_->hasInlinePicker());
  EXPECT_EQ(form_->pickerType(), 0u);
  EXPECT_EQ(table()->numberOfRowsInSection(files_), 2);
  // Opening and closing without a pick must not write the current time into the row.
  EXPECT_EQ(textCell(files_, 0)->textField()->text(), "");
}

TEST_F(FormPickersTest, DatesAreWrittenInTheirSectionsFormat) {
  showSchemaForm();
  tapRow(files_, 0);
  driver_.pickDate(datePicker(), 1681554030);  // 2023-04-15 10:20:30 UTC
  EXPECT_EQ(textCell(files_, 0)->textField()->text(), "2023:04:15 10:20:30");

  long video = sectionNamed("Video");
  // The picker still open in the first section moves here. The section index stays right because
  // only rows come and go, not sections.
  tapRow(video, 0);
  ASSERT_EQ(form_->pickerIndexPath(), NSIndexPath(video, 1));
  driver_.pickDate(datePicker(), 1681554030);
  EXPECT_EQ(textCell(video, 0)->textField()->text(), "2023-04-15T10:20:30+0000");

  // Clear empties the text and puts now into the picker; the copy stores the texts.
  ASSERT_TRUE(driver_.tapText("Clear"));
  EXPECT_EQ(textCell(video, 0)->textField()->text(), "");
  EXPECT_NEAR(datePicker()->date().timeIntervalSince1970(), Date::now().timeIntervalSince1970(), 1e-6);
  // The copy reads every row, not just the one with the picker: the first date is stored although
  // its picker has long gone.
  form_->updateCurrentObjectWithCellData();
  EXPECT_EQ(form_->currentObject()->valueForKey("asset_creation_date"), Value("2023:04:15 10:20:30"));
  // An empty text equals an unset value: nothing to copy.
  EXPECT_TRUE(form_->currentObject()->valueForKey("video_creation_date").isNull());
}

TEST_F(FormPickersTest, TimeWheelShowsTwelveHourTimesAndWritesTheHour) {
  showSchemaForm();
  // The text has to be set before the tap, because the picker takes its start from the row when it
  // opens.
  textCell(files_, 0)->textField()->setText("2023:04:15 13:05:09");
  tapRow(files_, 0);
  auto* time = wheel(kFMTimeWheelTag);
  // 13:05:09 is 1:05:09 PM. The hour column starts at 1, so hour 1 is row 0; minutes and seconds
  // start at 00 and match their row numbers; the last column has AM in row 0 and PM in row 1.
  EXPECT_EQ(wheelRows(time), (std::vector<long>{0, 5, 9, 1}));
  EXPECT_EQ(time->titleForRowInComponent(0, 0), "1");
  EXPECT_EQ(time->titleForRowInComponent(5, 1), "05");
  EXPECT_EQ(time->titleForRowInComponent(1, 3), "PM");
  EXPECT_EQ(form_->pickerViewWidthForComponent(time, 2), 65);

  // Both twelves sit in the last hour row, 11, and differ only in the AM/PM column: half past
  // midnight gives 11, 30, 0, 0 and noon gives 11, 0, 0, 1.
  const std::pair<double, std::vector<long>> shown[] = {{1681518600, {11, 30, 0, 0}},  // 00:30:00
                                                        {1681560000, {11, 0, 0, 1}}};  // 12:00:00
  for (const auto& [date, rows] : shown) {
    form_->updateDatePickerWithDate(Date(date));
    EXPECT_EQ(wheelRows(time), rows) << date;
  }
  form_->updateDatePickerWithDate(Date(1681563909));  // back to 13:05:09

  ASSERT_TRUE(driver_.chooseSegment(segments(), "Time"));
  EXPECT_FALSE(time->isHidden());
  EXPECT_TRUE(datePicker()->isHidden());
  // Each pick rebuilds the time from all four columns. Twelve is the special case: 12 PM stays
  // hour 12, while 12 AM must become hour 00 and not 12.
  driver_.pickPickerRow(time, 11, 0);  // 12 PM
  EXPECT_EQ(textCell(files_, 0)->textField()->text(), "2023:04:15 12:05:09");
  driver_.pickPickerRow(time, 0, 3);  // 12 AM
  EXPECT_EQ(textCell(files_, 0)->textField()->text(), "2023:04:15 00:05:09");
  driver_.pickPickerRow(time, 42, 1);
  EXPECT_EQ(textCell(files_, 0)->textField()->text(), "2023:04:15 00:42:09");

  ASSERT_TRUE(driver_.chooseSegment(segments(), "Date"));
  EXPECT_FALSE(datePicker()->isHidden());
  // Time edits must survive the switch to the date view: 00:42:09 is 2529 seconds after midnight,
  // and 1681516800 + 2529 = 1681519329.
  EXPECT_EQ(datePicker()->date().timeIntervalSince1970(), 1681519329);  // the text's date
}

TEST_F(FormPickersTest, ShiftWheelGivesSignedSecondsAndTheirText) {
  showSchemaForm();
  tapRow(files_, 1);
  ASSERT_EQ(form_->pickerIndexPath(), NSIndexPath(files_, 2));
  EXPECT_EQ(form_->pickerType(), 2u);
  auto* shift = wheel(kFMShiftWheelTag);
  ASSERT_TRUE(shift);
  EXPECT_EQ(shift->numberOfRowsInComponent(0), 999);
  EXPECT_EQ(shift->titleForRowInComponent(3, 1), "days");
  EXPECT_EQ(shift->titleForRowInComponent(1, 2), "back");
  // The amount column starts at 1, so row 1 means 2; row 2 of the units is hours, and row 1 of the
  // last column is back. Together they give -(2 x 3600) = -7200.
  driver_.pickPickerRow(shift, 1, 0);
  driver_.pickPickerRow(shift, 2, 1);
  driver_.pickPickerRow(shift, 1, 2);
  auto* cell = textCell(files_, 1);
  EXPECT_EQ(cell->textField()->text(), "2 hours back");
  // The signed seconds travel beside the text in the cell's extras, so the copy need not parse "2
  // hours back".
  EXPECT_EQ(cell->extras()["value"], Value(-7200));
  EXPECT_TRUE(form_->currentObject()->valueForKey("asset_creation_date_shift").isNull());  // only on copy
  form_->updateCurrentObjectWithCellData();
  EXPECT_EQ(form_->currentObject()->valueForKey("asset_creation_date_shift"), Value(-7200));

  // The amount row is the amount less one: 90 seconds is row 89, and one day is row 0 with unit
  // row 3. The wheel has no row for an amount of zero, so a shift of 0 rests on the first row of
  // each column.
  const std::pair<int64_t, std::vector<long>> shown[] = {
      {86400, {0, 3, 0}}, {90, {89, 0, 0}}, {-7200, {1, 2, 1}}, {0, {0, 0, 0}}};
  for (const auto& [seconds, rows] : shown) {
    form_->updateShiftPickerWithSeconds(seconds);
    EXPECT_EQ(wheelRows(shift), rows) << seconds;
  }

  // Clear: no text, a zero shift that the copy stores over the old value.
  ASSERT_TRUE(driver_.tapText("Clear"));
  EXPECT_EQ(cell->textField()->text(), "");
  EXPECT_EQ(cell->extras()["value"], Value(0));
  form_->updateCurrentObjectWithCellData();
  EXPECT_EQ(form_->currentObject()->valueForKey("asset_creation_date_shift"), Value(0));

  // A stored shift comes back into the row and the wheel.
  form_->currentObject()->setValue(Value(86400), "asset_creation_date_shift");
  // Rebuilding the rows reads the object again, so the text has to be worked out anew from the
  // stored seconds.
  form_->itemsWereSelected();
  EXPECT_EQ(textCell(files_, 1)->textField()->text(), "1 day forward");
  tapRow(files_, 1);  // the open picker belongs to this row: it closes
  EXPECT_FALSE(form_->hasInlinePicker());
  tapRow(files_, 1);
  // The wheel is looked up again because the picker was closed and reopened since the last look.
  EXPECT_EQ(wheelRows(wheel(kFMShiftWheelTag)), (std::vector<long>{0, 3, 0}));
}

TEST_F(FormPickersTest, ClearedShiftOnAnUnsetValueStoresNothing) {
  showSchemaForm();
  tapRow(files_, 1);
  ASSERT_TRUE(driver_.tapText("Clear"));
  // The row holds a shift of 0 here too, but the object had no value before. The copy must leave
  // it unset, whereas a stored -7200 is overwritten with 0.
  form_->updateCurrentObjectWithCellData();
  EXPECT_TRUE(form_->currentObject()->valueForKey("asset_creation_date_shift").isNull());
}

TEST_F(FormPickersTest, TappingAnotherPickerRowMovesThePicker) {
  showSchemaForm();
  tapRow(files_, 0);
  ASSERT_EQ(form_->pickerIndexPath(), NSIndexPath(files_, 1));
  // The open picker at row 1 pushes the shift row from 1 to 2. Once that picker is removed the
  // shift row is back at 1, so the new picker belongs at 2, the very index that was tapped.
  tapRow(files_, 2);  // the shift row, below the open picker
  EXPECT_EQ(form_->pickerIndexPath(), NSIndexPath(files_, 2));
  EXPECT_EQ(form_->pickerType(), 2u);
  // Still three rows: the old picker has to go when the new one comes, or the table and the form
  // would disagree on the row count.
  EXPECT_EQ(table()->numberOfRowsInSection(files_), 3);
  EXPECT_EQ(form_->pickerCell()->reuseIdentifier(), "shiftPicker");
  // Back up: the picker moves below the date row again.
  tapRow(files_, 0);
  EXPECT_EQ(form_->pickerIndexPath(), NSIndexPath(files_, 1));
  EXPECT_EQ(form_->pickerType(), 1u);
  // Another section: the picker leaves this one.
  long exif = sectionNamed("{Exif}");
  tapRow(exif, 0);
  EXPECT_EQ(form_->pickerIndexPath(), NSIndexPath(exif, 1));
  EXPECT_EQ(table()->numberOfRowsInSection(files_), 2);
  // A rebuild keeps the picker where it is.
  form_->itemsWereSelected();
  // The rebuild must count the picker row in, or the table would show one row while the form still
  // reports a picker at row 1.
  EXPECT_EQ(form_->pickerIndexPath(), NSIndexPath(exif, 1));
  EXPECT_EQ(table()->numberOfRowsInSection(exif), 2);
}

TEST_F(FormPickersTest, PlacePickerRoundTripKeepsTheSignsInTheReferences) {
  showSchemaForm();
  long gps = sectionNamed("{GPS}");
  ASSERT_EQ(placeholders(gps), (std::vector<std::string>{"Altitude", "[button]"}));
  tapRow(gps, 1);
  ASSERT_EQ(placeRequests_.size(), 1u);
  EXPECT_EQ(placeRequests_[0].locationType, 0);
  // With no stored coordinates the request starts at 0, 0 and not at a missing location.
  EXPECT_EQ(placeRequests_[0].location.coordinate(), CLLocationCoordinate2DMake(0, 0));
  EXPECT_EQ(form_->placePickerLocationType(), 0);
  ASSERT_TRUE(navigation_->presentedViewController());
  // The screen is dismissed by hand, since the test answers the form directly on the next line.
  navigation_->dismissViewControllerAnimated(false);

  // Both coordinates are negative, so both signs must move into the references: -33.8688 becomes
  // 33.8688 with S, and -151.2093 becomes 151.2093 with W.
  form_->placePickerDidSelectPlace(std::make_shared<CLLocation>(-33.8688, -151.2093));
  auto object = form_->currentObject();
  EXPECT_EQ(object->valueForKey("gps_latitude"), Value(33.8688));
  EXPECT_EQ(object->valueForKey("gps_latitude_ref"), Value("S"));
  EXPECT_EQ(object->valueForKey("gps_longitude"), Value(151.2093));
  EXPECT_EQ(object->valueForKey("gps_longitude_ref"), Value("W"));
  // Only the values change: the unselected attributes are not shown.
  EXPECT_EQ(placeholders(gps), (std::vector<std::string>{"Altitude", "[button]"}));
  EXPECT_FALSE(object->isSelected("gps_latitude_selected"));

  tapRow(gps, 1);
  ASSERT_EQ(placeRequests_.size(), 2u);
  // On the way back value and reference are joined again. Reading the values alone would open the
  // map in the wrong hemisphere.
  EXPECT_EQ(placeRequests_[1].location.coordinate(), CLLocationCoordinate2DMake(-33.8688, -151.2093));
  navigation_->dismissViewControllerAnimated(false);
  form_->placePickerDidCancel();
  EXPECT_EQ(object->valueForKey("gps_latitude"), Value(33.8688));
}

TEST_F(FormPickersTest, VideoLocationIsWrittenAsIso6709) {
  showSchemaForm();
  form_->currentObject()->setValue("+48.8584+002.2945+035.000/", "video_location");
  form_->itemsWereSelected();
  long video = sectionNamed("Video");
  EXPECT_EQ(placeholders(video), (std::vector<std::string>{"creationDate", "location", "[button]"}));
  // The location row has come in above the button, which is now row 2.
  tapRow(video, 2);
  ASSERT_EQ(placeRequests_.size(), 1u);
  // Type 1 marks the video location, which travels as one text, unlike the separate GPS values of
  // type 0.
  EXPECT_EQ(placeRequests_[0].locationType, 1);
  EXPECT_EQ(placeRequests_[0].videoLocation, "+48.8584+002.2945+035.000/");
  navigation_->dismissViewControllerAnimated(false);
  form_->placePickerDidSelectPlace(
      std::make_shared<CLLocation>(CLLocationCoordinate2DMake(40.7128, -74.006), 10, 0, 0, Date::now()));
  // The whole part is padded to two digits for latitude and three for longitude, with four
  // decimals: -74.006 becomes -074.0060. The sign is always written, and the altitude of 10
  // follows with three decimals.
  EXPECT_EQ(form_->currentObject()->valueForKey("video_location"), Value("+40.7128-074.0060+10.000/"));
  // This attribute is selected, so its row must show the new text at once.
  EXPECT_EQ(textCell(video, 1)->textField()->text(), "+40.7128-074.0060+10.000/");
}

// Done with the pin where it started writes nothing: no altitude of 0 m a movie never had, no
// place at 0, 0 for a photo without one; a moved pin still writes.
TEST_F(FormPickersTest, APlacePickerHandedBackUnmovedWritesNothing) {
  showSchemaForm();
  form_->currentObject()->setValue("+48.8584+002.2945/", "video_location");
  form_->itemsWereSelected();
  long video = sectionNamed("Video");
  tapRow(video, 2);
  navigation_->dismissViewControllerAnimated(false);
  // The same point as in the stored text, which must stay as it was, without an added altitude
  // part.
  form_->placePickerDidSelectPlace(std::make_shared<CLLocation>(48.8584, 2.2945));
  EXPECT_EQ(form_->currentObject()->valueForKey("video_location"), Value("+48.8584+002.2945/"));

  long gps = sectionNamed("{GPS}");
  tapRow(gps, 1);
  navigation_->dismissViewControllerAnimated(false);
  // 0, 0 is where the picker opened for want of a location, so getting it back counts as unmoved
  // and the values stay unset.
  form_->placePickerDidSelectPlace(std::make_shared<CLLocation>(0.0, 0.0));
  EXPECT_TRUE(form_->currentObject()->valueForKey("gps_latitude").isNull());
  EXPECT_TRUE(form_->currentObject()->valueForKey("gps_latitude_ref").isNull());

  tapRow(gps, 1);
  navigation_->dismissViewControllerAnimated(false);
  form_->placePickerDidSelectPlace(std::make_shared<CLLocation>(1.5, 2.5));
  EXPECT_EQ(form_->currentObject()->valueForKey("gps_latitude"), Value(1.5));
}

TEST_F(FormPickersTest, FieldChooserOpensOnTheAssetsKindAndRebuildsTheForm) {
  FormCollaborators::setPlacePickerMaker(nullptr);
  show(FMFormViewController::initWithMetadataDict(Value::Dictionary{{"{TIFF}", Value::dictionary({{"Make", "Cam"}})}},
                                                  1));
  EXPECT_EQ(titles(), (std::vector<std::string>{"{TIFF}"}));
  // The edit is only in the text field at this point. Opening the chooser must copy it into the
  // object first, because the rebuild afterwards fills the rows from the object.
  textCell("{TIFF}", "Make")->textField()->setText("Other");
  ASSERT_TRUE(driver_.tapBarButtonItem("Select Fields"));
  auto* wrapper = dynamic_cast<UINavigationController*>(navigation_->presentedViewController().get());
  ASSERT_TRUE(wrapper);
  auto chooser = std::dynamic_pointer_cast<SelectItemTableViewController>(wrapper->topViewController());
  ASSERT_TRUE(chooser);
  EXPECT_EQ(chooser->type(), 1u);  // a photo's edit form
  // Chooser and form share one object, so flags set by the chooser need no handing back.
  EXPECT_EQ(chooser->metadataObject(), form_->currentObject());
  EXPECT_EQ(form_->currentObject()->valueForKey("tiff_make"), Value("Other"));  // rows copied first

  // Stands for a choice made in the list. The form shows the new section only after done() has
  // closed the chooser and the rows are rebuilt.
  form_->currentObject()->setValue(true, "schema_name_selected");
  chooser->done();
  driver_.settle();
  EXPECT_FALSE(navigation_->presentedViewController());
  EXPECT_EQ(titles(), (std::vector<std::string>{"Metadata Schema", "{TIFF}"}));

  auto schema = FMFormViewController::initWithNewObject();
  show(schema);
  ASSERT_TRUE(driver_.tapBarButtonItem("Select Fields"));
  wrapper = dynamic_cast<UINavigationController*>(navigation_->presentedViewController().get());
  ASSERT_TRUE(wrapper);
  // A new schema opens the chooser with type 0, where the photo's form above gave 1.
  EXPECT_EQ(std::dynamic_pointer_cast<SelectItemTableViewController>(wrapper->topViewController())->type(), 0u);
}

TEST_F(FormPickersTest, TheMapsPlacePickerEditsTheGpsValues) {
  FormCollaborators::setPlacePickerMaker(nullptr);
  FormCollaborators::reset();  // the real place picker; the save job is not reached here
  showSchemaForm();
  form_->currentObject()->setValue(48.8584, "gps_latitude");
  form_->currentObject()->setValue("N", "gps_latitude_ref");
  form_->currentObject()->setValue(2.2945, "gps_longitude");
  // W makes the stored 2.2945 a western longitude, so the picker has to open at -2.2945.
  form_->currentObject()->setValue("W", "gps_longitude_ref");
  long gps = sectionNamed("{GPS}");
  tapRow(gps, 1);
  auto* wrapper = dynamic_cast<UINavigationController*>(navigation_->presentedViewController().get());
  ASSERT_TRUE(wrapper);
  auto picker = std::dynamic_pointer_cast<UIPlacePicker>(wrapper->topViewController());
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->locationType(), 0);
  EXPECT_FALSE(picker->isOnlyVisitor());
  // The form must be the picker's delegate, or Done and Cancel would not reach it.
  EXPECT_EQ(picker->delegate(), form_.get());
  ASSERT_TRUE(picker->location());
  EXPECT_EQ(picker->location()->coordinate(), CLLocationCoordinate2DMake(48.8584, -2.2945));

  // Dragging the pin, not just the map, is what changes the place. It goes from north to south, so
  // the latitude reference has to turn from N to S along with the value.
  ASSERT_TRUE(picker->map()->dragAnnotation(picker->annotation(), CLLocationCoordinate2DMake(-22.9519, -43.2105)));
  driver_.settle();
  ASSERT_TRUE(driver_.tapBarButtonItem("Done"));
  EXPECT_FALSE(navigation_->presentedViewController());
  auto object = form_->currentObject();
  EXPECT_EQ(object->valueForKey("gps_latitude"), Value(22.9519));
  EXPECT_EQ(object->valueForKey("gps_latitude_ref"), Value("S"));
  EXPECT_EQ(object->valueForKey("gps_longitude"), Value(43.2105));
  EXPECT_EQ(object->valueForKey("gps_longitude_ref"), Value("W"));

  // Cancel changes nothing.
  tapRow(gps, 1);
  ASSERT_TRUE(navigation_->presentedViewController());
  ASSERT_TRUE(driver_.tapBarButtonItem("Cancel"));
  EXPECT_FALSE(navigation_->presentedViewController());
  EXPECT_EQ(object->valueForKey("gps_latitude"), Value(22.9519));
}
