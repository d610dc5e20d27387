// The object store: model resources, saves with validation, fetches with pending changes, migration.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <unistd.h>

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/NSManagedObjectContext.h"
#include "platform/coredata/SQLiteStore.h"
#include "platform/foundation/Exception.h"

namespace fs = std::filesystem;

namespace {

// The object store is tested here against a real SQLite file in a folder of the test's own.
// noteModel builds the schema, open puts a coordinator and a context on the file, note inserts an
// object, and nothing reaches the disk until the context saves. Results are then checked from
// outside that context: storedNames opens the file again through a second coordinator, while
// execOnStore and storeBytes go around the object layer altogether. That is why tests save first
// and look afterwards, and why several close their first context by ending a block.
std::shared_ptr<NSManagedObjectModel> noteModel(bool withExtra = false) {
  auto entity = std::make_shared<NSEntityDescription>("Note");
  // Attributes made from a name and a type are optional, which lets the tests save notes that have
  // little more than a name.
  std::vector<NSAttributeDescription> attributes = {
      {"name", NSStringAttributeType},  {"amount", NSDecimalAttributeType}, {"count", NSInteger64AttributeType},
      {"flag", NSBooleanAttributeType}, {"when", NSDateAttributeType},      {"blob", NSBinaryDataAttributeType},
  };
  // The extra attribute turns this into the newer version of the model that the migration tests
  // open an older file with.
  if (withExtra) attributes.emplace_back("extra", NSStringAttributeType);
  entity->setProperties(attributes);
  auto model = std::make_shared<NSManagedObjectModel>();
  EXPECT_TRUE(model->setEntities({entity}));
  return model;
}

// Refuses names that start with "x", the way an application adds its own per-key checks.
class CheckedNote : public NSManagedObject {
 public:
  using NSManagedObject::NSManagedObject;
  bool validateValue(Value* value, const std::string& key, Error* error) override {
    // rfind with position 0 matches at the start alone, so this is a prefix test. isString comes
    // first because the value may be null or of another kind.
    if (key == "name" && value->isString() && value->asString().rfind("x", 0) == 0) {
      setError(error, Error::withDescription("test", 7, "bad name"));
      return false;
    }
    // The inherited checks still have to run, or a value of the wrong type, such as text in
    // amount, would get past this class.
    return NSManagedObject::validateValue(value, key, error);
  }
};

class CoreDataTest : public ::testing::Test {
 protected:
  // Process id and test name together keep parallel runs out of each other's folder, and
  // remove_all clears what an earlier run with the same name may have left. The registration ties
  // the class name "CheckedNote" to its factory; an entity uses it once its managed object class
  // name is set to that.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("coredata-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    NSManagedObject::registerSubclass("CheckedNote", [](std::shared_ptr<NSEntityDescription> e) {
      return std::static_pointer_cast<NSManagedObject>(std::make_shared<CheckedNote>(std::move(e)));
    });
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string storePath() const { return (dir_ / "Store.sqlite").string(); }

  // Each call builds a new coordinator and context on the same file, so two results share no
  // objects. The migrate flag switches both migration options together. A null result means that
  // the store was refused, with the reason in error if one was passed.
  std::shared_ptr<NSManagedObjectContext> open(std::shared_ptr<NSManagedObjectModel> model, bool migrate = true,
                                               Error* error = nullptr) {
    auto coordinator = std::make_shared<NSPersistentStoreCoordinator>(model);
    Value::Dictionary options{{NSMigratePersistentStoresAutomaticallyOption, migrate},
                              {NSInferMappingModelAutomaticallyOption, migrate}};
    if (!coordinator->addPersistentStoreWithType(NSSQLiteStoreType, "", storePath(), options, error)) return nullptr;
    auto context = std::make_shared<NSManagedObjectContext>(NSMainQueueConcurrencyType);
    context->setPersistentStoreCoordinator(coordinator);
    return context;
  }

  // Inserts a note that is pending in the context; a save is needed before storedNames can see it.
  static std::shared_ptr<NSManagedObject> note(const std::shared_ptr<NSManagedObjectContext>& context,
                                               const std::string& name) {
    auto object = NSEntityDescription::insertNewObjectForEntityForName("Note", context);
    object->setValue(name, "name");
    return object;
  }

  static std::vector<std::string> names(const std::vector<std::shared_ptr<NSManagedObject>>& objects) {
    std::vector<std::string> result;
    for (const auto& o : objects) result.push_back(o->valueForKey("name").stringValue());
    return result;
  }

  // Runs SQL on the store's file with SQLite itself, as another program would; SQLite's code.
  int execOnStore(const std::string& sql) const {
    sqlite3* db = nullptr;
    int code = sqlite3_open(storePath().c_str(), &db);
    if (code == SQLITE_OK) code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    // Runs after a failed open too, because SQLite may hand out a handle that has to be closed
    // even then; closing a null handle does nothing.
    sqlite3_close(db);
    return code;
  }

  std::string storeBytes() const {
    // Binary mode keeps the bytes as they are, which the byte-for-byte comparisons rely on.
    std::ifstream in(storePath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Reads through a new context, so unsaved work elsewhere does not show. Names come sorted, which
  // makes the result independent of insertion order. The model must be one that can open the file.
  std::vector<std::string> storedNames(std::shared_ptr<NSManagedObjectModel> model) {
    auto context = open(model);
    NSFetchRequest request("Note");
    request.setSortDescriptors({NSSortDescriptor("name", true)});
    auto objects = context->executeFetchRequest(request, nullptr);
    // A failed fetch gives a marker name, so that it cannot pass for an empty store.
    return objects ? names(*objects) : std::vector<std::string>{"<fetch failed>"};
  }

  // Opens the store for model, saves one note named name in it and expects the store to hold that
  // note alone.
  void expectSavesOnlyNote(std::shared_ptr<NSManagedObjectModel> model, const std::string& name, bool migrate = true) {
    Error error;
    auto context = open(std::move(model), migrate, &error);
    // An ASSERT in a helper leaves the helper, not the calling test, which goes on with its next
    // line.
    ASSERT_TRUE(context) << error.description();
    note(context, name);
    ASSERT_TRUE(context->save(&error)) << error.description();
    // The plain note model reads the file back even when a wider model wrote it, since tables it
    // does not know do not stop it from opening.
    EXPECT_EQ(storedNames(noteModel()), std::vector<std::string>{name});
  }

  fs::path dir_;
};

TEST_F(CoreDataTest, ValuesOfEveryTypeSurviveReopeningTheStore) {
  auto model = noteModel();
  {
    auto context = open(model);
    ASSERT_TRUE(context);
    // The quote and the semicolon would end a string literal if the name were pasted into SQL, and
    // the table would be dropped; it has to travel as data.
    auto object = note(context, "Robert'); DROP TABLE ZNOTE;--");
    object->setValue(72, "amount");
    object->setValue(true, "flag");
    object->setValue(-3600, "count");
    // The half second shows that dates keep their fraction.
    object->setValue(Date(1700000000.5), "when");
    object->setValue(Data{0, 1, 2}, "blob");
    auto other = note(context, "second");
    // This note leaves flag, count and when unset, which gives the null case for the checks after
    // reopening.
    other->setValue(2.8, "amount");
    other->setValue(Data{}, "blob");
    Error error;
    ASSERT_TRUE(context->save(&error)) << error.description();
    EXPECT_FALSE(context->hasChanges());
    // A new object has a temporary ID until a save gives it a permanent one.
    EXPECT_FALSE(object->hasTemporaryID());
  }
  // Read independently: one table, every column nullable, the text stored as it was given.
  {
    sqlite3* db = nullptr;
    // Opened read-only, so the check itself cannot alter the file.
    ASSERT_EQ(sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // The table function returns one row per column. "notnull" is quoted because it is also an SQL
    // keyword.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name, \"notnull\" FROM pragma_table_info('ZNOTE')", -1, &stmt, nullptr),
              SQLITE_OK);
    int columns = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      ++columns;
      EXPECT_EQ(sqlite3_column_int(stmt, 1), 0) << sqlite3_column_text(stmt, 0);
    }
    sqlite3_finalize(stmt);
    EXPECT_EQ(columns, 7);  // the row number and six attributes
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ZNAME FROM ZNOTE ORDER BY Z_PK", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "Robert'); DROP TABLE ZNOTE;--");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  auto context = open(model);
  NSFetchRequest request("Note");
  request.setSortDescriptors({NSSortDescriptor("name", true)});
  auto objects = context->executeFetchRequest(request, nullptr);
  ASSERT_TRUE(objects);
  ASSERT_EQ(objects->size(), 2u);
  // Sorted by name, the "Robert" note comes before "second", so index 0 is the note with every
  // attribute set.
  const auto& first = *(*objects)[0];
  EXPECT_EQ(first.valueForKey("name").asString(), "Robert'); DROP TABLE ZNOTE;--");
  // An integral decimal comes back as an integer, a fractional one as a real.
  EXPECT_TRUE(first.valueForKey("amount").isInteger());
  EXPECT_EQ(first.valueForKey("amount").stringValue(), "72");
  EXPECT_EQ((*objects)[1]->valueForKey("amount").stringValue(), "2.8");
  // The value has to come back as a boolean and not as a bare number, so that code which asks for
  // its kind gets what was put in.
  EXPECT_TRUE(first.valueForKey("flag").isBool());
  EXPECT_TRUE(first.valueForKey("flag").boolValue());
  EXPECT_EQ(first.valueForKey("count").integerValue(), -3600);
  EXPECT_EQ(first.valueForKey("when").asDate(), Date(1700000000.5));
  EXPECT_EQ(first.valueForKey("blob").asData(), (Data{0, 1, 2}));
  // A flag that was not set stays null and does not turn into false.
  EXPECT_TRUE((*objects)[1]->valueForKey("flag").isNull());
  // Empty data stays data: it does not come back as nil.
  EXPECT_TRUE((*objects)[1]->valueForKey("blob").isData());
  EXPECT_TRUE((*objects)[1]->valueForKey("blob").asData().empty());
}

TEST_F(CoreDataTest, FetchSortsFiltersLimitsAndMergesPendingChanges) {
  auto model = noteModel();
  auto context = open(model);
  // Given out of order and in mixed case, so that neither insertion order nor luck can produce the
  // sorted lists below.
  for (const char* name : {"delta", "Alpha", "charlie", "bravo"}) note(context, name);
  ASSERT_TRUE(context->save(nullptr));

  NSFetchRequest sorted("Note");
  sorted.setSortDescriptors({NSSortDescriptor("name", true)});
  EXPECT_EQ(names(*context->executeFetchRequest(sorted, nullptr)),
            (std::vector<std::string>{"Alpha", "bravo", "charlie", "delta"}));
  sorted.setSortDescriptors({NSSortDescriptor("name", false)});
  // The limit is applied after the sort: descending order gives delta, charlie, bravo, Alpha, and
  // the first two remain.
  sorted.setFetchLimit(2);
  EXPECT_EQ(names(*context->executeFetchRequest(sorted, nullptr)), (std::vector<std::string>{"delta", "charlie"}));

  // Unsaved: one insert, one rename, one delete.
  note(context, "able");
  auto all = *context->executeFetchRequest(NSFetchRequest("Note"), nullptr);
  // The list is a copy, so deleting from the context does not disturb the loop. A note renamed to
  // "echo" by the first test is simply passed over by the second.
  for (auto& object : all) {
    if (object->valueForKey("name").asString() == "charlie") object->setValue("echo", "name");
    if (object->valueForKey("name").asString() == "bravo") context->deleteObject(object);
  }
  sorted.setSortDescriptors({NSSortDescriptor("name", true)});
  // Zero lifts the limit of two set before; it does not mean zero results.
  sorted.setFetchLimit(0);
  // Saved were Alpha, bravo, charlie and delta; "able" was added, charlie became "echo" and bravo
  // was deleted, which leaves four. "Alpha" before "able" shows that capitals sort first: ignoring
  // case, "able" would lead.
  EXPECT_EQ(names(*context->executeFetchRequest(sorted, nullptr)),
            (std::vector<std::string>{"Alpha", "able", "delta", "echo"}));

  // A name to count, whether unsaved changes take part, and the count to expect.
  struct Case {
    const char* name;
    bool pending;
    size_t expected;
  };
  // With pending changes the count follows the context, without them it follows the file:
  // "charlie" counts 0 and then 1, because its rename is not saved. "alpha" finds nothing, as the
  // equals test heeds case.
  for (const Case& c : {Case{"able", true, 1}, Case{"able", false, 0}, Case{"charlie", true, 0},
                        Case{"charlie", false, 1}, Case{"echo", true, 1}, Case{"alpha", true, 0}}) {
    NSFetchRequest count("Note");
    count.setPredicate(NSPredicate::predicateWithFormat("name = %@", {Value(c.name)}));
    count.setIncludesPendingChanges(c.pending);
    Error error;
    EXPECT_EQ(context->countForFetchRequest(count, &error), c.expected) << c.name << " pending=" << c.pending;
  }
  NSFetchRequest limited("Note");
  limited.setIncludesPendingChanges(false);
  limited.setFetchLimit(2);
  // A count respects the fetch limit: the file holds four rows and the answer is 2.
  EXPECT_EQ(context->countForFetchRequest(limited, nullptr), 2u);
}

TEST_F(CoreDataTest, FetchedObjectsAreUniquedAndKeepTheirEdits) {
  auto context = open(noteModel());
  note(context, "one");
  ASSERT_TRUE(context->save(nullptr));
  auto first = *context->executeFetchRequest(NSFetchRequest("Note"), nullptr);
  first[0]->setValue("changed", "name");
  auto second = *context->executeFetchRequest(NSFetchRequest("Note"), nullptr);
  // Within one context a row has one object, so the second fetch hands back the same pointer. The
  // unsaved "changed" wins over the stored "one"; a fetch that refreshed the object would lose the
  // user's edit.
  EXPECT_EQ(first[0], second[0]);
  EXPECT_EQ(second[0]->valueForKey("name").asString(), "changed");
}

TEST_F(CoreDataTest, OneInvalidObjectRefusesTheWholeSave) {
  auto model = noteModel();
  // Makes inserts for this entity create a CheckedNote through the factory registered in SetUp. It
  // must be set before the first note is inserted.
  model->entities()[0]->setManagedObjectClassName("CheckedNote");
  auto context = open(model);
  note(context, "good");
  auto bad = note(context, "xbad");
  Error error;
  // A single validation error is passed on as it is, here with domain "test" and code 7.
  EXPECT_FALSE(context->save(&error));
  EXPECT_EQ(error.domain(), "test");
  EXPECT_EQ(error.code(), 7);
  // A refused save keeps the pending work, so the same context can be saved again after a
  // correction. The good note must not reach the file on its own.
  EXPECT_TRUE(context->hasChanges());
  EXPECT_TRUE(storedNames(model).empty());

  // Two invalid objects: one error that carries both.
  auto wrongKind = note(context, "kind");
  // Setting a value of the wrong kind is accepted; the type is checked when the context saves.
  wrongKind->setValue("not a number", "amount");
  EXPECT_FALSE(context->save(&error));
  EXPECT_EQ(error.code(), NSValidationMultipleErrorsError);
  // The two are the name "xbad", refused by CheckedNote, and the text in amount, refused by the
  // inherited check.
  EXPECT_EQ(error.userInfo().get(NSDetailedErrorsKey).count(), 2u);

  // With both objects mended, the same context saves the three notes in one go.
  wrongKind->setValue(5, "amount");
  bad->setValue("fine", "name");
  ASSERT_TRUE(context->save(&error)) << error.description();
  EXPECT_EQ(storedNames(model), (std::vector<std::string>{"fine", "good", "kind"}));
}

TEST_F(CoreDataTest, ResetDropsPendingWorkAndDetachesObjects) {
  auto model = noteModel();
  auto context = open(model);
  note(context, "kept");
  ASSERT_TRUE(context->save(nullptr));
  auto kept = (*context->executeFetchRequest(NSFetchRequest("Note"), nullptr))[0];
  kept->setValue("edited", "name");
  auto fresh = note(context, "fresh");
  ASSERT_TRUE(context->hasChanges());
  // Drops the edit to the saved note as well as the new one. The test's pointers stay usable, but
  // their objects belong to no context from here on.
  context->reset();
  EXPECT_FALSE(context->hasChanges());
  EXPECT_EQ(fresh->managedObjectContext(), nullptr);
  EXPECT_EQ(kept->managedObjectContext(), nullptr);
  // With nothing pending, a save succeeds and writes nothing, so the fetch below reads the stored
  // "kept" and not "edited".
  EXPECT_TRUE(context->save(nullptr));
  EXPECT_EQ(names(*context->executeFetchRequest(NSFetchRequest("Note"), nullptr)), (std::vector<std::string>{"kept"}));
}

TEST_F(CoreDataTest, ChangeTrackingTellsRealChangesFromTouches) {
  auto context = open(noteModel());
  auto object = note(context, "same");
  EXPECT_TRUE(object->isInserted());
  EXPECT_TRUE(object->hasPersistentChangedValues());
  ASSERT_TRUE(context->save(nullptr));
  EXPECT_FALSE(object->hasChanges());
  EXPECT_FALSE(object->hasPersistentChangedValues());

  // Setting the value it already has counts as a touch: the context reports changes, while the
  // object has none that differ from the store. Code that wants to skip needless saves has to ask
  // hasPersistentChangedValues.
  object->setValue("same", "name");
  EXPECT_TRUE(context->hasChanges());
  EXPECT_FALSE(object->hasPersistentChangedValues());
  object->setValue("other", "name");
  EXPECT_TRUE(object->hasPersistentChangedValues());
  EXPECT_EQ(object->changedValues().get("name").asString(), "other");
  // The committed value stays at what was last saved, next to the new one in changedValues, until
  // the next save.
  EXPECT_EQ(object->committedValuesForKeys({"name"}).get("name").asString(), "same");

  EXPECT_THROW(object->valueForKey("missing"), Exception);
  EXPECT_THROW(object->setValue(1, "missing"), Exception);
  NSFetchRequest badKey("Note");
  // The predicate itself can be built, since it knows no entity; the unknown key throws when the
  // fetch ties it to "Note". An operator that is not supported, as in the LIKE below, throws while
  // the format is read.
  badKey.setPredicate(NSPredicate::predicateWithFormat("missing = %@", {Value(1)}));
  EXPECT_THROW(context->executeFetchRequest(badKey, nullptr), Exception);
  EXPECT_THROW(NSPredicate::predicateWithFormat("name LIKE %@", {Value("a")}), Exception);
  EXPECT_THROW(NSEntityDescription::insertNewObjectForEntityForName("Nope", context), Exception);
}

TEST_F(CoreDataTest, DeletingRemovesRowsAndUnsavedInsertsSimplyLeave) {
  auto model = noteModel();
  auto context = open(model);
  note(context, "a");
  note(context, "b");
  ASSERT_TRUE(context->save(nullptr));
  auto unsaved = note(context, "c");
  // Insert and delete cancel out: the note was not in the file, so the context has nothing left to
  // save.
  context->deleteObject(unsaved);
  EXPECT_FALSE(context->hasChanges());
  auto objects = *context->executeFetchRequest(NSFetchRequest("Note"), nullptr);
  // For a saved note the deletion stays pending until the save removes the row, and the object
  // then loses its context.
  context->deleteObject(objects[0]);
  EXPECT_TRUE(context->hasChanges());
  ASSERT_TRUE(context->save(nullptr));
  EXPECT_EQ(objects[0]->managedObjectContext(), nullptr);
  EXPECT_EQ(storedNames(model), (std::vector<std::string>{"b"}));
}

TEST_F(CoreDataTest, AddedAttributeMigratesByAddingAColumn) {
  {
    auto context = open(noteModel());
    // The note is saved by the older model, and the end of the block lets go of its context before
    // the newer model opens the file.
    note(context, "old")->setValue(3, "count");
    ASSERT_TRUE(context->save(nullptr));
  }
  // Without the migration options the changed model is refused and the file left as it was.
  Error error;
  // The first argument asks for the newer model, the second switches both migration options off.
  EXPECT_FALSE(open(noteModel(true), false, &error));
  EXPECT_EQ(error.code(), NSPersistentStoreIncompatibleVersionHashError);

  auto context = open(noteModel(true), true, &error);
  ASSERT_TRUE(context) << error.description();
  auto objects = *context->executeFetchRequest(NSFetchRequest("Note"), nullptr);
  ASSERT_EQ(objects.size(), 1u);
  // Rows from before the migration have no value in the new column and read as null, while their
  // other values are kept.
  EXPECT_TRUE(objects[0]->valueForKey("extra").isNull());
  EXPECT_EQ(objects[0]->valueForKey("count").integerValue(), 3);
  objects[0]->setValue("new", "extra");
  ASSERT_TRUE(context->save(nullptr));
  // The older model still opens the migrated file: the extra column is simply not read.
  EXPECT_EQ(storedNames(noteModel()), (std::vector<std::string>{"old"}));
  // The newer model opens the migrated file as its own, without the migration options.
  context.reset();
  // The reset above is that of the shared pointer: it lets go of the context, unlike the context's
  // own reset, which would drop pending work and keep the store open.
  auto again = open(noteModel(true), false, &error);
  ASSERT_TRUE(again) << error.description();
  objects = *again->executeFetchRequest(NSFetchRequest("Note"), nullptr);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]->valueForKey("extra").stringValue(), "new");
}

