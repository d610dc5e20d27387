// The place picker: view-only and editable modes, the place name under the pin, drags, search
// with single-precision results, the map type and the keyboard's push on map and toolbar.
#include <gtest/gtest.h>

#include "app/ui/place/UIPlacePicker.h"
#include "app/ui/place/UIPlacePickerAnnotation.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/SystemLog.h"
#include "platform/location/CLGazetteer.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/uikit/UIWindow.h"

namespace {
// Keeps what the picker reports, so a test can tell a chosen place from a cancel. The counts run
// on across several pickers within one test.
class RecordingPickerDelegate : public UIPlacePickerDelegate {
 public:
  void placePickerDidSelectPlace(const std::shared_ptr<CLLocation>& location) override { selected.push_back(location); }
  void placePickerDidCancel() override { ++cancels; }
  std::vector<std::shared_ptr<CLLocation>> selected;
  int cancels = 0;
};

// Runs a picker inside a real window and navigation controller on a virtual clock. Tests call
// present, act through the driver or the picker, and then read the delegate. Delayed work such as
// place names and searches has finished only after the driver has settled.
class PlacePickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock has to exist before the driver, which is given a plain pointer to it.
    clock = std::make_unique<VirtualClock>();
    UIKitDriver::resetPlatform();
    CLGazetteer::reset();
    window = std::make_shared<UIWindow>();
    root = std::make_shared<UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    driver = std::make_unique<UIKitDriver>(clock.get());
    driver->settle();
  }
  void TearDown() override {
    // Lets pending work finish while the picker and window still exist. The objects are then
    // released, one scheduler pass runs what that left behind, and only after that does the clock
    // go.
    driver->settle();
    picker.reset();
    window.reset();
    root.reset();
    UIKitScheduler::runOnce();
    clock.reset();
    CLGazetteer::reset();
    UIKitDriver::resetPlatform();
  }
  // Sets the delegate before presenting, so that nothing reported during the presentation is lost.
  // The navigation controller supplies the bar and the toolbar with the buttons the tests tap. A
  // second call replaces the picker of the first.
  void present(std::shared_ptr<UIPlacePicker> p) {
    picker = std::move(p);
    picker->setDelegate(&delegate);
    root->presentViewController(std::make_shared<UINavigationController>(picker), true);
    driver->settle();
  }

  std::unique_ptr<VirtualClock> clock;
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<UIViewController> root;
  std::unique_ptr<UIKitDriver> driver;
  std::shared_ptr<UIPlacePicker> picker;
  RecordingPickerDelegate delegate;
};

const CLLocationCoordinate2D kEiffel{48.85837, 2.294481};
}  // namespace

