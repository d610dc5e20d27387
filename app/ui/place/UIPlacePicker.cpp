// Map set-up, pin, place-name look-up, drag, search, and the keyboard's push on map and toolbar.
#include "app/ui/place/UIPlacePicker.h"

#include <algorithm>

#include "app/ui/place/UIPlacePickerAnnotation.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SystemLog.h"
#include "platform/location/CLGeocoder.h"
#include "platform/mapkit/MKLocalSearch.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UISegmentedControl.h"
#include "platform/uikit/UIToolbar.h"

namespace {
// Shows a map with one pin and a text field in the navigation toolbar, so that a place can be
// chosen by dragging the pin or searching, or only looked at in visitor mode. myLocation_ holds
// the current choice: set-up, a drag and a search result replace it, the pin follows it, and
// accepting hands it to the delegate. Look-ups and searches answer later through weak references,
// since the picker may be gone by then. viewDidLoad must run first, because it creates the map,
// the field and the first location that the other methods use.
std::string localized(const std::string& key) {
  return Bundle::mainBundle()->localizedStringForKey(key, "", "PKAssetsPicker");
}

// Spans in degrees for the first view when no location was given; together they take in most of
// the world.
constexpr double kWideLatitudeDelta = 156.23435974121094;
constexpr double kWideLongitudeDelta = 225.0;
// About 0.01 degrees, roughly 1.1 km from north to south. Going through float keeps
// single-precision rounding, so the value is slightly below 0.01.
const double kCloseDelta = static_cast<double>(0.01f);
}  // namespace

UIPlacePicker::UIPlacePicker(std::shared_ptr<CLLocation> location, long locationType, bool onlyVisitor)
    : location_(std::move(location)), locationType_(locationType), onlyVisitor_(onlyVisitor) {
  // These names must match the strings given to the bar buttons and the segmented control in
  // viewDidLoad, or a tap finds no action.
  registerAction("cancel:", [this](const std::any&) { cancel(); });
  registerAction("acceptLocation", [this](const std::any&) { acceptLocation(); });
  registerAction("segmentSelected:", [this](const std::any& sender) {
    // The cast needs exactly a shared UIControl pointer inside the sender; any other content is
    // ignored.
    if (auto* control = std::any_cast<std::shared_ptr<UIControl>>(&sender)) {
      if (auto segments = std::dynamic_pointer_cast<UISegmentedControl>(*control))
        segmentSelected(segments->selectedSegmentIndex());
    }
  });
}

// The observers capture a bare this, so they must be gone before the object is, even if
// viewDidDisappear did not run.
UIPlacePicker::~UIPlacePicker() { NotificationCenter::defaultCenter()->removeObserver(this); }

std::shared_ptr<UIPlacePicker> UIPlacePicker::initWithLocation(std::shared_ptr<CLLocation> location, bool onlyVisitor) {
  return std::make_shared<UIPlacePicker>(std::move(location), 0, onlyVisitor);
}

std::shared_ptr<UIPlacePicker> UIPlacePicker::initWithVideoLocation(const std::string& iso6709, bool onlyVisitor,
                                                                    const Iso6709Reader& reader) {
  std::shared_ptr<CLLocation> location;
  // Without a reader the location stays null and viewDidLoad starts with the wide map.
  if (reader) location = std::make_shared<CLLocation>(reader(iso6709));
  return std::make_shared<UIPlacePicker>(std::move(location), 1, onlyVisitor);
}

// ---- set-up

