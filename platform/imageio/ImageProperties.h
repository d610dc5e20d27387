// The image property keys and values as the platform's image I/O names them: top-level keys,
// the sub-dictionary keys ({Exif}, {GPS}, {IPTC}, {TIFF}, {PNG}, ...) and the keys inside them.
#pragma once

// Sub-dictionaries of an image's properties.
inline constexpr const char* kCGImagePropertyTIFFDictionary = "{TIFF}";
// The braces are part of the key. They keep a sub-dictionary's name apart from the plain top-level
// keys, so a lookup for Exif without them finds nothing.
inline constexpr const char* kCGImagePropertyExifDictionary = "{Exif}";
// Unlike the six other sub-dictionaries named here, this one has no inner keys defined in this
// header.
inline constexpr const char* kCGImagePropertyExifAuxDictionary = "{ExifAux}";
// Inside this dictionary the keys drop the GPS prefix that the Exif tag names carry: Latitude, not
// GPSLatitude. GPSVersion is the one that keeps it.
inline constexpr const char* kCGImagePropertyGPSDictionary = "{GPS}";
inline constexpr const char* kCGImagePropertyIPTCDictionary = "{IPTC}";
inline constexpr const char* kCGImagePropertyPNGDictionary = "{PNG}";
inline constexpr const char* kCGImagePropertyJFIFDictionary = "{JFIF}";

// Top-level keys.
inline constexpr const char* kCGImagePropertyFileSize = "FileSize";
inline constexpr const char* kCGImagePropertyPixelWidth = "PixelWidth";
inline constexpr const char* kCGImagePropertyPixelHeight = "PixelHeight";
// Pixels per inch, whatever unit the file itself uses. A PNG counts per metre, so 300 here matches
// 300 / 0.0254, about 11811, in XPixelsPerMeter.
inline constexpr const char* kCGImagePropertyDPIWidth = "DPIWidth";
inline constexpr const char* kCGImagePropertyDPIHeight = "DPIHeight";
// Bits for each colour sample, not for each pixel: an RGBA image with 8-bit channels has depth 8,
// not 32.
inline constexpr const char* kCGImagePropertyDepth = "Depth";
// Values run from 1 to 8, and 5 to 8 exchange the axes. PixelWidth and PixelHeight describe the
// pixels as stored, so 4000 by 3000 with orientation 6 is shown as 3000 by 4000.
inline constexpr const char* kCGImagePropertyOrientation = "Orientation";
inline constexpr const char* kCGImagePropertyIsFloat = "IsFloat";
// When true, the samples are positions in a palette rather than colour amounts, so arithmetic on
// them means nothing until they are looked up.
inline constexpr const char* kCGImagePropertyIsIndexed = "IsIndexed";
inline constexpr const char* kCGImagePropertyHasAlpha = "HasAlpha";
// Its value is one of the four colour model strings defined below, to be compared as text.
inline constexpr const char* kCGImagePropertyColorModel = "ColorModel";
inline constexpr const char* kCGImagePropertyProfileName = "ProfileName";

// Values of kCGImagePropertyColorModel.
inline constexpr const char* kCGImagePropertyColorModelRGB = "RGB";
inline constexpr const char* kCGImagePropertyColorModelGray = "Gray";
inline constexpr const char* kCGImagePropertyColorModelCMYK = "CMYK";
inline constexpr const char* kCGImagePropertyColorModelLab = "Lab";

