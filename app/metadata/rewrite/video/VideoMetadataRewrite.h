// The video step of a save job: the movie's metadata list rebuilt for the action (schema, remove GPS,
// clear all, set date now), the passthrough export to the content-editing output's file, and the
// creation date, location and favourite flag to set on the asset.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/metadata/catalogue/VideoKeyTable.h"
#include "platform/avfoundation/AVAssetExportSession.h"
#include "platform/avfoundation/AVMetadataItem.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

class AVAsset;
class CLLocation;
class PHAdjustmentData;
class PHAsset;
class PHContentEditingOutput;

class VideoMetadataRewrite {
 public:
  VideoMetadataRewrite() = delete;

  // The schema's values and "_selected" flags by schema key (absent keys read as nil).
  using Schema = Value::Dictionary;

  // What the export needs and what the change transaction sets on the asset. A null location
  // leaves the asset's place, an empty CLLocation clears it; nil date and favourite leave them.
  struct Plan {
    AVMetadataItemList metadata;
    std::shared_ptr<CLLocation> location;
    std::optional<Date> creationDate;
    std::optional<bool> favorite;
    // The movie's place is removed or replaced: the written movie holds no place but the one its
    // metadata writes, in no item and not in its XMP packet (whyPlaceEditDoesNotHold).
    bool placeEdited = false;
  };

  // The seven writers: a non-empty value becomes a new item in the format's key space (the user-data
  // or the QuickTime metadata key of the attribute); any other format, and an empty value, add nothing.
  static void setVideoMake(const std::optional<std::string>& value, const std::string& format,
                           AVMetadataItemList& list);
  static void setVideoModel(const std::optional<std::string>& value, const std::string& format,
                            AVMetadataItemList& list);
  static void setVideoSoftware(const std::optional<std::string>& value, const std::string& format,
                               AVMetadataItemList& list);
  static void setVideoDescription(const std::optional<std::string>& value, const std::string& format,
                                  AVMetadataItemList& list);
  static void setVideoCopyright(const std::optional<std::string>& value, const std::string& format,
                                AVMetadataItemList& list);
  static void setVideoCreationDate(const std::optional<std::string>& value, const std::string& format,
                                   AVMetadataItemList& list);
  static void setVideoLocation(const std::optional<std::string>& value, const std::string& format,
                               AVMetadataItemList& list);
  static void setVideoAttribute(const VideoKeyTable::Row& row, const std::optional<std::string>& value,
                                const std::string& format, AVMetadataItemList& list);
  // The same as an iTunes item, for a movie whose metadata is iTunes items alone; nothing where iTunes
  // has no item for the attribute.
  static void setVideoITunesAttribute(const VideoKeyTable::Row& row, const std::optional<std::string>& value,
                                      AVMetadataItemList& list);

  // The three formats the rewrite keeps, in the order the movie lists them.
  static std::vector<std::string> formatsTakenIntoAccount(const AVAsset& movie);
  // The one door of every edit that removes or replaces a movie's place, for each item the movie
  // had: kept is nullptr for an item that holds the place (MovieLocation), the XMP packet without
  // the place's properties (XmpPlace) for the packet, any other item as it is. False with the reason
  // when the packet cannot be read or written again: the place would stay in it.
  static bool itemWithoutPlace(const std::shared_ptr<AVMetadataItem>& item, std::shared_ptr<AVMetadataItem>& kept,
                               std::string* reason);
  // Schema run: existing items matched by common key are replaced by the selected attributes,
  // the others kept; selected attributes missing from a QuickTime format are added to it. A movie
  // whose metadata is iTunes items alone keeps them: its selected attributes become iTunes items
  // where iTunes has one, user-data items otherwise. A selected place replaces the old one in every
  // form (itemWithoutPlace); nullopt with the reason when it cannot.
  static std::optional<AVMetadataItemList> metadataForSchema(const AVAsset& movie, const Schema& schema,
                                                             std::string* reason = nullptr);
  // Remove GPS: an empty item first, then every item as itemWithoutPlace keeps it; nullopt with the
  // reason when the place cannot be removed.
  static std::optional<AVMetadataItemList> metadataWithoutLocation(const AVAsset& movie, std::string* reason = nullptr);
  // Set date now: every item of the three formats, unchanged.
  static AVMetadataItemList metadataKeptAsIs(const AVAsset& movie);

  // The whole plan for one action: schema when given, else remove GPS, else set date now when a
  // date is given, else clear all. nullopt with the reason when the movie's place cannot be edited.
  static std::optional<Plan> planForVideo(const AVAsset& movie, const std::optional<Date>& assetCreationDate,
                                          const std::optional<Date>& date, const Schema* schema, bool clearGps,
                                          std::string* reason = nullptr);
  // The movie written at url read back, for a plan that edits the place: why the edit does not
  // hold (the movie cannot be read back, an item holds a place the plan does not write, its XMP
  // packet holds one or cannot be read), or nullopt when it holds or the plan leaves the place.
  static std::optional<std::string> whyPlaceEditDoesNotHold(const std::string& url, const Plan& plan);

  // The skip reason for an export that ended without success.
  static std::string skipReasonForExportStatus(AVAssetExportSessionStatus status);

  // A rewritten movie ready to be committed.
  struct Result {
    std::string url;
    Plan plan;
    std::shared_ptr<PHContentEditingOutput> output;  // only when not copying
  };
  // The reason as the job logs it and, when not empty, the words the user is shown for it.
  using SkipHandler = std::function<void(const std::string& reason, const std::string& detail)>;

  // The step itself, synchronous: the asset's content-editing input, the movie from the default
  // image manager, the plan, and the export to the output's rendered-content file. Every failure
  // is reported through skip (a progress error too, without stopping the request) and gives nil.
  // A request (input, movie, export) that has not answered within timeLimit seconds is cancelled and
  // reported as one skip. Never call it on the main thread or on a library handler thread.
  static std::optional<Result> rewriteVideoAsset(const std::shared_ptr<PHAsset>& asset, const std::optional<Date>& date,
                                                 const Schema* schema, bool clearGps, bool copy,
                                                 const std::shared_ptr<PHAdjustmentData>& adjustmentData,
                                                 const SkipHandler& skip, double timeLimit);
};