void UIPlacePicker::viewDidLoad() {
  UIViewController::viewDidLoad();
  auto root = view();
  auto self = sharedAs<UIPlacePicker>();

  map_ = std::make_shared<MKMapView>(root->bounds());
  map_->setDelegate(std::weak_ptr<MKMapViewDelegate>(self));
  // The map has to be the root's first subview, because the keyboard code resizes whichever view
  // is at the front of that list.
  root->addSubview(map_);
  map_->setTranslatesAutoresizingMaskIntoConstraints(false);
  for (NSLayoutAttribute a :
       {NSLayoutAttributeLeft, NSLayoutAttributeRight, NSLayoutAttributeTop, NSLayoutAttributeBottom}) {
    // Both items belong to the root's tree, so the root can hold the constraints. Multiplier 1 and
    // constant 0 make the map fill it edge to edge.
    root->addConstraint(
        NSLayoutConstraint::constraintWithItem(map_.get(), a, NSLayoutRelationEqual, root.get(), a, 1, 0));
  }

  UINavigationController* navigation = navigationController();
  std::shared_ptr<UIToolbar> toolbar = navigation ? navigation->toolbar() : nullptr;
  // Without a navigation controller there is no toolbar to measure, so the root's width and a
  // height of 44 stand in.
  CGSize barSize = toolbar ? toolbar->frame().size : CGSize{root->bounds().size.width, 44};
  double barWidth = static_cast<float>(barSize.width), barHeight = static_cast<float>(barSize.height);
  // Leaves 8 points at the sides and 4 above and below: a 375 by 44 bar gives a field of 359 by
  // 36.
  textField_ = std::make_shared<UITextField>(CGRect{{8, 4}, {barWidth - 16, barHeight - 8}});
  textField_->setDelegate(std::weak_ptr<UITextFieldDelegate>(self));
  textField_->setClearButtonMode(UITextFieldViewModeWhileEditing);
  // A visitor cannot type, so the field stays a plain label for the place name, without border or
  // placeholder.
  if (!onlyVisitor_) {
    textField_->layer()->setBorderWidth(1);
    textField_->layer()->setBorderColor(UIColor::lightGrayColor());
    textField_->setBackgroundColor(UIColor::whiteColor());
    textField_->layer()->setCornerRadius(4);
    textField_->setPlaceholder(localized("Search"));
  }
  // Lets the field follow the toolbar when its size changes, for example on rotation.
  textField_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  if (navigation) navigation->setToolbarHidden(false);
  setToolbarItems({std::make_shared<UIBarButtonItem>(textField_)});

  firstTime_ = true;
  // Both branches set myLocation_ before touching the map, since the region and pin code reads it
  // without a null test.
  if (location_) {
    myLocation_ = location_;
    updateMapWithPlace();
  } else {
    navigationItem()->setTitle("");
    // The map's default centre becomes the choice, and accepting without a drag or search returns
    // that point.
    CLLocationCoordinate2D centre = map_->region().center;
    myLocation_ = std::make_shared<CLLocation>(centre.latitude, centre.longitude);
    updateMap();
  }

  // The controls keep only a weak target; a strong one would form a cycle, as the controller owns
  // its navigation item and thereby the buttons.
  std::weak_ptr<UIResponder> target = self;
  if (onlyVisitor_) {
    // Done runs cancel here, so the delegate of a visitor is told of a cancel and gets no place.
    navigationItem()->setRightBarButtonItem(
        std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemDone, target, "cancel:"));
    textField_->setUserInteractionEnabled(false);
  } else {
    navigationItem()->setLeftBarButtonItem(
        std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemCancel, target, "cancel:"));
    navigationItem()->setRightBarButtonItem(
        std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemDone, target, "acceptLocation"));
  }

  auto segments =
      std::make_shared<UISegmentedControl>(std::vector<std::string>{localized("Map"), localized("Satellite")});
  segments->setSelectedSegmentIndex(0);
  segments->addTarget(target, "segmentSelected:", UIControlEventValueChanged);
  navigationItem()->setTitleView(segments);
}

void UIPlacePicker::segmentSelected(long selectedSegmentIndex) {
  // Only index 1 is satellite; anything else, including -1 for no selection, shows the standard
  // map.
  map_->setMapType(selectedSegmentIndex == 1 ? MKMapTypeSatellite : MKMapTypeStandard);
}

// ---- map

void UIPlacePicker::updateMap() {
  MKCoordinateSpan span{kCloseDelta, kCloseDelta};
  // The wide span is used for one call only. A picker opened with a location skips this method at
  // set-up, so the flag is then still set when the first search arrives.
  if (firstTime_) {
    span = {kWideLatitudeDelta, kWideLongitudeDelta};
    firstTime_ = false;
  }
  map_->setRegion({myLocation_->coordinate(), span}, false);
  updatePin();
}

void UIPlacePicker::updateMapWithPlace() {
  // Goes close in every case and leaves firstTime_ alone.
  map_->setRegion({myLocation_->coordinate(), {kCloseDelta, kCloseDelta}}, false);
  updatePin();
}