// {TIFF}
inline constexpr const char* kCGImagePropertyTIFFCompression = "Compression";
// Decides how a sample is read: with 0 a grey sample of zero is white, with 1 it is black, so the
// same pixels under the wrong value come out as a negative.
inline constexpr const char* kCGImagePropertyTIFFPhotometricInterpretation = "PhotometricInterpretation";
inline constexpr const char* kCGImagePropertyTIFFDocumentName = "DocumentName";
inline constexpr const char* kCGImagePropertyTIFFImageDescription = "ImageDescription";
inline constexpr const char* kCGImagePropertyTIFFMake = "Make";
inline constexpr const char* kCGImagePropertyTIFFModel = "Model";
// Same text as the top-level orientation key, and told apart only by the dictionary it sits in.
// Code that changes the orientation has to keep the two in step, or readers of one will turn the
// picture differently from readers of the other.
inline constexpr const char* kCGImagePropertyTIFFOrientation = "Orientation";
inline constexpr const char* kCGImagePropertyTIFFXResolution = "XResolution";
inline constexpr const char* kCGImagePropertyTIFFYResolution = "YResolution";
// XResolution and YResolution mean nothing without this: 2 is the inch and 3 the centimetre. A
// resolution of 118 with unit 3 is 118 * 2.54, about 300 pixels per inch.
inline constexpr const char* kCGImagePropertyTIFFResolutionUnit = "ResolutionUnit";
inline constexpr const char* kCGImagePropertyTIFFSoftware = "Software";
inline constexpr const char* kCGImagePropertyTIFFTransferFunction = "TransferFunction";
// The time the file was last changed, not the time of the shot, which is DateTimeOriginal in
// {Exif}. The text holds no time zone.
inline constexpr const char* kCGImagePropertyTIFFDateTime = "DateTime";
inline constexpr const char* kCGImagePropertyTIFFArtist = "Artist";
inline constexpr const char* kCGImagePropertyTIFFHostComputer = "HostComputer";
inline constexpr const char* kCGImagePropertyTIFFCopyright = "Copyright";
// Two numbers, the x and y of the white point. The primaries under the next key take six, an x and
// y each for red, green and blue.
inline constexpr const char* kCGImagePropertyTIFFWhitePoint = "WhitePoint";
inline constexpr const char* kCGImagePropertyTIFFPrimaryChromaticities = "PrimaryChromaticities";
// Tiles at the right and bottom edges are padded to full size: an image 1000 wide with tiles of
// 256 has 4 across, covering 1024, and the last 24 columns are not picture.
inline constexpr const char* kCGImagePropertyTIFFTileWidth = "TileWidth";
inline constexpr const char* kCGImagePropertyTIFFTileLength = "TileLength";

