// The screens the form editor opens or hands its work to: the action manager's confirmation and
// save job, the field chooser, the map place picker and the schema manager's navigation controller.
// Each is reached through a replaceable function, so that the form stays testable on its own and
// the application wires the real screens in one place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/location/CLLocation.h"

class FMFormViewController;
class MetadataObject;
class PHAsset;
class UINavigationController;
class UIViewController;

// Where the place picker should open: a photo location or a video's ISO 6709 text.
struct FormPlacePickerRequest {
  // 0 photo location (location), 1 video location (videoLocation).
  long locationType = 0;
  CLLocation location;
  std::string videoLocation;
};

class FormCollaborators {
 public:
  // validateAndPerformOperationForAssets:saveType:onViewController:date:withMetadataObj:description:
  using OperationPerformer =
      std::function<void(const std::vector<std::shared_ptr<PHAsset>>& assets, int64_t saveType,
                         const std::shared_ptr<UIViewController>& viewController, std::optional<Date> date,
                         const std::shared_ptr<MetadataObject>& metadataObj, const std::string& description)>;
  // The field chooser of the given catalogue variant (0 all, 1 images, 2 videos) switching the
  // object's flags and calling the form's itemsWereSelected when done; the form wraps it in a
  // navigation controller and presents it.
  using FieldChooserMaker =
      std::function<std::shared_ptr<UIViewController>(unsigned long type, const std::shared_ptr<MetadataObject>& object,
                                                      const std::shared_ptr<FMFormViewController>& form)>;
  // The editable place picker (Cancel and Done) whose Done calls the form's
  // placePickerDidSelectPlace and whose Cancel calls placePickerDidCancel.
  using PlacePickerMaker = std::function<std::shared_ptr<UIViewController>(
      const FormPlacePickerRequest& request, const std::shared_ptr<FMFormViewController>& form)>;
  // Makes a schema form the one whose back button saves it (the navigation controller's
  // profileMetadataDelegate).
  using SchemaFormRegistrar = std::function<void(UINavigationController* navigationController,
                                                 const std::shared_ptr<FMFormViewController>& form)>;

  static const OperationPerformer& operationPerformer();
  static void setOperationPerformer(OperationPerformer performer);
  static const FieldChooserMaker& fieldChooserMaker();
  static void setFieldChooserMaker(FieldChooserMaker maker);
  static const PlacePickerMaker& placePickerMaker();
  static void setPlacePickerMaker(PlacePickerMaker maker);
  static const SchemaFormRegistrar& schemaFormRegistrar();
  static void setSchemaFormRegistrar(SchemaFormRegistrar registrar);

  // Back to the application's own screens.
  static void reset();
};
