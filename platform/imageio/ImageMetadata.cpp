// The tables that pair the platform's property keys with Exif, IPTC and XMP tags, and the conversions
// between exiv2 values and property values (rationals as reals, dates as text, keywords as arrays).
#include "platform/imageio/ImageMetadata.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Text.h"
#include "platform/imageio/ExifIndexFacts.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/imageio/MetadataTables.h"

namespace ImageMetadata {
namespace detail {

extern const ExifTag kExifTags[] = {
    {kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFImageDescription, "Exif.Image.ImageDescription", Kind::Ascii},
    {kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFMake, "Exif.Image.Make", Kind::Ascii},
    {kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFModel, "Exif.Image.Model", Kind::Ascii},
    {kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFOrientation, "Exif.Image.Orientation", Kind::Short},
    {kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFXResolution, "Exif.Image.XResolution", Kind::Rational},
    {kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFYResolution, "Exif.Image.YResolution", Kind::Rational},
    {kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFResolutionUnit, "Exif.Image.ResolutionUnit", Kind::Short},
    {kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFSoftware, "Exif.Image.Software", Kind::Ascii},
    {kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFDateTime, "Exif.Image.DateTime", Kind::Ascii},
    {kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFArtist, "Exif.Image.Artist", Kind::Ascii},
    {kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFHostComputer, "Exif.Image.HostComputer", Kind::Ascii},
    {kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFCopyright, "Exif.Image.Copyright", Kind::Ascii},
    {kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFDocumentName, "Exif.Image.DocumentName", Kind::Ascii},
    {kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFPhotometricInterpretation,
     "Exif.Image.PhotometricInterpretation", Kind::Short},
    {kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFWhitePoint, "Exif.Image.WhitePoint", Kind::RationalArray},
    {kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFPrimaryChromaticities, "Exif.Image.PrimaryChromaticities",
     Kind::RationalArray},

    {kCGImagePropertyExifDictionary, kCGImagePropertyExifExposureTime, "Exif.Photo.ExposureTime", Kind::Rational},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifFNumber, "Exif.Photo.FNumber", Kind::Rational},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifExposureProgram, "Exif.Photo.ExposureProgram", Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifSpectralSensitivity, "Exif.Photo.SpectralSensitivity",
     Kind::Ascii},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifISOSpeedRatings, "Exif.Photo.ISOSpeedRatings",
     Kind::ShortArray},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifSensitivityType, "Exif.Photo.SensitivityType", Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifStandardOutputSensitivity,
     "Exif.Photo.StandardOutputSensitivity", Kind::Long},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifRecommendedExposureIndex,
     "Exif.Photo.RecommendedExposureIndex", Kind::Long},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifISOSpeed, "Exif.Photo.ISOSpeed", Kind::Long},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifISOSpeedLatitudeyyy, "Exif.Photo.ISOSpeedLatitudeyyy",
     Kind::Long},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifISOSpeedLatitudezzz, "Exif.Photo.ISOSpeedLatitudezzz",
     Kind::Long},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifVersion, "Exif.Photo.ExifVersion", Kind::Version},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifDateTimeOriginal, "Exif.Photo.DateTimeOriginal", Kind::Ascii},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifDateTimeDigitized, "Exif.Photo.DateTimeDigitized",
     Kind::Ascii},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifOffsetTime, "Exif.Photo.OffsetTime", Kind::Ascii},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifOffsetTimeOriginal, "Exif.Photo.OffsetTimeOriginal",
     Kind::Ascii},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifOffsetTimeDigitized, "Exif.Photo.OffsetTimeDigitized",
     Kind::Ascii},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifComponentsConfiguration, "Exif.Photo.ComponentsConfiguration",
     Kind::UndefBytes},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifCompressedBitsPerPixel, "Exif.Photo.CompressedBitsPerPixel",
     Kind::Rational},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifShutterSpeedValue, "Exif.Photo.ShutterSpeedValue",
     Kind::SRational},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifApertureValue, "Exif.Photo.ApertureValue", Kind::Rational},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifBrightnessValue, "Exif.Photo.BrightnessValue",
     Kind::SRational},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifExposureBiasValue, "Exif.Photo.ExposureBiasValue",
     Kind::SRational},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifMaxApertureValue, "Exif.Photo.MaxApertureValue",
     Kind::Rational},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifSubjectDistance, "Exif.Photo.SubjectDistance", Kind::Rational},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifMeteringMode, "Exif.Photo.MeteringMode", Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifLightSource, "Exif.Photo.LightSource", Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifFlash, "Exif.Photo.Flash", Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifFocalLength, "Exif.Photo.FocalLength", Kind::Rational},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifSubjectArea, "Exif.Photo.SubjectArea", Kind::ShortArray},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifUserComment, "Exif.Photo.UserComment", Kind::Comment},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifSubsecTime, "Exif.Photo.SubSecTime", Kind::Ascii},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifSubsecTimeOriginal, "Exif.Photo.SubSecTimeOriginal",
     Kind::Ascii},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifSubsecTimeDigitized, "Exif.Photo.SubSecTimeDigitized",
     Kind::Ascii},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifFlashPixVersion, "Exif.Photo.FlashpixVersion", Kind::Version},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifColorSpace, "Exif.Photo.ColorSpace", Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifPixelXDimension, "Exif.Photo.PixelXDimension", Kind::Long},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifPixelYDimension, "Exif.Photo.PixelYDimension", Kind::Long},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifRelatedSoundFile, "Exif.Photo.RelatedSoundFile", Kind::Ascii},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifFlashEnergy, "Exif.Photo.FlashEnergy", Kind::Rational},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifFocalPlaneXResolution, "Exif.Photo.FocalPlaneXResolution",
     Kind::Rational},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifFocalPlaneYResolution, "Exif.Photo.FocalPlaneYResolution",
     Kind::Rational},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifFocalPlaneResolutionUnit,
     "Exif.Photo.FocalPlaneResolutionUnit", Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifSubjectLocation, "Exif.Photo.SubjectLocation",
     Kind::ShortArray},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifExposureIndex, "Exif.Photo.ExposureIndex", Kind::Rational},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifSensingMethod, "Exif.Photo.SensingMethod", Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifFileSource, "Exif.Photo.FileSource", Kind::Undefined1},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifSceneType, "Exif.Photo.SceneType", Kind::Undefined1},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifCustomRendered, "Exif.Photo.CustomRendered", Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifExposureMode, "Exif.Photo.ExposureMode", Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifWhiteBalance, "Exif.Photo.WhiteBalance", Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifDigitalZoomRatio, "Exif.Photo.DigitalZoomRatio",
     Kind::Rational},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifFocalLenIn35mmFilm, "Exif.Photo.FocalLengthIn35mmFilm",
     Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifSceneCaptureType, "Exif.Photo.SceneCaptureType", Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifGainControl, "Exif.Photo.GainControl", Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifContrast, "Exif.Photo.Contrast", Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifSaturation, "Exif.Photo.Saturation", Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifSharpness, "Exif.Photo.Sharpness", Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifSubjectDistRange, "Exif.Photo.SubjectDistanceRange",
     Kind::Short},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifImageUniqueID, "Exif.Photo.ImageUniqueID", Kind::Ascii},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifCameraOwnerName, "Exif.Photo.CameraOwnerName", Kind::Ascii},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifBodySerialNumber, "Exif.Photo.BodySerialNumber", Kind::Ascii},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifLensSpecification, "Exif.Photo.LensSpecification",
     Kind::RationalArray},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifLensMake, "Exif.Photo.LensMake", Kind::Ascii},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifLensModel, "Exif.Photo.LensModel", Kind::Ascii},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifLensSerialNumber, "Exif.Photo.LensSerialNumber", Kind::Ascii},
    {kCGImagePropertyExifDictionary, kCGImagePropertyExifGamma, "Exif.Photo.Gamma", Kind::Rational},

    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSVersion, "Exif.GPSInfo.GPSVersionID", Kind::ByteArray},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSLatitudeRef, "Exif.GPSInfo.GPSLatitudeRef", Kind::Ascii},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSLatitude, "Exif.GPSInfo.GPSLatitude", Kind::GpsCoord},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSLongitudeRef, "Exif.GPSInfo.GPSLongitudeRef", Kind::Ascii},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSLongitude, "Exif.GPSInfo.GPSLongitude", Kind::GpsCoord},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSAltitudeRef, "Exif.GPSInfo.GPSAltitudeRef", Kind::Byte},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSAltitude, "Exif.GPSInfo.GPSAltitude", Kind::Rational},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSTimeStamp, "Exif.GPSInfo.GPSTimeStamp", Kind::GpsTime},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSSatellites, "Exif.GPSInfo.GPSSatellites", Kind::Ascii},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSStatus, "Exif.GPSInfo.GPSStatus", Kind::Ascii},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSMeasureMode, "Exif.GPSInfo.GPSMeasureMode", Kind::Ascii},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSDOP, "Exif.GPSInfo.GPSDOP", Kind::Rational},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSSpeedRef, "Exif.GPSInfo.GPSSpeedRef", Kind::Ascii},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSSpeed, "Exif.GPSInfo.GPSSpeed", Kind::Rational},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSTrackRef, "Exif.GPSInfo.GPSTrackRef", Kind::Ascii},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSTrack, "Exif.GPSInfo.GPSTrack", Kind::Rational},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSImgDirectionRef, "Exif.GPSInfo.GPSImgDirectionRef", Kind::Ascii},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSImgDirection, "Exif.GPSInfo.GPSImgDirection", Kind::Rational},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSMapDatum, "Exif.GPSInfo.GPSMapDatum", Kind::Ascii},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSDestLatitudeRef, "Exif.GPSInfo.GPSDestLatitudeRef", Kind::Ascii},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSDestLatitude, "Exif.GPSInfo.GPSDestLatitude", Kind::GpsCoord},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSDestLongitudeRef, "Exif.GPSInfo.GPSDestLongitudeRef",
     Kind::Ascii},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSDestLongitude, "Exif.GPSInfo.GPSDestLongitude", Kind::GpsCoord},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSDestBearingRef, "Exif.GPSInfo.GPSDestBearingRef", Kind::Ascii},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSDestBearing, "Exif.GPSInfo.GPSDestBearing", Kind::Rational},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSDestDistanceRef, "Exif.GPSInfo.GPSDestDistanceRef", Kind::Ascii},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSDestDistance, "Exif.GPSInfo.GPSDestDistance", Kind::Rational},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSProcessingMethod, "Exif.GPSInfo.GPSProcessingMethod",
     Kind::Comment},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSAreaInformation, "Exif.GPSInfo.GPSAreaInformation",
     Kind::Comment},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSDateStamp, "Exif.GPSInfo.GPSDateStamp", Kind::Ascii},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSDifferental, "Exif.GPSInfo.GPSDifferential", Kind::Short},
    {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSHPositioningError, "Exif.GPSInfo.GPSHPositioningError",
     Kind::Rational},
};
const size_t kExifTagCount = std::size(kExifTags);

