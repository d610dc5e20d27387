// The media framework's error domain and the error codes the stand-in reports.
#pragma once

inline constexpr const char* AVFoundationErrorDomain = "AVFoundationErrorDomain";

enum AVError : long {
  AVErrorUnknown = -11800,
  AVErrorOutOfMemory = -11801,
  AVErrorDiskFull = -11807,
  AVErrorExportFailed = -11820,
  AVErrorInvalidSourceMedia = -11822,
  AVErrorFileAlreadyExists = -11823,
  AVErrorFileFormatNotRecognized = -11828,
  AVErrorFileFailedToParse = -11829,
  AVErrorOperationNotSupportedForAsset = -11838,
  AVErrorNoLongerPlayable = -11867,
};
