// The video rewrite: metadata lists per action, the plan of asset facts, and the three-handler
// request chain (content-editing input, movie, export) made synchronous for the job thread.
#include "app/metadata/rewrite/video/VideoMetadataRewrite.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "app/metadata/display/CLLocation+Corvantis.h"
#include "app/metadata/display/DateFormatter+Corvantis.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/avfoundation/AVMetadataKeys.h"
#include "platform/avfoundation/MovieLocation.h"
#include "platform/avfoundation/QuickTimeMetadataBoxes.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ISO8601.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/SystemLog.h"
#include "platform/imageio/XmpPlace.h"
#include "platform/location/CLLocation.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHContentEditingInputRequestOptions.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHVideoRequestOptions.h"

namespace {

// Rewrites a video's metadata by exporting the movie to a new file, and returns that file's URL
// with the plan of asset facts behind it. rewriteVideoAsset drives the work: the content-editing
// input's handler requests the movie, the movie's handler runs the export, and each level waits on
// semaphores for the one below. Before the export planForVideo picks a list builder for the
// requested action and reads the asset's date and place from the list it gets. After it
// whyPlaceEditDoesNotHold reads the written file back against the same plan. The handlers share
// one settled flag, which decides who may store the result.
const VideoKeyTable::Row& row(const char* coreDataKey) { return *VideoKeyTable::rowForKey(coreDataKey); }

// These are the two formats setVideoAttribute can write; iTunes items go through
// setVideoITunesAttribute, so callers test for that format separately.
bool isQuickTimeFormat(const std::string& format) {
  return format == AVMetadataFormatQuickTimeUserData || format == AVMetadataFormatQuickTimeMetadata;
}

// A null entry gives nullopt, while an empty string comes back as an empty string. The item
// writers treat both alike and add nothing.
std::optional<std::string> schemaText(const VideoMetadataRewrite::Schema& schema, const std::string& key) {
  const Value& value = schema[key];
  if (value.isNull()) return std::nullopt;
  return value.isString() ? value.asString() : value.stringValue();
}

// A null schema counts as nothing selected, which lets planForVideo ask about a date selection
// without first checking that there is a schema.
bool selected(const VideoMetadataRewrite::Schema* schema, const std::string& key) {
  return schema && (*schema)[key].boolValue();
}

// Selection is kept apart from the value: a row that is selected but has no value asks for its
// entry to be removed.
bool rowSelected(const VideoMetadataRewrite::Schema& schema, const VideoKeyTable::Row& row) {
  return schema[row.attribute->coreDataSelectedKey].boolValue();
}

// The movie type of a copy: the source's own (an MPEG-4 or 3GPP movie stays one, under its own
// extension) when a movie of that type holds every track of the source; a QuickTime movie otherwise,
// and for an edit in place, whose rendition the library keeps as a QuickTime movie.
std::string exportFileType(const std::shared_ptr<PHAsset>& asset, const AVAssetExportSession& session, bool copy) {
  if (!copy) return AVFileTypeQuickTimeMovie;
  std::string current;
  for (const auto& resource : PHAssetResource::assetResourcesForAsset(asset)) {
    // The first plain video resource counts, but a full-size video replaces it wherever it stands
    // in the list. With an MPEG-4 video and a QuickTime full-size video, the current type is
    // QuickTime.
    if (resource->type() == PHAssetResourceTypeVideo && current.empty()) current = resource->uniformTypeIdentifier();
    if (resource->type() == PHAssetResourceTypeFullSizeVideo) current = resource->uniformTypeIdentifier();
  }
  // The type must be one the session offers for this movie. An asset without a video resource
  // leaves the current type empty, so the search normally ends at the QuickTime fallback.
  for (const auto& type : session.supportedFileTypes())
    if (type == current) return type;
  return AVFileTypeQuickTimeMovie;
}

// The content-editing output's file, under the extension of the movie type written to it.
std::string exportURL(const std::string& renderedContentURL, const std::string& fileType) {
  // QuickTime is not in the table, so its URL passes through unchanged. For an MPEG-4 type,
  // "a/b.MOV" first loses its extension and becomes "a/b.MP4".
  static const std::pair<const char*, const char*> extensions[] = {
      {AVFileTypeMPEG4, "MP4"}, {AVFileTypeAppleM4V, "M4V"}, {AVFileType3GPP, "3GP"}, {AVFileType3GPP2, "3G2"}};
  for (const auto& [type, extension] : extensions)
    if (fileType == type)
      return PathUtil::appendingPathExtension(PathUtil::deletingPathExtension(renderedContentURL), extension);
  return renderedContentURL;
}

// Signals on every way out of a handler, so that no waiting thread is left behind.
struct SignalOnExit {
  std::shared_ptr<DispatchSemaphore> semaphore;
  // Each handler declares this object first, so it is destroyed last and the waiter wakes after
  // the handler has stored its result. The shared pointer keeps the semaphore alive even if the
  // waiter has already gone.
  ~SignalOnExit() { semaphore->signal(); }
};

}  // namespace

