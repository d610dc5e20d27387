// The schema store: the model resource, DataManager's stack, schema list, saving and name checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sqlite3.h>
#include <sstream>
#include <unistd.h>

#include "app/metadata/catalogue/AttributeCatalogue.h"
#include "app/metadata/store/DataManager.h"
#include "app/metadata/store/MetadataObjectModel.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SystemLog.h"

namespace fs = std::filesystem;

namespace {

// Checks the model resource against the catalogue, then drives the static DataManager stack
// against a real SQLite file. Each fixture test gets its own temporary folder holding a bundle
// with a copy of the model and a home for the store. The stack comes up on first access, so paths
// and files have to be prepared before a test touches DataManager. Inserts and edits stay pending
// in the one shared context until saveContext writes them, and a fetch or reset drops them.
// Several tests damage the model or the store on purpose to pin what DataManager answers then.
fs::path sourceModel() {
  const char* source = std::getenv("CORV_SOURCE_DIR");
  return fs::path(source ? source : ".") / "resources" / "Model.momd" / "Model.mom";
}

// Reads in binary mode so the comparison is byte for byte. A file that cannot be opened gives an
// empty string, so a missing resource shows up as a failed comparison and not as an exception.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The resource is what the catalogue derives; CORV_UPDATE_RESOURCES=1 rewrites it after a
// catalogue change.
TEST(SchemaModelTest, ResourceMatchesTheCatalogue) {
  std::string derived = MetadataObjectModel::model()->serializedRepresentation();
  // The rewrite comes before the comparison, so the updating run already compares against the new
  // file. A value other than "1" leaves the resource alone.
  if (const char* update = std::getenv("CORV_UPDATE_RESOURCES"); update && std::string(update) == "1") {
    fs::create_directories(sourceModel().parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // readFile opens the same path below.
    std::ofstream(sourceModel(), std::ios::binary | std::ios::trunc) << derived;
  }
  EXPECT_EQ(readFile(sourceModel()), derived) << "run the tests once with CORV_UPDATE_RESOURCES=1";

  auto entity = MetadataObjectModel::entity();
  auto byName = entity->attributesByName();
  // The total has to agree with the counts by type below: 77 + 38 + 36 + 1 + 1 = 153. A catalogue
  // change that adds an attribute needs both places updated.
  EXPECT_EQ(byName.size(), 153u);
  std::map<NSAttributeType, int> types;
  for (const auto& [name, attribute] : byName) {
    ++types[attribute.attributeType()];
    EXPECT_TRUE(attribute.isOptional()) << name;
  }
  // 76 flags + favourite; 38 numbers; 35 texts + the name; one shift; one date.
  EXPECT_EQ(types, (std::map<NSAttributeType, int>{{NSBooleanAttributeType, 77},
                                                   {NSDecimalAttributeType, 38},
                                                   {NSStringAttributeType, 36},
                                                   {NSInteger64AttributeType, 1},
                                                   {NSDateAttributeType, 1}}));
  EXPECT_EQ(byName.at("exif_subsec_time").attributeType(), NSStringAttributeType);
  EXPECT_EQ(byName.at("tiff_orientation").attributeType(), NSDecimalAttributeType);
  EXPECT_EQ(byName.at("asset_creation_date_shift").attributeType(), NSInteger64AttributeType);
  // An entry needs two attributes, one for its value and one for its selected flag. Both are
  // looked up by name, so a mismatch between catalogue and model is reported with the key.
  for (const auto& entry : AttributeCatalogue::entries()) {
    EXPECT_TRUE(byName.count(entry.coreDataKey)) << entry.coreDataKey;
    EXPECT_TRUE(byName.count(entry.coreDataSelectedKey)) << entry.coreDataSelectedKey;
  }
}

class SchemaStoreTest : public ::testing::Test {
 protected:
  // The process id and the test name make the folder unique, so test processes running side by
  // side do not share a store. The model is copied because some tests rewrite or delete it.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("schema-store-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "bundle" / "Model.momd");
    fs::copy_file(sourceModel(), root_ / "bundle" / "Model.momd" / "Model.mom");
    Bundle::setMainBundlePath((root_ / "bundle").string());
    Sandbox::setHome((root_ / "home").string());
    // Runs after both paths are set: a stack left from earlier would still belong to another
    // folder, and the next access now builds one from these paths.
    DataManager::tearDown();
  }
  // The stack is released before the folder goes, so the store is not deleted while it is still in
  // use.
  void TearDown() override {
    DataManager::tearDown();
    Bundle::setMainBundlePath("");
    Sandbox::setHome("");
    fs::remove_all(root_);
  }

  std::string storePath() const { return (root_ / "home" / "Documents" / "Model.sqlite").string(); }

  // Adds an object to the shared context without saving it. A null name leaves schema_name unset,
  // which is a different case from an empty string. The result is null when no object of the
  // expected class comes back.
  static std::shared_ptr<MetadataObject> insert(const Value& name) {
    auto object = std::dynamic_pointer_cast<MetadataObject>(
        NSEntityDescription::insertNewObjectForEntityForName("MetadataObject", DataManager::managedObjectContext()));
    if (object && !name.isNull()) object->setValue(name, "schema_name");
    return object;
  }

  // Fetches anew on each call, which also discards pending changes in the context. An absent list
  // and an empty list both come back as an empty vector, so tests that care about the difference
  // ask storedSchemaObjects directly.
  static std::vector<std::string> storedNames() {
    DataManager::fetchSchemaObjects();
    std::vector<std::string> names;
    if (DataManager::storedSchemaObjects())
      for (const auto& object : *DataManager::storedSchemaObjects()) names.push_back(object->schema_name());
    return names;
  }

  // Rewrites the bundle's copy of the model with one more text attribute. Call it between tearDown
  // and the next DataManager access, since a stack that is already up has loaded its model. The
  // properties are copied, extended and set back as a whole.
  void addAttributeToModel(const std::string& name) {
    auto model = NSManagedObjectModel::modelWithContentsOfURL((root_ / "bundle" / "Model.momd").string());
    ASSERT_TRUE(model);
    auto attributes = model->entities()[0]->properties();
    attributes.emplace_back(name, NSStringAttributeType);
    model->entities()[0]->setProperties(attributes);
    std::ofstream(root_ / "bundle" / "Model.momd" / "Model.mom", std::ios::trunc) << model->serializedRepresentation();
  }

  fs::path root_;
};

TEST_F(SchemaStoreTest, StackComesUpWithTheStoreInDocuments) {
  DataManager::initCoreData();
  auto context = DataManager::managedObjectContext();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->concurrencyType(), NSMainQueueConcurrencyType);
  // A second call has to hand out the same context, because the tests insert through one call and
  // save through another.
  EXPECT_EQ(context, DataManager::managedObjectContext());
  EXPECT_EQ(DataManager::applicationDocumentsDirectory(), (root_ / "home" / "Documents").string());
  ASSERT_EQ(DataManager::persistentStoreCoordinator()->persistentStores().size(), 1u);
  EXPECT_EQ(DataManager::persistentStoreCoordinator()->persistentStores()[0]->URL(), storePath());
  // The store file exists as soon as the stack is up, before anything is saved.
  EXPECT_TRUE(fs::exists(storePath()));
  EXPECT_FALSE(DataManager::storedSchemaObjects().has_value());  // nothing fetched yet
}