// {Exif}
inline constexpr const char* kCGImagePropertyExifExposureTime = "ExposureTime";
inline constexpr const char* kCGImagePropertyExifFNumber = "FNumber";
inline constexpr const char* kCGImagePropertyExifExposureProgram = "ExposureProgram";
inline constexpr const char* kCGImagePropertyExifSpectralSensitivity = "SpectralSensitivity";
// The Exif tag behind this key holds 16-bit numbers, so a sensitivity above 65535 does not fit in
// it. The sensitivity keys below have room for larger values.
inline constexpr const char* kCGImagePropertyExifISOSpeedRatings = "ISOSpeedRatings";
inline constexpr const char* kCGImagePropertyExifOECF = "OECF";
// Says which of the sensitivity measures that follow the ISO speed ratings stand for.
inline constexpr const char* kCGImagePropertyExifSensitivityType = "SensitivityType";
inline constexpr const char* kCGImagePropertyExifStandardOutputSensitivity = "StandardOutputSensitivity";
inline constexpr const char* kCGImagePropertyExifRecommendedExposureIndex = "RecommendedExposureIndex";
inline constexpr const char* kCGImagePropertyExifISOSpeed = "ISOSpeed";
// Latitude here is the tolerance of the sensitivity, not a position on the globe. A search of key
// names for that word also finds this key and the next.
inline constexpr const char* kCGImagePropertyExifISOSpeedLatitudeyyy = "ISOSpeedLatitudeyyy";
inline constexpr const char* kCGImagePropertyExifISOSpeedLatitudezzz = "ISOSpeedLatitudezzz";
// The value keeps the Exif prefix, though the constant's name has it only once. Building the key
// from the part after kCGImagePropertyExif would give Version, which matches nothing.
inline constexpr const char* kCGImagePropertyExifVersion = "ExifVersion";
inline constexpr const char* kCGImagePropertyExifDateTimeOriginal = "DateTimeOriginal";
// Equal to DateTimeOriginal for a digital camera, but later for a scanned photograph, where the
// shot and the scan are separate events.
inline constexpr const char* kCGImagePropertyExifDateTimeDigitized = "DateTimeDigitized";
// The offset from UTC for DateTime, which sits in {TIFF} and not in this dictionary. The next two
// keys do the same for DateTimeOriginal and DateTimeDigitized, so a change of time may need a
// change in its offset too.
inline constexpr const char* kCGImagePropertyExifOffsetTime = "OffsetTime";
inline constexpr const char* kCGImagePropertyExifOffsetTimeOriginal = "OffsetTimeOriginal";
inline constexpr const char* kCGImagePropertyExifOffsetTimeDigitized = "OffsetTimeDigitized";
inline constexpr const char* kCGImagePropertyExifComponentsConfiguration = "ComponentsConfiguration";
inline constexpr const char* kCGImagePropertyExifCompressedBitsPerPixel = "CompressedBitsPerPixel";
// A logarithm, not seconds: the negated base-2 logarithm of the exposure time. 1/125 s gives about
// 6.97, while ExposureTime holds 0.008.
inline constexpr const char* kCGImagePropertyExifShutterSpeedValue = "ShutterSpeedValue";
// Twice the base-2 logarithm of the F number, so f/2.8 gives about 2.97. FNumber holds 2.8 itself,
// and mixing up the two gives a plausible but wrong aperture.
inline constexpr const char* kCGImagePropertyExifApertureValue = "ApertureValue";
inline constexpr const char* kCGImagePropertyExifBrightnessValue = "BrightnessValue";
inline constexpr const char* kCGImagePropertyExifExposureBiasValue = "ExposureBiasValue";
// On the same logarithmic scale as ApertureValue. The widest opening is the smallest F number, so
// it is also the smallest value here.
inline constexpr const char* kCGImagePropertyExifMaxApertureValue = "MaxApertureValue";
inline constexpr const char* kCGImagePropertyExifSubjectDistance = "SubjectDistance";
inline constexpr const char* kCGImagePropertyExifMeteringMode = "MeteringMode";
inline constexpr const char* kCGImagePropertyExifLightSource = "LightSource";
// A set of bits, not a yes or no; the lowest bit says whether the flash fired. 25 is 16 + 8 + 1:
// fired, in automatic mode. 16 is not zero and still means no flash.
inline constexpr const char* kCGImagePropertyExifFlash = "Flash";
inline constexpr const char* kCGImagePropertyExifFocalLength = "FocalLength";
// The count of numbers gives the shape: two are a point, three a circle with its diameter, four a
// rectangle with its width and height, each starting from the centre.
inline constexpr const char* kCGImagePropertyExifSubjectArea = "SubjectArea";
// Bytes in the camera maker's own layout, which may hold offsets that break when the block moves.
// An edit that keeps every byte in its place, as clearPlaceOfExif is described to do, leaves them
// valid.
inline constexpr const char* kCGImagePropertyExifMakerNote = "MakerNote";
inline constexpr const char* kCGImagePropertyExifUserComment = "UserComment";
// Digits after the decimal point, kept as text because leading zeros count: 05 is 0.05 s, and read
// as the number 5 it would turn into 0.5 s.
inline constexpr const char* kCGImagePropertyExifSubsecTime = "SubsecTime";
// The constant's name is misspelt on the platform; its value is not.
inline constexpr const char* kCGImagePropertyExifSubsecTimeOrginal = "SubsecTimeOriginal";
// Names the same entry as the constant above, so a value set through either one is found through
// the other.
inline constexpr const char* kCGImagePropertyExifSubsecTimeOriginal = "SubsecTimeOriginal";
inline constexpr const char* kCGImagePropertyExifSubsecTimeDigitized = "SubsecTimeDigitized";
inline constexpr const char* kCGImagePropertyExifFlashPixVersion = "FlashPixVersion";
// 1 is sRGB and 65535 is uncalibrated, which leaves the actual colours to an embedded profile.
inline constexpr const char* kCGImagePropertyExifColorSpace = "ColorSpace";
// The width the metadata claims. PixelWidth describes the image itself, and the two can differ
// once a picture is resized with its old Exif kept.
inline constexpr const char* kCGImagePropertyExifPixelXDimension = "PixelXDimension";
inline constexpr const char* kCGImagePropertyExifPixelYDimension = "PixelYDimension";
inline constexpr const char* kCGImagePropertyExifRelatedSoundFile = "RelatedSoundFile";
inline constexpr const char* kCGImagePropertyExifFlashEnergy = "FlashEnergy";
inline constexpr const char* kCGImagePropertyExifSpatialFrequencyResponse = "SpatialFrequencyResponse";
inline constexpr const char* kCGImagePropertyExifFocalPlaneXResolution = "FocalPlaneXResolution";
inline constexpr const char* kCGImagePropertyExifFocalPlaneYResolution = "FocalPlaneYResolution";
inline constexpr const char* kCGImagePropertyExifFocalPlaneResolutionUnit = "FocalPlaneResolutionUnit";
// A pixel position inside the picture, not a place on the map, despite the word Location.
inline constexpr const char* kCGImagePropertyExifSubjectLocation = "SubjectLocation";
inline constexpr const char* kCGImagePropertyExifExposureIndex = "ExposureIndex";
inline constexpr const char* kCGImagePropertyExifSensingMethod = "SensingMethod";
inline constexpr const char* kCGImagePropertyExifFileSource = "FileSource";
inline constexpr const char* kCGImagePropertyExifSceneType = "SceneType";
inline constexpr const char* kCGImagePropertyExifCFAPattern = "CFAPattern";
inline constexpr const char* kCGImagePropertyExifCustomRendered = "CustomRendered";
inline constexpr const char* kCGImagePropertyExifExposureMode = "ExposureMode";
inline constexpr const char* kCGImagePropertyExifWhiteBalance = "WhiteBalance";
inline constexpr const char* kCGImagePropertyExifDigitalZoomRatio = "DigitalZoomRatio";
// Shorter than the Exif standard's own name, which spells out FocalLength. Match this text in the
// properties and the long form in XMP.
inline constexpr const char* kCGImagePropertyExifFocalLenIn35mmFilm = "FocalLenIn35mmFilm";
inline constexpr const char* kCGImagePropertyExifSceneCaptureType = "SceneCaptureType";
inline constexpr const char* kCGImagePropertyExifGainControl = "GainControl";
inline constexpr const char* kCGImagePropertyExifContrast = "Contrast";
inline constexpr const char* kCGImagePropertyExifSaturation = "Saturation";
inline constexpr const char* kCGImagePropertyExifSharpness = "Sharpness";
inline constexpr const char* kCGImagePropertyExifDeviceSettingDescription = "DeviceSettingDescription";
// Also shortened: the standard's name has Distance in full.
inline constexpr const char* kCGImagePropertyExifSubjectDistRange = "SubjectDistRange";
inline constexpr const char* kCGImagePropertyExifImageUniqueID = "ImageUniqueID";
inline constexpr const char* kCGImagePropertyExifCameraOwnerName = "CameraOwnerName";
inline constexpr const char* kCGImagePropertyExifBodySerialNumber = "BodySerialNumber";
// Four numbers: shortest and longest focal length, then the smallest F number at each. A 24 to 70
// mm f/2.8 lens gives 24, 70, 2.8, 2.8.
inline constexpr const char* kCGImagePropertyExifLensSpecification = "LensSpecification";
inline constexpr const char* kCGImagePropertyExifLensMake = "LensMake";
inline constexpr const char* kCGImagePropertyExifLensModel = "LensModel";
inline constexpr const char* kCGImagePropertyExifLensSerialNumber = "LensSerialNumber";
// The same text as the PNG gamma key, so the key alone does not say which is meant; the dictionary
// does.
inline constexpr const char* kCGImagePropertyExifGamma = "Gamma";

