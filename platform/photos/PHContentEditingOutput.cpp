// Content-editing outputs.
#include "platform/photos/PHContentEditingOutput.h"

#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UUID.h"
#include "platform/photos/PHContentEditingInput.h"

// Chooses the path for an edit's rendered file: the input's staging folder, or the temporary
// folder if there is none, plus a fresh UUID name.
PHContentEditingOutput::PHContentEditingOutput(const std::shared_ptr<PHContentEditingInput>& input) {
  std::string folder = input && !input->stagingFolder().empty() ? input->stagingFolder() : Sandbox::temporaryPath();
  if (input) {
    assetLocalIdentifier_ = input->assetLocalIdentifier();
    mediaType_ = input->mediaType();
  }
  // Needs the media type copied above, which selects the extension.
  std::string name = UUID().UUIDString() + (mediaType_ == PHAssetMediaTypeVideo ? ".MOV" : ".JPG");
  renderedContentURL_ = PathUtil::appendingPathComponent(folder, name);
}