extern const IptcTag kIptcTags[] = {
    {kCGImagePropertyIPTCObjectTypeReference, "Iptc.Application2.ObjectType", IptcKind::Text},
    {kCGImagePropertyIPTCObjectAttributeReference, "Iptc.Application2.ObjectAttribute", IptcKind::Repeated},
    {kCGImagePropertyIPTCObjectName, "Iptc.Application2.ObjectName", IptcKind::Text},
    {kCGImagePropertyIPTCEditStatus, "Iptc.Application2.EditStatus", IptcKind::Text},
    {kCGImagePropertyIPTCEditorialUpdate, "Iptc.Application2.EditorialUpdate", IptcKind::Text},
    {kCGImagePropertyIPTCUrgency, "Iptc.Application2.Urgency", IptcKind::Text},
    {kCGImagePropertyIPTCSubjectReference, "Iptc.Application2.Subject", IptcKind::Repeated},
    {kCGImagePropertyIPTCCategory, "Iptc.Application2.Category", IptcKind::Text},
    {kCGImagePropertyIPTCSupplementalCategory, "Iptc.Application2.SuppCategory", IptcKind::Repeated},
    {kCGImagePropertyIPTCFixtureIdentifier, "Iptc.Application2.FixtureId", IptcKind::Text},
    {kCGImagePropertyIPTCKeywords, "Iptc.Application2.Keywords", IptcKind::Repeated},
    {kCGImagePropertyIPTCContentLocationCode, "Iptc.Application2.LocationCode", IptcKind::Repeated},
    {kCGImagePropertyIPTCContentLocationName, "Iptc.Application2.LocationName", IptcKind::Repeated},
    {kCGImagePropertyIPTCReleaseDate, "Iptc.Application2.ReleaseDate", IptcKind::Date},
    {kCGImagePropertyIPTCReleaseTime, "Iptc.Application2.ReleaseTime", IptcKind::Time},
    {kCGImagePropertyIPTCExpirationDate, "Iptc.Application2.ExpirationDate", IptcKind::Date},
    {kCGImagePropertyIPTCExpirationTime, "Iptc.Application2.ExpirationTime", IptcKind::Time},
    {kCGImagePropertyIPTCSpecialInstructions, "Iptc.Application2.SpecialInstructions", IptcKind::Text},
    {kCGImagePropertyIPTCActionAdvised, "Iptc.Application2.ActionAdvised", IptcKind::Text},
    {kCGImagePropertyIPTCReferenceService, "Iptc.Application2.ReferenceService", IptcKind::Text},
    {kCGImagePropertyIPTCReferenceDate, "Iptc.Application2.ReferenceDate", IptcKind::Date},
    {kCGImagePropertyIPTCReferenceNumber, "Iptc.Application2.ReferenceNumber", IptcKind::Text},
    {kCGImagePropertyIPTCDateCreated, "Iptc.Application2.DateCreated", IptcKind::Date},
    {kCGImagePropertyIPTCTimeCreated, "Iptc.Application2.TimeCreated", IptcKind::Time},
    {kCGImagePropertyIPTCDigitalCreationDate, "Iptc.Application2.DigitizationDate", IptcKind::Date},
    {kCGImagePropertyIPTCDigitalCreationTime, "Iptc.Application2.DigitizationTime", IptcKind::Time},
    {kCGImagePropertyIPTCOriginatingProgram, "Iptc.Application2.Program", IptcKind::Text},
    {kCGImagePropertyIPTCProgramVersion, "Iptc.Application2.ProgramVersion", IptcKind::Text},
    {kCGImagePropertyIPTCObjectCycle, "Iptc.Application2.ObjectCycle", IptcKind::Text},
    {kCGImagePropertyIPTCByline, "Iptc.Application2.Byline", IptcKind::Text},
    {kCGImagePropertyIPTCBylineTitle, "Iptc.Application2.BylineTitle", IptcKind::Text},
    {kCGImagePropertyIPTCCity, "Iptc.Application2.City", IptcKind::Text},
    {kCGImagePropertyIPTCSubLocation, "Iptc.Application2.SubLocation", IptcKind::Text},
    {kCGImagePropertyIPTCProvinceState, "Iptc.Application2.ProvinceState", IptcKind::Text},
    {kCGImagePropertyIPTCCountryPrimaryLocationCode, "Iptc.Application2.CountryCode", IptcKind::Text},
    {kCGImagePropertyIPTCCountryPrimaryLocationName, "Iptc.Application2.CountryName", IptcKind::Text},
    {kCGImagePropertyIPTCOriginalTransmissionReference, "Iptc.Application2.TransmissionReference", IptcKind::Text},
    {kCGImagePropertyIPTCHeadline, "Iptc.Application2.Headline", IptcKind::Text},
    {kCGImagePropertyIPTCCredit, "Iptc.Application2.Credit", IptcKind::Text},
    {kCGImagePropertyIPTCSource, "Iptc.Application2.Source", IptcKind::Text},
    {kCGImagePropertyIPTCCopyrightNotice, "Iptc.Application2.Copyright", IptcKind::Text},
    {kCGImagePropertyIPTCContact, "Iptc.Application2.Contact", IptcKind::Text},
    {kCGImagePropertyIPTCCaptionAbstract, "Iptc.Application2.Caption", IptcKind::Text},
    {kCGImagePropertyIPTCWriterEditor, "Iptc.Application2.Writer", IptcKind::Text},
    {kCGImagePropertyIPTCImageType, "Iptc.Application2.ImageType", IptcKind::Text},
    {kCGImagePropertyIPTCImageOrientation, "Iptc.Application2.ImageOrientation", IptcKind::Text},
    {kCGImagePropertyIPTCLanguageIdentifier, "Iptc.Application2.Language", IptcKind::Text},
};
const size_t kIptcTagCount = std::size(kIptcTags);

