// The list of the media framework's common metadata keys.
#include "platform/avfoundation/AVMetadataKeys.h"

// Hands out the common key names as one list, built on first use and returned by reference from
// then on. The list is written out by hand, so a common key added to the header has to be added
// here too, at the same position, to keep the two in step.
const std::vector<std::string>& AVMetadataCommonKeys() {
  static const std::vector<std::string> keys = {
      AVMetadataCommonKeyTitle,        AVMetadataCommonKeyCreator,          AVMetadataCommonKeySubject,
      AVMetadataCommonKeyDescription,  AVMetadataCommonKeyPublisher,        AVMetadataCommonKeyContributor,
      AVMetadataCommonKeyCreationDate, AVMetadataCommonKeyLastModifiedDate, AVMetadataCommonKeyType,
      AVMetadataCommonKeyFormat,       AVMetadataCommonKeyIdentifier,       AVMetadataCommonKeySource,
      AVMetadataCommonKeyLanguage,     AVMetadataCommonKeyRelation,         AVMetadataCommonKeyLocation,
      AVMetadataCommonKeyCopyrights,   AVMetadataCommonKeyAlbumName,        AVMetadataCommonKeyAuthor,
      AVMetadataCommonKeyArtist,       AVMetadataCommonKeyArtwork,          AVMetadataCommonKeyMake,
      AVMetadataCommonKeyModel,        AVMetadataCommonKeySoftware,
  };
  return keys;
}
