// Reading and writing the metadata atoms of a QuickTime movie: user data (moov/udta ©-atoms), the
// QuickTime metadata box (moov/meta with an "mdta" handler, keys and item list) and iTunes items
// (moov/udta/meta with an "mdir" handler). Used by the asset reader and the exporter.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/avfoundation/AVMetadataItem.h"

namespace QuickTimeMetadataBoxes {

struct FormatItems {
  std::string format;  // AVMetadataFormat...
  AVMetadataItemList items;
};

// The most bytes of a movie atom's payload a reader takes: the movie atom holds no media data.
inline constexpr uint64_t kMaximumMovieAtomPayload = 256ull << 20;

// A movie's one movie atom: where it lies in the file (offset and size of the whole atom, and the
// size of its header), and its payload.
struct MovieAtom {
  uint64_t offset = 0, header = 0, size = 0;
  std::vector<uint8_t> payload;
};
// The movie atom of the fileSize bytes of in, the one way every reader of a movie's atoms takes it:
// the top-level atoms must tile the file (an atom whose size runs past the end makes the movie
// damaged, not one whose start is read), there must be exactly one movie atom (of two, neither is
// taken), and its payload may hold at most maximumPayload bytes. nullopt otherwise, with the reason.
std::optional<MovieAtom> readMovieAtom(std::istream& in, uint64_t fileSize, std::string* problem,
                                       uint64_t maximumPayload = kMaximumMovieAtomPayload);
std::optional<MovieAtom> readMovieAtom(const std::string& path, std::string* problem,
                                       uint64_t maximumPayload = kMaximumMovieAtomPayload);

// The metadata of the movie at path by format, in the order the formats first appear, from its movie
// atom (readMovieAtom). Nothing for a file without one; a movie atom whose inner atoms are damaged
// yields what could be read (possibly nothing).
std::vector<FormatItems> readFile(const std::string& path);
// The same over the payload of a moov atom.
std::vector<FormatItems> parseMovieAtom(const uint8_t* payload, size_t size);

// The moov children that carry exactly these items: an udta atom (user-data items, then an iTunes
// meta box) and an mdta meta box, each only when it has items. Items without key, key space or
// value, and items of key spaces a QuickTime movie cannot hold, are left out.
std::vector<uint8_t> buildMetadataAtoms(const AVMetadataItemList& items);

// What a copy takes over from its source's headers: the creation and modification times, in
// seconds since 1904 as the boxes hold them (the movie header's, and each track's header and media
// header in track order), and the compressor name of each visual sample description.
struct HeaderTimes {
  uint64_t created = 0, modified = 0;
};
struct MovieHeaders {
  HeaderTimes movie;
  struct Track {
    uint32_t handler = 0;  // the media handler type ("vide", "soun", ...)
    HeaderTimes track, media;
    // The 32 bytes of each visual sample description's compressor name (a length byte, then the
    // name), in the order of the track's sample descriptions; empty for other tracks.
    std::vector<std::array<uint8_t, 32>> compressorNames;
  };
  std::vector<Track> tracks;
};
// nullopt when the file holds no movie atom (readMovieAtom) or one without a readable movie header.
std::optional<MovieHeaders> readMovieHeaders(const std::string& path);

// Replaces every metadata atom of the movie's moov with exactly the given items, in place. Sample
// data never moves: a moov that is not the last atom is turned into a free atom and the new one is
// appended. With headers, the movie, track and media headers get those times and the visual sample
// descriptions those compressor names (tracks matched by handler type and order). False with a
// reason when the file holds no movie atom (readMovieAtom).
bool replaceMetadata(const std::string& path, const AVMetadataItemList& items, std::string* problem,
                     const MovieHeaders* headers = nullptr);

}  // namespace QuickTimeMetadataBoxes
