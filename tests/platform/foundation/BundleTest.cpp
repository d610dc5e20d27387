// Bundles: Info.plist, resources, sub-bundles and localized string tables.
#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/foundation/DeviceSettings.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/SystemLog.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// Builds a small application bundle on disk for a test, so that path lookup, sub-bundles and
// string tables run against real files. SetUp writes the tree through put, and the tests then read
// it back either as the main bundle or through a Bundle made on the same root. The main bundle
// path and the device settings are shared by the whole process, so TearDown puts both back;
// otherwise a language or path chosen in one test would reach the next.
class BundleTest : public ::testing::Test {
 protected:
  TemporarySandbox sandbox;
  // Must stay below sandbox: members are initialised in declaration order, and this one reads the
  // sandbox's path.
  std::string root = sandbox.path() + "/App";

  // Creates the parent folders first, so callers can name nested files freely. ASSERT_TRUE returns
  // from this helper only, which is why it has to be void; a failed write is reported, but the
  // calling test runs on.
  void put(const std::string& relative, const std::string& text) {
    std::string path = PathUtil::appendingPathComponent(root, relative);
    FileManager().createDirectoryAtPath(PathUtil::deletingLastPathComponent(path), true);
    ASSERT_TRUE(FileManager::writeData(Data(text.begin(), text.end()), path, true));
  }
  void SetUp() override {
    auto info =
        PropertyListSerialization::dataWithPropertyList(Value::dictionary({{"CFBundleIdentifier", "com.example.app"},
                                                                           {"CFBundleDisplayName", "Example"},
                                                                           {"ZodevozoSessionsTimeout", 1800}}),
                                                        PropertyListFormat::XML);
    put("Info.plist", std::string(info->begin(), info->end()));
    put("ZoderiService-Info.plist", "x");
    // Lies one folder down, so a listing of the bundle's top-level plist files must not count it.
    put("Model.momd/VersionInfo.plist", "x");
    // The backslashes are doubled for C++: the file itself holds \" and \n escapes for the parser
    // to resolve. Both comment forms appear between entries as well.
    put("en.lproj/PKAssetsPicker.strings", "/* Menu */\n\"Photos\" = \"Photos\";\n\"Settings\" = \"Settings\"; // "
                                           "trailing\n\"Quote\" = \"say \\\"hi\\\"\\n\";\n");
    // Leaves out "Settings" on purpose, so that a French lookup has to go on to the English table.
    put("fr.lproj/PKAssetsPicker.strings", "\"Photos\" = \"Photos (fr)\";\n");
    // The key is unquoted, which the format allows. This sub-bundle gets no Info.plist, so its
    // identifier reads as empty.
    put("PKAssetsPickerController.bundle/en.lproj/Picker.strings", "Done = \"Fini\";");
    put("PKAssetsPickerController.bundle/icon.png", "png");
  }
  void TearDown() override {
    DeviceSettings::resetToDefaults();
    Bundle::setMainBundlePath("");
  }
};

}  // namespace

TEST(MainBundle, CheckoutResourcesCarryTheApplicationIdentity) {
  const char* source = std::getenv("CORV_SOURCE_DIR");
  // Has to come before source is used, since building a std::string from a null pointer is
  // undefined.
  if (!source) GTEST_SKIP() << "CORV_SOURCE_DIR is set by the test runner";
  Bundle::setMainBundlePath(std::string(source) + "/resources");
  auto main = Bundle::mainBundle();
  EXPECT_EQ(main->bundleIdentifier(), "com.corvantis.metadata");
  EXPECT_EQ(main->objectForInfoDictionaryKey("CFBundleName").asString(), "Corvantis");
  EXPECT_EQ(main->objectForInfoDictionaryKey("CFBundleShortVersionString").asString(), "1.0");
  EXPECT_EQ(main->objectForInfoDictionaryKey("CFBundleVersion").asString(), "1");
  // This test has no fixture to clean up after it. The checks above are EXPECT, not ASSERT, so a
  // wrong value still lets this reset run.
  Bundle::setMainBundlePath("");
}

