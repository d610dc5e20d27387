// The image rewrite's row order, setters and IPTC counterparts over the catalogue's keys.
#include "app/metadata/catalogue/ImageKeyTable.h"

#include <stdexcept>

#include "platform/imageio/ImageProperties.h"

namespace {

// Joins a hand-ordered list of schema keys with the catalogue to give the rows for rewriting image
// properties. Each spec names only a key, a setter and its IPTC side effects; the first call of
// rows() looks up the dictionary and property key for each and stores the finished table. Lookups
// by schema key then scan that same table, so both ways in share the same row objects.
struct RowSpec {
  const char* key;
  ImageKeyTable::Setter setter;
  // Both IPTC members have defaults, so a plain row needs just key and setter. A row with a mirror
  // but no counterparts must pass an empty list first, as the image description does.
  std::vector<const char*> iptcCounterparts = {};
  const char* iptcMirror = nullptr;
};

using S = ImageKeyTable::Setter;

// The order here becomes the order of rows(), and so the order of the rewrite. A date can have two
// counterparts because IPTC splits date and time: the original date lists DateCreated and
// TimeCreated.
const RowSpec kRows[] = {
    {"exif_aperture_value", S::Value},
    {"exif_brightness_value", S::Value},
    {"exif_contrast", S::Value},
    {"exif_custom_rendered", S::Value},
    {"exif_date_time_digitized",
     S::Value,
     {kCGImagePropertyIPTCDigitalCreationDate, kCGImagePropertyIPTCDigitalCreationTime}},
    {"exif_date_time_original", S::Value, {kCGImagePropertyIPTCDateCreated, kCGImagePropertyIPTCTimeCreated}},
    {"exif_digital_zoom_ratio", S::Value},
    {"exif_exposure_bias_value", S::Value},
    {"exif_exposure_index", S::Value},
    {"exif_exposure_mode", S::Value},
    {"exif_exposure_program", S::Value},
    {"exif_exposure_time", S::Value},
    {"exif_f_number", S::Value},
    {"exif_flash", S::Value},
    {"exif_flash_energy", S::Value},
    {"exif_focal_len_in_35mm_film", S::Value},
    {"exif_focal_length", S::Value},
    {"exif_focal_plane_resolution_unit", S::Value},
    {"exif_focal_plane_x_resolution", S::Value},
    {"exif_focal_plane_y_resolution", S::Value},
    {"exif_gain_control", S::Value},
    {"exif_iso_speed", S::Value},
    {"exif_light_source", S::Value},
    {"exif_metering_mode", S::Value},
    {"exif_recommended_exposure_index", S::Value},
    {"exif_saturation", S::Value},
    {"exif_scene_capture", S::Value},
    {"exif_scene_type", S::Value},
    {"exif_sensing_method", S::Value},
    {"exif_sensitivity_type", S::Value},
    {"exif_shutter_speed_value", S::Value},
    {"exif_standard_output_sensitivity", S::Value},
    {"exif_subsec_time", S::Value},
    {"exif_subsec_time_digitized", S::Value},
    {"exif_subsec_time_original", S::Value},
    {"exif_user_comment", S::Value},
    {"exif_white_balance", S::Value},
    {"exif_sharpness", S::Value},
    {"exif_camera_owner_name", S::Value},
    {"exif_body_serial_number", S::Value},
    {"exif_lens_make", S::Value},
    {"exif_lens_model", S::Value},
    {"exif_lens_serial_number", S::Value},
    {"exif_gamma", S::Value},
    {"gps_altitude", S::Value},
    {"gps_altitude_ref", S::Value},
    {"gps_latitude", S::Value},
    {"gps_latitude_ref", S::Value},
    {"gps_longitude", S::Value},
    {"gps_longitude_ref", S::Value},
    {"iptc_keywords", S::Value},
    {"iptc_artwork_content_description", S::Value},
    {"tiff_artist", S::String, {kCGImagePropertyIPTCByline}},
    {"tiff_copyright", S::String, {kCGImagePropertyIPTCCopyrightNotice}},
    {"tiff_date_time", S::Value},
    // The caption is the description's twin in IPTC, as dc:description is in XMP: it follows the
    // edit instead of going, so that a reader of either finds the new description.
    {"tiff_image_description", S::String, {}, kCGImagePropertyIPTCCaptionAbstract},
    {"tiff_make", S::Value},
    {"tiff_model", S::Value},
    {"tiff_orientation", S::Value},
    {"tiff_software", S::Value},
    {"png_author", S::String},
    {"png_copyright", S::String},
    {"png_description", S::String},
    {"png_software", S::String},
    {"png_title", S::String},
};

}  // namespace

const std::vector<ImageKeyTable::Row>& ImageKeyTable::rows() {
  // If the builder throws, the static stays uninitialized and the next call tries again, so no
  // partial table is ever returned.
  static const std::vector<Row> table = [] {
    std::vector<Row> result;
    for (const auto& spec : kRows) {
      const auto* entry = AttributeCatalogue::entryForKey(spec.key);
      // An unknown key and an attribute from a titled section, such as Video, both end with a null
      // dictionary and reach the same throw. A misspelt key thus fails at the first use of the
      // table instead of dropping an attribute silently.
      const char* dictionary = entry ? AttributeCatalogue::imageDictionaryForEntry(*entry) : nullptr;
      if (!dictionary) throw std::logic_error(std::string("image row without an image attribute: ") + spec.key);
      // A string_view makes the comparisons below compare text; two plain char pointers would
      // compare addresses.
      std::string_view key = spec.key;
      // Values follow the member order of Row, so the two flags must not change places. For
      // "tiff_orientation" the comma flag is false and the orientation flag true.
      result.push_back(Row{entry, dictionary, entry->dictkeyName, spec.setter, spec.iptcCounterparts,
                           key == "iptc_keywords", key == "tiff_orientation", spec.iptcMirror});
    }
    return result;
  }();
  return table;
}

// Returns a pointer into the static table, which stays valid for the whole run. An attribute
// without an image row, such as the schema name, gives nullptr.
const ImageKeyTable::Row* ImageKeyTable::rowForKey(std::string_view coreDataKey) {
  for (const auto& row : rows())
    if (coreDataKey == row.attribute->coreDataKey) return &row;
  return nullptr;
}