// A table whose statement is not the one the model would write (another spelling of the same
// columns, or one column short) is read column by column: the first opens, the second is refused.
TEST_F(CoreDataTest, TablesMadeElsewhereAreCheckedColumnByColumn) {
  // The same columns the model would make, but in lower case. SQLite compares column names without
  // regard to case, so the check must do so too.
  const char* columns = "z_pk integer primary key, zname text, zamount numeric, zcount integer, zflag integer, "
                        "zwhen real, zblob blob";
  for (bool complete : {true, false}) {
    SCOPED_TRACE(complete ? "every column" : "one column short");
    // Removes the table of the previous pass, so that the create statement below starts on a new
    // file.
    fs::remove(storePath());
    EXPECT_EQ(execOnStore(std::string("create table znote (") +
                          (complete ? columns : "z_pk integer primary key, zname text") + ")"),
              SQLITE_OK);
    Error error;
    // Migration is off, so columns that are missing cannot be added and have to be refused.
    auto context = open(noteModel(), false, &error);
    EXPECT_EQ(context != nullptr, complete) << error.description();
    if (!complete) { EXPECT_EQ(error.code(), NSPersistentStoreIncompatibleVersionHashError); }
  }
}

TEST_F(CoreDataTest, StoreFailuresAreErrorsNotCrashes) {
  // A folder that does not exist.
  auto coordinator = std::make_shared<NSPersistentStoreCoordinator>(noteModel());
  Error error;
  // SQLite creates a missing file but not a missing folder, so the open has to fail.
  EXPECT_FALSE(coordinator->addPersistentStoreWithType(NSSQLiteStoreType, "", (dir_ / "none" / "S.sqlite").string(), {},
                                                       &error));
  EXPECT_EQ(error.code(), NSPersistentStoreOpenError);
  // A file that is not a database.
  std::ofstream(storePath()) << "this is not a database, just some text that is long enough to look like a header";
  EXPECT_FALSE(open(noteModel(), true, &error));
  EXPECT_EQ(error.domain(), kCocoaErrorDomain);
  // The store type is judged on its own: one other than SQLite gets the invalid type error.
  EXPECT_FALSE(coordinator->addPersistentStoreWithType("Binary", "", storePath(), {}, &error));
  EXPECT_EQ(error.code(), NSPersistentStoreInvalidTypeError);

  // A coordinator without a store: fetches find nothing and saves fail.
  auto context = std::make_shared<NSManagedObjectContext>(NSMainQueueConcurrencyType);
  context->setPersistentStoreCoordinator(std::make_shared<NSPersistentStoreCoordinator>(noteModel()));
  // The result holds an empty list and is not null, so having no store is no error for a fetch.
  // The save below does fail, because its note has nowhere to go.
  EXPECT_TRUE(context->executeFetchRequest(NSFetchRequest("Note"), nullptr)->empty());
  note(context, "lost");
  EXPECT_FALSE(context->save(&error));
  EXPECT_EQ(error.code(), NSPersistentStoreSaveError);
}