// The XMP toolkit keeps global state: every parse and serialization holds this lock.
std::mutex gXmpMutex;
void xmpLock(void* data, bool lock) {
  auto* mutex = static_cast<std::mutex*>(data);
  if (lock) mutex->lock();
  else mutex->unlock();
}

void setUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(xmpLock, &gXmpMutex);
#ifdef EXV_ENABLE_BMFF
    Exiv2::enableBMFF(true);
#endif
  });
}

void fail(std::string* error, const std::string& message) {
  if (error) *error = message;
}

std::string asUtf8(const std::string& s) {
  // Text that is not UTF-8 is taken for Latin-1, as older files write it.
  return Text::isValidUTF8(s) ? s : ImageCodec::latin1ToUtf8(s);
}

bool isAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The i-th rational of a datum as stored: an unsigned rational of 2^31 or more stays positive (a
// subject distance of 0xFFFFFFFF/1 is "infinity", not -1).
bool rationalAt(const Exiv2::Exifdatum& datum, long i, int64_t& numerator, int64_t& denominator) {
  if (auto* unsignedValue = dynamic_cast<const Exiv2::URationalValue*>(&datum.value())) {
    if (i < 0 || size_t(i) >= unsignedValue->value_.size()) return false;
    numerator = unsignedValue->value_[size_t(i)].first;
    denominator = unsignedValue->value_[size_t(i)].second;
  } else {
    Exiv2::Rational r = datum.toRational(i);
    numerator = r.first;
    denominator = r.second;
  }
  return denominator != 0;
}

double rationalValue(const Exiv2::Exifdatum& datum, long i, bool* ok) {
  int64_t numerator = 0, denominator = 1;
  *ok = rationalAt(datum, i, numerator, denominator);
  return *ok ? double(numerator) / double(denominator) : 0;
}

std::string formatGpsTime(double h, double m, double s) {
  char buffer[64];
  if (s == std::floor(s)) std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", int(h), int(m), int(s));
  else std::snprintf(buffer, sizeof buffer, "%02d:%02d:%05.2f", int(h), int(m), s);
  return buffer;
}

Value readExifValue(const Exiv2::Exifdatum& datum, Kind kind) {
  const long count = datum.count();
  if (count <= 0) return Value();
  switch (kind) {
    case Kind::Ascii: return asUtf8(datum.toString());
    case Kind::Comment: {
      if (auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&datum.value())) return asUtf8(comment->comment());
      return asUtf8(datum.toString());
    }
    case Kind::Byte:
    case Kind::Short:
    case Kind::Long:
    case Kind::Undefined1:
      if (count == 1) return Value(static_cast<int64_t>(datum.toLong(0)));
      [[fallthrough]];
    case Kind::ShortArray:
    case Kind::ByteArray:
    case Kind::UndefBytes: {
      Value::Array items;
      for (long i = 0; i < count; ++i) items.emplace_back(static_cast<int64_t>(datum.toLong(i)));
      return Value(std::move(items));
    }
    case Kind::Rational:
    case Kind::SRational:
      if (count == 1) {
        bool ok = false;
        double v = rationalValue(datum, 0, &ok);
        return ok ? Value(v) : Value();
      }
      [[fallthrough]];
    case Kind::RationalArray: {
      Value::Array items;
      for (long i = 0; i < count; ++i) {
        bool ok = false;
        double v = rationalValue(datum, i, &ok);
        if (ok) items.emplace_back(v);
      }
      return Value(std::move(items));
    }
    case Kind::Version: {
      std::string digits;
      for (long i = 0; i < count; ++i) {
        long c = datum.toLong(i);
        if (c >= '0' && c <= '9') digits += char(c);
      }
      if (digits.size() != 4) return Value();
      Value::Array parts{Value(std::stoi(digits.substr(0, 2))), Value(digits[2] - '0')};
      if (digits[3] != '0') parts.emplace_back(digits[3] - '0');
      return Value(std::move(parts));
    }
    case Kind::GpsCoord: {
      std::pair<int64_t, int64_t> parts[3];
      size_t used = 0;
      for (long i = 0; i < count && i < 3; ++i, ++used)
        if (!rationalAt(datum, i, parts[i].first, parts[i].second)) parts[i] = {0, 0};  // left out
      return Value(ExifIndexFacts::degreesFromRationals(parts, used));
    }
    case Kind::GpsTime: {
      double parts[3] = {0, 0, 0};
      for (long i = 0; i < count && i < 3; ++i) {
        bool ok = false;
        parts[i] = rationalValue(datum, i, &ok);
        if (!ok) parts[i] = 0;
      }
      return formatGpsTime(parts[0], parts[1], parts[2]);
    }
  }
  return Value();
}