TEST_F(BundleTest, InfoDictionaryAndResources) {
  Bundle::setMainBundlePath(root);
  auto bundle = Bundle::mainBundle();
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.app");
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("ZodevozoSessionsTimeout").integerValue(), 1800);
  EXPECT_TRUE(bundle->objectForInfoDictionaryKey("Missing").isNull());

  EXPECT_EQ(bundle->pathForResource("ZoderiService-Info", "plist"), root + "/ZoderiService-Info.plist");
  EXPECT_EQ(bundle->pathForResource("ZoderiService-Info.plist", ""), root + "/ZoderiService-Info.plist");
  EXPECT_EQ(bundle->pathForResource("Model", "momd"), root + "/Model.momd");
  // No such file lies at the top level, so the lookup goes on into a language folder, here English
  // under the default settings.
  EXPECT_EQ(bundle->pathForResource("PKAssetsPicker", "strings"), root + "/en.lproj/PKAssetsPicker.strings");
  EXPECT_FALSE(bundle->pathForResource("Nothing", "plist"));
  // The file really exists beside the bundle, so the refusal below cannot be explained by a
  // missing file.
  ASSERT_TRUE(FileManager::writeData(Data{'x'}, sandbox.path() + "/secret.plist", true));
  EXPECT_FALSE(bundle->pathForResource("../secret", "plist")) << "no way out of the bundle";
  EXPECT_EQ(bundle->pathForResource("../App/Info", "plist"), root + "/Info.plist")
      << "a detour that stays inside is fine";
  EXPECT_FALSE(bundle->pathForResource("Info", "plist", "../../"));
  // Info.plist and ZoderiService-Info.plist; the one inside Model.momd is left out.
  EXPECT_EQ(bundle->pathsForResourcesOfType("plist").size(), 2u);

  auto picker = Bundle::bundleWithPath(*bundle->pathForResource("PKAssetsPickerController", "bundle"));
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->bundleIdentifier(), "");
  EXPECT_EQ(picker->pathForResource("icon", "png"), root + "/PKAssetsPickerController.bundle/icon.png");
  EXPECT_EQ(picker->localizedStringForKey("Done", "", "Picker"), "Fini");
  EXPECT_FALSE(Bundle::bundleWithPath(root + "/nope.bundle"));
}

// A bundle asked for again is the one made before, until its Info.plist or its localizations change.
TEST_F(BundleTest, BundleWithPathIsMadeAgainOnlyWhenItChanged) {
  const std::string path = root + "/PKAssetsPickerController.bundle";
  auto first = Bundle::bundleWithPath(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(Bundle::bundleWithPath(path), first);

  // The bundle had no Info.plist when first was made, so the change to be noticed is a file
  // appearing, not one being edited.
  put("PKAssetsPickerController.bundle/Info.plist",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
      "<string>com.example.picker</string></dict></plist>");
  auto withInfo = Bundle::bundleWithPath(path);
  ASSERT_TRUE(withInfo);
  EXPECT_NE(withInfo, first);
  EXPECT_EQ(withInfo->bundleIdentifier(), "com.example.picker");
  EXPECT_EQ(Bundle::bundleWithPath(path), withInfo);

  put("PKAssetsPickerController.bundle/de.lproj/Picker.strings", "Done = \"Fertig\";");
  auto withGerman = Bundle::bundleWithPath(path);
  ASSERT_TRUE(withGerman);
  EXPECT_NE(withGerman, withInfo);
  // Sorted by name: de comes first although en was written earlier.
  EXPECT_EQ(withGerman->localizations(), (std::vector<std::string>{"de", "en"}));

  // A bundle kept from before must not be handed out once its folder is gone.
  FileManager().removeItemAtPath(path, nullptr);
  EXPECT_FALSE(Bundle::bundleWithPath(path));
}

TEST_F(BundleTest, LocalizedStringsFallBackToTheKey) {
  Bundle bundle(root);
  EXPECT_EQ(bundle.localizedStringForKey("Settings", "", "PKAssetsPicker"), "Settings");
  // The one English entry whose text differs from its key, so a right answer here proves that the
  // table was read.
  EXPECT_EQ(bundle.localizedStringForKey("Quote", "", "PKAssetsPicker"), "say \"hi\"\n");
  // With an empty default a missing key comes back as itself; the next line shows that a non-empty
  // default wins over the key.
  EXPECT_EQ(bundle.localizedStringForKey("Metadata Manager", "", "PKAssetsPicker"), "Metadata Manager");
  EXPECT_EQ(bundle.localizedStringForKey("Metadata Manager", "Fallback", "PKAssetsPicker"), "Fallback");
  EXPECT_EQ(bundle.localizedStringForKey("Photos", "", "NoSuchTable"), "Photos");
  EXPECT_EQ(bundle.localizedStringForKey("Photos", "", "../en.lproj/PKAssetsPicker"), "Photos");

  DeviceSettings settings;
  // The region is dropped to find a folder: fr-FR matches fr.lproj. Lookups then try fr before en,
  // so "Photos" is answered in French and "Settings" in English.
  settings.preferredLanguages = {"fr-FR"};
  DeviceSettings::setCurrent(settings);
  Bundle french(root);
  EXPECT_EQ(french.localizedStringForKey("Photos", "", "PKAssetsPicker"), "Photos (fr)");
  EXPECT_EQ(french.localizedStringForKey("Settings", "", "PKAssetsPicker"), "Settings")
      << "missing in French, found in the development language";
  EXPECT_EQ(french.preferredLocalizations(), (std::vector<std::string>{"fr", "en"}));
}

TEST_F(BundleTest, DamagedInfoPlistGivesAnEmptyDictionary) {
  // The XML stops after a key. The bundle is still made, and the failure shows only in the log and
  // in the empty dictionary.
  put("Broken.bundle/Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>CFBundleIdentifier</key>");
  SystemLog::Capture log;
  auto broken = Bundle::bundleWithPath(root + "/Broken.bundle");
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->infoDictionary().empty());
  EXPECT_EQ(broken->bundleIdentifier(), "");
  EXPECT_TRUE(log.contains("cannot read"));
}