// A new store's tables are written without a journal: a kill in that first commit leaves a file whose
// header counts more pages than it holds, with no journal beside it. Such a file held nothing yet and
// is made again; a file damaged otherwise is refused and left as it is.
TEST_F(CoreDataTest, AFirstWriteCutShortIsMadeAgainAndOtherDamageIsKept) {
  // Both ways of making a new file have to lead to a store that can recover, so the same damage is
  // done to each.
  for (bool fromImage : {false, true}) {
    SCOPED_TRACE(fromImage ? "written from the image" : "made by SQL");
    SQLiteStore::setMakesNewFilesFromImage(fromImage);
    fs::remove(storePath());
    ASSERT_TRUE(open(noteModel()));
    // Makes sure that the cut below takes something away: a file of one page would be left whole.
    ASSERT_GT(fs::file_size(storePath()), 4096u);
    // Keeps the first 4096 bytes, so the header is there and still counts the pages that have
    // gone.
    fs::resize_file(storePath(), 4096);
    expectSavesOnlyNote(noteModel(), "after");
  }
  // The setting belongs to the class and not to one store, so it is left at true for the tests
  // that follow.
  SQLiteStore::setMakesNewFilesFromImage(true);

  const std::string text = "this is not a database, just some text that is long enough to look like a header";
  std::ofstream(storePath(), std::ios::trunc) << text;
  Error error;
  EXPECT_FALSE(open(noteModel(), true, &error));
  // The file must still hold the same text: it might be somebody's data, and a refused open may
  // not replace it.
  EXPECT_EQ(storeBytes(), text);
}