// Each table's tags by exiv2's own key text, made once: a file's data is then read in one pass
// instead of one search of it per tag. Tags this exiv2 does not know are left out.
template <class Tag, class Key, size_t N> std::unordered_map<std::string, size_t> indexByKey(const Tag (&tags)[N]) {
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < N; ++i) {
    try {
      index.emplace(Key(tags[i].exivKey).key(), i);
    } catch (const std::exception&) {}
  }
  return index;
}

void readExif(const Exiv2::ExifData& exif, Value::Dictionary& properties) {
  static const auto index = indexByKey<ExifTag, Exiv2::ExifKey>(kExifTags);
  // The first datum of each tag, as a search by key finds it.
  std::vector<const Exiv2::Exifdatum*> found(std::size(kExifTags), nullptr);
  for (const auto& datum : exif) {
    auto it = index.find(datum.key());
    if (it != index.end() && found[it->second] == nullptr) found[it->second] = &datum;
  }
  Value::Dictionary tiff, exifDict, gps;
  for (size_t i = 0; i < std::size(kExifTags); ++i) {
    if (found[i] == nullptr) continue;
    const ExifTag& tag = kExifTags[i];
    Value value;
    try {
      value = readExifValue(*found[i], tag.kind);
    } catch (const std::exception&) {
      continue;  // a value this exiv2 cannot convert
    }
    if (value.isNull()) continue;
    std::string dictionary = tag.dictionary;
    if (dictionary == kCGImagePropertyTIFFDictionary) tiff.set(tag.key, std::move(value));
    else if (dictionary == kCGImagePropertyExifDictionary) exifDict.set(tag.key, std::move(value));
    else gps.set(tag.key, std::move(value));
  }
  if (const Value* orientation = tiff.find(kCGImagePropertyTIFFOrientation))
    properties.set(kCGImagePropertyOrientation, *orientation);
  if (!exifDict.empty()) properties.set(kCGImagePropertyExifDictionary, std::move(exifDict));
  if (!gps.empty()) properties.set(kCGImagePropertyGPSDictionary, std::move(gps));
  if (!tiff.empty()) properties.set(kCGImagePropertyTIFFDictionary, std::move(tiff));
}