// The null name keeps schema_name unset, so the loop can expect null from every attribute without
// an exception. An unset selected flag has to read as false.
TEST_F(SchemaStoreTest, FreshObjectReadsNilAndUnselected) {
  auto object = insert(Value());
  ASSERT_TRUE(object);
  for (const auto& [name, attribute] : object->entity()->attributesByName()) {
    EXPECT_TRUE(object->valueForKey(name).isNull()) << name;
  }
  for (const auto& entry : AttributeCatalogue::entries()) EXPECT_FALSE(object->isSelected(entry.coreDataSelectedKey));
}

TEST_F(SchemaStoreTest, SchemasListSortedByNameAndFetchDropsUnsavedEdits) {
  for (const char* name : {"Paris", "Beach", "alpine", "Zoo"})
    insert(Value(name))->setValue(true, "gps_latitude_selected");
  ASSERT_TRUE(DataManager::saveContext());
  // The order is by character code, not by dictionary: capitals come before small letters, so
  // "alpine" (a = 97) follows "Zoo" (Z = 90).
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"Beach", "Paris", "Zoo", "alpine"}));

  auto first = (*DataManager::storedSchemaObjects())[0];
  // One edit to a stored object and one new object are now pending. The fetch inside storedNames
  // has to drop both and read the saved names again.
  first->setSchema_name("Renamed");
  insert(Value("Unsaved"));
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"Beach", "Paris", "Zoo", "alpine"}));
  EXPECT_FALSE(DataManager::managedObjectContext()->hasChanges());
  EXPECT_TRUE((*DataManager::storedSchemaObjects())[0]->isSelected("gps_latitude_selected"));
}