TEST_F(PlacePickerTest, ViewOnlyShowsThePlaceAndItsNameAndOnlyCancels) {
  // The second argument makes the picker view-only: no dragging, no typing, and no way to choose a
  // place.
  present(UIPlacePicker::initWithLocation(std::make_shared<CLLocation>(kEiffel.latitude, kEiffel.longitude), true));
  EXPECT_EQ(picker->locationType(), 0);
  // The span is a single-precision 0.01 widened to double, which differs slightly from the double
  // 0.01. The expectation has to be written with the f suffix as well.
  EXPECT_EQ(picker->map()->region(), (MKCoordinateRegion{kEiffel, {0.01f, 0.01f}}));
  ASSERT_EQ(picker->map()->annotations().size(), 1u);
  // The pin's title is fixed. The name looked up for the place goes to the text field instead.
  EXPECT_EQ(picker->annotation()->title(), "Place");
  auto pin =
      std::dynamic_pointer_cast<MKPinAnnotationView>(picker->map()->viewForAnnotation(picker->annotation().get()));
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->reuseIdentifier(), "currentloc");
  EXPECT_FALSE(pin->isDraggable());
  EXPECT_FALSE(pin->canShowCallout());
  EXPECT_EQ(picker->textField()->text(), "Eiffel Tower");  // named on the first region change
  EXPECT_FALSE(picker->textField()->isUserInteractionEnabled());
  EXPECT_FALSE(picker->map()->dragAnnotation(picker->annotation(), {1, 1}));
  EXPECT_FALSE(picker->navigationItem()->leftBarButtonItem());
  // Adds up both controllers' items, so one item is expected in total, whichever of the two holds
  // it.
  EXPECT_EQ(picker->navigationController()->toolbarItems().size() + picker->toolbarItems().size(), 1u);

  // In view-only mode Done is reported as a cancel, and no place is handed over.
  ASSERT_TRUE(driver->tapBarButtonItem("Done"));
  EXPECT_EQ(delegate.cancels, 1);
  EXPECT_TRUE(delegate.selected.empty());
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(PlacePickerTest, DoneWithoutChangesReturnsTheStartOrTheMapsInitialCentre) {
  present(UIPlacePicker::initWithLocation(std::make_shared<CLLocation>(10.5, 20.25), false));
  EXPECT_EQ(picker->textField()->placeholder(), "Search");
  ASSERT_TRUE(driver->tapBarButtonItem("Done"));
  ASSERT_EQ(delegate.selected.size(), 1u);
  EXPECT_EQ(delegate.selected[0]->coordinate(), (CLLocationCoordinate2D{10.5, 20.25}));

  // Capturing starts before the picker is presented, because the failed name lookup is logged
  // while present settles.
  SystemLog::Capture log;
  // Without a start place the picker takes the map's own initial centre, both for the name lookup
  // and as the answer to Done.
  present(UIPlacePicker::initWithLocation(nullptr, false));
  EXPECT_EQ(picker->navigationItem()->title(), "");
  EXPECT_EQ(picker->map()->region().span, (MKCoordinateSpan{156.23435974121094, 225.0}));
  EXPECT_TRUE(log.contains("CLGeocoder error = ")) << "nothing known at (0, 0)";
  EXPECT_EQ(picker->textField()->text(), "");
  ASSERT_TRUE(driver->tapBarButtonItem("Done"));
  // The recorded list still holds the place from the first picker, so the new one is at index 1.
  ASSERT_EQ(delegate.selected.size(), 2u);
  EXPECT_EQ(delegate.selected[1]->coordinate(), MKMapView::initialRegion().center);

  present(UIPlacePicker::initWithLocation(nullptr, false));
  // In editable mode Cancel is a button of its own, and leaves the list of chosen places as it
  // was.
  ASSERT_TRUE(driver->tapBarButtonItem("Cancel"));
  EXPECT_EQ(delegate.cancels, 1);
  EXPECT_EQ(delegate.selected.size(), 2u);
}

TEST_F(PlacePickerTest, DraggingThePinMovesTheChosenPlaceAndNamesIt) {
  CLGazetteer::registerPlace("Old Harbour", {54.0, 10.0});
  present(UIPlacePicker::initWithLocation(std::make_shared<CLLocation>(kEiffel.latitude, kEiffel.longitude), false));
  // Drops the pin 0.001 degrees from the registered place on both axes. The name comes from the
  // place nearby, while the chosen coordinate stays exactly where the pin was dropped.
  ASSERT_TRUE(picker->map()->dragAnnotation(picker->annotation(), {54.001, 10.001}));
  // The name arrives later than the drag itself, so the text can be checked only after settling.
  driver->settle();
  EXPECT_EQ(picker->myLocation()->coordinate(), (CLLocationCoordinate2D{54.001, 10.001}));
  EXPECT_EQ(picker->textField()->text(), "Old Harbour");
  ASSERT_TRUE(driver->tapBarButtonItem("Done"));
  EXPECT_EQ(delegate.selected.at(0)->coordinate(), (CLLocationCoordinate2D{54.001, 10.001}));
}

