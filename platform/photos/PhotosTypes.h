// The photo library's enumerations, error codes and result-info keys, numbered as the platform numbers them.
#pragma once

#include <cstdint>
#include <limits>

using PHImageRequestID = int32_t;
using PHContentEditingInputRequestID = int32_t;
// Zero, so an ID left at zero names no request; whatever numbers the requests has to skip it, also
// when its 32-bit count wraps round.
inline constexpr PHImageRequestID PHInvalidImageRequestID = 0;

// The fixed 64-bit type lets a value pass to and from an integer column without narrowing. Unknown
// is zero, the value a PhotoAssetRecord starts with.
enum PHAssetMediaType : int64_t {
  PHAssetMediaTypeUnknown = 0,
  PHAssetMediaTypeImage = 1,
  PHAssetMediaTypeVideo = 2,
  PHAssetMediaTypeAudio = 3,
};

using PHAssetMediaSubtype = uint64_t;
// The empty mask: ANDing with it gives zero whatever the flags are, so test for it with ==, not
// with &.
inline constexpr PHAssetMediaSubtype PHAssetMediaSubtypeNone = 0;
// Subtypes are single bits in a plain uint64_t, so they combine with | and need no cast back: a
// panorama in HDR is 1 | 2 = 3. Test one with &, since == fails once a second flag is set.
inline constexpr PHAssetMediaSubtype PHAssetMediaSubtypePhotoPanorama = 1ull << 0;
inline constexpr PHAssetMediaSubtype PHAssetMediaSubtypePhotoHDR = 1ull << 1;
inline constexpr PHAssetMediaSubtype PHAssetMediaSubtypePhotoScreenshot = 1ull << 2;
inline constexpr PHAssetMediaSubtype PHAssetMediaSubtypePhotoLive = 1ull << 3;
inline constexpr PHAssetMediaSubtype PHAssetMediaSubtypePhotoDepthEffect = 1ull << 4;
// The video flags start at bit 16, clear of the photo flags in bits 0 to 4, so one mask holds both
// kinds without a clash.
inline constexpr PHAssetMediaSubtype PHAssetMediaSubtypeVideoStreamed = 1ull << 16;
inline constexpr PHAssetMediaSubtype PHAssetMediaSubtypeVideoHighFrameRate = 1ull << 17;
inline constexpr PHAssetMediaSubtype PHAssetMediaSubtypeVideoTimelapse = 1ull << 18;
// Bit 21, not the 19 that would come next: the numbers are the platform's, and closing the gap
// would change what a stored mask means.
inline constexpr PHAssetMediaSubtype PHAssetMediaSubtypeVideoCinematic = 1ull << 21;

enum PHAssetCollectionType : int64_t {
  PHAssetCollectionTypeAlbum = 1,
  PHAssetCollectionTypeSmartAlbum = 2,
  PHAssetCollectionTypeMoment = 3,
};

using PHAssetCollectionSubtype = int64_t;
// Unlike the media subtypes these are plain numbers, not bits: 2 & 3 is not zero, though a regular
// album is no synced event. Compare them with ==.
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeAlbumRegular = 2;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeAlbumSyncedEvent = 3;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeAlbumSyncedFaces = 4;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeAlbumSyncedAlbum = 5;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeAlbumImported = 6;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeAlbumMyPhotoStream = 100;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeAlbumCloudShared = 101;
// Smart albums run from 200 to 215, above the other albums' numbers. A range test needs an upper
// bound too, or it takes in PHAssetCollectionSubtypeAny.
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeSmartAlbumGeneric = 200;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeSmartAlbumPanoramas = 201;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeSmartAlbumVideos = 202;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeSmartAlbumFavorites = 203;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeSmartAlbumTimelapses = 204;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeSmartAlbumAllHidden = 205;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeSmartAlbumRecentlyAdded = 206;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeSmartAlbumBursts = 207;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeSmartAlbumSlomoVideos = 208;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeSmartAlbumUserLibrary = 209;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeSmartAlbumSelfPortraits = 210;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeSmartAlbumScreenshots = 211;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeSmartAlbumDepthEffect = 212;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeSmartAlbumLivePhotos = 213;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeSmartAlbumAnimated = 214;
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeSmartAlbumLongExposures = 215;
// The largest int64_t, so it cannot collide with a subtype above. It equals none of them either,
// so a filter has to check for it before comparing subtypes.
inline constexpr PHAssetCollectionSubtype PHAssetCollectionSubtypeAny = std::numeric_limits<int64_t>::max();

// The order is no scale of access: Limited (4) lies above Authorized (3), so >= Authorized lets
// limited access in while == Authorized turns it away.
enum PHAuthorizationStatus : int64_t {
  PHAuthorizationStatusNotDetermined = 0,
  PHAuthorizationStatusRestricted = 1,
  PHAuthorizationStatusDenied = 2,
  PHAuthorizationStatusAuthorized = 3,
  PHAuthorizationStatusLimited = 4,
};

