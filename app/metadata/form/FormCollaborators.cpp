// The form editor's links to the screens beside it.
#include "app/metadata/form/FormCollaborators.h"

namespace {

struct Links {
  FormCollaborators::OperationPerformer performer;
  FormCollaborators::FieldChooserMaker fieldChooser;
  FormCollaborators::PlacePickerMaker placePicker;
  FormCollaborators::SchemaFormRegistrar registrar;
};

Links defaultLinks() { return Links{}; }

Links& links() {
  static Links current = defaultLinks();
  return current;
}

}  // namespace

const FormCollaborators::OperationPerformer& FormCollaborators::operationPerformer() { return links().performer; }
void FormCollaborators::setOperationPerformer(OperationPerformer performer) { links().performer = std::move(performer); }
const FormCollaborators::FieldChooserMaker& FormCollaborators::fieldChooserMaker() { return links().fieldChooser; }
void FormCollaborators::setFieldChooserMaker(FieldChooserMaker maker) { links().fieldChooser = std::move(maker); }
const FormCollaborators::PlacePickerMaker& FormCollaborators::placePickerMaker() { return links().placePicker; }
void FormCollaborators::setPlacePickerMaker(PlacePickerMaker maker) { links().placePicker = std::move(maker); }
const FormCollaborators::SchemaFormRegistrar& FormCollaborators::schemaFormRegistrar() { return links().registrar; }
void FormCollaborators::setSchemaFormRegistrar(SchemaFormRegistrar registrar) { links().registrar = std::move(registrar); }
void FormCollaborators::reset() { links() = defaultLinks(); }
