// The form editor's links to the screens beside it.
#include "app/metadata/form/FormCollaborators.h"

#include "app/metadata/actions/MetadataActionManager.h"
#include "app/metadata/display/CLLocation+Corvantis.h"
#include "app/metadata/form/FMFormViewController.h"
#include "app/metadata/schemas/CustomNavigationController.h"
#include "app/metadata/schemas/SelectItemTableViewController.h"
#include "app/metadata/store/MetadataObject.h"
#include "app/ui/place/UIPlacePicker.h"
#include "platform/photos/PHAsset.h"

namespace {

// Keeps one process-wide set of four functions through which the form reaches its neighbouring
// screens. The set is filled with the application's own implementations on first use; the static
// getters and setters read or replace single entries, and reset restores the defaults. Getters
// return references into the shared set, so a later setter or reset also changes what a kept
// reference calls.
struct Links {
  FormCollaborators::OperationPerformer performer;
  FormCollaborators::FieldChooserMaker fieldChooser;
  FormCollaborators::PlacePickerMaker placePicker;
  FormCollaborators::SchemaFormRegistrar registrar;
};

Links defaultLinks() {
  Links links;
  links.performer = [](const std::vector<std::shared_ptr<PHAsset>>& assets, int64_t saveType,
                       const std::shared_ptr<UIViewController>& viewController, std::optional<Date> date,
                       const std::shared_ptr<MetadataObject>& metadataObj, const std::string& description) {
    // The manager is a temporary, and this function drops its reference when the call returns;
    // work that continues afterwards has to hold its own.
    std::make_shared<MetadataActionManager>()->validateAndPerformOperationForAssets(assets, saveType, viewController,
                                                                                    date, metadataObj, description);
  };
  links.fieldChooser = [](unsigned long type, const std::shared_ptr<MetadataObject>& object,
                          const std::shared_ptr<FMFormViewController>& form) {
    auto chooser = std::make_shared<SelectItemTableViewController>(type);
    chooser->setMetadataObject(object);
    // Passed as a weak reference, so the chooser's delegate link does not keep the form alive.
    chooser->setDelegate(std::weak_ptr<SelectItemTableViewControllerDelegate>(form));
    return std::static_pointer_cast<UIViewController>(chooser);
  };
  // Location type 1 passes the video's ISO 6709 text along with the function that parses it; other
  // values use the request's CLLocation, copied into a new shared object because the request is
  // only borrowed.
  links.placePicker = [](const FormPlacePickerRequest& request, const std::shared_ptr<FMFormViewController>& form) {
    // The form edits: the picker has Cancel and Done.
    auto picker = request.locationType == 1
                      ? UIPlacePicker::initWithVideoLocation(request.videoLocation, false,
                                                             &CLLocationCorvantis::locationForIso6709String)
                      : UIPlacePicker::initWithLocation(std::make_shared<CLLocation>(request.location), false);
    picker->setDelegate(form.get());  // unretained; the form outlives the picker it presents
    return std::static_pointer_cast<UIViewController>(picker);
  };
  links.registrar = &CustomNavigationController::registerSchemaForm;
  return links;
}

// A function-local static is built on the first call, so code running during static initialisation
// can already use it.
Links& links() {
  static Links current = defaultLinks();
  return current;
}

}  // namespace

const FormCollaborators::OperationPerformer& FormCollaborators::operationPerformer() { return links().performer; }
void FormCollaborators::setOperationPerformer(OperationPerformer performer) {
  links().performer = std::move(performer);
}
const FormCollaborators::FieldChooserMaker& FormCollaborators::fieldChooserMaker() { return links().fieldChooser; }
void FormCollaborators::setFieldChooserMaker(FieldChooserMaker maker) { links().fieldChooser = std::move(maker); }
const FormCollaborators::PlacePickerMaker& FormCollaborators::placePickerMaker() { return links().placePicker; }
void FormCollaborators::setPlacePickerMaker(PlacePickerMaker maker) { links().placePicker = std::move(maker); }
const FormCollaborators::SchemaFormRegistrar& FormCollaborators::schemaFormRegistrar() { return links().registrar; }
void FormCollaborators::setSchemaFormRegistrar(SchemaFormRegistrar registrar) {
  links().registrar = std::move(registrar);
}
// Assigns into the existing object, so references handed out by the getters stay valid and then
// call the defaults.
void FormCollaborators::reset() { links() = defaultLinks(); }