// A damaged table gives no translation at all, so that a screen is not half translated, and says
// why in the log.
TEST_F(BundleTest, ADamagedStringsTableIsRefusedWhole) {
  // The second entry lacks its semicolon. The first is well formed, yet "Fotos" must not be
  // returned.
  put("de.lproj/PKAssetsPicker.strings", "\"Photos\" = \"Fotos\";\n\"Settings\" = \"Einstellungen\"\n");
  DeviceSettings settings;
  settings.preferredLanguages = {"de"};
  DeviceSettings::setCurrent(settings);
  // Starts before the bundle is made and read, so that the refusal message is caught.
  SystemLog::Capture log;
  Bundle german(root);
  EXPECT_EQ(german.localizedStringForKey("Photos", "", "PKAssetsPicker"), "Photos");
  EXPECT_EQ(german.localizedStringForKey("Settings", "", "PKAssetsPicker"), "Settings");
  EXPECT_TRUE(log.contains("de.lproj/PKAssetsPicker.strings is refused: expected ';'"));
}

TEST(StringsTable, FormatsAndEscapes) {
  struct Case {
    std::string text;
    std::map<std::string, std::string> expected;
    // True when no reason is reported. An empty text and a refused one both give an empty map, so
    // only this tells them apart.
    bool clean;
  };
  // Among the valid cases, a key without a value stands for itself, and two \U escapes forming a
  // surrogate pair join into one character: D83D and DE00 give 0x10000 + 0x3D * 0x400 + 0x200 =
  // 0x1F600, four bytes in UTF-8.
  const Case cases[] = {
      {"\"a\" = \"b\";", {{"a", "b"}}, true},
      {"// line\n/* block\n */ key = value;", {{"key", "value"}}, true},
      {"\"t\" = \"tab\\tnl\\n\\\\ \\U00e9 \\u00E8\";", {{"t", "tab\tnl\n\\ \xc3\xa9 \xc3\xa8"}}, true},
      {"\"e\" = \"\\UD83D\\UDE00\";", {{"e", "\xf0\x9f\x98\x80"}}, true},
      {"\"only\";", {{"only", "only"}}, true},
      // A table with a fault anywhere is refused whole, the entries before it too.
      {"\"a\" = \"1\"; \"b\" = ", {}, false},
      {"\"a\" = \"1\";\n\"b\" = \"2\"\n\"c\" = \"3\";\n", {}, false},
      {"\"a\" = \"1\";\n\"b\" = \"unterminated;\n", {}, false},
      {"\"a\" = \"1\"; /* open comment", {}, false},
      {"\"a\" = \"1\"; = \"2\";", {}, false},
      {"\"a\" = \"1\" \"b\" = \"2\";", {}, false},
      {"\"unterminated", {}, false},
      {"/* open comment", {}, false},
      {"", {}, true},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that a reason left by one case cannot make the next look
    // refused.
    std::string reason;
    auto parsed = Bundle::parseStringsTable(c.text, &reason);
    EXPECT_EQ(parsed, c.expected) << c.text;
    EXPECT_EQ(reason.empty(), c.clean) << c.text << " -> " << reason;
  }
  // UTF-16 with a byte-order mark, as tables are often saved.
  std::string utf16 = "\xff\xfe";
  // Little-endian, to match the mark: the ASCII byte goes first, then a zero. The zero is appended
  // as a char, because appending it as a C string would add nothing.
  for (char ch : std::string("\"k\" = \"v\";")) {
    utf16 += ch;
    utf16 += '\0';
  }
  EXPECT_EQ(Bundle::parseStringsTable(utf16), (std::map<std::string, std::string>{{"k", "v"}}));
}

// Every table shipped in resources reads whole: a fault in one would now refuse all its entries.
TEST(StringsTable, EveryShippedTableReadsWhole) {
  const char* source = std::getenv("CORV_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "CORV_SOURCE_DIR is set by the test runner";
  int tables = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(source) + "/resources")) {
    if (entry.path().extension() != ".strings") continue;
    ++tables;
    auto bytes = FileManager::readData(entry.path().string());
    ASSERT_TRUE(bytes) << entry.path();
    std::string reason;
    auto table = Bundle::parseStringsTable(std::string(bytes->begin(), bytes->end()), &reason);
    EXPECT_EQ(reason, "") << entry.path();
    // An empty table parses without a reason, so the check above would not notice one.
    EXPECT_FALSE(table.empty()) << entry.path();
  }
  // Without this the test would pass when the walk finds no tables at all.
  EXPECT_GT(tables, 0);
}

TEST(StringsTable, ArbitraryBytesNeverCrash) {
  // A fixed seed gives the same texts on each run, so a crash can be reproduced.
  std::mt19937 random(7);
  // Mostly the format's own punctuation, escape letters and the two byte-order mark bytes, so that
  // short random texts often reach the quote, comment, escape and UTF-16 handling.
  const std::string alphabet = "\"=;\\/*uU0aZ \n\xff\xfe";
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 63, so the empty text can occur too.
    std::string text(random() % 64, ' ');
    for (auto& ch : text) ch = alphabet[random() % alphabet.size()];
    // The result is ignored: returning at all is what is tested.
    Bundle::parseStringsTable(text);
  }
}