TEST_F(PlacePickerTest, SearchMovesThePinToTheFirstResultInSinglePrecision) {
  present(UIPlacePicker::initWithLocation(std::make_shared<CLLocation>(1.0, 1.0), false));
  auto field = picker->textField();
  // The field lives in the toolbar: type into it and press return as the keyboard would.
  field->setText("eiffel");
  EXPECT_TRUE(picker->textFieldShouldReturn(field.get()));
  driver->settle();
  // The result passes through float: 48.85837 becomes 48.85837173461914, about 0.0000017 more. The
  // map's centre and the pin take this rounded value too, so all three agree.
  EXPECT_DOUBLE_EQ(picker->myLocation()->coordinate().latitude, 48.85837173461914);
  EXPECT_DOUBLE_EQ(picker->myLocation()->coordinate().longitude, static_cast<double>(2.294481f));
  EXPECT_EQ(picker->map()->region().span, (MKCoordinateSpan{0.01f, 0.01f}));
  EXPECT_EQ(picker->map()->region().center, picker->myLocation()->coordinate());
  EXPECT_EQ(picker->annotation()->coordinate(), picker->myLocation()->coordinate());
  EXPECT_EQ(field->text(), "eiffel");  // the typed text stays

  // Starts after the first search, so the message found below belongs to the failed one.
  SystemLog::Capture log;
  field->setText("nowhere at all");
  picker->textFieldShouldReturn(field.get());
  driver->settle();
  EXPECT_TRUE(log.contains("MKLocalSearch error = "));
  // A search without results is logged and leaves the pin at the previous hit.
  EXPECT_DOUBLE_EQ(picker->myLocation()->coordinate().latitude, 48.85837173461914);
}

TEST_F(PlacePickerTest, SatelliteAndBackChangesOnlyTheMapType) {
  // The parser is passed in and returns a fixed location whatever the string says, so the test
  // doesn't depend on how the string is read.
  present(UIPlacePicker::initWithVideoLocation("+48.8584+002.2945/", false,
                                               [](std::string_view) { return CLLocation(48.8584, 2.2945); }));
  EXPECT_EQ(picker->locationType(), 1);
  auto segments = std::dynamic_pointer_cast<UISegmentedControl>(picker->navigationItem()->titleView());
  ASSERT_TRUE(segments);
  EXPECT_EQ(segments->titleForSegmentAtIndex(1), "Satellite");
  auto before = picker->annotation()->coordinate();
  // In UIKit, setting the index from code sends no event, so the value change has to be sent by
  // hand, as a tap would do it.
  auto choose = [&](long index) {
    segments->setSelectedSegmentIndex(index);
    segments->sendActionsForControlEvents(UIControlEventValueChanged);
  };
  choose(1);
  EXPECT_EQ(picker->map()->mapType(), MKMapTypeSatellite);
  choose(0);
  EXPECT_EQ(picker->map()->mapType(), MKMapTypeStandard);
  EXPECT_EQ(picker->annotation()->coordinate(), before);
}

TEST_F(PlacePickerTest, KeyboardShortensTheMapAndLiftsTheToolbar) {
  present(UIPlacePicker::initWithLocation(std::make_shared<CLLocation>(1.0, 1.0), false));
  auto toolbar = picker->navigationController()->toolbar();
  // Read before the keyboard appears, as the reference for both states.
  double height = picker->view()->frame().size.height;
  UIKeyboard::show();
  driver->settle();
  double keyboard = UIKeyboard::frame().size.height;
  // With a keyboard of height 0 the comparisons below would hold even if nothing had moved.
  ASSERT_GT(keyboard, 0);
  EXPECT_DOUBLE_EQ(picker->map()->frame().size.height, height - keyboard);
  // The toolbar sits directly on the keyboard. With a view 844 high, a keyboard of 336 and a
  // toolbar of 44, the map becomes 508 high and the toolbar starts at 464. After hiding they are
  // back at 844 and 800.
  EXPECT_DOUBLE_EQ(toolbar->frame().origin.y, height - keyboard - toolbar->frame().size.height);
  UIKeyboard::hide();
  driver->settle();
  EXPECT_DOUBLE_EQ(picker->map()->frame().size.height, height);
  EXPECT_DOUBLE_EQ(toolbar->frame().origin.y, height - toolbar->frame().size.height);
}
