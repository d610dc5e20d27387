// Building an asset's metadata dictionary from what the photo library delivers.
#include "app/metadata/reader/AssetMetadataReader.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "app/metadata/catalogue/PickerStrings.h"
#include "app/metadata/display/CommonUtils.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/avfoundation/AVMetadataKeys.h"
#include "platform/avfoundation/MovieLocation.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Text.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/imageio/CIImage.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHImageManager.h"

namespace {

// Builds one metadata dictionary for a photo or video from the photo library. load requests an
// image source or a movie according to the media type, and its answer handler fills a Result
// through metadataForPhoto or metadataForVideo. loadMetadata is the asynchronous way in, while
// readMetadata blocks on a semaphore until the same path has delivered. A failed request yields a
// Result with a failure text in place of metadata, and mapEnabled says whether a place was found.
std::string coordinateText(double degrees) {
  char buffer[64];
  // "%f" prints six decimals, so 48.8583 becomes "48.858300".
  std::snprintf(buffer, sizeof buffer, "%f", degrees);
  return buffer;
}

std::string dateText(const std::optional<Date>& date) {
  // The same text stands for a missing location below, so empty rows read alike.
  if (!date) return PKAssetsPickerLocalizedString("(empty)");
  return DateFormatter::localizedStringFromDate(*date, DateFormatterStyle::Short, DateFormatterStyle::Short);
}

}  // namespace

std::string AssetMetadataReader::fileName(const PHAsset& asset) { return asset.valueForKey("filename").stringValue(); }

Value::Dictionary AssetMetadataReader::fileAttributesForAsset(const PHAsset& asset) {
  // May be null; latitude and longitude then both show the empty text, and the rows stay in place.
  auto location = asset.location();
  std::string empty = PKAssetsPickerLocalizedString("(empty)");
  return Value::Dictionary{
      {"creation date", dateText(asset.creationDate())},
      {"modification date", dateText(asset.modificationDate())},
      {"is favorite", asset.isFavorite() ? "yes" : "no"},
      {"Latitude", location ? coordinateText(location->coordinate().latitude) : empty},
      {"Longitude", location ? coordinateText(location->coordinate().longitude) : empty},
  };
}

Value::Dictionary AssetMetadataReader::metadataForPhoto(const PHAsset& asset, const Data& imageData) {
  Value::Dictionary metadata;
  // Data that does not decode as an image leaves the dictionary empty, but the name, size and file
  // attributes are still set. They must come after this assignment, which replaces the whole
  // dictionary.
  if (auto image = CIImage::imageWithData(imageData)) metadata = image->properties();
  metadata.set(kFilenameKey, fileName(asset));
  metadata.set(kSizeKey, CommonUtils::byteSizeToString(imageData.size()));
  metadata.set(PKAssetsPickerLocalizedString(kFileAttributesKey), fileAttributesForAsset(asset));
  return metadata;
}

Value::Dictionary AssetMetadataReader::metadataForPhoto(const PHAsset& asset, const CGImageSource& source) {
  // Takes the properties of the source's first image; if there are none, it starts from an empty
  // dictionary.
  Value::Dictionary metadata = source.copyPropertiesAtIndex(0).value_or(Value::Dictionary());
  metadata.set(kFilenameKey, fileName(asset));
  metadata.set(kSizeKey, CommonUtils::byteSizeToString(source.byteSize()));
  metadata.set(PKAssetsPickerLocalizedString(kFileAttributesKey), fileAttributesForAsset(asset));
  return metadata;
}

