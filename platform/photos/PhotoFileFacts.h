// What the library learns from a media file when it indexes it: kind, type, size, dates and place.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/photos/PhotoRecords.h"

class CGImageSource;

struct PhotoFileFacts {
  PHAssetMediaType mediaType = PHAssetMediaTypeUnknown;
  std::string uniformTypeIdentifier;
  int64_t pixelWidth = 0;
  int64_t pixelHeight = 0;
  double duration = 0;
  std::optional<Date> creationDate;  // from the file's own metadata, else the file's times
  std::optional<Date> modificationDate;
  std::optional<PhotoLocationRecord> location;
};

namespace PhotoFiles {

// The media type a file name's extension stands for (unknown for files the library does not hold).
PHAssetMediaType mediaTypeForPath(const std::string& path);
// The type identifier of a video file name's extension.
std::string videoTypeIdentifierForPath(const std::string& path);
// The file name extension of a type identifier ("public.jpeg": "jpg"); for a type it does not
// know, fallbackPath's extension, else "dat".
std::string extensionForType(const std::string& uti, const std::string& fallbackPath);
// Reads the facts of a file as the kind given (unknown: the kind its extension names); nullopt when
// it is no readable image or movie of that kind, with why in whyNot ("unreadable: " and what the
// bytes are, or what is damaged). Never writes to the file. Given wholeSource, an image is read
// with all its properties (as a listing shows them, not only the facts) and its source is handed
// back there, so that a caller who keeps the properties reads the file once; left empty where only
// the facts could be read.
std::optional<PhotoFileFacts> readFacts(const std::string& path, PHAssetMediaType kind = PHAssetMediaTypeUnknown,
                                        std::string* whyNot = nullptr,
                                        std::shared_ptr<CGImageSource>* wholeSource = nullptr);
// The facts readFacts reads of the image file at path, from the bytes the caller knows the file
// holds (it has just written them): a JPEG is not read again, and the file is asked for its dates
// only where the bytes name no capture date (modificationDate is set only then). nullopt where the
// bytes are no image the library can hold (or, without a date of their own, the file is gone).
std::optional<PhotoFileFacts> readImageFacts(const Data& bytes, const std::string& path);
// The movie's duration and the first video track's size from its QuickTime boxes; false when the
// bytes are no movie. Bounded against malformed box sizes.
bool readMovieFacts(const Data& bytes, double* duration, int64_t* width, int64_t* height);
// The same from a file, reading only the movie box: the media data, however large, is skipped.
// problem, when given, gets why a file is no movie that can be read (its boxes cut short, no movie
// box, ...).
bool readMovieFileFacts(const std::string& path, double* duration, int64_t* width, int64_t* height,
                        std::string* problem = nullptr);
// A new asset's record with what the file's facts tell: kind, type, size, duration, creation date
// and place. The caller sets the identifier, path, file name and the other dates.
PhotoAssetRecord recordFromFacts(const PhotoFileFacts& facts);

}  // namespace PhotoFiles