TEST_F(SchemaStoreTest, SavingWithNothingChangedSucceeds) {
  EXPECT_TRUE(DataManager::saveContext());
  DataManager::fetchSchemaObjects();
  // A fetch that finds nothing leaves an empty list, unlike the absent list before the first fetch
  // or after a failed one.
  ASSERT_TRUE(DataManager::storedSchemaObjects().has_value());
  EXPECT_TRUE(DataManager::storedSchemaObjects()->empty());
}

TEST_F(SchemaStoreTest, EmptyOrMissingNameRefusesTheWholeSave) {
  for (const Value& name : {Value(""), Value()}) {
    // Drops what the previous round left pending, since a refused save keeps its objects in the
    // context.
    DataManager::managedObjectContext()->reset();
    // A valid schema goes in beside the nameless one to show that the save is all or nothing.
    insert(Value("Valid"));
    auto nameless = insert(name);
    Error error;
    // Saving on the context itself exposes the error; saveContext further down only returns false
    // and logs it.
    EXPECT_FALSE(DataManager::managedObjectContext()->save(&error));
    EXPECT_EQ(error.domain(), "domain");
    EXPECT_EQ(error.code(), 100);
    EXPECT_EQ(error.localizedDescription(), "Invalid schema name");

    SystemLog::Capture log;
    EXPECT_FALSE(DataManager::saveContext());
    EXPECT_TRUE(log.contains("Save Error: "));
    EXPECT_TRUE(DataManager::managedObjectContext()->hasChanges());  // kept until the next reset
    DataManager::fetchSchemaObjects();
    EXPECT_TRUE(DataManager::storedSchemaObjects()->empty()) << "the valid schema was stored with the nameless one";
  }
  Value proposed("ok");
  EXPECT_TRUE(insert(Value("x"))->validateSchema_name(&proposed, nullptr));
}

TEST_F(SchemaStoreTest, ResetDropsPendingWork) {
  insert(Value("Kept"));
  ASSERT_TRUE(DataManager::saveContext());
  DataManager::fetchSchemaObjects();
  (*DataManager::storedSchemaObjects())[0]->setValue(5, "exif_flash");
  insert(Value("Dropped"));
  // Both kinds of pending work are dropped here, the edit and the insert. The save that follows
  // would otherwise write them, and the fetch after it would show two schemas or a flash value.
  DataManager::managedObjectContext()->reset();
  EXPECT_FALSE(DataManager::managedObjectContext()->hasChanges());
  EXPECT_TRUE(DataManager::saveContext());
  DataManager::fetchSchemaObjects();
  ASSERT_EQ(DataManager::storedSchemaObjects()->size(), 1u);
  EXPECT_TRUE((*DataManager::storedSchemaObjects())[0]->valueForKey("exif_flash").isNull());
}

TEST_F(SchemaStoreTest, NameChecks) {
  insert(Value("Holiday"));
  ASSERT_TRUE(DataManager::saveContext());
  insert(Value("Pending"));  // inserted, not saved

  struct Case {
    const char* name;
    bool available;
  };
  // Two action titles are refused although no schema bears them, while "set date now" is free.
  // Stored names match exactly, so "holiday" is free beside "Holiday". The name with quotes has to
  // be compared as plain text: read as part of a condition it would match the stored row and come
  // back as taken.
  for (const Case& c : {Case{"remove GPS metadata", false}, Case{"clear all metadata", false},
                        Case{"set date now", true}, Case{"Holiday", false}, Case{"holiday", true},
                        Case{"Pending", true}, Case{"Holiday' OR '1'='1", true}, Case{"", true}}) {
    EXPECT_EQ(DataManager::schemaNameIsAvailable(c.name), c.available) << c.name;
  }
  // This check looks at stored schemas alone, so a title that schemaNameIsAvailable refuses is
  // free here.
  EXPECT_TRUE(DataManager::nameForMetadataObjectAvailable("remove GPS metadata"));
}

