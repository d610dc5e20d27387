// The image step of a save job: the image's properties rewritten for the action, the image
// re-encoded, and the change prepared as a new file (copy) or content-editing output (overwrite).
#include <atomic>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>

#include "app/metadata/catalogue/ImageKeyTable.h"
#include "app/metadata/display/DateFormatter+Corvantis.h"
#include "app/metadata/save/MetadataSnapshot.h"
#include "app/metadata/save/Operations.h"
#include "app/metadata/save/PHAssetChangeRequestHolder.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SystemLog.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/imageio/CIContext.h"
#include "platform/imageio/CIImage.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/location/CLLocation.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/PHContentEditingInputRequestOptions.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PhotoFileFacts.h"

// What the step has worked out for one image by the time it is encoded.
struct Operations::ImageWork {
  std::shared_ptr<CLLocation> location;
  std::optional<Date> creationDate;
  std::optional<bool> favorite;
};

namespace {

const ImageKeyTable::Setter kValueSetter = ImageKeyTable::Setter::Value;

// Applies a value with the row's setter.
void applyWithSetter(ImageKeyTable::Setter setter, Value::Dictionary& properties, const Value& value,
                     const std::string& dictionaryKey, const std::string& objectKey) {
  if (setter == kValueSetter) {
    Operations::setMetadataDictionaryWithValueToDictionaryWithDictionaryKeyWithObjectKey(properties, value, nullptr,
                                                                                         dictionaryKey, objectKey);
  } else {
    std::optional<std::string> text;
    if (!value.isNull()) text = value.isString() ? value.asString() : value.stringValue();
    Operations::setMetadataDictionaryWithStringValueToDictionaryWithDictionaryKeyWithObjectKey(
        properties, text, nullptr, dictionaryKey, objectKey);
  }
}

// The schema value as a free-text attribute may hold it: text as it is, a number as its text, nil
// as nil. A date or any other object has no place in a text attribute (the sub-second fields hold
// digits) and is not applied: nullopt.
std::optional<Value> textValue(const Value& value) {
  if (value.isNull() || value.isString()) return value;
  if (value.isNumber()) return Value(value.stringValue());
  return std::nullopt;
}

Value splitAtCommas(const Value& text) {
  if (text.isNull()) return text;
  Value::Array parts;
  const std::string& s = text.asString();
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    parts.emplace_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return Value(std::move(parts));
}

void applySchema(Value::Dictionary& properties, const MetadataSnapshot& schema) {
  for (const auto& row : ImageKeyTable::rows()) {
    if (!schema.isSelected(row.attribute->coreDataSelectedKey)) continue;
    for (const char* counterpart : row.iptcCounterparts) {
      applyWithSetter(row.setter, properties, Value(), kCGImagePropertyIPTCDictionary, counterpart);
    }
    Value value = schema.valueForKey(row.attribute->coreDataKey);
    if (row.attribute->fieldType == 0) {
      auto text = textValue(value);
      if (!text) {
        SystemLog::logf("Not writing a non-text value into %s", row.attribute->coreDataKey);
        continue;
      }
      value = *text;
    }
    if (row.setsTopLevelOrientation) {
      if (value.isNull()) Operations::removeKey(kCGImagePropertyOrientation, properties);
      else properties.set(kCGImagePropertyOrientation, value);
    }
    if (row.splitsAtComma) value = splitAtCommas(value);
    applyWithSetter(row.setter, properties, value, row.subDictionary, row.propertyKey);
    const Value* iptc = row.iptcMirror ? properties.find(kCGImagePropertyIPTCDictionary) : nullptr;
    if (iptc && iptc->isDictionary() && iptc->asDictionary().find(row.iptcMirror))
      applyWithSetter(row.setter, properties, value, kCGImagePropertyIPTCDictionary, row.iptcMirror);
  }
}

// The place the written GPS data names, with its altitude where it has one (the library's record of
// a copy keeps what the file says); nullptr when it lacks latitude or longitude.
std::shared_ptr<CLLocation> locationFromGps(const Value::Dictionary& properties) {
  const Value* gps = properties.find(kCGImagePropertyGPSDictionary);
  if (!gps || !gps->isDictionary()) return nullptr;
  const Value& latitude = (*gps)[kCGImagePropertyGPSLatitude];
  const Value& longitude = (*gps)[kCGImagePropertyGPSLongitude];
  if (latitude.isNull() || longitude.isNull()) return nullptr;
  const Value& latitudeRef = (*gps)[kCGImagePropertyGPSLatitudeRef];
  const Value& longitudeRef = (*gps)[kCGImagePropertyGPSLongitudeRef];
  std::string latRef = latitudeRef.isNull() ? "N" : latitudeRef.stringValue();
  std::string lonRef = longitudeRef.isNull() ? "E" : longitudeRef.stringValue();
  double lat = latitude.doubleValue();
  double lon = longitude.doubleValue();
  if (latRef == "S") lat = -lat;
  if (lonRef == "W") lon = -lon;
  const Value& altitude = (*gps)[kCGImagePropertyGPSAltitude];
  if (!altitude.isNumber()) return std::make_shared<CLLocation>(lat, lon);
  const Value& altitudeRef = (*gps)[kCGImagePropertyGPSAltitudeRef];
  double metres = altitude.doubleValue() * (altitudeRef.isNumber() && altitudeRef.integerValue() == 1 ? -1 : 1);
  return std::make_shared<CLLocation>(CLLocationCoordinate2D{lat, lon}, metres, 0, 0, Date::now());
}

// Whether the sub-dictionary holds a place (a latitude or a longitude).
bool holdsPlace(const Value::Dictionary& properties) {
  const Value* gps = properties.find(kCGImagePropertyGPSDictionary);
  return gps && gps->isDictionary() &&
         (!(*gps)[kCGImagePropertyGPSLatitude].isNull() || !(*gps)[kCGImagePropertyGPSLongitude].isNull());
}

// The saved bytes read back as the library and every later reader will read them. The edit holds
// when they can be read; hold no place where it promised none (placeGone), in any place a file can
// hold one (CGImageSource::copyPlaces, the list the removal goes through); keep every block they
// cannot read as the source had it (a packet the toolkit refuses, passed through untouched, is no
// reason to refuse the photo, unless it may name the place that was to go); and give every text of
// {Exif}, {TIFF} and {GPS} that the edit changed as it was written. Why it does not, or nullopt.
std::optional<std::string> whyEditDoesNotHold(const CGImageSourceRef& saved, const CGImageSourceRef& source,
                                              const Value::Dictionary& before, const Value::Dictionary& written,
                                              bool placeGone) {
  std::optional<Value::Dictionary> read = saved ? saved->copyPropertiesAtIndex(0) : std::nullopt;
  if (!read) return std::string("the saved file cannot be read back");
  if (placeGone && holdsPlace(*read)) return std::string("the place is still in the saved file");
  auto places = saved->copyPlaces(source.get());
  if (!places) return std::string("the saved file cannot be read back");
  if (!places->unreadable.empty()) return places->unreadable.front() + " of the saved file cannot be read back";
  if (placeGone && !places->holding.empty()) return "the place is still in " + places->holding.front();
  if (placeGone && !places->unreadableAsBefore.empty())
    return "the place may remain in " + places->unreadableAsBefore.front() + ", which cannot be read";
  for (const char* dictionary :
       {kCGImagePropertyExifDictionary, kCGImagePropertyTIFFDictionary, kCGImagePropertyGPSDictionary}) {
    const Value* values = written.find(dictionary);
    if (!values || !values->isDictionary()) continue;
    for (const auto& [key, value] : values->asDictionary()) {
      if (!value.isString() || value.asString().empty() || before[dictionary][key] == value) continue;
      if ((*read)[dictionary][key].stringValue() != value.asString())
        return std::string(dictionary) + " " + key + " does not read back as it was written";
    }
  }
  return std::nullopt;
}

// Why a destination did not finalize, logged, and as the skip reports it: its reason and detail.
std::pair<std::string, std::string> finalizeFailure(const CGImageDestination& destination) {
  const std::string why = destination.failureReason();
  // A file whose metadata the edit cannot take as one block of each kind is left as it is.
  if (destination.refusedMetadata()) {
    SystemLog::log("***Metadata refused: " + why + " ***");
    return {"Metadata blocks refused", why};
  }
  // A changed value its tag cannot hold would be written wrong; the asset keeps all its old values
  // instead (values the source held are written back as they were). The destination checks them
  // before it encodes anything.
  if (destination.refusedProperties()) {
    SystemLog::log("***Value out of range: " + why + " ***");
    return {"Property value out of range", "a value does not fit its tag (" + why + ")"};
  }
  SystemLog::log("***Could not create data from image destination: " + why + " ***");
  return {"CGImageDestinationFinalize Fail",
          "the picture could not be saved" + (why.empty() ? std::string() : " (" + why + ")")};
}

// Writes the copy run's file, named "%f%@" from the time since the reference date and the type
// identifier; the path written, or "" when the file cannot be written. Under a clock that stands
// still (or two images within a microsecond) the name would repeat and a second image would
// replace the first one's file, so the time is moved on to the next free name: a name is claimed by
// creating the file, never by replacing one. The search starts after the last name this process
// took, where a job of n images under a standing clock would otherwise try 1 + 2 + ... + n names.
// The bytes go into the file that claimed the name: opening it again to write would truncate it,
// on which some file systems put the data on disk when it is closed, and removing the file after
// the transaction would then cost a discard of its blocks.
std::string writeTemporaryFile(const Data& data, const std::string& typeIdentifier) {
  static std::mutex mutex;
  static int64_t nextFree = INT64_MIN;  // microseconds; every earlier name may be taken
  std::lock_guard<std::mutex> lock(mutex);
  int64_t micros = std::llround(Date::now().timeIntervalSinceReferenceDate() * 1e6);
  if (micros < nextFree) micros = nextFree;
  for (int attempt = 0; attempt < 1000000; ++attempt, ++micros) {
    char number[64];
    std::snprintf(number, sizeof number, "%f", static_cast<double>(micros) / 1e6);
    std::string path = TemporaryDirectory() + number + typeIdentifier;
    Error error;
    if (FileManager::writeData(data, path, DataWritingWithoutOverwriting, &error)) {
      nextFree = micros + 1;
      return path;
    }
    if (error.code() == kFileWriteFileExistsError) continue;
    FileManager::defaultManager()->removeItemAtPath(path, nullptr);  // a part written before the failure
    return std::string();
  }
  return std::string();
}

}  // namespace

