// The English "PKAssetsPicker" table shipped in resources: it reads to its end, and its texts are
// their own keys, as the screens expect when a language has no translation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/foundation/Bundle.h"

TEST(StringsTableTest, EnglishTableReadsToItsEndWithTextsEqualToKeys) {
  const char* source = std::getenv("CORV_SOURCE_DIR");
  std::filesystem::path path =
      std::filesystem::path(source ? source : ".") / "resources" / "en.lproj" / "PKAssetsPicker.strings";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string reason;
  auto table = Bundle::parseStringsTable(bytes.str(), &reason);
  EXPECT_EQ(reason, "") << "a fault would drop every entry after it";
  for (const char* key : {"Select metadata action:", "Applying metadata schema: %@", "%lu photos", "Editing %@ and %@",
                          "Live photos will be converted to still photos in jpeg format.",
                          "Display or hide photo actions", "Select Fields", "Modified: %@", "New Schema"}) {
    ASSERT_TRUE(table.count(key)) << key;
    EXPECT_EQ(table[key], key);
  }
  // The one key that is not English text.
  ASSERT_TRUE(table.count("metadata_schema_description"));
  EXPECT_NE(table["metadata_schema_description"], "metadata_schema_description");
}
