// The forms in which movies hold their place: ISO 6709 text under the QuickTime metadata key
// (com.apple.quicktime.location.ISO6709, with its companion com.apple.quicktime.location.* items)
// or a bare "location" key, the user-data ©xyz atom and the iTunes item of that name, and the binary
// 3GPP location atom (loci); and the XMP packet, which holds it among other properties.
#pragma once

#include <optional>
#include <string>

#include "platform/avfoundation/AVMetadataItem.h"

namespace MovieLocation {

// Whether the item holds the movie's place, or a part of it, in any of these forms.
bool isLocationItem(const AVMetadataItem& item);
// Whether the item is the movie's XMP packet (the user-data XMP_ atom), which may hold the place
// among other properties (exif:GPS...): an edit of the place edits the packet, never drops it whole.
bool isXmpPacket(const AVMetadataItem& item);
// The place the item holds as ISO 6709 text ("+48.85840+002.29450+35.000/"); nullopt for an item
// that holds no place or a companion item (accuracy, name) that holds no coordinates.
std::optional<std::string> iso6709(const AVMetadataItem& item);
// Where a movie holds its place in several forms that disagree, the one shown, indexed and kept is
// the form of the lowest rank: QuickTime metadata (0), then user data ©xyz (1), then the 3GPP atom
// (2), then any other (3); among items of one rank, the first. The order of the boxes in the file
// (which an edit may change) never decides.
int preference(const AVMetadataItem& item);

}  // namespace MovieLocation