// The movie may be null: the result then has only what the library knows, namely name, duration,
// resolution and file attributes. The located pointer is optional.
Value::Dictionary AssetMetadataReader::metadataForVideo(const PHAsset& asset, const std::shared_ptr<AVAsset>& movie,
                                                        bool* located) {
  Value::Dictionary metadata;
  // Set at the start so that the early return for a null movie also leaves a defined value.
  if (located) *located = false;
  auto urlAsset = std::dynamic_pointer_cast<AVURLAsset>(movie);
  if (urlAsset) {
    metadata.set(kFilenameKey, PathUtil::lastPathComponent(urlAsset->URL()));
    // Stays 0 when the file's attributes cannot be read or hold no number; the size entry is
    // written all the same. A movie that is not a URL asset gets no size entry.
    uint64_t size = 0;
    if (auto attributes = FileManager::defaultManager()->attributesOfItemAtPath(urlAsset->URL())) {
      const Value& s = (*attributes)[kFileSize];
      if (s.isNumber()) size = s.unsignedValue();
    }
    metadata.set(kSizeKey, CommonUtils::byteSizeToString(size));
  }
  // The first video track: a composition's own, a file's from a fresh asset of the same file.
  std::vector<std::shared_ptr<AVAssetTrack>> tracks;
  if (auto composition = std::dynamic_pointer_cast<AVComposition>(movie))
    tracks = composition->tracksWithMediaType(AVMediaTypeVideo);
  else if (urlAsset) tracks = AVURLAsset::URLAssetWithURL(urlAsset->URL())->tracksWithMediaType(AVMediaTypeVideo);
  if (!tracks.empty() && tracks.front()->mediaType() == AVMediaTypeVideo) {
    std::optional<std::string> codec;
    Value format;
    // With several descriptions the last one gives the values.
    for (const auto& description : tracks.front()->formatDescriptions()) {
      uint32_t subType = CMFormatDescriptionGetMediaSubType(description);
      std::string text;
      // Unpacks the four-character code from the highest byte down: 0x61766331 gives "avc1".
      for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((subType >> shift) & 0xFF);
      // Bytes that are not valid UTF-8 clear the codec, including one found in an earlier
      // description, and the entry is then left out.
      codec = Text::isValidUTF8(text) ? std::optional<std::string>(text) : std::nullopt;
      format = CMFormatDescriptionGetExtension(description, kCMFormatDescriptionExtension_FormatName);
    }
    if (codec) metadata.set(kCodecKey, *codec);
    if (!format.isNull()) metadata.set(kFormatKey, format);
  }
  // Replaces the name taken from the URL above, so the library's file name is the one that
  // remains.
  metadata.set(kFilenameKey, fileName(asset));
  double seconds = movie ? movie->duration() : asset.duration();
  // A duration can be indefinite, and converting NaN, infinity or a negative number to an unsigned
  // integer is undefined. The conversion below drops fractions, so 12.9 seconds count as 12.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  metadata.set(kDurationKey, CommonUtils::videoDurationToString(static_cast<uint64_t>(seconds)));
  metadata.set(kResolutionKey, std::to_string(asset.pixelWidth()) + "x" + std::to_string(asset.pixelHeight()));
  metadata.set(PKAssetsPickerLocalizedString(kFileAttributesKey), fileAttributesForAsset(asset));
  if (!movie) return metadata;
  // One entry per item, named by its common key or else its key; a later item of a name wins, but
  // the place shown is the one the library indexes (MovieLocation::preference), in any of its forms.
  std::shared_ptr<AVMetadataItem> place;
  // Lower ranks win. Starting at INT_MAX lets a first item of any smaller rank in, and the strict
  // comparison below keeps the earlier of two equal ones.
  int placeRank = INT_MAX;
  for (const auto& format : movie->availableMetadataFormats()) {
    for (const auto& item : movie->metadataForFormat(format)) {
      std::string commonKey = item->commonKey();
      std::string name = !commonKey.empty() ? commonKey : CommonUtils::keyStringForAVMetadataItemKey(item->key());
      // Names shorter than two characters get no entry, but the item can still be chosen as the
      // place below.
      if (Text::length(name) >= 2) metadata.set(name, item->value());
      int rank = MovieLocation::preference(*item);
      // Rank alone is not enough: the item must also yield an ISO 6709 location, so an unreadable
      // one cannot displace a usable place.
      if (rank < placeRank && MovieLocation::iso6709(*item)) {
        place = item;
        placeRank = rank;
      }
    }
  }
  // The loop lets the last item of a name win, so a lower-preference location may have overwritten
  // the chosen one. If ranks 0 and 1 came in that order, the entry holds the second value, and
  // this puts the first back.
  if (place && place->commonKey() == AVMetadataCommonKeyLocation)
    metadata.set(AVMetadataCommonKeyLocation, place->value());
  // True also when the place is stored under a name other than the common location key.
  if (located) *located = place != nullptr;
  return metadata;
}

