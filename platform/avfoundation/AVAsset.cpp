// Assets: lazily read movie files and compositions.
#include "platform/avfoundation/AVAsset.h"

#include "platform/avfoundation/AVMetadataKeys.h"
#include "platform/avfoundation/MovieFile.h"
#include "platform/avfoundation/QuickTimeMetadataBoxes.h"

// Answers questions about an asset from one Contents record that the subclass's loadContents fills
// on first use. Accessors reach it through contents(), which loads under once_ and then hands out
// the same record, so a file changed later is not read again. duration() can answer without
// loading, from an override guarded by durationMutex_. A file asset fills its record from the
// movie's facts and metadata boxes, while a composition asks its sources, which load in turn.
const AVAsset::Contents& AVAsset::contents() const {
  dispatchOnce(once_, [this] { contents_ = loadContents(); });
  return contents_;
}

double AVAsset::duration() const {
  {
    // The lock ends with this block, before contents() may read the file, so a slow load does not
    // hold up setDuration.
    std::lock_guard<std::mutex> lock(durationMutex_);
    if (durationOverride_) return *durationOverride_;
  }
  return contents().duration;
}

void AVAsset::setDuration(double seconds) {
  std::lock_guard<std::mutex> lock(durationMutex_);
  // The loaded record is left alone; the override wins whether it is set before or after the load.
  durationOverride_ = seconds;
}

std::vector<std::shared_ptr<AVAssetTrack>> AVAsset::tracks() const { return contents().tracks; }

std::vector<std::shared_ptr<AVAssetTrack>> AVAsset::tracksWithMediaType(const std::string& mediaType) const {
  std::vector<std::shared_ptr<AVAssetTrack>> out;
  for (const auto& track : contents().tracks)
    if (track->mediaType() == mediaType) out.push_back(track);
  return out;
}

std::vector<std::string> AVAsset::availableMetadataFormats() const {
  std::vector<std::string> out;
  for (const auto& entry : contents().metadata) out.push_back(entry.first);
  return out;
}

AVMetadataItemList AVAsset::metadataForFormat(const std::string& format) const {
  for (const auto& entry : contents().metadata)
    if (entry.first == format) return entry.second;
  return {};
}

AVMetadataItemList AVAsset::metadata() const {
  AVMetadataItemList out;
  for (const auto& entry : contents().metadata) out.insert(out.end(), entry.second.begin(), entry.second.end());
  return out;
}

AVMetadataItemList AVAsset::commonMetadata() const {
  AVMetadataItemList out;
  for (const auto& item : metadata())
    if (!item->commonKey().empty()) out.push_back(item);
  return out;
}

bool AVAsset::isReadable() const { return contents().readable; }

AVAsset::Contents AVURLAsset::loadContents() const {
  Contents contents;
  MovieFile::Facts facts = MovieFile::read(url_);
  contents.readable = facts.readable;
  // The record keeps its defaults here: not readable, duration 0, no tracks, and the metadata
  // boxes are not looked at.
  if (!facts.readable) return contents;
  contents.duration = facts.duration;
  for (const auto& t : facts.tracks) {
    auto description = std::make_shared<CMFormatDescription>();
    description->mediaType = t.mediaType;
    description->mediaSubType = t.mediaSubType;
    if (!t.formatName.empty()) description->extensions.set(kCMFormatDescriptionExtension_FormatName, t.formatName);
    contents.tracks.push_back(std::make_shared<AVAssetTrack>(
        t.trackID, t.mediaType, AVNaturalSize{t.width, t.height}, static_cast<float>(t.nominalFrameRate),
        CMTimeRangeMake(kCMTimeZero, CMTimeMakeWithSeconds(t.duration, kCMTimeDefaultTimescale)),
        std::vector<CMFormatDescriptionRef>{description}));
  }
  for (auto& entry : QuickTimeMetadataBoxes::readFile(url_))
    contents.metadata.emplace_back(entry.format, std::move(entry.items));
  return contents;
}

AVAsset::Contents AVComposition::loadContents() const {
  Contents contents;
  contents.readable = !sources_.empty();
  for (const auto& source : sources_) {
    if (!source) continue;
    // One unreadable source makes the whole composition unreadable.
    contents.readable = contents.readable && source->isReadable();
    auto tracks = source->tracks();
    contents.tracks.insert(contents.tracks.end(), tracks.begin(), tracks.end());
    // Sources of 4 s and 2.5 s give 6.5 s. A source's own setDuration value counts if it was set
    // before this load.
    contents.duration += source->duration();
  }
  return contents;
}