std::shared_ptr<PHAssetChangeRequestHolder>
Operations::rewriteImageAsset(const std::shared_ptr<PHAsset>& asset, const std::optional<Date>& date,
                              const std::shared_ptr<const MetadataSnapshot>& metadataObj, bool clearGps, bool copy) {
  auto options = std::make_shared<PHImageRequestOptions>();
  options->setNetworkAccessAllowed(true);
  options->setSynchronous(true);
  std::shared_ptr<PHAssetChangeRequestHolder> result;
  bool answered = false;
  PHImageManager::defaultManager()->requestImageDataForAsset(
      asset, options,
      [&](const std::optional<Data>& imageData, const std::string& dataUTI, int, const Value::Dictionary&) {
        answered = true;
        result = rewriteImageData(asset, imageData, dataUTI, date, metadataObj, clearGps, copy);
      });
  if (!answered) {
    // A request that ends without an answer (cancelled) delivered no data either.
    SystemLog::log("returning due to nil imageData");
    assetWasSkipped(asset, "requestImageDataForAsset nil");
  }
  return result;
}

std::shared_ptr<PHAssetChangeRequestHolder>
Operations::rewriteImageData(const std::shared_ptr<PHAsset>& asset, const std::optional<Data>& imageData,
                             const std::string& dataUTI, const std::optional<Date>& date,
                             const std::shared_ptr<const MetadataSnapshot>& metadataObj, bool clearGps, bool copy) {
  if (!imageData) {
    SystemLog::log("returning due to nil imageData");
    assetWasSkipped(asset, "requestImageDataForAsset nil");
    return nullptr;
  }
  // One reading of the file serves the working image, the output type and the metadata carried over.
  CGImageSourceRef source = CGImageSourceCreateWithData(*imageData);
  std::shared_ptr<CIImage> image = CIImage::imageWithCGImageSource(source, 0);
  // The working image is rendered first (an upright JPEG stays undecoded until it is encoded); a turn
  // that overwriting applies later is applied to them as rendering the turned image would.
  CGImageRef rendered = image ? CIContext().createCGImage(*image, image->extent()) : nullptr;
  Value::Dictionary properties = image ? image->properties() : Value::Dictionary();
  const Value::Dictionary before = properties;
  ImageWork work;
  bool clearAll = false;

  if (date) {
    work.creationDate = date;
  } else if (metadataObj) {
    applySchema(properties, *metadataObj);
    if (metadataObj->isSelected("asset_is_favorite_selected")) {
      const Value& favorite = metadataObj->valueForKey("asset_is_favorite");
      if (!favorite.isNull()) work.favorite = favorite.boolValue();
    }
    if (metadataObj->isSelected("gps_latitude_selected") && metadataObj->isSelected("gps_longitude_selected") &&
        metadataObj->valueForKey("gps_latitude").isNull() && metadataObj->valueForKey("gps_longitude").isNull()) {
      work.location = std::make_shared<CLLocation>();
    }
  } else {
    clearAll = !clearGps;
    work.location = std::make_shared<CLLocation>();
    for (const auto& key : properties.keys()) {
      if (clearGps) {
        if (key == kCGImagePropertyGPSDictionary) {
          removeKey(key, properties);
          break;
        }
      } else if (key != kCGImagePropertyOrientation) {
        removeKey(key, properties);
      }
    }
  }

  const Value* orientation = properties.find(kCGImagePropertyOrientation);
  // An upright picture (orientation 1) is not turned, and its tags stay as the file had them.
  if (!copy && !(orientation && orientation->isNumber() && orientation->intValue() == 1)) {
    // The orientation is turned into the pixels and its tags go.
    if (orientation && !orientation->isNull()) {
      rendered = CGImageApplyingOrientation(rendered, orientation->intValue());
      removeKey(kCGImagePropertyOrientation, properties);
    }
    const Value* tiff = properties.find(kCGImagePropertyTIFFDictionary);
    if (tiff && tiff->isDictionary() && !(*tiff)[kCGImagePropertyTIFFOrientation].isNull()) {
      Value::Dictionary changed = tiff->asDictionary();
      removeKey(kCGImagePropertyTIFFOrientation, changed);
      properties.set(kCGImagePropertyTIFFDictionary, Value(std::move(changed)));
    }
  }

  const Value::Dictionary frozen = std::move(properties);
  // Removing the place (or an edit that takes out the one the photo showed) takes it out of every
  // place the file holds one, not only the properties' own.
  const bool placeGone = !holdsPlace(frozen) && (clearGps || clearAll || holdsPlace(before));
  auto encoded = std::make_shared<Data>();
  {
    std::string sourceType = CGImageSourceGetType(source);
    std::string outputType = copy ? sourceType : "public.jpeg";
    // The job logs one line per photo ("Processing asset..."), never a photo's metadata: it holds
    // the photo's location, and writing it cost more than re-encoding a small photo.
    Value::Dictionary options;
    if (placeGone) options.set(kCGImageMetadataShouldExcludeGPS, true);
    CGImageDestinationRef destination = CGImageDestinationCreateWithData(encoded, outputType, 1, &options);
    if (!destination) {
      SystemLog::log("***Could not create image destination ***");
      assetWasSkipped(asset, "CGImageDestinationRef Null");
      return nullptr;
    }
    // Every metadata block of the source is carried over and only what the properties change in it
    // changes; clearing all keeps only the colour profile.
    CGImageMetadataRef carried = CGImageSourceCopyMetadataAtIndex(source, 0);
    if (carried && clearAll) carried = carried->copyKeepingColorProfileOnly();
    CGImageDestinationAddImageAndMetadata(destination, rendered, carried, &frozen);
    if (!CGImageDestinationFinalize(destination)) {
      auto [reason, detail] = finalizeFailure(*destination);
      assetWasSkipped(asset, reason, detail);
      return nullptr;
    }
  }
  // A save is done only once its own file says so.
  // The saved bytes move into the source that reads them back and are taken from it from here on:
  // a copy of a 24 MP photo's file cost more than the reading itself.
  CGImageSourceRef saved = CGImageSource::createWithData(std::move(*encoded));
  const Data& bytes = saved->data();
  if (auto why = whyEditDoesNotHold(saved, source, before, frozen, placeGone)) {
    SystemLog::log("***The edit does not hold: " + *why + " ***");
    assetWasSkipped(asset, "Edit does not hold", "the edit does not hold: " + *why);
    return nullptr;
  }

  if (auto place = locationFromGps(frozen)) work.location = place;

  if (!date && metadataObj) {
    if (metadataObj->isSelected("asset_creation_date_shift_selected")) {
      auto current = asset ? asset->creationDate() : std::nullopt;
      if (current) {
        int64_t shift = metadataObj->valueForKey("asset_creation_date_shift").integerValue();
        work.creationDate =
            Date::dateWithTimeIntervalSince1970(current->timeIntervalSince1970() + static_cast<double>(shift));
      }
    } else if (metadataObj->isSelected("asset_creation_date_selected")) {
      const Value& text = metadataObj->valueForKey("asset_creation_date");
      work.creationDate =
          text.isString() ? DateFormatterCorvantis::tiff().dateFromString(text.asString()) : std::nullopt;
    }
  }

  if (copy) {
    // A plain write: the file is only the source of the library's copy, which the library makes
    // durable once for the whole change when it commits.
    std::string path = writeTemporaryFile(bytes, dataUTI);
    if (path.empty()) {
      SystemLog::log("Copy asset writeToURL failed");
      assetWasSkipped(asset, "Copy writeToURL Fail");
      return nullptr;
    }
    auto holder = prepareChangesForAsset(asset, true, path, work.location, work.creationDate, work.favorite, nullptr);
    // The library's facts of the copy come from the bytes in hand, so that its commit need not read
    // every copy's file once more.
    holder->setFileFacts(PhotoFiles::readImageFacts(bytes, path));
    return holder;
  }
  return overwriteContent(asset, bytes, work);
}