TEST_F(SchemaStoreTest, FailedCountMeansNotAvailable) {
  // The store file and its table have to exist before the second connection opens them.
  DataManager::initCoreData();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(storePath().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE ZMETADATAOBJECT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // A count that fails must not pass for a count of zero, which would offer a name that may be in
  // use.
  EXPECT_FALSE(DataManager::nameForMetadataObjectAvailable("Anything"));
  EXPECT_FALSE(DataManager::schemaNameIsAvailable("Anything"));

  SystemLog::Capture log;
  DataManager::fetchSchemaObjects();
  EXPECT_FALSE(DataManager::storedSchemaObjects().has_value());
  EXPECT_TRUE(log.contains("fetchResults error "));
}

TEST_F(SchemaStoreTest, WithoutAModelThereIsNoContext) {
  // Has to happen before the first access, because the model is loaded when the stack comes up.
  fs::remove_all(root_ / "bundle" / "Model.momd");
  EXPECT_EQ(DataManager::managedObjectContext(), nullptr);
  // With no context there is nothing to save, and that counts as success, while the name check
  // below answers no.
  EXPECT_TRUE(DataManager::saveContext());
  EXPECT_FALSE(DataManager::nameForMetadataObjectAvailable("Anything"));
  DataManager::fetchSchemaObjects();
  EXPECT_TRUE(DataManager::storedSchemaObjects()->empty());
}

TEST_F(SchemaStoreTest, UnopenableStoreLeavesACoordinatorWithoutStore) {
  fs::create_directories(root_ / "home" / "Documents");
  std::ofstream(storePath()) << "not a database at all, only some text long enough to fill a header page";
  // The capture starts before the context is first asked for, since the failure is logged while
  // the stack comes up.
  SystemLog::Capture log;
  auto context = DataManager::managedObjectContext();
  ASSERT_TRUE(context);
  EXPECT_TRUE(log.contains("Unresolved error "));
  EXPECT_TRUE(DataManager::persistentStoreCoordinator()->persistentStores().empty());
  EXPECT_TRUE(storedNames().empty());
  // Nothing can be counted in a store that is not there, so no name counts as free.
  EXPECT_FALSE(DataManager::nameForMetadataObjectAvailable("Anything"));
  EXPECT_FALSE(DataManager::schemaNameIsAvailable("Anything"));
  insert(Value("Lost"));
  // The context accepts the insert, but with no store behind it the save has nowhere to write and
  // reports failure.
  EXPECT_FALSE(DataManager::saveContext());
}

TEST_F(SchemaStoreTest, StoreReopensAfterAnAttributeIsAddedToTheModel) {
  // One value of each attribute type is stored: decimal, flag, text, 64-bit integer and date, so
  // the reopening is checked for all five.
  auto schema = insert(Value("Before"));
  schema->setValue(2.8, "exif_f_number");
  schema->setValue(true, "exif_f_number_selected");
  schema->setValue("2024:05:01 10:00:00", "asset_creation_date");
  schema->setValue(-3600, "asset_creation_date_shift");
  schema->setSchema_modify_date(Date(1700000000));
  ASSERT_TRUE(DataManager::saveContext());

  // The old stack has to go first; the fetch after the model change then opens the existing file
  // with the new model.
  DataManager::tearDown();
  addAttributeToModel("exif_new_value");
  DataManager::fetchSchemaObjects();
  ASSERT_TRUE(DataManager::storedSchemaObjects());
  ASSERT_EQ(DataManager::storedSchemaObjects()->size(), 1u);
  auto reopened = (*DataManager::storedSchemaObjects())[0];
  EXPECT_EQ(reopened->schema_name(), "Before");
  // Compared as text, so a decimal that picked up binary rounding digits on its way through the
  // store would fail.
  EXPECT_EQ(reopened->valueForKey("exif_f_number").stringValue(), "2.8");
  EXPECT_TRUE(reopened->isSelected("exif_f_number_selected"));
  EXPECT_EQ(reopened->valueForKey("asset_creation_date").asString(), "2024:05:01 10:00:00");
  EXPECT_EQ(reopened->valueForKey("asset_creation_date_shift").integerValue(), -3600);
  EXPECT_EQ(reopened->schema_modify_date().asDate(), Date(1700000000));
  // The row was written before this attribute existed, so it reads null until a value is set. The
  // save below shows that the reopened store accepts one.
  EXPECT_TRUE(reopened->valueForKey("exif_new_value").isNull());
  reopened->setValue("now stored", "exif_new_value");
  EXPECT_TRUE(DataManager::saveContext());
}

}  // namespace