// An XMP coordinate, "48,8.22924N" or "48,8,13.75N": its degrees (never negative) and its letter.
// The letter is taken off first: read as a number, "34.5E" would be an exponent.
bool parseXmpCoordinate(const std::string& text, double& degrees, char& ref) {
  if (text.size() < 2) return false;
  ref = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
  if (std::string("NSEW").find(ref) == std::string::npos) return false;
  std::string numbers = text.substr(0, text.size() - 1);
  double parts[3] = {0, 0, 0};
  const char* p = numbers.c_str();
  int count = 0;
  while (count < 3) {
    char* end = nullptr;
    parts[count] = std::strtod(p, &end);
    if (end == p || parts[count] < 0) return false;
    ++count;
    if (*end == '\0') break;
    if (*end != ',') return false;
    p = end + 1;
  }
  if (count < 2) return false;
  degrees = parts[0] + parts[1] / 60 + parts[2] / 3600;
  return true;
}

// An XMP rational, "519/1", or a plain number.
bool parseXmpNumber(const std::string& text, double& value) {
  double n = 0, d = 1;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%lf/%lf%c", &n, &d, &tail) == 2) {
    if (d == 0) return false;
    value = n / d;
    return true;
  }
  return std::sscanf(text.c_str(), "%lf%c", &value, &tail) == 1;
}