// {GPS}
inline constexpr const char* kCGImagePropertyGPSVersion = "GPSVersion";
// N or S. The latitude in Exif has no sign, so the two belong together: 33.85 with S is -33.85,
// and without this key it lands in the wrong hemisphere.
inline constexpr const char* kCGImagePropertyGPSLatitudeRef = "LatitudeRef";
inline constexpr const char* kCGImagePropertyGPSLatitude = "Latitude";
// E or W, with the same bond to the longitude as LatitudeRef has to the latitude.
inline constexpr const char* kCGImagePropertyGPSLongitudeRef = "LongitudeRef";
inline constexpr const char* kCGImagePropertyGPSLongitude = "Longitude";
// A number, unlike the letters of the other reference keys: 0 is above sea level and 1 below, so
// 12 with 1 means -12 m.
inline constexpr const char* kCGImagePropertyGPSAltitudeRef = "AltitudeRef";
inline constexpr const char* kCGImagePropertyGPSAltitude = "Altitude";
// UTC time of day only; the day is in DateStamp. It can differ from the camera's local time in
// {Exif}, even by a day near midnight.
inline constexpr const char* kCGImagePropertyGPSTimeStamp = "TimeStamp";
inline constexpr const char* kCGImagePropertyGPSSatellites = "Satellites";
inline constexpr const char* kCGImagePropertyGPSStatus = "Status";
inline constexpr const char* kCGImagePropertyGPSMeasureMode = "MeasureMode";
inline constexpr const char* kCGImagePropertyGPSDOP = "DOP";
// The unit of Speed: K for kilometres per hour, M for miles per hour, N for knots.
inline constexpr const char* kCGImagePropertyGPSSpeedRef = "SpeedRef";
inline constexpr const char* kCGImagePropertyGPSSpeed = "Speed";
// T for true north or M for magnetic north. ImgDirectionRef and DestBearingRef use the same
// letters.
inline constexpr const char* kCGImagePropertyGPSTrackRef = "TrackRef";
// The direction of movement, whereas ImgDirection is where the camera points; someone
// photographing sideways from a train has two different angles.
inline constexpr const char* kCGImagePropertyGPSTrack = "Track";
inline constexpr const char* kCGImagePropertyGPSImgDirectionRef = "ImgDirectionRef";
inline constexpr const char* kCGImagePropertyGPSImgDirection = "ImgDirection";
inline constexpr const char* kCGImagePropertyGPSMapDatum = "MapDatum";
inline constexpr const char* kCGImagePropertyGPSDestLatitudeRef = "DestLatitudeRef";
// The destination is a second point with its own reference keys, separate from the position of the
// camera.
inline constexpr const char* kCGImagePropertyGPSDestLatitude = "DestLatitude";
inline constexpr const char* kCGImagePropertyGPSDestLongitudeRef = "DestLongitudeRef";
inline constexpr const char* kCGImagePropertyGPSDestLongitude = "DestLongitude";
inline constexpr const char* kCGImagePropertyGPSDestBearingRef = "DestBearingRef";
inline constexpr const char* kCGImagePropertyGPSDestBearing = "DestBearing";
inline constexpr const char* kCGImagePropertyGPSDestDistanceRef = "DestDistanceRef";
inline constexpr const char* kCGImagePropertyGPSDestDistance = "DestDistance";
inline constexpr const char* kCGImagePropertyGPSProcessingMethod = "ProcessingMethod";
inline constexpr const char* kCGImagePropertyGPSAreaInformation = "AreaInformation";
inline constexpr const char* kCGImagePropertyGPSDateStamp = "DateStamp";
// The platform's constant lacks a letter that the value has, so code must use this spelling of the
// name while the key in the dictionary reads Differential.
inline constexpr const char* kCGImagePropertyGPSDifferental = "Differential";
inline constexpr const char* kCGImagePropertyGPSHPositioningError = "HPositioningError";

