// Taking the schema's copy when the parameters are filled.
#include "app/metadata/save/SaveAssetsOperationParams.h"

#include "app/metadata/save/MetadataSnapshot.h"
#include "app/metadata/store/MetadataObject.h"

void SaveAssetsOperationParams::setMetadataObject(const std::shared_ptr<MetadataObject>& object) {
  metadataObject_ = object ? MetadataSnapshot::snapshotOfObject(*object) : nullptr;
}