// The place an XMP packet holds (exif:GPSLatitude and its kin) stands in for each GPS tag the Exif
// lacks, as the platform's image source merges them into {GPS}: a place kept only in XMP shows,
// and removing the place removes it from the XMP as well.
void readXmpGps(const Exiv2::XmpData& xmp, Value::Dictionary& properties) {
  if (xmp.empty()) return;
  const Value* existing = properties.find(kCGImagePropertyGPSDictionary);
  Value::Dictionary gps = existing && existing->isDictionary() ? existing->asDictionary() : Value::Dictionary();
  const size_t before = gps.size();
  for (size_t i = 0; i < kExifTagCount; ++i) {
    const ExifTag& tag = kExifTags[i];
    if (std::string(tag.dictionary) != kCGImagePropertyGPSDictionary || gps.contains(tag.key)) continue;
    std::string name = tag.exivKey;
    auto datum = xmp.findKey(Exiv2::XmpKey("Xmp.exif." + name.substr(name.rfind('.') + 1)));
    if (datum == xmp.end()) continue;
    const std::string text = datum->toString();
    double number = 0;
    switch (tag.kind) {
      case Kind::GpsCoord: {
        char ref = 0;
        if (!parseXmpCoordinate(text, number, ref)) break;
        gps.set(tag.key, number);
        std::string refKey = std::string(tag.key) + "Ref";
        if (!gps.contains(refKey)) gps.set(refKey, std::string(1, ref));
        break;
      }
      case Kind::Rational:
      case Kind::SRational:
        if (parseXmpNumber(text, number)) gps.set(tag.key, number);
        break;
      case Kind::Byte:
      case Kind::Short:
        if (parseXmpNumber(text, number)) gps.set(tag.key, static_cast<int64_t>(number));
        break;
      case Kind::Ascii:
      case Kind::Comment:
        if (!text.empty()) gps.set(tag.key, asUtf8(text));
        break;
      case Kind::ByteArray: {  // the version, "2.2.0.0"
        int v[4] = {0, 0, 0, 0};
        int n = std::sscanf(text.c_str(), "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]);
        Value::Array parts;
        for (int k = 0; k < n; ++k) parts.emplace_back(static_cast<int64_t>(v[k]));
        if (!parts.empty()) gps.set(tag.key, Value(std::move(parts)));
        break;
      }
      default: break;  // the time stamp: XMP joins it with the date
    }
  }
  if (gps.size() != before) properties.set(kCGImagePropertyGPSDictionary, std::move(gps));
}

void readIptc(const Exiv2::IptcData& iptc, const Exiv2::XmpData& xmp, Value::Dictionary& properties) {
  Value::Dictionary dict;
  if (const Value* existing = properties.find(kCGImagePropertyIPTCDictionary)) dict = existing->asDictionary();
  static const auto index = indexByKey<IptcTag, Exiv2::IptcKey>(kIptcTags);
  // Each tag's data in file order, gathered in one pass.
  std::vector<std::vector<const Exiv2::Iptcdatum*>> found(std::size(kIptcTags));
  for (const auto& datum : iptc) {
    auto it = index.find(datum.key());
    if (it != index.end()) found[it->second].push_back(&datum);
  }
  for (size_t i = 0; i < std::size(kIptcTags); ++i) {
    const IptcTag& tag = kIptcTags[i];
    Value::Array items;
    for (const Exiv2::Iptcdatum* each : found[i]) {
      const Exiv2::Iptcdatum& datum = *each;
      std::string text;
      if (tag.kind == IptcKind::Date) {
        if (auto* date = dynamic_cast<const Exiv2::DateValue*>(&datum.value())) {
          char buffer[32];
          const auto& d = date->getDate();
          std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", d.year, d.month, d.day);
          text = buffer;
        } else {
          text = datum.toString();
        }
      } else if (tag.kind == IptcKind::Time) {
        if (auto* time = dynamic_cast<const Exiv2::TimeValue*>(&datum.value())) {
          char buffer[32];
          const auto& t = time->getTime();
          bool negative = t.tzHour < 0 || t.tzMinute < 0;
          std::snprintf(buffer, sizeof buffer, "%02d%02d%02d%c%02d%02d", t.hour, t.minute, t.second,
                        negative ? '-' : '+', std::abs(t.tzHour), std::abs(t.tzMinute));
          text = buffer;
        } else {
          text = datum.toString();
        }
      } else {
        text = asUtf8(datum.toString());
      }
      items.emplace_back(std::move(text));
    }
    if (items.empty()) continue;
    if (tag.kind == IptcKind::Repeated) dict.set(tag.key, Value(std::move(items)));
    else if (items.size() == 1) dict.set(tag.key, items[0]);
    else dict.set(tag.key, Value(std::move(items)));
  }
  auto artwork = std::find_if(xmp.begin(), xmp.end(), [](const Exiv2::Xmpdatum& datum) {
    const std::string key = datum.key();
    const std::string field = std::string(":") + kArtworkField;
    return key.rfind(kArtworkItem, 0) == 0 && key.size() > field.size() &&
           key.compare(key.size() - field.size(), field.size(), field) == 0 &&
           key.find('/', std::strlen(kArtworkItem)) == std::string::npos;
  });
  if (artwork != xmp.end()) {
    std::string text;
    if (auto* langAlt = dynamic_cast<const Exiv2::LangAltValue*>(&artwork->value()))
      text = langAlt->toString("x-default");
    else text = artwork->toString();
    dict.set(kCGImagePropertyIPTCExtArtworkContentDescription, text);
  }
  auto rating = xmp.findKey(Exiv2::XmpKey(kRating));
  if (rating != xmp.end()) dict.set(kCGImagePropertyIPTCStarRating, Value(static_cast<int64_t>(rating->toLong())));
  if (!dict.empty()) properties.set(kCGImagePropertyIPTCDictionary, std::move(dict));
}

// ---- writing ----

Value::Array asArray(const Value& value) {
  if (value.isArray()) return value.asArray();
  return Value::Array{value};
}

bool addRational(Exiv2::URationalValue& v, double d) {
  int64_t num = 0, den = 1;
  if (!rationalFor(std::fabs(d), false, num, den)) return false;
  v.value_.emplace_back(static_cast<uint32_t>(num), static_cast<uint32_t>(den));
  return true;
}

bool addSignedRational(Exiv2::RationalValue& v, double d) {
  int64_t num = 0, den = 1;
  if (!rationalFor(d, true, num, den)) return false;
  v.value_.emplace_back(static_cast<int32_t>(num), static_cast<int32_t>(den));
  return true;
}

// Reads "H:M:S(.f)" into three numbers.
bool parseClock(const std::string& text, double out[3]) {
  double h = 0, m = 0, s = 0;
  if (std::sscanf(text.c_str(), "%lf:%lf:%lf", &h, &m, &s) != 3) return false;
  out[0] = h;
  out[1] = m;
  out[2] = s;
  return true;
}

void writeExifValue(Exiv2::ExifData& exif, const ExifTag& tag, const Value& value) {
  Exiv2::ExifKey key(tag.exivKey);
  switch (tag.kind) {
    case Kind::Ascii: {
      Exiv2::AsciiValue v;
      v.read(value.stringValue());
      exif.add(key, &v);
      return;
    }
    case Kind::Comment: {
      std::string text = value.stringValue();
      Exiv2::CommentValue v;
      v.read(std::string(isAscii(text) ? "charset=Ascii " : "charset=Unicode ") + text);
      exif.add(key, &v);
      return;
    }
    case Kind::Short:
    case Kind::ShortArray: {
      Exiv2::UShortValue v;
      for (const auto& item : asArray(value)) v.value_.push_back(static_cast<uint16_t>(item.integerValue()));
      if (!v.value_.empty()) exif.add(key, &v);
      return;
    }
    case Kind::Long: {
      Exiv2::ULongValue v;
      for (const auto& item : asArray(value)) v.value_.push_back(static_cast<uint32_t>(item.integerValue()));
      if (!v.value_.empty()) exif.add(key, &v);
      return;
    }
    case Kind::Byte:
    case Kind::ByteArray:
    case Kind::Undefined1:
    case Kind::UndefBytes: {
      std::vector<Exiv2::byte> bytes;
      for (const auto& item : asArray(value)) bytes.push_back(static_cast<Exiv2::byte>(item.integerValue()));
      if (bytes.empty()) return;
      bool undefined = tag.kind == Kind::Undefined1 || tag.kind == Kind::UndefBytes;
      Exiv2::DataValue v(undefined ? Exiv2::undefined : Exiv2::unsignedByte);
      v.read(bytes.data(), static_cast<long>(bytes.size()));
      exif.add(key, &v);
      return;
    }
    case Kind::Rational:
    case Kind::RationalArray: {
      Exiv2::URationalValue v;
      for (const auto& item : asArray(value))
        if (!addRational(v, item.doubleValue())) return;
      if (!v.value_.empty()) exif.add(key, &v);
      return;
    }
    case Kind::SRational: {
      Exiv2::RationalValue v;
      if (addSignedRational(v, value.doubleValue())) exif.add(key, &v);
      return;
    }
    case Kind::Version: {
      // [2, 3, 1] -> "0231"
      Value::Array parts = asArray(value);
      std::string text;
      if (value.isString() && value.asString().size() == 4) {
        text = value.asString();
      } else if (!parts.empty()) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%02d%d%d", int(parts[0].integerValue() % 100),
                      parts.size() > 1 ? int(parts[1].integerValue() % 10) : 0,
                      parts.size() > 2 ? int(parts[2].integerValue() % 10) : 0);
        text = buffer;
      }
      if (text.size() != 4) return;
      Exiv2::DataValue v(Exiv2::undefined);
      v.read(reinterpret_cast<const Exiv2::byte*>(text.data()), 4);
      exif.add(key, &v);
      return;
    }
    case Kind::GpsCoord: {
      // Whole degrees as one exact rational: every reader sums degrees, minutes and seconds.
      Exiv2::URationalValue v;
      if (!addRational(v, std::fabs(value.doubleValue()))) return;
      v.value_.emplace_back(0, 1);
      v.value_.emplace_back(0, 1);
      exif.add(key, &v);
      return;
    }
    case Kind::GpsTime: {
      double parts[3];
      if (value.isArray()) {
        const auto& a = value.asArray();
        for (int i = 0; i < 3; ++i) parts[i] = i < int(a.size()) ? a[i].doubleValue() : 0;
      } else if (!parseClock(value.stringValue(), parts)) {
        return;
      }
      Exiv2::URationalValue v;
      for (double part : parts)
        if (!addRational(v, part)) return;
      exif.add(key, &v);
      return;
    }
  }
}