// The format picks both the key space and the row's key, since the same fact has a different key
// in user data and in QuickTime metadata. Any other format adds nothing, so callers may pass the
// iTunes format here without effect.
void VideoMetadataRewrite::setVideoAttribute(const VideoKeyTable::Row& row, const std::optional<std::string>& value,
                                             const std::string& format, AVMetadataItemList& list) {
  const char* keySpace = nullptr;
  const char* key = nullptr;
  if (format == AVMetadataFormatQuickTimeUserData) {
    keySpace = AVMetadataKeySpaceQuickTimeUserData;
    key = row.userDataKey;
  } else if (format == AVMetadataFormatQuickTimeMetadata) {
    keySpace = AVMetadataKeySpaceQuickTimeMetadata;
    key = row.metadataKey;
  } else {
    return;
  }
  // Adding nothing for an empty value is how a field gets cleared: metadataForSchema drops the old
  // item, and no new one takes its place.
  if (!value || value->empty()) return;
  auto item = std::make_shared<AVMutableMetadataItem>();
  item->setKey(Value(key));
  item->setKeySpace(keySpace);
  item->setValue(Value(*value));
  list.push_back(item);
}

void VideoMetadataRewrite::setVideoITunesAttribute(const VideoKeyTable::Row& row,
                                                   const std::optional<std::string>& value, AVMetadataItemList& list) {
  // Not every row has an iTunes key. A row without one is skipped here, and metadataForSchema
  // writes it as user data instead.
  if (!row.iTunesKey || !value || value->empty()) return;
  list.push_back(
      std::make_shared<AVMutableMetadataItem>(Value(row.iTunesKey), AVMetadataKeySpaceiTunes, Value(*value)));
}

void VideoMetadataRewrite::setVideoMake(const std::optional<std::string>& v, const std::string& f,
                                        AVMetadataItemList& l) {
  // The setters from here to setVideoLocation differ only in the row they fix. The key must exist
  // in the table, because row() dereferences the lookup directly.
  setVideoAttribute(row("video_make"), v, f, l);
}
void VideoMetadataRewrite::setVideoModel(const std::optional<std::string>& v, const std::string& f,
                                         AVMetadataItemList& l) {
  setVideoAttribute(row("video_model"), v, f, l);
}
void VideoMetadataRewrite::setVideoSoftware(const std::optional<std::string>& v, const std::string& f,
                                            AVMetadataItemList& l) {
  setVideoAttribute(row("video_software"), v, f, l);
}
void VideoMetadataRewrite::setVideoDescription(const std::optional<std::string>& v, const std::string& f,
                                               AVMetadataItemList& l) {
  setVideoAttribute(row("video_description"), v, f, l);
}
void VideoMetadataRewrite::setVideoCopyright(const std::optional<std::string>& v, const std::string& f,
                                             AVMetadataItemList& l) {
  setVideoAttribute(row("video_copyright"), v, f, l);
}
void VideoMetadataRewrite::setVideoCreationDate(const std::optional<std::string>& v, const std::string& f,
                                                AVMetadataItemList& l) {
  setVideoAttribute(row("video_creation_date"), v, f, l);
}
void VideoMetadataRewrite::setVideoLocation(const std::optional<std::string>& v, const std::string& f,
                                            AVMetadataItemList& l) {
  setVideoAttribute(row("video_location"), v, f, l);
}

