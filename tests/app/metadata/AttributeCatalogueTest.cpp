// The attribute catalogue: variants, keys, field types and the rewrite tables built on it.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/metadata/catalogue/ImageKeyTable.h"
#include "app/metadata/catalogue/MetadataAttributes.h"
#include "app/metadata/catalogue/VideoKeyTable.h"
#include "platform/avfoundation/AVMetadataItem.h"
#include "platform/avfoundation/AVMetadataKeys.h"
#include "platform/imageio/ImageProperties.h"

namespace {

// Builds attribute catalogues and the image and video key tables and compares them with literal
// expectations, so that a changed key, title, field type or order fails a test. A catalogue is two
// parallel lists: dictionaries() gives the section titles and dictionaryItems() the items at the
// same index, which the helper here reduces to one count per section. An item's coreDataKey()
// links it to the key tables, where rowForKey() finds the matching row. Each test that needs a
// catalogue builds its own.
std::vector<size_t> sectionSizes(const MetadataAttributes& catalogue) {
  std::vector<size_t> sizes;
  for (const auto& items : catalogue.dictionaryItems()) sizes.push_back(items.size());
  return sizes;
}

TEST(AttributeCatalogueTest, VariantsHaveTheirSectionsAndItems) {
  struct Case {
    unsigned type;
    std::vector<std::string> titles;
    std::vector<size_t> sizes;
  };
  // The order of the titles counts, because vectors compare element by element. Video is appended
  // last, so the image sections have the same indexes in types 0 and 1.
  const std::vector<std::string> imageTitles = {"Metadata Schema", "File Attributes", "{GPS}", "{Exif}",
                                                "{IPTC}",          "{TIFF}",          "{PNG}"};
  std::vector<std::string> allTitles = imageTitles;
  allTitles.push_back("Video");
  // Type 0 adds up to 76 items (1 + 3 + 6 + 44 + 2 + 8 + 5 + 7), type 1 leaves out the 7 of Video
  // and has 69, and type 2 has 1 + 3 + 7 = 11. An unknown number such as 99 gives the same two
  // sections as type 3.
  const Case cases[] = {
      {0, allTitles, {1, 3, 6, 44, 2, 8, 5, 7}},
      {1, imageTitles, {1, 3, 6, 44, 2, 8, 5}},
      {2, {"Metadata Schema", "File Attributes", "Video"}, {1, 3, 7}},
      {3, {"Metadata Schema", "File Attributes"}, {1, 3}},
      {99, {"Metadata Schema", "File Attributes"}, {1, 3}},
  };
  for (const auto& c : cases) {
    MetadataAttributes catalogue(c.type);
    EXPECT_EQ(catalogue.dictionaries(), c.titles) << "type " << c.type;
    EXPECT_EQ(sectionSizes(catalogue), c.sizes) << "type " << c.type;
  }
  EXPECT_EQ(MetadataAttributes::all()->dictionaries(), allTitles);
  EXPECT_EQ(sectionSizes(*MetadataAttributes::image()), sectionSizes(MetadataAttributes(1)));
  EXPECT_EQ(sectionSizes(*MetadataAttributes::video()), sectionSizes(MetadataAttributes(2)));
  EXPECT_EQ(MetadataAttributes().dictionaries(), allTitles);  // init is initFor: 0
}

TEST(AttributeCatalogueTest, EveryKeyOnceWithItsSelectedFlag) {
  // The tallies come from type 0 alone, which holds the sections of the other two. Counting all
  // three variants would bring schema_name to 3, as each of them carries the schema section.
  std::map<std::string, int> seen;
  std::map<int, int> fieldTypes;
  for (unsigned type : {0u, 1u, 2u}) {
    MetadataAttributes catalogue(type);
    for (const auto& items : catalogue.dictionaryItems())
      for (const auto& item : items) {
        EXPECT_EQ(item->coreDataSelectedKey(), item->coreDataKey() + "_selected");
        if (type == 0) {
          ++seen[item->coreDataKey()];
          ++fieldTypes[item->fieldType()];
        }
      }
  }
  // The map's size gives the distinct keys, and the loop after it rules out a key met twice. The
  // field type counts come to the same total: 31 + 38 + 5 + 1 + 1 = 76.
  EXPECT_EQ(seen.size(), 76u);
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
  // The sub-second attributes hold digits and are free text, not dates.
  EXPECT_EQ(fieldTypes, (std::map<int, int>{{0, 31}, {8, 38}, {9, 5}, {14, 1}, {15, 1}}));
}

TEST(AttributeCatalogueTest, FactoriesBindKeysIncludingTheIrregularOnes) {
  struct Case {
    std::shared_ptr<MetadataAttributeItem> item;
    const char* key;
    std::string dictkey;
    int fieldType;
  };
  const Case cases[] = {
      {MetadataAttributeItem::schemaName(), "schema_name", "Name", 0},
      {MetadataAttributeItem::assetCreationDate(), "asset_creation_date", "Creation Date", 9},
      {MetadataAttributeItem::assetCreationDateShift(), "asset_creation_date_shift", "Creation Date Shift", 15},
      {MetadataAttributeItem::assetIsFavorite(), "asset_is_favorite", "Mark as favorite", 14},
      {MetadataAttributeItem::gpsLatitudeRef(), "gps_latitude_ref", "LatitudeRef", 0},
      {MetadataAttributeItem::exifSceneCaptureType(), "exif_scene_capture", "SceneCaptureType", 8},
      {MetadataAttributeItem::exifSubsecTimeOrginal(), "exif_subsec_time_original", "SubsecTimeOriginal", 0},
      {MetadataAttributeItem::exifSubsecTime(), "exif_subsec_time", "SubsecTime", 0},
      {MetadataAttributeItem::exifSubsecTimeDigitized(), "exif_subsec_time_digitized", "SubsecTimeDigitized", 0},
      {MetadataAttributeItem::exifISOSpeed(), "exif_iso_speed", "ISOSpeed", 8},
      {MetadataAttributeItem::exifDateTimeOriginal(), "exif_date_time_original", "DateTimeOriginal", 9},
      {MetadataAttributeItem::iptcArtworkContentDescription(), "iptc_artwork_content_description",
       "ArtworkContentDescription", 0},
      {MetadataAttributeItem::tiffOrientation(), "tiff_orientation", "Orientation", 8},
      {MetadataAttributeItem::videoCopyright(), "video_copyright", "copyrights", 0},
      {MetadataAttributeItem::videoCreationDate(), "video_creation_date", "creationDate", 9},
      {MetadataAttributeItem::videoLocation(), "video_location", AVMetadataCommonKeyLocation, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.item->coreDataKey(), c.key);
    EXPECT_EQ(c.item->dictkeyName(), c.dictkey) << c.key;
    EXPECT_EQ(c.item->fieldType(), c.fieldType) << c.key;
    EXPECT_EQ(c.item->coreDataSelectedKey(), std::string(c.key) + "_selected");
  }
  // Each factory's name is the entry's, so the table and the factories cannot drift apart.
  for (const auto& entry : AttributeCatalogue::entries())
    EXPECT_EQ(MetadataAttributeItem::itemForEntry(entry)->coreDataKey(), entry.coreDataKey) << entry.factoryName;
}

TEST(AttributeCatalogueTest, CataloguesShareNothing) {
  // Both catalogues exist before the first is changed, so anything they shared would show the
  // change in the second.
  auto first = MetadataAttributes::all();
  auto second = MetadataAttributes::all();
  // The changes reach three depths: a field of an item, a title in the list and a whole section.
  // Index 3 is {Exif}, with its 44 items.
  first->dictionaryItems()[0][0]->setCoreDataKey("changed");
  first->dictionaries()[0] = "changed";
  first->dictionaryItems()[3].clear();
  EXPECT_EQ(second->dictionaryItems()[0][0]->coreDataKey(), "schema_name");
  EXPECT_EQ(second->dictionaries()[0], "Metadata Schema");
  EXPECT_EQ(second->dictionaryItems()[3].size(), 44u);
  // Shared pointers compare by address, so this asks for a new object from each call, not for
  // different contents.
  EXPECT_NE(MetadataAttributeItem::exifFlash(), MetadataAttributeItem::exifFlash());
}

TEST(AttributeCatalogueTest, ImageItemsLiveInTheirSectionsDictionary) {
  // Each image section title is the sub-dictionary key, and the image key table agrees with it.
  auto catalogue = MetadataAttributes::image();
  // Starting at 2 passes over Metadata Schema and File Attributes, which are not sub-dictionaries
  // of an image's properties. The remaining 6 + 44 + 2 + 8 + 5 items make the 65 that the image
  // key table has rows for.
  for (size_t s = 2; s < catalogue->dictionaries().size(); ++s)
    for (const auto& item : catalogue->dictionaryItems()[s]) {
      const auto* row = ImageKeyTable::rowForKey(item->coreDataKey());
      ASSERT_NE(row, nullptr) << item->coreDataKey();
      EXPECT_EQ(row->subDictionary, catalogue->dictionaries()[s]);
      EXPECT_EQ(row->propertyKey, item->dictkeyName());
    }
}

TEST(AttributeCatalogueTest, ImageKeyTableCoversEveryImageAttributeOnce) {
  const auto& rows = ImageKeyTable::rows();
  ASSERT_EQ(rows.size(), 65u);
  // The row count alone would let a repeated key hide a dropped one. The set takes a key once, so
  // 65 in both places excludes that.
  std::set<std::string> keys;
  for (const auto& row : rows) keys.insert(row.attribute->coreDataKey);
  EXPECT_EQ(keys.size(), 65u);
  // The table has an order of its own: it begins with an Exif key, while the catalogue's image
  // sections begin with {GPS}.
  EXPECT_EQ(std::string(rows.front().attribute->coreDataKey), "exif_aperture_value");
  EXPECT_EQ(std::string(rows.back().attribute->coreDataKey), "png_title");

  // String setter only for TIFF Artist, Copyright and Image Description and the PNG texts.
  std::set<std::string> stringRows;
  // Collecting from the whole table, instead of asking for the eight expected keys, also catches a
  // row that gains the String setter by mistake.
  for (const auto& row : rows)
    if (row.setter == ImageKeyTable::Setter::String) stringRows.insert(row.attribute->coreDataKey);
  EXPECT_EQ(stringRows, (std::set<std::string>{"tiff_artist", "tiff_copyright", "tiff_image_description", "png_author",
                                               "png_copyright", "png_description", "png_software", "png_title"}));

  // A date has two IPTC counterparts because IPTC keeps the day and the time apart; the artist has
  // one, and some rows have none.
  struct Counterparts {
    const char* key;
    std::vector<std::string> iptc;
  };
  for (const auto& c : {Counterparts{"exif_date_time_digitized", {"DigitalCreationDate", "DigitalCreationTime"}},
                        Counterparts{"exif_date_time_original", {"DateCreated", "TimeCreated"}},
                        Counterparts{"tiff_artist", {"Byline"}}, Counterparts{"tiff_copyright", {"CopyrightNotice"}},
                        Counterparts{"tiff_image_description", {}}, Counterparts{"tiff_make", {}}}) {
    const auto* row = ImageKeyTable::rowForKey(c.key);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(std::vector<std::string>(row->iptcCounterparts.begin(), row->iptcCounterparts.end()), c.iptc) << c.key;
  }
  // The description is linked through iptcMirror and has an empty counterpart list, while the
  // artist has a counterpart and no mirror. STREQ is needed to compare the characters, since
  // EXPECT_EQ on two C strings compares addresses.
  EXPECT_STREQ(ImageKeyTable::rowForKey("tiff_image_description")->iptcMirror, "Caption/Abstract");
  EXPECT_EQ(ImageKeyTable::rowForKey("tiff_artist")->iptcMirror, nullptr);
  EXPECT_TRUE(ImageKeyTable::rowForKey("iptc_keywords")->splitsAtComma);
  EXPECT_TRUE(ImageKeyTable::rowForKey("tiff_orientation")->setsTopLevelOrientation);
  EXPECT_EQ(std::string(ImageKeyTable::rowForKey("gps_altitude")->subDictionary), kCGImagePropertyGPSDictionary);
  // A video attribute has no row in the image table, and the lookup answers with null.
  EXPECT_EQ(ImageKeyTable::rowForKey("video_make"), nullptr);
}

TEST(AttributeCatalogueTest, VideoKeyTableNamesTheKeysOfEachKeySpace) {
  const auto& rows = VideoKeyTable::rows();
  ASSERT_EQ(rows.size(), 7u);
  std::vector<std::string> order;
  for (const auto& row : rows) order.push_back(row.attribute->coreDataKey);
  EXPECT_EQ(order, (std::vector<std::string>{"video_make", "video_model", "video_software", "video_description",
                                             "video_copyright", "video_creation_date", "video_location"}));
  const auto* copyright = VideoKeyTable::rowForKey("video_copyright");
  EXPECT_EQ(std::string(copyright->commonKey), AVMetadataCommonKeyCopyrights);
  EXPECT_EQ(std::string(copyright->userDataKey), AVMetadataQuickTimeUserDataKeyCopyright);
  EXPECT_EQ(std::string(copyright->metadataKey), "com.apple.quicktime.copyright");
  EXPECT_EQ(std::string(VideoKeyTable::rowForKey("video_location")->metadataKey),
            "com.apple.quicktime.location.ISO6709");
  // Each key names the row's attribute in its key space, as the movie reader maps keys to common keys.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.attribute->coreDataKey);
    // Translating a row's native key back must lead to its common key. This ties the table to the
    // mapping in AVMetadataItem, so changing one without the other fails.
    EXPECT_EQ(AVMetadataItem::commonKeyForKey(AVMetadataKeySpaceQuickTimeUserData, Value(row.userDataKey)),
              row.commonKey);
    EXPECT_EQ(AVMetadataItem::commonKeyForKey(AVMetadataKeySpaceQuickTimeMetadata, Value(row.metadataKey)),
              row.commonKey);
    if (row.iTunesKey) {
      EXPECT_EQ(AVMetadataItem::commonKeyForKey(AVMetadataKeySpaceiTunes, Value(row.iTunesKey)), row.commonKey);
    }
  }
  // These are the rows the iTunes check above passes over. Without this list, a lost iTunes key
  // would shorten that check instead of failing it.
  std::vector<std::string> withoutITunes;
  for (const auto& row : rows)
    if (!row.iTunesKey) withoutITunes.push_back(row.attribute->coreDataKey);
  EXPECT_EQ(withoutITunes, (std::vector<std::string>{"video_make", "video_model", "video_location"}));
}

}  // namespace