void UIPlacePicker::updatePin() {
  // The first call clears the map and adds the pin; later calls only move it. Keeping the same
  // object matters, because mapViewViewForAnnotation recognises the pin by its pointer.
  if (!annotation_) {
    map_->removeAnnotations(map_->annotations());
    annotation_ = std::make_shared<UIPlacePickerAnnotation>();
    annotation_->setTitle("Place");
    // Set before adding, so the pin does not first appear at a default coordinate.
    annotation_->setCoordinate(myLocation_->coordinate());
    map_->addAnnotation(annotation_);
  }
  annotation_->setCoordinate(myLocation_->coordinate());
}

std::shared_ptr<MKAnnotationView>
UIPlacePicker::mapViewViewForAnnotation(MKMapView*, const std::shared_ptr<MKAnnotation>& annotation) {
  // For other annotations null tells MapKit to use its standard view.
  if (annotation != annotation_) return nullptr;
  auto pin = std::make_shared<MKPinAnnotationView>(annotation, "currentloc");
  pin->setPinTintColor(MKPinAnnotationView::redPinColor());
  pin->setCanShowCallout(false);
  pin->setDraggable(!onlyVisitor_);
  return pin;
}

void UIPlacePicker::mapViewRegionDidChangeAnimated(MKMapView*, bool) {
  // Only the first region change looks up a name. Without this, each pan or zoom would send a
  // request and overwrite the text in the field.
  if (firstLoad_) return;
  firstLoad_ = true;
  lookUpPlaceName();
}

void UIPlacePicker::mapViewAnnotationViewDidChangeDragStateFromOldState(MKMapView*, MKAnnotationView* view,
                                                                        MKAnnotationViewDragState newState,
                                                                        MKAnnotationViewDragState) {
  // Acts once, when the pin is dropped, rather than at each step of the drag; by then the
  // annotation holds the new coordinate.
  if (newState != MKAnnotationViewDragStateEnding || !view || !view->annotation()) return;
  CLLocationCoordinate2D c = view->annotation()->coordinate();
  myLocation_ = std::make_shared<CLLocation>(c.latitude, c.longitude);
  updatePin();
  lookUpPlaceName();
}

void UIPlacePicker::lookUpPlaceName() {
  std::weak_ptr<UIPlacePicker> weak = weakAs<UIPlacePicker>();
  CLGeocoder geocoder;
  geocoder.reverseGeocodeLocation(
      *myLocation_, [weak](const std::vector<std::shared_ptr<CLPlacemark>>& placemarks, const Error* error) {
        auto self = weak.lock();
        if (!self) return;
        // On an error the field keeps its text and the chosen location stands.
        if (error) {
          SystemLog::log("CLGeocoder error = " + error->description());
          return;
        }
        // Only the first placemark counts; with an empty answer the text stays.
        if (!placemarks.empty() && placemarks[0]) self->textField_->setText(placemarks[0]->name());
      });
}

// ---- search

bool UIPlacePicker::textFieldShouldReturn(UITextField* field) {
  // The query goes out before the keyboard is dismissed, and its answer arrives later.
  search();
  if (field) field->resignFirstResponder();
  return true;
}

void UIPlacePicker::search() {
  auto request = std::make_shared<MKLocalSearchRequest>();
  request->setNaturalLanguageQuery(textField_->text());
  std::weak_ptr<UIPlacePicker> weak = weakAs<UIPlacePicker>();
  MKLocalSearch(request).startWithCompletionHandler(
      [weak](const std::shared_ptr<MKLocalSearchResponse>& response, const Error* error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
          SystemLog::log("MKLocalSearch error = " + error->description());
          return;
        }
        // An answer without places would otherwise move the pin to (0, 0).
        if (!response || response->mapItems().empty() || !response->mapItems()[0]->placemark()) {
          SystemLog::log("MKLocalSearch response is NULL");
          return;
        }
        CLLocationCoordinate2D c = response->mapItems()[0]->placemark()->coordinate();
        // Rounding through float costs little: at longitudes beyond 128 degrees the steps are
        // about 0.000015 degrees, under 2 metres.
        self->myLocation_ = std::make_shared<CLLocation>(static_cast<double>(static_cast<float>(c.latitude)),
                                                         static_cast<double>(static_cast<float>(c.longitude)));
        // This may still use up the wide first span, so the next call sets the close one and the
        // result ends up zoomed in either way.
        self->updateMap();
        self->updateMapWithPlace();
      });
}

// ---- closing