// Tests only that both coordinates are present, not their values; one without the other does not
// count.
bool AssetMetadataReader::photoHasMapLocation(const Value::Dictionary& metadata) {
  const Value* gps = metadata.find(kCGImagePropertyGPSDictionary);
  if (!gps || !gps->isDictionary()) return false;
  return gps->asDictionary().contains(kCGImagePropertyGPSLatitude) &&
         gps->asDictionary().contains(kCGImagePropertyGPSLongitude);
}

PHImageRequestID AssetMetadataReader::loadMetadata(const std::shared_ptr<PHAsset>& asset,
                                                   ProgressHandler progressHandler, ResultHandler resultHandler) {
  return load(asset, false, std::move(progressHandler), std::move(resultHandler));
}

PHImageRequestID AssetMetadataReader::load(const std::shared_ptr<PHAsset>& asset, bool synchronous,
                                           ProgressHandler progressHandler, ResultHandler resultHandler) {
  // No handler runs in this case, so a caller that waits for a result has to test the asset first,
  // as readMetadata does.
  if (!asset) return PHInvalidImageRequestID;
  // Captures the handler by value because progress may be reported after load has returned. The
  // stop flag and the info dictionary are not passed on.
  auto progress = [progressHandler](double p, const std::shared_ptr<Error>& error, bool*, const Value::Dictionary&) {
    if (progressHandler) progressHandler(p, error);
  };
  // Everything that is not a video takes the image path, whatever its media type.
  if (asset->mediaType() != PHAssetMediaTypeVideo) {
    auto options = std::make_shared<PHImageRequestOptions>();
    // Lets the library download an original that is not on the device.
    options->setNetworkAccessAllowed(true);
    options->setProgressHandler(progress);
    // The command-line job waits for each answer anyway: it reads on its own thread, with no
    // hand-over to the library's threads and back per photo.
    options->setSynchronous(synchronous);
    // The handler holds the asset by shared pointer, so it is still there when the answer arrives
    // later.
    return PHImageManager::defaultManager()->requestImageSourceForAsset(
        asset, options, [asset, resultHandler](std::shared_ptr<CGImageSource> source, const Value::Dictionary&) {
          Result result;
          result.mediaType = asset->mediaType();
          if (!source) {
            result.failure = PKAssetsPickerLocalizedString("photo error");
          } else {
            result.metadata = metadataForPhoto(*asset, *source);
            result.mapEnabled = photoHasMapLocation(result.metadata);
          }
          if (resultHandler) resultHandler(std::move(result));
        });
  }
  // The synchronous flag has no effect on videos; readMetadata relies on its semaphore to wait for
  // them.
  auto options = std::make_shared<PHVideoRequestOptions>();
  options->setNetworkAccessAllowed(true);
  options->setProgressHandler(progress);
  return PHImageManager::defaultManager()->requestAVAssetForVideo(
      asset, options,
      [asset, resultHandler](const std::shared_ptr<AVAsset>& movie, const std::shared_ptr<AVAudioMix>&,
                             const Value::Dictionary&) {
        Result result;
        result.mediaType = PHAssetMediaTypeVideo;
        if (!movie) {
          result.failure = PKAssetsPickerLocalizedString("video error");
        } else {
          bool located = false;
          result.metadata = metadataForVideo(*asset, movie, &located);
          result.mapEnabled = located;
        }
        if (resultHandler) resultHandler(std::move(result));
      });
}

// Blocks the calling thread, so it must not be called on a thread that the video answer itself
// needs in order to be delivered.
AssetMetadataReader::Result AssetMetadataReader::readMetadata(const std::shared_ptr<PHAsset>& asset) {
  Result out;
  if (!asset) {
    out.failure = PKAssetsPickerLocalizedString("photo error");
    return out;
  }
  // The semaphore and the result are shared with the handler, so both exist for as long as either
  // side uses them.
  auto done = std::make_shared<DispatchSemaphore>(0);
  auto shared = std::make_shared<Result>();
  load(asset, true, nullptr, [done, shared](Result result) {
    *shared = std::move(result);
    // Signalled only after the result is stored, since the waiting thread reads it as soon as it
    // wakes.
    done->signal();
  });
  // A synchronous photo request may already have answered by now; the semaphore keeps the signal,
  // and the wait returns at once.
  done->wait();
  return std::move(*shared);
}