// A missing store is written from the image of its tables: the file SQL would make, byte for byte,
// for one table and for several; one whose blocks a loss of power kept from the disk (they read as
// zeros) is made again.
TEST_F(CoreDataTest, ANewStoreIsTheFileSQLWouldMake) {
  // The second entity has 200 attributes, which makes for a long table definition and tests the
  // image beyond one short table.
  auto twoEntities = [] {
    auto model = noteModel();
    auto wide = std::make_shared<NSEntityDescription>("Wide");
    std::vector<NSAttributeDescription> attributes;
    for (int i = 0; i < 200; ++i) attributes.emplace_back("attribute" + std::to_string(i), NSStringAttributeType);
    wide->setProperties(attributes);
    // Entities are taken out, extended and set again as a whole, so the model can check the
    // complete list.
    auto entities = model->entities();
    entities.push_back(wide);
    EXPECT_TRUE(model->setEntities(entities));
    return model;
  };
  const auto wider = twoEntities();
  for (const auto& model : {noteModel(), wider}) {
    // Indexed by fromImage: slot 0 is the file made by SQL, slot 1 the one written from the image.
    std::string made[2];
    for (bool fromImage : {false, true}) {
      SQLiteStore::setMakesNewFilesFromImage(fromImage);
      fs::remove(storePath());
      ASSERT_TRUE(open(model));
      made[fromImage] = storeBytes();
    }
    // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files.
    EXPECT_TRUE(made[0] == made[1]);
    EXPECT_GT(made[1].size(), 4096u);
  }
  // Its first page never reached the disk.
  std::string image = storeBytes();
  // The file left by the loop is that of the wider model. Zeroing its first 4096 bytes wipes the
  // header too, so SQLite cannot recognise it as a database of its own.
  std::fill(image.begin(), image.begin() + 4096, '\0');
  std::ofstream(storePath(), std::ios::binary | std::ios::trunc) << image;
  expectSavesOnlyNote(wider, "kept");
}