// {IPTC}
inline constexpr const char* kCGImagePropertyIPTCObjectTypeReference = "ObjectTypeReference";
inline constexpr const char* kCGImagePropertyIPTCObjectAttributeReference = "ObjectAttributeReference";
inline constexpr const char* kCGImagePropertyIPTCObjectName = "ObjectName";
inline constexpr const char* kCGImagePropertyIPTCEditStatus = "EditStatus";
inline constexpr const char* kCGImagePropertyIPTCEditorialUpdate = "EditorialUpdate";
inline constexpr const char* kCGImagePropertyIPTCUrgency = "Urgency";
inline constexpr const char* kCGImagePropertyIPTCSubjectReference = "SubjectReference";
inline constexpr const char* kCGImagePropertyIPTCCategory = "Category";
inline constexpr const char* kCGImagePropertyIPTCSupplementalCategory = "SupplementalCategory";
inline constexpr const char* kCGImagePropertyIPTCFixtureIdentifier = "FixtureIdentifier";
// IPTC allows this field to repeat, so a picture can have several keywords, and keeping a single
// string would lose the rest.
inline constexpr const char* kCGImagePropertyIPTCKeywords = "Keywords";
inline constexpr const char* kCGImagePropertyIPTCContentLocationCode = "ContentLocationCode";
inline constexpr const char* kCGImagePropertyIPTCContentLocationName = "ContentLocationName";
inline constexpr const char* kCGImagePropertyIPTCReleaseDate = "ReleaseDate";
inline constexpr const char* kCGImagePropertyIPTCReleaseTime = "ReleaseTime";
inline constexpr const char* kCGImagePropertyIPTCExpirationDate = "ExpirationDate";
inline constexpr const char* kCGImagePropertyIPTCExpirationTime = "ExpirationTime";
inline constexpr const char* kCGImagePropertyIPTCSpecialInstructions = "SpecialInstructions";
inline constexpr const char* kCGImagePropertyIPTCActionAdvised = "ActionAdvised";
inline constexpr const char* kCGImagePropertyIPTCReferenceService = "ReferenceService";
inline constexpr const char* kCGImagePropertyIPTCReferenceDate = "ReferenceDate";
inline constexpr const char* kCGImagePropertyIPTCReferenceNumber = "ReferenceNumber";
inline constexpr const char* kCGImagePropertyIPTCDateCreated = "DateCreated";
// The time belonging to DateCreated, kept apart from it. Changing one without the other gives a
// moment that never was.
inline constexpr const char* kCGImagePropertyIPTCTimeCreated = "TimeCreated";
inline constexpr const char* kCGImagePropertyIPTCDigitalCreationDate = "DigitalCreationDate";
inline constexpr const char* kCGImagePropertyIPTCDigitalCreationTime = "DigitalCreationTime";
inline constexpr const char* kCGImagePropertyIPTCOriginatingProgram = "OriginatingProgram";
inline constexpr const char* kCGImagePropertyIPTCProgramVersion = "ProgramVersion";
inline constexpr const char* kCGImagePropertyIPTCObjectCycle = "ObjectCycle";
inline constexpr const char* kCGImagePropertyIPTCByline = "Byline";
inline constexpr const char* kCGImagePropertyIPTCBylineTitle = "BylineTitle";
// This key and the next four describe a place in words. ImagePlaces has only the kinds exif and
// xmp, so an IPTC entry is not a kind of place it lists by itself.
inline constexpr const char* kCGImagePropertyIPTCCity = "City";
inline constexpr const char* kCGImagePropertyIPTCSubLocation = "SubLocation";
// The slash is part of the key, not a path to a nested dictionary. The same goes for the two
// country keys, Caption/Abstract and Writer/Editor.
inline constexpr const char* kCGImagePropertyIPTCProvinceState = "Province/State";
inline constexpr const char* kCGImagePropertyIPTCCountryPrimaryLocationCode = "Country/PrimaryLocationCode";
inline constexpr const char* kCGImagePropertyIPTCCountryPrimaryLocationName = "Country/PrimaryLocationName";
inline constexpr const char* kCGImagePropertyIPTCOriginalTransmissionReference = "OriginalTransmissionReference";
inline constexpr const char* kCGImagePropertyIPTCHeadline = "Headline";
inline constexpr const char* kCGImagePropertyIPTCCredit = "Credit";
// Also the text of a PNG key, where it has a different meaning: there it is the device that made
// the image, here the owner or creator of the content.
inline constexpr const char* kCGImagePropertyIPTCSource = "Source";
inline constexpr const char* kCGImagePropertyIPTCCopyrightNotice = "CopyrightNotice";
inline constexpr const char* kCGImagePropertyIPTCContact = "Contact";
inline constexpr const char* kCGImagePropertyIPTCCaptionAbstract = "Caption/Abstract";
inline constexpr const char* kCGImagePropertyIPTCWriterEditor = "Writer/Editor";
inline constexpr const char* kCGImagePropertyIPTCImageType = "ImageType";
inline constexpr const char* kCGImagePropertyIPTCImageOrientation = "ImageOrientation";
inline constexpr const char* kCGImagePropertyIPTCLanguageIdentifier = "LanguageIdentifier";
inline constexpr const char* kCGImagePropertyIPTCStarRating = "StarRating";
// IPTC Extension keys sit in the same {IPTC} sub-dictionary.
inline constexpr const char* kCGImagePropertyIPTCExtArtworkContentDescription = "ArtworkContentDescription";

