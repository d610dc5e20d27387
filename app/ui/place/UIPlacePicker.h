// A full-screen map on which one place is shown (view-only) or chosen by dragging the pin or
// searching; the name of the place under the pin is shown in the search field. Present it inside
// a navigation controller: it uses that controller's toolbar and its own navigation item.
//
//   auto picker = UIPlacePicker::initWithLocation(location, false);
//   picker->setDelegate(this);
//   presenter->presentViewController(std::make_shared<UINavigationController>(picker), true);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/location/CLLocation.h"
#include "platform/mapkit/MKMapView.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIViewController.h"

class UIPlacePickerAnnotation;
struct Notification;

class UIPlacePickerDelegate {
 public:
  virtual ~UIPlacePickerDelegate() = default;
  virtual void placePickerDidSelectPlace(const std::shared_ptr<CLLocation>& location) = 0;
  virtual void placePickerDidCancel() = 0;
};

class UIPlacePicker : public UIViewController, public MKMapViewDelegate, public UITextFieldDelegate {
 public:
  using Iso6709Reader = std::function<CLLocation(std::string_view text)>;

  UIPlacePicker(std::shared_ptr<CLLocation> location, long locationType, bool onlyVisitor);
  ~UIPlacePicker() override;
  // For a photo's location (nil: none).
  static std::shared_ptr<UIPlacePicker> initWithLocation(std::shared_ptr<CLLocation> location, bool onlyVisitor);
  // For a video's ISO 6709 location text, read with the display model's reader.
  static std::shared_ptr<UIPlacePicker> initWithVideoLocation(const std::string& iso6709, bool onlyVisitor,
                                                              const Iso6709Reader& reader);

  const std::shared_ptr<CLLocation>& location() const { return location_; }
  // 0 for a photo's location, 1 for a video's.
  long locationType() const { return locationType_; }
  // The place under the pin now: what Done hands back.
  const std::shared_ptr<CLLocation>& myLocation() const { return myLocation_; }
  const std::shared_ptr<MKMapView>& map() const { return map_; }
  const std::shared_ptr<UITextField>& textField() const { return textField_; }
  bool isOnlyVisitor() const { return onlyVisitor_; }
  // Unretained: the caller keeps the delegate alive while the picker is up.
  UIPlacePickerDelegate* delegate() const { return delegate_; }
  void setDelegate(UIPlacePickerDelegate* d) { delegate_ = d; }
  const std::shared_ptr<UIPlacePickerAnnotation>& annotation() const { return annotation_; }

  // Done in editable mode: hands back myLocation and dismisses.
  void acceptLocation();
  // Cancel in editable mode, Done in view-only mode: tells the delegate and dismisses.
  void cancel();
  // Satellite for segment 1, the standard map otherwise.
  void segmentSelected(long selectedSegmentIndex);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  bool textFieldShouldReturn(UITextField* field) override;
  std::shared_ptr<MKAnnotationView> mapViewViewForAnnotation(MKMapView* mapView,
                                                             const std::shared_ptr<MKAnnotation>& annotation) override;
  void mapViewRegionDidChangeAnimated(MKMapView* mapView, bool animated) override;
  void mapViewAnnotationViewDidChangeDragStateFromOldState(MKMapView* mapView, MKAnnotationView* view,
                                                           MKAnnotationViewDragState newState,
                                                           MKAnnotationViewDragState oldState) override;

 private:
  void updateMap();
  void updateMapWithPlace();
  void updatePin();
  void lookUpPlaceName();
  void search();
  void hidePlacePicker();
  void keyboardWillShow(const Notification& notification);
  void keyboardWillHide(const Notification& notification);
  // Map height and toolbar place for a keyboard of the height (0: none), animated as the keyboard.
  void fitMapAndToolbarAboveKeyboard(const Notification& notification, double keyboardHeight);

  std::shared_ptr<CLLocation> location_;
  long locationType_ = 0;
  std::shared_ptr<CLLocation> myLocation_;
  std::shared_ptr<MKMapView> map_;
  std::shared_ptr<UITextField> textField_;
  UIPlacePickerDelegate* delegate_ = nullptr;
  std::shared_ptr<UIPlacePickerAnnotation> annotation_;
  bool onlyVisitor_ = false;
  bool firstTime_ = false;
  bool firstLoad_ = false;
};
