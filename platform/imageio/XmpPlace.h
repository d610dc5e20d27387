// The place an XMP packet holds (its exif:GPS... properties) taken out of it, for a packet that no
// image destination writes (a movie's): the same edit as an image's rewrite makes when the place is
// removed.
#pragma once

#include <string>

namespace XmpPlace {

// The packet without the place's properties, every other property kept; the packet itself, byte for
// byte, when it holds none (removed tells which). False with the reason ("its XMP packet cannot be
// read") when the packet cannot be read or written again; out is then the packet as it is.
bool removePlace(const std::string& packet, std::string& out, bool* removed, std::string* error);

}  // namespace XmpPlace