void UIPlacePicker::acceptLocation() {
  // The delegate is optional and hears of the choice before the picker starts to close.
  if (delegate_) delegate_->placePickerDidSelectPlace(myLocation_);
  hidePlacePicker();
}

void UIPlacePicker::cancel() {
  if (delegate_) delegate_->placePickerDidCancel();
  hidePlacePicker();
}

void UIPlacePicker::hidePlacePicker() { dismissViewControllerAnimated(true); }

// ---- keyboard

void UIPlacePicker::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  auto center = NotificationCenter::defaultCenter();
  // The frame-change notification also covers a keyboard that changes height while it is up, not
  // just its first appearance.
  center->addObserver(
      this, [this](const Notification& n) { keyboardWillShow(n); }, UIKeyboardWillChangeFrameNotification, nullptr);
  center->addObserver(
      this, [this](const Notification& n) { keyboardWillHide(n); }, UIKeyboardWillHideNotification, nullptr);
}

void UIPlacePicker::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  auto center = NotificationCenter::defaultCenter();
  // Pairs with viewWillAppear, so a picker off screen does not react to another screen's keyboard.
  center->removeObserver(this, UIKeyboardWillChangeFrameNotification, nullptr);
  center->removeObserver(this, UIKeyboardWillHideNotification, nullptr);
}

namespace {
double userInfoDouble(const Notification& n, const char* key) {
  const Value* v = n.userInfo.find(key);
  // A missing entry counts as 0, which for the duration means a change without animation.
  return v ? v->doubleValue() : 0.0;
}
UIViewAnimationOptions keyboardOptions(const Notification& n) {
  // UIKit keeps the curve in the option bits from 16 up: curve 2, ease-out, becomes 2 << 16 =
  // 131072. Starting from the current state lets a new keyboard change take over smoothly from one
  // still running.
  auto curve = static_cast<UIViewAnimationOptions>(userInfoDouble(n, UIKeyboardAnimationCurveUserInfoKey));
  return UIViewAnimationOptionBeginFromCurrentState | (curve << 16);
}
}  // namespace

void UIPlacePicker::keyboardWillShow(const Notification& n) {
  const Value* end = n.userInfo.find(UIKeyboardFrameEndUserInfoKey);
  if (!end) return;
  auto root = view();
  // The part of the keyboard over the view: a frame change that moves the keyboard off screen
  // (as hiding it does) covers nothing, so the map is not left short.
  CGRect keyboard = root->convertRectFromView(CGRectValue(*end), nullptr);
  // In a root 800 high, a keyboard 300 high with its top at 500 covers 300, and with its top at
  // 800 covers 0. If it floats with its top at 400, the difference of 400 is cut to its own height
  // of 300.
  double keyboardHeight = std::clamp(root->bounds().size.height - CGRectGetMinY(keyboard), 0.0, keyboard.size.height);
  fitMapAndToolbarAboveKeyboard(n, keyboardHeight);
}

// A height of 0 gives the map the full height again and puts the toolbar back at the bottom.
void UIPlacePicker::keyboardWillHide(const Notification& n) { fitMapAndToolbarAboveKeyboard(n, 0); }

void UIPlacePicker::fitMapAndToolbarAboveKeyboard(const Notification& n, double keyboardHeight) {
  auto root = view();
  UINavigationController* navigation = navigationController();
  auto toolbar = navigation ? navigation->toolbar() : nullptr;
  // Taking the duration and curve from the notification moves the map and toolbar in step with the
  // keyboard. The lambda holds shared pointers to the views, not the picker.
  UIView::animateWithDurationDelayOptionsAnimationsCompletion(
      userInfoDouble(n, UIKeyboardAnimationDurationUserInfoKey), 0, keyboardOptions(n),
      [root, toolbar, keyboardHeight] {
        double height = root->frame().size.height;
        if (!root->subviews().empty()) {
          auto& mapView = root->subviews().front();
          CGRect f = mapView->frame();
          // Only the height changes: 800 with a keyboard of 300 leaves 500 for the map.
          mapView->setFrame({f.origin, {f.size.width, height - keyboardHeight}});
        }
        if (toolbar) {
          CGRect t = toolbar->frame();
          // The bar sits directly on the keyboard: 800 - 300 - 44 puts its top at 456.
          toolbar->setFrame({{t.origin.x, height - keyboardHeight - t.size.height}, t.size});
        }
      },
      nullptr);
}