// Keeps the movie's own order of formats. Items in formats other than these three do not reach any
// list built here.
std::vector<std::string> VideoMetadataRewrite::formatsTakenIntoAccount(const AVAsset& movie) {
  std::vector<std::string> out;
  for (const auto& format : movie.availableMetadataFormats())
    if (isQuickTimeFormat(format) || format == AVMetadataFormatiTunesMetadata) out.push_back(format);
  return out;
}

// The outcome is read from both the return value and kept. False means the item could not be
// judged or edited, and the caller must give up its list. True with a null kept means the item
// goes, with the same pointer that it is untouched, and with a new pointer that its packet was
// edited.
bool VideoMetadataRewrite::itemWithoutPlace(const std::shared_ptr<AVMetadataItem>& item,
                                            std::shared_ptr<AVMetadataItem>& kept, std::string* reason) {
  kept = nullptr;
  if (MovieLocation::isLocationItem(*item)) return true;
  if (!MovieLocation::isXmpPacket(*item)) {
    kept = item;
    return true;
  }
  const Value& value = item->value();
  // A packet may be held as bytes or as text. With any other kind of value nobody can tell whether
  // it names a place, so this is a failure and not a silent keep.
  if (!value.isData() && !value.isString()) {
    if (reason) *reason = "its XMP packet cannot be read";
    return false;
  }
  const std::string packet =
      value.isData() ? std::string(value.asData().begin(), value.asData().end()) : value.asString();
  std::string edited;
  bool removed = false;
  if (!XmpPlace::removePlace(packet, edited, &removed, reason)) return false;
  // Handing back the same pointer matters: whyPlaceEditDoesNotHold compares pointers to learn
  // whether there was anything to remove.
  if (!removed) kept = item;
  else if (!edited.empty())  // a packet that held the place alone is left out
    kept = std::make_shared<AVMutableMetadataItem>(item->key(), item->keySpace(),
                                                   Value(Data(edited.begin(), edited.end())));
  return true;
}