// A store keeps the mark of the model it was made or checked for, which spares the next open of the
// same model its check; any change of its schema since, whoever made it, undoes the mark, and the
// next open checks the tables again.
TEST_F(CoreDataTest, AStoreChangedElsewhereIsCheckedAgain) {
  // The context is dropped at once; what matters is the file it leaves, with the mark of the
  // model.
  ASSERT_TRUE(open(noteModel()));
  // A column added elsewhere: the tables still hold the model's columns.
  EXPECT_EQ(execOnStore("alter table znote add column zelsewhere text"), SQLITE_OK);
  // Migration is off here, so this passes because the check finds the model's columns and takes no
  // offence at a further one.
  expectSavesOnlyNote(noteModel(), "checked", false);
  // The table made again elsewhere without most of the model's columns, the file's user version
  // kept as it was: refused without migration, its columns added back with it.
  EXPECT_EQ(execOnStore("drop table znote; create table znote (z_pk integer primary key, zname text)"), SQLITE_OK);
  Error error;
  // The table now has the key and the name alone. A mark that was trusted without a look at the
  // schema would let this open succeed and leave later queries to fail on missing columns.
  EXPECT_FALSE(open(noteModel(), false, &error));
  EXPECT_EQ(error.code(), NSPersistentStoreIncompatibleVersionHashError);
  auto context = open(noteModel(), true, &error);
  ASSERT_TRUE(context) << error.description();
  // Saving a count proves that the column is really back in the table, not merely that the open
  // succeeded.
  note(context, "migrated")->setValue(Value(int64_t(7)), "count");
  ASSERT_TRUE(context->save(&error)) << error.description();
  EXPECT_EQ(storedNames(noteModel()), std::vector<std::string>{"migrated"});
}