// {PNG}
inline constexpr const char* kCGImagePropertyPNGGamma = "Gamma";
// 0 for none, 1 for Adam7, which stores the image in seven passes.
inline constexpr const char* kCGImagePropertyPNGInterlaceType = "InterlaceType";
inline constexpr const char* kCGImagePropertyPNGXPixelsPerMeter = "XPixelsPerMeter";
inline constexpr const char* kCGImagePropertyPNGYPixelsPerMeter = "YPixelsPerMeter";
// A rendering intent from 0 to 3. Zero is a real choice, perceptual, so a missing key must not be
// treated as 0.
inline constexpr const char* kCGImagePropertyPNGsRGBIntent = "sRGBIntent";
inline constexpr const char* kCGImagePropertyPNGChromaticities = "Chromaticities";
inline constexpr const char* kCGImagePropertyPNGAuthor = "Author";
inline constexpr const char* kCGImagePropertyPNGCopyright = "Copyright";
// The PNG standard writes this keyword with a space, Creation Time, so the chunk's text and this
// key are not interchangeable.
inline constexpr const char* kCGImagePropertyPNGCreationTime = "CreationTime";
inline constexpr const char* kCGImagePropertyPNGDescription = "Description";
inline constexpr const char* kCGImagePropertyPNGModificationTime = "ModificationTime";
inline constexpr const char* kCGImagePropertyPNGSoftware = "Software";
inline constexpr const char* kCGImagePropertyPNGTitle = "Title";
inline constexpr const char* kCGImagePropertyPNGComment = "Comment";
inline constexpr const char* kCGImagePropertyPNGDisclaimer = "Disclaimer";
inline constexpr const char* kCGImagePropertyPNGSource = "Source";
inline constexpr const char* kCGImagePropertyPNGWarning = "Warning";

