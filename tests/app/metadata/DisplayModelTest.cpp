// The metadata display model: formatting helpers, date formatters, ISO 6709, table mapping, order and geometry.
#include <gtest/gtest.h>

#include "app/metadata/display/CLLocation+Corvantis.h"
#include "app/metadata/display/CommonUtils.h"
#include "app/metadata/display/DateFormatter+Corvantis.h"
#include "app/metadata/display/InterfaceOrientation.h"
#include "app/metadata/display/MetadataTableView.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CIImage.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITableViewCell.h"

namespace {

// Titles come back in display order, so comparing with a literal list checks both which sections
// exist and how they are sorted.
std::vector<std::string> sectionTitles(const MetadataTableView& table) {
  std::vector<std::string> out;
  for (const auto& s : table.sections()) out.push_back(s->title());
  return out;
}

// The section must exist: it is dereferenced as it is, while sectionWithTitle gives null for a
// title the table does not hold.
std::vector<std::string> rowTitles(const std::shared_ptr<DictionarySection>& section) {
  std::vector<std::string> out;
  for (const auto& r : section->rows()) out.push_back(r->title());
  return out;
}

}  // namespace

TEST(CommonUtils, ByteSizesInDecimalUnitsAndDurationsInWords) {
  // Units step by 1000, not 1024, and the unit is chosen before the number is rounded: 999999 is
  // below a million, so it becomes 999.999 KB and two decimals turn that into "1000.00 KB". Plain
  // bytes carry no decimals.
  const std::pair<uint64_t, const char*> sizes[] = {{0, "0 B"},           {999, "999 B"},
                                                    {1000, "1.00 KB"},    {999999, "1000.00 KB"},
                                                    {1000000, "1.00 MB"}, {1500000, "1.50 MB"}};
  for (const auto& [count, text] : sizes) EXPECT_EQ(CommonUtils::byteSizeToString(count), text) << count;
  // The seconds are split into hours, then minutes, then the rest: 3725 = 3600 + 2 x 60 + 5. Zero
  // has no part to show and gives an empty text.
  const std::pair<uint64_t, const char*> durations[] = {{0, ""},
                                                        {1, "1 second"},
                                                        {59, "59 seconds"},
                                                        {61, "1 minute, 1 second"},
                                                        {120, "2 minutes, "},
                                                        {3600, "1 hours, "},
                                                        {3725, "1 hours, 2 minutes, 5 seconds"},
                                                        {7260, "2 hours, 1 minute, "}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(CommonUtils::videoDurationToString(seconds), text) << seconds;
}

TEST(CommonUtils, CamelCaseKeysSplitIntoWords) {
  // A run of capitals stays together except for its last letter, which starts the next word:
  // "DPIWidth" splits before the W, not after it. A number starts a word and keeps the small
  // letters behind it ("35mm"). Keys that already contain spaces come back unchanged, so a title
  // can pass through twice.
  const std::pair<const char*, const char*> cases[] = {
      {"PixelWidth", "Pixel Width"},
      {"DPIWidth", "DPI Width"},
      {"DPIHeight", "DPI Height"},
      {"LatitudeRef", "Latitude Ref"},
      {"creationDate", "creation Date"},
      {"ExposureTime", "Exposure Time"},
      {"Filename", "Filename"},
      {"ISOSpeedRatings", "ISO Speed Ratings"},
      {"GPSVersion", "GPS Version"},
      {"FocalLenIn35mmFilm", "Focal Len In 35mm Film"},
      {"X", "X"},
      {"creation date", "creation date"},
      {"is favorite", "is favorite"},
      {"Pixel Width", "Pixel Width"},
  };
  for (const auto& [key, words] : cases) EXPECT_EQ(CommonUtils::addSpaces(key), words) << key;
  // Characters without case, such as digits, spaces and commas, do not count against a string; a
  // single small letter does.
  EXPECT_TRUE(CommonUtils::isUppercase("A1 ,"));
  EXPECT_FALSE(CommonUtils::isUppercase("Ab"));
  // These letters take two bytes in UTF-8, so the check has to work on characters, not on single
  // bytes.
  EXPECT_TRUE(CommonUtils::isUppercase("É"));
  EXPECT_FALSE(CommonUtils::isUppercase("é"));
}

TEST(CommonUtils, MovieKeysAsText) {
  // An integer key is read as four characters, high byte first: 6E 61 6D is "nam", and the leading
  // A9, which is not ASCII, comes out as "@".
  EXPECT_EQ(CommonUtils::keyStringForAVMetadataItemKey(Value(0xA96E616Du)), "@nam");
  EXPECT_EQ(CommonUtils::keyStringForAVMetadataItemKey(Value(0x64617465u)), "date");
  EXPECT_EQ(CommonUtils::keyStringForAVMetadataItemKey(Value(0x61620063u)), "ab");  // stops at the zero byte
  EXPECT_EQ(CommonUtils::keyStringForAVMetadataItemKey(Value(0x00FFFFFFu)), "");    // below 2^24
  // FF cannot occur in UTF-8, so the whole key is dropped, although the three bytes after it would
  // read "ABC".
  EXPECT_EQ(CommonUtils::keyStringForAVMetadataItemKey(Value(0xFF414243u)), "");    // not UTF-8
  // A key that is already text passes through unchanged.
  EXPECT_EQ(CommonUtils::keyStringForAVMetadataItemKey(Value("com.apple.quicktime.location.ISO6709")),
            "com.apple.quicktime.location.ISO6709");
  // Values that are neither number nor text, and a missing value, give an empty text instead of an
  // error.
  EXPECT_EQ(CommonUtils::keyStringForAVMetadataItemKey(Value(Data{1, 2})), "");
  EXPECT_EQ(CommonUtils::keyStringForAVMetadataItemKey(Value()), "");
}

TEST(Iso6709, DegreeMinuteAndSecondFormsAndNonMatches) {
  struct Case {
    const char* text;
    double latitude, longitude, altitude;
  };
  // The number of digits before the point selects the form: 2, 4 or 6 for latitude, 3, 5 or 7 for
  // longitude. Minutes: 40 + 42.768 / 60 = 40.7128. Seconds: 40 + 42 / 60 + 46.08 / 3600 =
  // 40.7128. The longitudes work the same way: 0.36 / 60 and 21.6 / 3600 are both 0.006. Altitude
  // is optional and counts as 0 when absent.
  const Case cases[] = {
      {"+40.7128-074.0060+010.000/", 40.7128, -74.006, 10},
      {"+4042.768-07400.360/", 40.7128, -74.006, 0},
      {"+404246.08-0740021.6/", 40.7128, -74.006, 0},
      {"-33.8688+151.2093/", -33.8688, 151.2093, 0},
      {"", 0, 0, 0},
      {"+40.71280-074.00600/", 0, 0, 0},  // five fraction digits match no form
      {"somewhere", 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The expectations below do not name their case, so the trace adds the input text to a failure
    // message.
    SCOPED_TRACE(c.text);
    // Text that matches no form gives a location with zeros, not an error.
    CLLocation location = CLLocationCorvantis::locationForIso6709String(c.text);
    // Coordinates get a tolerance because minutes and seconds are divided by 60 and 3600; altitude
    // needs no such division and is compared exactly.
    EXPECT_NEAR(location.coordinate().latitude, c.latitude, 1e-9);
    EXPECT_NEAR(location.coordinate().longitude, c.longitude, 1e-9);
    EXPECT_EQ(location.altitude(), c.altitude);
    EXPECT_EQ(location.horizontalAccuracy(), 0);
    EXPECT_EQ(location.verticalAccuracy(), 0);
  }
}

TEST(DateFormatters, FixedFormatsIgnoreTheDeviceCalendarButKeepItsTimeZone) {
  // Locale and default time zone are shared by the whole process, so both are put back at the end
  // for the tests that run later.
  Locale saved = Locale::currentLocale();
  // A device set to the Buddhist calendar would otherwise write the year 2566.
  Locale::setCurrentLocale(Locale("th_TH@calendar=buddhist"));
  // Paris is one hour ahead of UTC in January, hence 11:20:30 and +0100 in the texts below.
  TimeZone::setDefault(*TimeZone::timeZoneWithName("Europe/Paris"));
  Date date = Date::dateWithTimeIntervalSince1970(1673778030);  // 2023-01-15 10:20:30 UTC
  EXPECT_EQ(DateFormatterCorvantis::tiff().stringFromDate(date), "2023:01:15 11:20:30");
  EXPECT_EQ(DateFormatterCorvantis::iso8601().stringFromDate(date), "2023-01-15T11:20:30+0100");
  // This format carries no zone, so the text is read in the default zone; the round trip works
  // because writing used the same one.
  EXPECT_EQ(DateFormatterCorvantis::tiff().dateFromString("2023:01:15 11:20:30"), date);
  // An offset in the text wins over the default zone: 10:20:30+0000 is the same instant as
  // 11:20:30+0100.
  EXPECT_EQ(DateFormatterCorvantis::iso8601().dateFromString("2023-01-15T10:20:30+0000"), date);
  // Text in another format gives no date rather than a partly read one.
  EXPECT_FALSE(DateFormatterCorvantis::tiff().dateFromString("15.01.2023").has_value());
  TimeZone::resetDefault();
  Locale::setCurrentLocale(saved);
}

TEST(MetadataTable, MapsScalarsToGeneralAndFlattensNestedDictionaries) {
  MetadataTableView table;
  // An empty reload still counts as a reload, though it leaves no sections.
  table.reloadWithMetadata({});
  EXPECT_TRUE(table.sections().empty());
  EXPECT_EQ(table.reloadCount(), 1);

  // Plain values and arrays at the top level go to "General", while a dictionary opens a section
  // under its own key. A dictionary inside that one gets neither section nor row: "InnerKey" joins
  // the rows of {TIFF} and the name "Deeper" is lost.
  Value::Dictionary metadata{
      {"PixelWidth", 72},
      {"{TIFF}", Value::dictionary({{"Make", "Acme"}, {"Deeper", Value::dictionary({{"InnerKey", 2.2}})}})},
      {"Numbers", Value::array({1, 2, 3})},
      {"HasAlpha", true},
      {"@nam", "Title"},
  };
  table.reloadWithMetadata(metadata);
  // This must hold before going on, since the lines below dereference both sections.
  ASSERT_EQ(sectionTitles(table), (std::vector<std::string>{"General", "{TIFF}"}));
  auto general = table.sectionWithTitle("General");
  EXPECT_EQ(rowTitles(general), (std::vector<std::string>{"Pixel Width", "Numbers", "Has Alpha", "@nam"}));
  EXPECT_EQ(table.rowWithTitle("Pixel Width", general)->value(), "72");
  EXPECT_EQ(table.rowWithTitle("Numbers", general)->value(), "1, 2, 3");
  // A boolean is shown as a number, so true reads "1".
  EXPECT_EQ(table.rowWithTitle("Has Alpha", general)->value(), "1");
  auto tiff = table.sectionWithTitle("{TIFF}");
  // Row titles are split into words, section titles are shown as they are.
  EXPECT_EQ(rowTitles(tiff), (std::vector<std::string>{"Make", "Inner Key"}));
  EXPECT_EQ(table.rowWithTitle("Inner Key", tiff)->value(), "2.2");
  EXPECT_EQ(table.numberOfSectionsInTableView(&table), 2);
  EXPECT_EQ(table.rowCountInSection(0), 4);
  // An index past the last section has no rows and is not an error.
  EXPECT_EQ(table.rowCountInSection(5), 0);
  EXPECT_EQ(table.sectionWithTitle("general"), nullptr);  // titles compare exactly
}

TEST(MetadataTable, SectionsAndRowsFollowTheFixedOrder) {
  MetadataTableView table;
  // The entries are listed in exactly the reverse of the expected order, so a table that kept the
  // input order would fail. "Other" ends up behind Filename and Size.
  Value::Dictionary metadata{
      {"{TIFF}", Value::dictionary({{"Make", "Acme"}})},
      {"Other", "x"},
      {"Size", "1.50 MB"},
      {"Filename", "IMG_0001.JPG"},
      {"File Attributes", Value::dictionary({{"is favorite", "no"}})},
  };
  table.reloadWithMetadata(metadata);
  EXPECT_EQ(sectionTitles(table), (std::vector<std::string>{"File Attributes", "General", "{TIFF}"}));
  EXPECT_EQ(rowTitles(table.sectionWithTitle("General")), (std::vector<std::string>{"Filename", "Size", "Other"}));

  // A real photo's properties, as the reader builds them.
  Value::Dictionary properties;
  // The coordinates are also set out of display order. Repeated slot calls for one key reach the
  // same nested dictionary, so the four values add up instead of replacing one another.
  properties.slot(kCGImagePropertyGPSDictionary).mutableDictionary().set(kCGImagePropertyGPSAltitude, 12.0);
  properties.slot(kCGImagePropertyGPSDictionary).mutableDictionary().set(kCGImagePropertyGPSLongitude, 2.35);
  properties.slot(kCGImagePropertyGPSDictionary).mutableDictionary().set(kCGImagePropertyGPSLatitudeRef, "N");
  properties.slot(kCGImagePropertyGPSDictionary).mutableDictionary().set(kCGImagePropertyGPSLatitude, 48.85);
  properties.slot(kCGImagePropertyExifDictionary).mutableDictionary().set(kCGImagePropertyExifFNumber, 2.8);
  properties.slot(kCGImagePropertyTIFFDictionary).mutableDictionary().set(kCGImagePropertyTIFFMake, "Acme");
  properties.set(kCGImagePropertyOrientation, 6);
  auto data = std::make_shared<Data>();
  auto destination = CGImageDestination::createWithData(data, kUTTypeJPEG, 1);
  // 8 x 4 pixels of 4 bytes. The picture itself does not matter here, just the properties written
  // with it.
  std::vector<uint8_t> pixels(8 * 4 * 4, 128);
  destination->addImage(CGImage::create(8, 4, pixels), &properties);
  // The JPEG in data is complete once finalize has succeeded, so it is decoded after this.
  ASSERT_TRUE(destination->finalize());
  auto image = CIImage::imageWithData(*data);
  ASSERT_NE(image, nullptr);
  // Reading the file back also yields entries that were not set above, such as the pixel size and
  // the DPI.
  Value::Dictionary asset = image->properties();
  asset.set("Filename", "IMG_0002.JPG");
  asset.set("Size", CommonUtils::byteSizeToString(data->size()));
  asset.set(MetadataTableView::fileAttributesTitle(), Value::dictionary({{"creation date", "1/15/23, 10:20 AM"}}));
  table.reloadWithMetadata(asset);
  auto titles = sectionTitles(table);
  // Guards the iterator range below. Just the leading titles are compared, so further sections in
  // the file do not break the test.
  ASSERT_GE(titles.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(titles.begin(), titles.begin() + 4),
            (std::vector<std::string>{"File Attributes", "General", "{GPS}", "{Exif}"}));
  auto generalRows = rowTitles(table.sectionWithTitle("General"));
  EXPECT_EQ(std::vector<std::string>(generalRows.begin(), generalRows.begin() + 7),
            (std::vector<std::string>{"Filename", "Size", "Pixel Width", "Pixel Height", "DPI Width", "DPI Height",
                                      "Orientation"}));
  auto gpsRows = rowTitles(table.sectionWithTitle("{GPS}"));
  EXPECT_EQ(std::vector<std::string>(gpsRows.begin(), gpsRows.begin() + 4),
            (std::vector<std::string>{"Latitude", "Latitude Ref", "Longitude", "Altitude"}));
  EXPECT_EQ(table.rowWithTitle("Latitude", table.sectionWithTitle("{GPS}"))->value(), "48.85");
}

TEST(MetadataTable, TableIsItsOwnDataSourceWithStyledHeadersAndCells) {
  auto table = MetadataTableView::initWithFrame(CGRect{{0, 0}, {390, 600}});
  // The table has several base classes whose addresses may differ, so it is cast to the interface
  // before the pointers are compared.
  EXPECT_EQ(table->dataSource(), static_cast<UITableViewDataSource*>(table.get()));
  EXPECT_EQ(table->separatorStyle(), 0);
  EXPECT_EQ(table->sectionHeaderHeight(), 30.0);
  ASSERT_NE(table->tableFooterView(), nullptr);
  // Section 0 becomes "General" with two rows and section 1 {TIFF}; the index paths below rely on
  // this.
  table->reloadWithMetadata(
      {{"Filename", "a.jpg"}, {"Size", "1 B"}, {"{TIFF}", Value::dictionary({{"Make", "Acme"}})}});
  EXPECT_EQ(table->numberOfSections(), 2);
  EXPECT_EQ(table->numberOfRowsInSection(0), 2);

  auto header = table->tableViewViewForHeaderInSection(table.get(), 1);
  ASSERT_NE(header, nullptr);
  ASSERT_EQ(header->subviews().size(), 1u);
  auto headerLabel = std::dynamic_pointer_cast<UILabel>(header->subviews()[0]);
  ASSERT_NE(headerLabel, nullptr);
  EXPECT_EQ(headerLabel->text(), "{TIFF}");
  EXPECT_EQ(headerLabel->textAlignment(), NSTextAlignmentCenter);
  EXPECT_EQ(header->constraints().size(), 4u);

  // Portrait: title over value, both as wide as the table less the margins.
  auto cell = table->tableViewCellForRowAtIndexPath(table.get(), NSIndexPath::indexPathForRow(1, 0));
  // The title label comes first and the value label second, which is how the lines below tell them
  // apart.
  ASSERT_EQ(cell->contentView()->subviews().size(), 2u);
  auto title = std::dynamic_pointer_cast<UILabel>(cell->contentView()->subviews()[0]);
  auto value = std::dynamic_pointer_cast<UILabel>(cell->contentView()->subviews()[1]);
  EXPECT_EQ(title->text(), "Size");
  EXPECT_EQ(value->text(), "1 B");
  // The title starts at 15 and is 30 high, and one point of space follows: 15 + 30 + 1 = 46. The
  // width is 390 less two margins of 14, so 362.
  EXPECT_EQ(value->frame().origin.y, 46);
  EXPECT_EQ(value->frame().size.width, 362);
  EXPECT_EQ(cell->selectionStyle(), UITableViewCellSelectionStyleNone);
  EXPECT_EQ(table->tableViewHeightForRowAtIndexPath(table.get(), NSIndexPath::indexPathForRow(0, 0)), 90.0);

  // The screen turned sideways: one line, value right-aligned after the title.
  UIScreen::mainScreen()->configure({844, 390}, 3);
  // The layout is chosen when a cell is requested, so a new one is fetched after the turn.
  cell = table->tableViewCellForRowAtIndexPath(table.get(), NSIndexPath::indexPathForRow(0, 0));
  value = std::dynamic_pointer_cast<UILabel>(cell->contentView()->subviews()[1]);
  EXPECT_EQ(value->frame().origin.y, 10);
  EXPECT_EQ(value->textAlignment(), NSTextAlignmentRight);
  EXPECT_EQ(table->tableViewHeightForRowAtIndexPath(table.get(), NSIndexPath::indexPathForRow(0, 0)), 50.0);
  // The main screen is shared, so later tests need its default size back.
  UIScreen::mainScreen()->reset();
}

TEST(MetadataTable, GeometryByIdiomAndOrientation) {
  // The flag decides the idiom, and with it the font size, header height and row heights.
  MetadataTableView phone(true), pad(false);
  EXPECT_EQ(phone.fontSize(), 16.0);
  EXPECT_EQ(pad.fontSize(), 18.0);
  EXPECT_EQ(phone.sectionHeaderHeight(), 30.0);
  EXPECT_EQ(pad.sectionHeaderHeight(), 40.0);
  EXPECT_EQ(phone.heightForRow(true), 50.0);
  EXPECT_EQ(phone.heightForRow(false), 90.0);
  EXPECT_EQ(pad.heightForRow(true), 65.0);
  EXPECT_EQ(pad.heightForRow(false), 110.0);

  // The value starts where the title ends, 14 + 110 = 124, and runs up to the right margin: 600 -
  // 124 - 14 = 462.
  auto landscape = MetadataTableView::cellLayout(600, 100, true);
  EXPECT_EQ(landscape.titleFrame, (MetadataLabelFrame{14, 10, 110, 30}));
  EXPECT_EQ(landscape.valueFrame, (MetadataLabelFrame{124, 10, 462, 30}));
  EXPECT_TRUE(landscape.valueRightAligned);
  auto portrait = MetadataTableView::cellLayout(390, 100, false);
  EXPECT_EQ(portrait.titleFrame, (MetadataLabelFrame{14, 15, 362, 30}));
  EXPECT_EQ(portrait.valueFrame, (MetadataLabelFrame{14, 46, 362, 30}));
  EXPECT_FALSE(portrait.valueRightAligned);
  EXPECT_EQ(MetadataTableView::cellBackgroundAlpha(0), 0.1);
  EXPECT_EQ(MetadataTableView::cellBackgroundAlpha(1), 0.0);

  // A phone held upright: 3 x 390 points = 1170 pixels; turned, the bounds are 844 points wide.
  EXPECT_FALSE(InterfaceOrientation::orientation());
  // 3 x 844 = 2532 differs from the 1170 pixels of the upright width, so the screen counts as
  // turned.
  InterfaceOrientation::setScreenMetricsProvider([] { return ScreenMetrics{3.0, 844.0, 1170.0}; });
  EXPECT_TRUE(InterfaceOrientation::orientation());
  EXPECT_EQ(phone.heightForRowAtIndexPath(), 50.0);
  // Passing null brings back the default metrics, which later tests depend on.
  InterfaceOrientation::setScreenMetricsProvider(nullptr);
  EXPECT_FALSE(InterfaceOrientation::orientation());
  EXPECT_EQ(phone.heightForRowAtIndexPath(), 90.0);
}