TEST_F(CoreDataTest, FailingStoreQueriesReportErrors) {
  auto context = open(noteModel());
  note(context, "a");
  ASSERT_TRUE(context->save(nullptr));
  // Done through a second connection while the context stays open, so its next query meets a table
  // that has gone.
  ASSERT_EQ(execOnStore("DROP TABLE ZNOTE"), SQLITE_OK);

  NSFetchRequest request("Note");
  // Leaves the pending objects out, so the answer depends on the store.
  request.setIncludesPendingChanges(false);
  Error error;
  // A failed count is NSNotFound and not 0, so a caller can tell a broken store from an empty one.
  EXPECT_EQ(context->countForFetchRequest(request, &error), NSNotFound);
  EXPECT_EQ(error.code(), NSSQLiteError);
  EXPECT_FALSE(context->executeFetchRequest(request, &error));
  note(context, "b");
  EXPECT_FALSE(context->save(&error));
  // The note stays pending after the failed save and is not lost with the error.
  EXPECT_TRUE(context->hasChanges());
}

TEST_F(CoreDataTest, ModelResourcesAreCheckedWhenLoaded) {
  auto model = noteModel();
  fs::create_directories(dir_ / "M.momd");
  // The model's text goes into a .mom file inside a .momd folder of the same name, and loading is
  // given the folder.
  std::ofstream(dir_ / "M.momd" / "M.mom") << model->serializedRepresentation();
  Error error;
  auto loaded = NSManagedObjectModel::modelWithContentsOfURL((dir_ / "M.momd").string(), &error);
  ASSERT_TRUE(loaded) << error.description();
  // Writing the loaded model gives the same text again, so nothing was lost or reordered on the
  // way.
  EXPECT_EQ(loaded->serializedRepresentation(), model->serializedRepresentation());
  EXPECT_EQ(loaded->entityNamed("Note")->attributesByName().at("amount").attributeType(), NSDecimalAttributeType);

  // The texts go from not being a model, through entities without attributes, to single bad
  // fields. Names differing just in case, "a" and "A", are refused because SQLite would see one
  // column twice; names with a space or a quote are refused as well. The word "yes" does not do
  // for a boolean.
  const char* bad[] = {
      "",
      "{",
      "[]",
      R"({"entities": [{"name": "Note"}]})",
      R"({"entities": [{"name": "Note", "attributes": [{"name": "a b", "attributeType": "String"}]}]})",
      R"({"entities": [{"name": "Note", "attributes": [{"name": "a", "attributeType": "Colour"}]}]})",
      R"({"entities": [{"name": "Note", "attributes": [{"name": "a", "attributeType": "String"}, {"name": "A", "attributeType": "String"}]}]})",
      R"({"entities": [{"name": "No\"te", "attributes": []}]})",
      R"({"entities": [{"name": "Note", "attributes": [{"name": "a", "attributeType": "String", "optional": "yes"}]}]})",
  };
  for (const char* text : bad) {
    std::ofstream(dir_ / "bad.mom", std::ios::trunc) << text;
    EXPECT_FALSE(NSManagedObjectModel::modelWithContentsOfURL((dir_ / "bad.mom").string(), &error)) << text;
  }
  EXPECT_FALSE(NSManagedObjectModel::modelWithContentsOfURL((dir_ / "missing.mom").string(), &error));
}