std::shared_ptr<PHAssetChangeRequestHolder> Operations::overwriteContent(const std::shared_ptr<PHAsset>& asset,
                                                                         const Data& encoded, const ImageWork& work) {
  auto options = std::make_shared<PHContentEditingInputRequestOptions>();
  options->setNetworkAccessAllowed(true);
  struct Shared {
    DispatchSemaphore done{0};
    std::shared_ptr<PHAssetChangeRequestHolder> holder;
    std::exception_ptr failure;
  };
  auto shared = std::make_shared<Shared>();
  // The first of the continuation and a timed-out wait settles the asset; a late answer does nothing.
  auto settled = std::make_shared<std::atomic<bool>>(false);
  // This thread waits below until the continuation has signalled, so the object outlives it.
  Operations* self = this;
  // The continuation signals on every path, so the job thread never waits for ever: no input is a
  // skip, and a fault inside it is carried back to the job thread.
  requestContentEditingInput(
      asset, options,
      [self, shared, settled, asset, encoded, work](std::shared_ptr<PHContentEditingInput> input,
                                                    const Value::Dictionary& info) {
        auto continuation = [self, shared, settled, asset, encoded, work, input, info] {
          if (settled->exchange(true)) return;  // the job gave up waiting; its object may be gone
          try {
            SystemLog::logf("contentEditingInput=%s", input ? input->assetLocalIdentifier().c_str() : "(null)");
            SystemLog::log("info=" + Value(info).description());
            if (!input) {
              self->assetWasSkipped(asset, "requestContentEditingInput nil");
            } else {
              auto output = PHContentEditingOutput::initWithContentEditingInput(input);
              output->setAdjustmentData(adjustmentDataWithText("performPhotoChanges"));
              // Staged for the library's commit, which makes its copy durable (see the copy above).
              if (FileManager::writeData(encoded, output->renderedContentURL(), false)) {
                shared->holder = prepareChangesForAsset(asset, false, output->renderedContentURL(), work.location,
                                                        work.creationDate, work.favorite, output);
              } else {
                SystemLog::log("New asset writeToURL failed");
                self->assetWasSkipped(asset, "New writeToURL Fail");
              }
            }
          } catch (...) { shared->failure = std::current_exception(); }
          shared->done.signal();
        };
        try {
          DispatchQueue::getGlobalQueue(25, 0)->async(continuation);
        } catch (...) {
          shared->failure = std::current_exception();
          shared->done.signal();
        }
      });
  if (shared->done.wait(DispatchTime::now() + kRequestTimeLimit) == DispatchTimeoutResult::timedOut) {
    if (!settled->exchange(true)) {
      SystemLog::log("requestContentEditingInput timed out");
      assetWasSkipped(asset, "requestContentEditingInput nil");
      return nullptr;
    }
    shared->done.wait();  // the continuation has started and signals when it ends
  }
  if (shared->failure) std::rethrow_exception(shared->failure);
  return shared->holder;
}

void Operations::requestContentEditingInput(const std::shared_ptr<PHAsset>& asset,
                                            const std::shared_ptr<PHContentEditingInputRequestOptions>& options,
                                            ContentEditingInputHandler handler) {
  if (!asset) {
    handler(nullptr, Value::Dictionary());
    return;
  }
  asset->requestContentEditingInputWithOptions(options, std::move(handler));
}