const Value::Dictionary* subDictionary(const Value::Dictionary& properties, const char* key) {
  const Value* v = properties.find(key);
  return v && v->isDictionary() ? &v->asDictionary() : nullptr;
}

bool parseIptcDate(const std::string& text, int& y, int& m, int& d) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.size() != 8) return false;
  y = std::stoi(digits.substr(0, 4));
  m = std::stoi(digits.substr(4, 2));
  d = std::stoi(digits.substr(6, 2));
  return m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

bool parseIptcTime(const std::string& text, int& h, int& m, int& s, int& tzh, int& tzm) {
  std::string digits;
  int sign = 1;
  size_t i = 0;
  for (; i < text.size() && digits.size() < 6; ++i)
    if (text[i] >= '0' && text[i] <= '9') digits += text[i];
  if (digits.size() != 6) return false;
  h = std::stoi(digits.substr(0, 2));
  m = std::stoi(digits.substr(2, 2));
  s = std::stoi(digits.substr(4, 2));
  tzh = tzm = 0;
  for (; i < text.size(); ++i) {
    if (text[i] == '+' || text[i] == '-') {
      sign = text[i] == '-' ? -1 : 1;
      std::string zone;
      for (size_t k = i + 1; k < text.size(); ++k)
        if (text[k] >= '0' && text[k] <= '9') zone += text[k];
      if (zone.size() == 4) {
        tzh = sign * std::stoi(zone.substr(0, 2));
        tzm = sign * std::stoi(zone.substr(2, 2));
      }
      break;
    }
  }
  return h < 24 && m < 60 && s < 61;
}

void writeIptcValue(Exiv2::IptcData& iptc, const IptcTag& tag, const Value& value) {
  Exiv2::IptcKey key(tag.exivKey);
  for (const auto& item : asArray(value)) {
    std::string text = item.stringValue();
    if (tag.kind == IptcKind::Date) {
      int y, m, d;
      if (!parseIptcDate(text, y, m, d)) continue;
      Exiv2::DateValue v(y, m, d);
      iptc.add(key, &v);
    } else if (tag.kind == IptcKind::Time) {
      int h, m, s, tzh, tzm;
      if (!parseIptcTime(text, h, m, s, tzh, tzm)) continue;
      Exiv2::TimeValue v(h, m, s, tzh, tzm);
      iptc.add(key, &v);
    } else {
      Exiv2::StringValue v(text);
      iptc.add(key, &v);
    }
  }
}

void writeArtwork(Exiv2::XmpData& xmp, const std::string& description) {
  Exiv2::XmpTextValue bag;
  bag.setXmpArrayType(Exiv2::XmpValue::xaBag);
  xmp.add(Exiv2::XmpKey(kArtworkBag), &bag);
  Exiv2::LangAltValue text;
  text.value_["x-default"] = description;
  for (const char* prefix : {"iptcExt:", "Iptc4xmpExt:"}) {
    Exiv2::XmpData probe;
    probe.add(Exiv2::XmpKey(kArtworkBag), &bag);
    Exiv2::XmpKey key(std::string(kArtworkItem) + prefix + kArtworkField);
    probe.add(key, &text);
    std::string packet;
    if (Exiv2::XmpParser::encode(packet, probe) != 0) continue;
    xmp.add(key, &text);
    break;
  }
}

}  // namespace detail

struct Reading {
  std::unique_ptr<Exiv2::Image> image;  // its metadata read
};

bool blocksOfReading(const Reading& reading, Blocks& blocks, std::string* error) {
  detail::setUp();
  blocks = Blocks();
  try {
    Exiv2::Image& image = *reading.image;  // exiv2's getters are not const
    if (!image.exifData().empty()) {
      // The file's own structure less what belongs to its pixels (strips, tiles, sample layout).
      Exiv2::Blob blob;
      Exiv2::ExifParser::encode(blob, image.byteOrder() == Exiv2::bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian,
                                image.exifData());
      blocks.exif.assign(blob.begin(), blob.end());
    }
    if (!image.iptcData().empty()) {
      Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(image.iptcData());
      blocks.iptc.assign(iptc.pData_, iptc.pData_ + iptc.size_);
    }
    blocks.xmp = image.xmpPacket();
    if (image.iccProfileDefined()) {
      const Exiv2::DataBuf* icc = image.iccProfile();
      blocks.colorProfile.assign(icc->pData_, icc->pData_ + icc->size_);
    }
    return true;
  } catch (const std::exception& e) {
    detail::fail(error, std::string("reading the source's metadata: ") + e.what());
    return false;
  }
}

