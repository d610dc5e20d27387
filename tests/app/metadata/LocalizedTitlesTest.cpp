// Titles and quick-action names follow the "PKAssetsPicker" strings table of the main bundle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/metadata/catalogue/MetadataAttributes.h"
#include "app/metadata/store/DataManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Sandbox.h"

namespace fs = std::filesystem;

namespace {

// Checks that titles and reserved names come from a strings table looked up at run time, with the
// key itself as the fallback. Each test runs against a throwaway bundle directory named after the
// process id, so parallel processes do not collide. A test first writes a table with translate(),
// then builds the catalogue or queries the data manager, because items built earlier are not
// expected to change.
class LocalizedTitlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("localized-titles-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bundle");
    Bundle::setMainBundlePath((root_ / "bundle").string());
  }
  void TearDown() override {
    // Torn down before the paths are reset and root_ is deleted, since the home and the model a
    // test uses lie under root_.
    DataManager::tearDown();
    Bundle::setMainBundlePath("");
    Sandbox::setHome("");
    fs::remove_all(root_);
  }
  void translate(const std::string& table) {
    fs::create_directories(root_ / "bundle" / "en.lproj");
    // Opening the stream truncates the file, so a second call replaces the whole table: keys left
    // out of it lose their translation.
    std::ofstream(root_ / "bundle" / "en.lproj" / "PKAssetsPicker.strings") << table;
    Bundle::setMainBundlePath((root_ / "bundle").string());  // forget the tables read so far
  }
  fs::path root_;
};

TEST_F(LocalizedTitlesTest, WithoutTranslationTheKeysShow) {
  auto catalogue = MetadataAttributes::all();
  EXPECT_EQ(catalogue->dictionaries()[0], "Metadata Schema");
  EXPECT_EQ(catalogue->dictionaries()[1], "File Attributes");
  EXPECT_EQ(catalogue->dictionaries()[7], "Video");
  std::vector<std::string> titles;
  // The four titles expected below are those of the first two sections together, in order.
  for (size_t s = 0; s < 2; ++s)
    for (const auto& item : catalogue->dictionaryItems()[s]) titles.push_back(item->dictkeyName());
  EXPECT_EQ(titles, (std::vector<std::string>{"Name", "Creation Date", "Creation Date Shift", "Mark as favorite"}));
}

TEST_F(LocalizedTitlesTest, TitlesAreLookedUpEachTimeAnItemIsBuilt) {
  translate("\"Name\" = \"Nom\";\n\"Video\" = \"Vid\xC3\xA9o\";\n\"{GPS}\" = \"not used\";\n");
  auto catalogue = MetadataAttributes::all();
  EXPECT_EQ(catalogue->dictionaryItems()[0][0]->dictkeyName(), "Nom");
  EXPECT_EQ(catalogue->dictionaries()[7], "Vid\xC3\xA9o");
  EXPECT_EQ(catalogue->dictionaries()[2], "{GPS}");  // platform keys are never translated
  // The table has no entry for this title, so the key shows even though a table is present.
  EXPECT_EQ(MetadataAttributeItem::assetIsFavorite()->dictkeyName(), "Mark as favorite");
  translate("\"Name\" = \"Name (2)\";\n");
  EXPECT_EQ(MetadataAttributeItem::schemaName()->dictkeyName(), "Name (2)");
}

TEST_F(LocalizedTitlesTest, QuickActionNamesAreRefusedInTheCurrentLanguage) {
  Sandbox::setHome((root_ / "home").string());
  const char* source = std::getenv("CORV_SOURCE_DIR");
  fs::create_directories(root_ / "bundle" / "Model.momd");
  // copy_file does not create directories and throws if the model is not found; without
  // CORV_SOURCE_DIR the path is relative to the working directory.
  fs::copy_file(fs::path(source ? source : ".") / "resources" / "Model.momd" / "Model.mom",
                root_ / "bundle" / "Model.momd" / "Model.mom");
  translate("\"remove GPS metadata\" = \"GPS entfernen\";\n\"clear all metadata\" = \"Alles l\xC3\xB6schen\";\n");
  DataManager::tearDown();
  EXPECT_FALSE(DataManager::schemaNameIsAvailable("GPS entfernen"));
  EXPECT_FALSE(DataManager::schemaNameIsAvailable("Alles l\xC3\xB6schen"));
  // The English key is free here because the name refused is its translation, "GPS entfernen".
  EXPECT_TRUE(DataManager::schemaNameIsAvailable("remove GPS metadata"));
}

}  // namespace