// Numbers, not flags: ReadWrite & AddOnly is 2 & 1 = 0, so a bit test would not find adding within
// read-write access.
enum PHAccessLevel : int64_t {
  PHAccessLevelAddOnly = 1,
  PHAccessLevelReadWrite = 2,
};

// Default is a second name for AspectFit, both 0; a switch with a case for each does not compile.
enum PHImageContentMode : int64_t {
  PHImageContentModeAspectFit = 0,
  PHImageContentModeAspectFill = 1,
  PHImageContentModeDefault = PHImageContentModeAspectFit,
};

enum PHImageRequestOptionsVersion : int64_t {
  PHImageRequestOptionsVersionCurrent = 0,
  PHImageRequestOptionsVersionUnadjusted = 1,
  PHImageRequestOptionsVersionOriginal = 2,
};

enum PHImageRequestOptionsDeliveryMode : int64_t {
  PHImageRequestOptionsDeliveryModeOpportunistic = 0,
  PHImageRequestOptionsDeliveryModeHighQualityFormat = 1,
  PHImageRequestOptionsDeliveryModeFastFormat = 2,
};

enum PHImageRequestOptionsResizeMode : int64_t {
  PHImageRequestOptionsResizeModeNone = 0,
  PHImageRequestOptionsResizeModeFast = 1,
  PHImageRequestOptionsResizeModeExact = 2,
};

// Original is 1 here but 2 for images, where 1 means Unadjusted, so convert between the two by
// name, not by casting.
enum PHVideoRequestOptionsVersion : int64_t {
  PHVideoRequestOptionsVersionCurrent = 0,
  PHVideoRequestOptionsVersionOriginal = 1,
};

// FastFormat is 3 here and 2 for images; a cast image mode of 2 would come out as
// MediumQualityFormat.
enum PHVideoRequestOptionsDeliveryMode : int64_t {
  PHVideoRequestOptionsDeliveryModeAutomatic = 0,
  PHVideoRequestOptionsDeliveryModeHighQualityFormat = 1,
  PHVideoRequestOptionsDeliveryModeMediumQualityFormat = 2,
  PHVideoRequestOptionsDeliveryModeFastFormat = 3,
};

// Photo, video and audio share their numbers with PHAssetMediaType, but the values from 4 on have
// no media type to match.
enum PHAssetResourceType : int64_t {
  PHAssetResourceTypePhoto = 1,
  PHAssetResourceTypeVideo = 2,
  PHAssetResourceTypeAudio = 3,
  PHAssetResourceTypeAlternatePhoto = 4,
  PHAssetResourceTypeFullSizePhoto = 5,
  PHAssetResourceTypeFullSizeVideo = 6,
  PHAssetResourceTypeAdjustmentData = 7,
};

// Errors of the photo library.
inline constexpr const char* PHPhotosErrorDomain = "PHPhotosErrorDomain";
inline constexpr int64_t PHPhotosErrorInternalError = -1;
// Foundation's own cancel error has this number too, so check the domain along with the code.
inline constexpr int64_t PHPhotosErrorUserCancelled = 3072;
inline constexpr int64_t PHPhotosErrorNetworkAccessRequired = 3164;
inline constexpr int64_t PHPhotosErrorIdentifierNotFound = 3201;
inline constexpr int64_t PHPhotosErrorChangeNotSupported = 3300;
inline constexpr int64_t PHPhotosErrorInvalidResource = 3302;
inline constexpr int64_t PHPhotosErrorMissingResource = 3303;
inline constexpr int64_t PHPhotosErrorRequestNotSupportedForAsset = 3306;
inline constexpr int64_t PHPhotosErrorAccessRestricted = 3310;
inline constexpr int64_t PHPhotosErrorAccessUserDenied = 3311;

// Keys of a request's info dictionary.
inline constexpr const char* PHImageResultIsInCloudKey = "PHImageResultIsInCloudKey";
inline constexpr const char* PHImageResultIsDegradedKey = "PHImageResultIsDegradedKey";
inline constexpr const char* PHImageResultRequestIDKey = "PHImageResultRequestIDKey";
inline constexpr const char* PHImageCancelledKey = "PHImageCancelledKey";
inline constexpr const char* PHImageErrorKey = "PHImageErrorKey";
inline constexpr const char* PHImageFileURLKey = "PHImageFileURLKey";
inline constexpr const char* PHImageFileUTIKey = "PHImageFileUTIKey";
inline constexpr const char* PHImageFileOrientationKey = "PHImageFileOrientationKey";
// Editing input requests have keys of their own: a lookup under PHImageCancelledKey or
// PHImageErrorKey does not find what is stored under these.
inline constexpr const char* PHContentEditingInputResultIsInCloudKey = "PHContentEditingInputResultIsInCloudKey";
inline constexpr const char* PHContentEditingInputCancelledKey = "PHContentEditingInputCancelledKey";
inline constexpr const char* PHContentEditingInputErrorKey = "PHContentEditingInputErrorKey";

// The image size that asks for the full-size image.
inline constexpr double PHImageManagerMaximumSizeValue = -1;