// A model resource is read as a dictionary of its text: a repeated key takes its last value, keys
// the model does not know are passed over whatever they hold, a byte-order mark may lead, and each
// way of not being a model is refused with its own reason.
TEST_F(CoreDataTest, ModelResourcesReadAsTheDictionariesOfTheirText) {
  // Truncates and rewrites one file per call. The stream is closed at the end of its statement,
  // before the model is read.
  auto load = [this](const std::string& text, Error* error = nullptr) {
    std::ofstream(dir_ / "m.mom", std::ios::trunc) << text;
    return NSManagedObjectModel::modelWithContentsOfURL((dir_ / "m.mom").string(), error);
  };
  // For the first entity "name" is 1 and then "Note", so "Note" holds. Its class name ends as the
  // number 2, which is no string, so the earlier "X" is gone and the entity's name takes its
  // place. The list inside "version" is not taken for the model's entities.
  auto model = load(
      "\xEF\xBB\xBF"
      R"({"version": {"entities": []}, "entities": [{"name": "Gone", "attributes": []}],)"
      R"( "entities": [{"name": 1, "name": "Note", "representedClassName": "X", "representedClassName": 2,)"
      R"(   "attributes": {"name": "b"}, "extra": [{"name": "c"}],)"
      R"(   "attributes": [{"name": "a", "attributeType": "Colour", "attributeType": "Integer 64", "optional": false},)"
      R"(                  {"name": "b", "attributeType": "String", "optional": "no", "optional": true, "x": null},)"
      R"(                  {"name": "c", "attributeType": "Date"}]},)"
      R"(   {"attributes": [], "name": "Tag", "representedClassName": "TagObject", "name": "Label"}]})");
  ASSERT_TRUE(model);
  ASSERT_EQ(model->entities().size(), 2u);
  // A reference into the loaded model, which has to stay alive while the checks use it.
  const auto& note = *model->entities()[0];
  EXPECT_EQ(note.name(), "Note");
  EXPECT_EQ(note.managedObjectClassName(), "Note");
  ASSERT_EQ(note.properties().size(), 3u);
  EXPECT_EQ(note.properties()[0].name(), "a");
  EXPECT_EQ(note.properties()[0].attributeType(), NSInteger64AttributeType);
  EXPECT_FALSE(note.properties()[0].isOptional());
  EXPECT_EQ(note.properties()[1].attributeType(), NSStringAttributeType);
  // "optional" was first the text "no" and then true; the earlier value is dropped before its kind
  // is judged, so it causes no refusal.
  EXPECT_TRUE(note.properties()[1].isOptional());
  EXPECT_EQ(note.properties()[2].attributeType(), NSDateAttributeType);
  // An attribute that does not mention "optional" is optional.
  EXPECT_TRUE(note.properties()[2].isOptional());
  // Indexes follow the order of the attributes in the text, and a name that is not there gives -1.
  EXPECT_EQ(note.indexOfAttribute("c"), 2);
  EXPECT_EQ(note.indexOfAttribute("a"), 0);
  EXPECT_EQ(note.indexOfAttribute("d"), -1);
  EXPECT_EQ(model->entities()[1]->name(), "Label");
  // The class name belongs to the entity and stays "TagObject" although the later "name" changes
  // the entity to "Label".
  EXPECT_EQ(model->entities()[1]->managedObjectClassName(), "TagObject");
  EXPECT_TRUE(model->entities()[1]->properties().empty());

  // Pairs of a text and a part of the reason expected. The last value of a repeated key counts
  // here too, so a good value followed by a bad one is refused. Faults are reported in document
  // order: a bad attribute in the first entity comes before a second entity without attributes.
  // For a repeated name the message gives the later spelling, "A" or "NOTE".
  const std::pair<const char*, const char*> refused[] = {
      {"", "not a model"},
      {R"({"entities": [], "x": [})", "not a model"},
      {R"([{"entities": []}])", "not a model"},
      {R"({"entities": [], "entities": {}})", "not a model"},
      {R"({"entities": [], "entities": null})", "not a model"},
      {R"({"entity": []})", "not a model"},
      {R"({"entities": ["Note"]})", "malformed entity"},
      {R"({"entities": [[]]})", "malformed entity"},
      {R"({"entities": [{"name": "Note", "attributes": [], "name": null}]})", "malformed entity"},
      {R"({"entities": [{"name": "Note", "attributes": [], "attributes": "a"}]})", "malformed entity"},
      {R"({"entities": [{"name": "Note", "attributes": [{"name": "a"}]}, {"name": "Tag"}]})", "malformed attribute"},
      {R"({"entities": [{"name": "Note", "attributes": [{"name": "a", "attributeType": "String"}]}, {"name": "Tag"}]})",
       "malformed entity"},
      {R"({"entities": [{"name": "Note", "attributes": [3]}]})", "malformed attribute"},
      {R"({"entities": [{"name": "Note", "attributes": [{"name": "a", "attributeType": "String", "optional": null}]}]})",
       "malformed attribute"},
      {R"({"entities": [{"name": "Note", "attributes": [{"attributeType": "String", "name": "a", "name": 4}]}]})",
       "malformed attribute"},
      {R"({"entities": [{"name": "Note", "attributes": [{"name": "a", "attributeType": "String"},)"
       R"( {"name": "A", "attributeType": "String"}]}]})",
       "attribute 'A' appears twice in 'Note'"},
      {R"({"entities": [{"name": "Note", "attributes": []}, {"name": "NOTE", "attributes": []}]})",
       "entity 'NOTE' appears twice"},
      {R"({"entities": [{"name": "Note", "attributes": [{"name": "_a", "attributeType": "String"}]}]})",
       "attribute name '_a' is not a plain identifier"},
      {R"({"entities": [{"name": "N\u00f6te", "attributes": []}]})", "is not a plain identifier"},
  };
  for (const auto& [text, reason] : refused) {
    // A new error for each text, so a reason left by the previous one cannot satisfy the check.
    Error error;
    EXPECT_FALSE(load(text, &error)) << text;
    EXPECT_NE(error.description().find(reason), std::string::npos) << text << ": " << error.description();
  }
}

}  // namespace