bool propertiesFit(const Value::Dictionary& properties, const Value::Dictionary* baseline, std::string* problem) {
  // A value as the source held it is written back as it was, whatever its tag's type.
  auto unchanged = [baseline](const char* dictionary, const char* key, const Value& value) {
    if (!baseline) return false;
    const Value::Dictionary* old = dictionary ? detail::subDictionary(*baseline, dictionary) : baseline;
    const Value* was = old ? old->find(key) : nullptr;
    return was && (*was == value || (was->isNumber() && value.isNumber() && was->doubleValue() == value.doubleValue()));
  };
  auto number = [](const Value& v, double& out) {
    if (v.isNumber()) {
      out = v.doubleValue();
      return std::isfinite(out);
    }
    if (!v.isString()) return false;
    const std::string& text = v.asString();
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && std::isfinite(out);
  };
  auto integerIn = [&](const Value& v, double low, double high) {
    double d = 0;
    return number(v, d) && std::trunc(d) == d && d >= low && d <= high;
  };
  auto fits = [&](const Value& item, detail::Kind kind) {
    double d = 0;
    int64_t num = 0, den = 1;
    switch (kind) {
      case detail::Kind::Short:
      case detail::Kind::ShortArray: return integerIn(item, 0, 65535);
      case detail::Kind::Long: return integerIn(item, 0, 4294967295.0);
      case detail::Kind::Byte:
      case detail::Kind::ByteArray:
      case detail::Kind::Undefined1:
      case detail::Kind::UndefBytes: return integerIn(item, 0, 255);
      case detail::Kind::Rational:
      case detail::Kind::RationalArray: return number(item, d) && rationalFor(d, false, num, den);
      case detail::Kind::SRational: return number(item, d) && rationalFor(d, true, num, den);
      case detail::Kind::GpsCoord: return number(item, d) && std::fabs(d) <= 180;
      default: return true;  // text, versions and times are written as they read
    }
  };
  for (const auto& tag : detail::kExifTags) {
    const Value::Dictionary* dict = detail::subDictionary(properties, tag.dictionary);
    const Value* value = dict ? dict->find(tag.key) : nullptr;
    if (!value || value->isNull() || value->isDictionary() || unchanged(tag.dictionary, tag.key, *value)) continue;
    for (const auto& item : detail::asArray(*value)) {
      if (fits(item, tag.kind)) continue;
      detail::fail(problem,
                   std::string(tag.dictionary) + " " + tag.key + " does not fit its tag: " + item.stringValue());
      return false;
    }
  }
  const Value* orientation = properties.find(kCGImagePropertyOrientation);
  if (orientation && !orientation->isNull() && !unchanged(nullptr, kCGImagePropertyOrientation, *orientation) &&
      !fits(*orientation, detail::Kind::Short)) {
    detail::fail(problem, "Orientation does not fit its tag: " + orientation->stringValue());
    return false;
  }
  return true;
}

bool rationalFor(double value, bool isSigned, int64_t& numerator, int64_t& denominator) {
  if (!std::isfinite(value)) return false;
  const int64_t maxNum = isSigned ? INT32_MAX : UINT32_MAX;
  const int64_t maxDen = isSigned ? INT32_MAX : UINT32_MAX;
  bool negative = value < 0;
  if (negative && !isSigned) return false;
  double magnitude = std::fabs(value);
  if (magnitude > double(maxNum)) return false;
  // The shortest decimal text of the value, read as an exact fraction.
  std::string text = formatNumber(magnitude);
  if (text.find_first_of("eE") == std::string::npos) {
    size_t dot = text.find('.');
    std::string digits = dot == std::string::npos ? text : text.substr(0, dot) + text.substr(dot + 1);
    size_t decimals = dot == std::string::npos ? 0 : text.size() - dot - 1;
    if (decimals <= 9 && digits.size() <= 18) {
      int64_t num = std::stoll(digits), den = 1;
      for (size_t i = 0; i < decimals; ++i) den *= 10;
      int64_t g = std::gcd(num, den);
      if (g > 1) {
        num /= g;
        den /= g;
      }
      if (num <= maxNum && den <= maxDen) {
        numerator = negative ? -num : num;
        denominator = den;
        return true;
      }
    }
  }
  // Otherwise the best continued-fraction approximation within range.
  int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double x = magnitude;
  for (int i = 0; i < 64; ++i) {
    double a = std::floor(x);
    if (a > double(maxNum)) break;
    int64_t ai = static_cast<int64_t>(a);
    int64_t p2 = ai * p1 + p0, q2 = ai * q1 + q0;
    if (p2 > maxNum || q2 > maxDen) break;
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
    double frac = x - a;
    if (frac < 1e-12 || double(p1) / double(q1) == magnitude) break;
    x = 1.0 / frac;
  }
  if (q1 == 0) return false;
  numerator = negative ? -p1 : p1;
  denominator = q1;
  return true;
}

bool readFile(const Data& file, Value::Dictionary& properties, int* pixelWidth, int* pixelHeight, std::string* error,
              std::shared_ptr<const Reading>* reading) {
  detail::setUp();
  if (pixelWidth) *pixelWidth = 0;
  if (pixelHeight) *pixelHeight = 0;
  try {
    auto image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
    if (!image.get()) {
      detail::fail(error, "unknown image format");
      return false;
    }
    image->readMetadata();
    if (pixelWidth) *pixelWidth = image->pixelWidth();
    if (pixelHeight) *pixelHeight = image->pixelHeight();
    detail::readExif(image->exifData(), properties);
    detail::readXmpGps(image->xmpData(), properties);
    detail::readIptc(image->iptcData(), image->xmpData(), properties);
    if (reading) {
      auto kept = std::make_shared<Reading>();
      kept->image.reset(image.release());
      *reading = std::move(kept);
    }
    return true;
  } catch (const std::exception& e) {
    detail::fail(error, std::string("image metadata: ") + e.what());
    return false;
  }
}

bool readExifBlock(const Data& block, Value::Dictionary& properties, std::string* error) {
  detail::setUp();
  try {
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, block.data(), static_cast<uint32_t>(block.size()));
    detail::readExif(exif, properties);
    return true;
  } catch (const std::exception& e) {
    detail::fail(error, std::string("Exif block: ") + e.what());
    return false;
  }
}

bool readXmpPacket(const std::string& packet, Value::Dictionary& properties, std::string* error) {
  detail::setUp();
  try {
    Exiv2::XmpData xmp;
    if (Exiv2::XmpParser::decode(xmp, packet) != 0) {
      detail::fail(error, "unreadable XMP packet");
      return false;
    }
    detail::readXmpGps(xmp, properties);
    // Containers without IPTC blocks keep the IPTC values in their XMP.
    Exiv2::IptcData iptc;
    Exiv2::copyXmpToIptc(xmp, iptc);
    detail::readIptc(iptc, xmp, properties);
    return true;
  } catch (const std::exception& e) {
    detail::fail(error, std::string("XMP packet: ") + e.what());
    return false;
  }
}

}  // namespace ImageMetadata