std::optional<AVMetadataItemList> VideoMetadataRewrite::metadataForSchema(const AVAsset& movie, const Schema& schema,
                                                                          std::string* reason) {
  const auto& rows = VideoKeyTable::rows();
  AVMetadataItemList list;
  // The three flags record which formats the movie already has. They decide whether it stays an
  // iTunes movie, and which QuickTime formats the last loop still has to add.
  bool userDataListed = false, metadataListed = false, iTunesListed = false;
  for (const auto& format : formatsTakenIntoAccount(movie)) {
    userDataListed = userDataListed || format == AVMetadataFormatQuickTimeUserData;
    metadataListed = metadataListed || format == AVMetadataFormatQuickTimeMetadata;
    iTunesListed = iTunesListed || format == AVMetadataFormatiTunesMetadata;
  }
  // A movie whose metadata is iTunes items and no QuickTime metadata (an MPEG-4 movie as most tools
  // write it, with user data of its own such as a place or not) keeps it so: what iTunes has an item
  // for is written as one, the rest (make, model, place) as user data, and no QuickTime metadata box
  // or user-data twin is put beside the iTunes items.
  const bool iTunesKept = iTunesListed && !metadataListed;
  // The iTunes setter is used only while the movie stays an iTunes movie. Otherwise a selected
  // iTunes item is dropped without an iTunes replacement, because setVideoAttribute ignores that
  // format, and the value lives on in the QuickTime formats.
  auto write = [&](const VideoKeyTable::Row& r, const std::string& format) {
    auto value = schemaText(schema, r.attribute->coreDataKey);
    if (iTunesKept && format == AVMetadataFormatiTunesMetadata) setVideoITunesAttribute(r, value, list);
    else setVideoAttribute(r, value, format, list);
  };
  // A new place replaces the old one in every form the movie holds it, not only in the two written.
  const bool placeChanges = rowSelected(schema, row("video_location"));
  for (const auto& format : movie.availableMetadataFormats()) {
    SystemLog::logf("format=%s", format.c_str());
    if (!isQuickTimeFormat(format) && format != AVMetadataFormatiTunesMetadata) continue;
    // Tracked anew for each format, since a movie can hold the same fact in several formats and
    // each of them needs the new value.
    std::vector<bool> written(rows.size(), false);
    for (const auto& item : movie.metadataForFormat(format)) {
      std::string commonKey = item->commonKey();
      bool replaced = false;
      if (!commonKey.empty()) {
        for (size_t i = 0; i < rows.size(); ++i) {
          // Items are matched to rows by common key. An item without one is never replaced here
          // and goes on to the place check below.
          if (commonKey != rows[i].commonKey || !rowSelected(schema, rows[i])) continue;
          write(rows[i], format);
          written[i] = true;
          // Set even when write added nothing, so a selected row with an empty value removes the
          // old item instead of keeping it.
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
      std::shared_ptr<AVMetadataItem> kept = item;
      // This catches places the common key match missed, such as those inside an XMP packet. One
      // packet that cannot be edited fails the whole list, so no list still carrying the old place
      // is returned.
      if (placeChanges && !itemWithoutPlace(item, kept, reason)) return std::nullopt;
      if (kept) list.push_back(kept);
    }
    // In a movie that also has QuickTime metadata, the iTunes part gets no added rows; the
    // selected values go to the QuickTime formats.
    if (!isQuickTimeFormat(format) && !iTunesKept) continue;
    // Adds the selected rows that had no item to replace. In an iTunes movie, user data takes only
    // rows without an iTunes key, so a fact is not added to both.
    for (size_t i = 0; i < rows.size(); ++i)
      if (rowSelected(schema, rows[i]) && !written[i] &&
          !(iTunesKept && isQuickTimeFormat(format) && rows[i].iTunesKey))
        write(rows[i], format);
  }
  // Serves the QuickTime formats the movie lacks. A movie with user data alone gets its selected
  // rows in QuickTime metadata too; an iTunes movie without user data gets only user data, holding
  // the rows that have no iTunes key.
  for (const char* format : {AVMetadataFormatQuickTimeUserData, AVMetadataFormatQuickTimeMetadata}) {
    // Both sides are C strings, so one is made a std::string to compare the text and not the
    // pointers.
    bool userData = format == std::string(AVMetadataFormatQuickTimeUserData);
    if (userData ? userDataListed : metadataListed) continue;
    if (iTunesKept && !userData) continue;
    for (const auto& r : rows)
      if (rowSelected(schema, r) && !(iTunesKept && r.iTunesKey)) write(r, format);
  }
  return list;
}

std::optional<AVMetadataItemList> VideoMetadataRewrite::metadataWithoutLocation(const AVAsset& movie,
                                                                                std::string* reason) {
  // The list starts with one blank item, so it is never empty, even for a movie whose metadata was
  // the place alone.
  AVMetadataItemList list{AVMutableMetadataItem::metadataItem()};
  for (const auto& format : formatsTakenIntoAccount(movie))
    for (const auto& item : movie.metadataForFormat(format)) {
      std::shared_ptr<AVMetadataItem> kept;
      if (!itemWithoutPlace(item, kept, reason)) return std::nullopt;
      if (kept) list.push_back(kept);
    }
  return list;
}

// Passes on the movie's own item objects unedited, places included, for the case where only the
// date changes.
AVMetadataItemList VideoMetadataRewrite::metadataKeptAsIs(const AVAsset& movie) {
  AVMetadataItemList list;
  for (const auto& format : formatsTakenIntoAccount(movie)) {
    auto items = movie.metadataForFormat(format);
    list.insert(list.end(), items.begin(), items.end());
  }
  return list;
}

// clearGps takes precedence over a schema, and a schema over a plain date, when the item list is
// chosen. With none of the three the list stays empty, which is the clear-all case. A nullopt
// return means the place could not be edited and nothing should be exported.
std::optional<VideoMetadataRewrite::Plan>
VideoMetadataRewrite::planForVideo(const AVAsset& movie, const std::optional<Date>& assetCreationDate,
                                   const std::optional<Date>& date, const Schema* schema, bool clearGps,
                                   std::string* reason) {
  Plan plan;
  // Setting the date must touch nothing but the date: the movie keeps its items and the asset its place.
  const bool setDateNow = !clearGps && !schema && date.has_value();
  // Remove GPS and clear all remove the place; a schema whose place is selected replaces or removes it.
  plan.placeEdited = clearGps || (!schema && !setDateNow) || (schema && selected(schema, "video_location_selected"));
  if (clearGps) {
    auto metadata = metadataWithoutLocation(movie, reason);
    if (!metadata) return std::nullopt;
    plan.metadata = std::move(*metadata);
    // A default-constructed location stands for a removed place. When only the date is set the
    // plan's location is left unset instead, so the two cases stay distinct.
    plan.location = std::make_shared<CLLocation>();
  } else if (!schema) {
    if (setDateNow) {
      plan.metadata = metadataKeptAsIs(movie);
    } else {
      plan.location = std::make_shared<CLLocation>();
    }
  } else {
    auto metadata = metadataForSchema(movie, *schema, reason);
    if (!metadata) return std::nullopt;
    plan.metadata = std::move(*metadata);
    if (selected(schema, "asset_is_favorite_selected")) plan.favorite = (*schema)["asset_is_favorite"].boolValue();
    // Only an empty place is settled here. A new one is written into the list by metadataForSchema
    // and read back from it by the loop below.
    if (selected(schema, "video_location_selected") && schemaText(*schema, "video_location").value_or("").empty())
      plan.location = std::make_shared<CLLocation>();
  }

  // While this is true, a creation date item in the list may still supply the asset's date.
  bool dateOpen = false;
  if (selected(schema, "asset_creation_date_shift_selected")) {
    // The shift is added as seconds: 3600 moves the date one hour later and -3600 one hour
    // earlier. An asset without a date has nothing to shift.
    if (assetCreationDate)
      plan.creationDate = Date::dateWithTimeIntervalSince1970(
          assetCreationDate->timeIntervalSince1970() +
          static_cast<double>((*schema)["asset_creation_date_shift"].integerValue()));
    // The date stays open, so a creation date item in the list takes the place of the shifted
    // value, which stands when the list has none.
    dateOpen = true;
  } else if (selected(schema, "asset_creation_date_selected")) {
    auto text = schemaText(*schema, "asset_creation_date");
    // Text that is missing or does not parse leaves the plan without a date, and the list is not
    // consulted, since dateOpen stays false.
    plan.creationDate = text ? DateFormatterCorvantis::tiff().dateFromString(*text) : std::nullopt;
  } else if (date) {
    plan.creationDate = date;
  } else {
    dateOpen = true;
  }

  // Starting as found when only the date is set keeps the movie's own location item from being
  // copied onto the asset.
  bool locationFound = setDateNow;
  for (const auto& item : plan.metadata) {
    // The first location and the first creation date in list order win, so the scan can stop once
    // neither is wanted.
    if (locationFound && !dateOpen) break;
    std::string commonKey = item->commonKey();
    if (!locationFound && commonKey == AVMetadataCommonKeyLocation) {
      plan.location =
          std::make_shared<CLLocation>(CLLocationCorvantis::locationForIso6709String(item->value().stringValue()));
      locationFound = true;
    } else if (dateOpen && commonKey == AVMetadataCommonKeyCreationDate) {
      // An item whose date does not parse clears the plan's date and still closes the search;
      // later creation date items are not tried.
      auto seconds = parseISO8601(item->value().stringValue());
      plan.creationDate = seconds ? std::optional<Date>(Date::dateWithTimeIntervalSince1970(*seconds)) : std::nullopt;
      dateOpen = false;
    }
  }
  return plan;
}

// Returns nullopt when the edit holds, or when the plan did not touch the place, in which case the
// file is not even opened. Otherwise it returns the text for the skip message.
std::optional<std::string> VideoMetadataRewrite::whyPlaceEditDoesNotHold(const std::string& url, const Plan& plan) {
  if (!plan.placeEdited) return std::nullopt;
  auto moov = QuickTimeMetadataBoxes::readMovieAtom(url, nullptr);
  if (!moov) return std::string("the saved movie cannot be read back");
  std::vector<std::string> written;  // the places the plan writes, as ISO 6709 text
  for (const auto& item : plan.metadata)
    if (auto place = MovieLocation::iso6709(*item)) written.push_back(*place);
  for (const auto& format : QuickTimeMetadataBoxes::parseMovieAtom(moov->payload.data(), moov->payload.size()))
    for (const auto& item : format.items) {
      if (MovieLocation::isLocationItem(*item)) {
        auto place = MovieLocation::iso6709(*item);
        // Places are compared as exact ISO 6709 text. If the plan writes "+10.0000+020.0000/", a
        // file item reading "+11.0000+020.0000/" fails, and so does one that yields no text. When
        // the plan removes the place, written is empty and any location item fails.
        if (!place || std::find(written.begin(), written.end(), *place) == written.end())
          return std::string("the place is still in the saved movie");
      }
      if (!MovieLocation::isXmpPacket(*item)) continue;
      std::shared_ptr<AVMetadataItem> kept;
      std::string why;
      // itemWithoutPlace serves as a probe here. Its edited packet is thrown away, and only
      // whether it differs from the item counts. A packet may hold no place even when a new one
      // was set, since the list builder strips packets in that case as well.
      if (!itemWithoutPlace(item, kept, &why)) return "the saved movie's XMP packet cannot be read (" + why + ")";
      if (kept != item) return std::string("the place is still in the saved movie's XMP packet");
    }
  return std::nullopt;
}

// Completed has no case of its own and would read as unknown; the export handler deals with it
// before calling this.
std::string VideoMetadataRewrite::skipReasonForExportStatus(AVAssetExportSessionStatus status) {
  switch (status) {
    case AVAssetExportSessionStatusWaiting: return "AVAssetExportSessionStatusWaiting";
    case AVAssetExportSessionStatusFailed: return "AVAssetExportSessionStatusFailed";
    case AVAssetExportSessionStatusCancelled: return "AVAssetExportSessionStatusCancelled";
    default: return "AVAssetExportSessionStatusUnknown";
  }
}

// Blocks the calling thread until the chain ends or a time limit passes, while the handlers run
// the request and export steps. It must not be called on a thread those handlers need. On nullopt
// the reason has gone to skip.
std::optional<VideoMetadataRewrite::Result> VideoMetadataRewrite::rewriteVideoAsset(
    const std::shared_ptr<PHAsset>& asset, const std::optional<Date>& date, const Schema* schema, bool clearGps,
    bool copy, const std::shared_ptr<PHAdjustmentData>& adjustmentData, const SkipHandler& skip, double timeLimit) {
  if (!asset) {
    skip("requestAVAssetForVideo nil", {});
    return std::nullopt;
  }
  auto videoOptions = std::make_shared<PHVideoRequestOptions>();
  videoOptions->setNetworkAccessAllowed(true);
  videoOptions->setProgressHandler(
      [skip](double, const std::shared_ptr<Error>& error, bool*, const Value::Dictionary&) {
        // The handler is also called for plain progress, which carries no error and is ignored.
        if (!error) return;
        SystemLog::log("requestAVAssetForVideo error 1");
        // The fixed text is 38 characters and a 64-bit code at most 20, so 59 bytes with the
        // terminator fit.
        char reason[96];
        std::snprintf(reason, sizeof reason, "PHVideoRequestOptions Fail with Error %" PRId64, error->code());
        skip(reason, {});
      });
  auto inputOptions = std::make_shared<PHContentEditingInputRequestOptions>();
  inputOptions->setNetworkAccessAllowed(true);

  // A handler can answer after this call has returned on a time limit, when the caller's schema
  // may be gone, so the handlers share a copy. The result below is shared for the same reason.
  auto schemaCopy = schema ? std::make_shared<const Schema>(*schema) : nullptr;
  auto result = std::make_shared<std::optional<Result>>();
  // The first of a handler and a timed-out wait settles the asset; whatever comes later does nothing,
  // so a request that answers late neither exports nor reports a second skip.
  auto settled = std::make_shared<std::atomic<bool>>(false);
  // exchange returns the previous value, so the first caller gets true and all later ones false,
  // even when two threads ask at once.
  auto settle = [settled] { return !settled->exchange(true); };
  // Two semaphores per request separate the reply from the work. The answered one is signalled as
  // soon as the handler starts and is waited on with the time limit; the done one is signalled
  // when the handler ends. With a single semaphore, the export time would count against the limit
  // for the reply.
  auto inputAnswered = std::make_shared<DispatchSemaphore>(0);
  auto inputDone = std::make_shared<DispatchSemaphore>(0);

  PHContentEditingInputRequestID inputRequest = asset->requestContentEditingInputWithOptions(
      inputOptions, [=](std::shared_ptr<PHContentEditingInput> input, const Value::Dictionary& info) {
        SignalOnExit signalInput{inputDone};
        inputAnswered->signal();
        if (settled->load()) return;
        auto resources = PHAssetResource::assetResourcesForAsset(asset);
        SystemLog::logf("orgFilename=%s", resources.empty() ? "(null)" : resources.front()->originalFilename().c_str());
        SystemLog::log("info1=" + Value(info).description());
        if (!input) {
          // Without an input there is no file to write to.
          if (settle()) skip("requestContentEditingInput nil", {});
          return;
        }
        auto output = PHContentEditingOutput::initWithContentEditingInput(input);
        output->setAdjustmentData(adjustmentData);

        auto movieAnswered = std::make_shared<DispatchSemaphore>(0);
        auto movieDone = std::make_shared<DispatchSemaphore>(0);
        PHImageRequestID movieRequest = PHImageManager::defaultManager()->requestAVAssetForVideo(
            asset, videoOptions,
            [=](const std::shared_ptr<AVAsset>& movie, const std::shared_ptr<AVAudioMix>&,
                const Value::Dictionary& movieInfo) {
              SignalOnExit signalMovie{movieDone};
              movieAnswered->signal();
              if (settled->load()) return;
              if (!movie) {
                SystemLog::log("returning due to nil asset 1");
                if (settle()) skip("requestAVAssetForVideo nil", {});
                return;
              }
              SystemLog::log("info2=" + Value(movieInfo).description());
              // The passthrough preset copies the audio and video samples without encoding them
              // again, so only the container and its metadata change.
              auto session = AVAssetExportSession::exportSessionWithAsset(movie, AVAssetExportPresetPassthrough);
              if (!session) {
                if (settle()) skip(skipReasonForExportStatus(AVAssetExportSessionStatusFailed), {});
                return;
              }
              std::string why;
              // The plan is made before anything is written, so a place that cannot be edited
              // leaves no file behind. The asset's own date is passed in as the base for a shift.
              auto planned = planForVideo(*movie, asset->creationDate(), date, schemaCopy.get(), clearGps, &why);
              if (!planned) {
                // The movie stays as it is rather than keep a place the user asked to take out.
                SystemLog::log("***The place cannot be edited: " + why + " ***");
                if (settle()) skip("Place not editable", "its place cannot be edited (" + why + ")");
                return;
              }
              const Plan plan = std::move(*planned);
              // The type has to be chosen first, because the file's extension follows from it, and
              // both are set before the export starts.
              std::string fileType = exportFileType(asset, *session, copy);
              std::string url = exportURL(output->renderedContentURL(), fileType);
              session->setOutputFileType(fileType);
              std::string listText;
              for (const auto& item : plan.metadata) listText += (listText.empty() ? "" : ", ") + item->description();
              SystemLog::log("renderedContentURL=" + url);
              SystemLog::log("metadata=(" + listText + ")");
              session->setMetadata(plan.metadata);
              session->setOutputURL(url);

              auto exportDone = std::make_shared<DispatchSemaphore>(0);
              session->exportAsynchronouslyWithCompletionHandler([=] {
                SignalOnExit signalExport{exportDone};
                if (!settle()) {
                  // The step gave up on this export: what it wrote belongs to nothing.
                  FileManager::defaultManager()->removeItemAtPath(url);
                  return;
                }
                AVAssetExportSessionStatus status = session->status();
                if (status == AVAssetExportSessionStatusCompleted) {
                  // A finished export is not yet a success: the file is checked first, and one
                  // that still holds the old place is deleted and reported as a skip.
                  if (auto why = whyPlaceEditDoesNotHold(url, plan)) {
                    SystemLog::log("***The edit does not hold: " + *why + " ***");
                    FileManager::defaultManager()->removeItemAtPath(url);
                    skip("Edit does not hold", "the edit does not hold: " + *why);
                    return;
                  }
                  // The result is stored before signalExport is destroyed on return, so the
                  // waiting movie handler does not wake ahead of it. A copy carries no output,
                  // since it is not an edit of the asset in place.
                  SystemLog::log("Export Success");
                  *result = Result{url, plan, copy ? nullptr : output};
                  return;
                }
                if (status == AVAssetExportSessionStatusWaiting) SystemLog::log("Export waiting");
                else if (status == AVAssetExportSessionStatusFailed)
                  SystemLog::log("Export failed: " +
                                 (session->error() ? session->error()->localizedDescription() : std::string("(null)")));
                else if (status == AVAssetExportSessionStatusCancelled) SystemLog::log("Export canceled");
                else SystemLog::log("Export status unknown");
                skip(skipReasonForExportStatus(status), {});
              });
              // The order of the two tests matters: settling before the time-out is known would
              // take the outcome away from an export that finished in time. If the time-out wins,
              // the completion handler later finds the flag set and deletes its file.
              if (exportDone->wait(DispatchTime::now() + timeLimit) == DispatchTimeoutResult::timedOut && settle()) {
                session->cancelExport();
                SystemLog::log("Export canceled");
                skip(skipReasonForExportStatus(AVAssetExportSessionStatusCancelled), {});
              }
            });
        if (movieAnswered->wait(DispatchTime::now() + timeLimit) == DispatchTimeoutResult::timedOut) {
          if (settle()) {
            // Only the side that settled the asset cancels the request and reports, so a movie
            // arriving at the same moment does not lead to two outcomes.
            PHImageManager::defaultManager()->cancelImageRequest(movieRequest);
            SystemLog::log("returning due to nil asset 1");
            skip("requestAVAssetForVideo nil", {});
          }
          return;
        }
        movieDone->wait();  // bounded: the movie handler's own wait has a time limit
      });
  // This limit covers the input's reply alone. The movie's reply and the export have the same
  // limit each, so with a limit of 60 the waits can add up to about 180.
  if (inputAnswered->wait(DispatchTime::now() + timeLimit) == DispatchTimeoutResult::timedOut) {
    if (settle()) {
      asset->cancelContentEditingInputRequest(inputRequest);
      skip("requestContentEditingInput nil", {});
    }
    return std::nullopt;
  }
  inputDone->wait();  // bounded: the input handler's waits have time limits
  // A skip also sets the flag but leaves the result empty, so the caller gets nullopt in that case
  // too.
  return settled->load() ? *result : std::nullopt;
}