// {JFIF}
inline constexpr const char* kCGImagePropertyJFIFVersion = "JFIFVersion";
inline constexpr const char* kCGImagePropertyJFIFXDensity = "XDensity";
inline constexpr const char* kCGImagePropertyJFIFYDensity = "YDensity";
// 0 means no unit: the two densities then give only the shape of a pixel, and 1 by 1 is square
// pixels, not one per inch. 1 is the inch, 2 the centimetre.
inline constexpr const char* kCGImagePropertyJFIFDensityUnit = "DensityUnit";
// The progressive coding shows in the JPEG's frame header, not in its JFIF segment, so this can be
// known only by reading past that segment.
inline constexpr const char* kCGImagePropertyJFIFIsProgressive = "IsProgressive";

// Type identifiers of the image formats.
inline constexpr const char* kUTTypeJPEG = "public.jpeg";
// The format identifiers are the same strings that ImagePlaces::listOf names for its type
// argument.
inline constexpr const char* kUTTypePNG = "public.png";
inline constexpr const char* kUTTypeTIFF = "public.tiff";
inline constexpr const char* kUTTypeHEIC = "public.heic";

// Options of image sources and destinations.
inline constexpr const char* kCGImageDestinationLossyCompressionQuality = "kCGImageDestinationLossyCompressionQuality";
// A destination option: the written file holds no place anywhere, whether its properties named one
// or not (every place ImagePlaces lists, in blocks the properties do not show too).
inline constexpr const char* kCGImageMetadataShouldExcludeGPS = "kCGImageMetadataShouldExcludeGPS";
