// The store's measure kept between processes: taken by a start only while no folder below the
// events root changed but by the store's own recorded stores, and measured again after any other
// change, whoever made it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "StorageTestSupport.h"
#include "sdk/transport/ZTRKeptMeasure.h"
#include "sdk/transport/ZTRPlatform.h"

namespace {

namespace fs = std::filesystem;

class KeptMeasureTest : public StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    registrar->registerUploader(uploader, 1003);
    for (size_t i = 0; i < ZTRKeptMeasure::kFilesWorthKeeping + 6; ++i) {
      ASSERT_TRUE(store(makeEvent("1974", 1001, 3)).first);
    }
  }
  std::string root() const { return ZTREventsRootURL(); }
  std::string keptPath() const { return root() + "/" + ZTRKeptMeasure::kFileName; }
  // A new process's store: what it measured and the targets it asked to upload.
  std::pair<uint64_t, std::set<ZTRTarget>> restart() {
    storage = std::make_shared<ZTRFlatFileStorage>(coordinator, application);
    storage->setDelegate(delegate);
    uploader->clear();
    storage->uploadLeftovers();
    uint64_t measured = 0;
    storage->storageSizeWithCallback([&](uint64_t size) { measured = size; });
    drain();
    coordinator->coordinationQueue()->sync([] {});
    std::set<ZTRTarget> targets;
    for (const auto& [target, conditions] : uploader->calls()) targets.insert(target);
    return {measured, targets};
  }
  // What the store holds, read without it: the visible regular files below the root, and the
  // targets holding a visible event or a batch.
  std::pair<uint64_t, std::set<ZTRTarget>> onDisk() const {
    uint64_t size = 0;
    for (auto it = fs::recursive_directory_iterator(root()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename().string().starts_with('.')) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file() && !it->is_symlink()) size += it->file_size();
    }
    std::set<ZTRTarget> targets;
    for (const auto& folder : fs::directory_iterator(ZTRFlatFileStorage::eventDataStoragePath())) {
      for (const auto& file : fs::directory_iterator(folder.path())) {
        if (!file.path().filename().string().starts_with('.')) targets.insert(std::stol(folder.path().filename()));
      }
    }
    if (fs::exists(ZTRFlatFileStorage::batchDataStoragePath())) {
      for (const auto& batch : fs::directory_iterator(ZTRFlatFileStorage::batchDataStoragePath()))
        targets.insert(std::stol(batch.path().filename()));
    }
    return {size, targets};
  }
  std::optional<uint8_t> validByte() const {
    std::ifstream in(keptPath(), std::ios::binary);
    char bytes[9];
    if (!in.read(bytes, 9)) return std::nullopt;
    return static_cast<uint8_t>(bytes[8]);
  }
  std::string anEventFile() const {
    for (const auto& file : fs::directory_iterator(ZTRFlatFileStorage::eventDataStoragePath() + "/1001"))
      if (!file.path().filename().string().starts_with('.')) return file.path();
    return "";
  }
};

TEST_F(KeptMeasureTest, StartTakesTheKeptMeasureOnlyWhileTheFoldersAreAsRecorded) {
  const std::string hidden = ZTRFlatFileStorage::eventDataStoragePath() + "/1001/.ID-3-1-1974.Xy12Ab";
  int64_t batchLeft = -1;
  struct Change {
    const char* name;
    std::function<void()> apply;
    // Whether the file still says it is valid: the store marks it before a change it does not
    // record; a change by another hand leaves it as it was, and the folders' times refuse it.
    bool markedValid;
  };
  const Change changes[] = {
      {"nothing", [] {}, true},
      {"one more event stored", [&] { ASSERT_TRUE(store(makeEvent("1974", 1001, 3)).first); }, true},
      {"an event file removed by another hand", [&] { ASSERT_TRUE(fs::remove(anEventFile())); }, true},
      {"a file put in by another hand",
       [&] {
         ASSERT_TRUE(FileManager::writeData(
             Data(500, 0), ZTRFlatFileStorage::eventDataStoragePath() + "/1001/X-3-1-1974", 0, nullptr));
       },
       true},
      {"a write cut short", [&] { ASSERT_TRUE(FileManager::writeData(Data(50, 0), hidden, 0, nullptr)); }, true},
      {"a store into a new target", [&] { ASSERT_TRUE(store(makeEvent("1206", 1002, 3)).first); }, false},
      {"a batch made and put back",
       [&] {
         auto made =
             batch(ZTRStorageEventSelector::eventSelectorForTarget(1001), Date::now().dateByAddingTimeInterval(60));
         ASSERT_TRUE(made.first);
         remove(*made.first, false);
       },
       false},
      {"a batch made and left",
       [&] {
         auto made =
             batch(ZTRStorageEventSelector::eventSelectorForTarget(1002), Date::now().dateByAddingTimeInterval(60));
         ASSERT_TRUE(made.first);
         batchLeft = *made.first;
       },
       false},
      {"library data written", [&] { storage->storeLibraryData(DataUtil::fromString("v"), "key", nullptr); }, false},
  };
  restart();  // the first start walks and makes the file, not valid: making it changed the root
  EXPECT_EQ(validByte(), std::nullopt);
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    restart();  // the measure is valid again when this start's walk kept it
    ASSERT_EQ(validByte(), uint8_t{1});
    change.apply();
    drain();
    EXPECT_EQ(validByte(), static_cast<uint8_t>(change.markedValid));
    auto [measured, targets] = restart();
    auto [size, expectedTargets] = onDisk();
    EXPECT_EQ(measured, size);
    EXPECT_EQ(targets, expectedTargets);
    EXPECT_FALSE(fs::exists(hidden));
  }
  EXPECT_GE(batchLeft, 0);

  // The measure taken is the kept one: a size changed in the file in place (no folder changes)
  // is what the next start reports.
  restart();
  auto [size, targets] = onDisk();
  {
    std::fstream kept(keptPath(), std::ios::binary | std::ios::in | std::ios::out);
    uint64_t altered = size + 12345;
    kept.seekp(9);
    kept.write(reinterpret_cast<const char*>(&altered), sizeof altered);
  }
  EXPECT_EQ(restart().first, size + 12345);
}

// A start's walk as the store makes it: the file looked for, the folders looked at, the measure saved.
bool walkAndSave(ZTRKeptMeasure& kept, const ZTRStoreMeasure& measure, const std::vector<std::string>& folders,
                 const std::function<void()>& duringWalk = {}) {
  kept.load();
  kept.beginWalk();
  for (const auto& folder : folders) kept.noteFolder(folder);
  if (duringWalk) duringWalk();
  return kept.save(measure);
}

// A process stopped between marking the file not valid and recording its change leaves a file
// that no start takes; so does a file cut short or of another kind, or one saved after a folder
// changed behind the walk's look at it.
TEST_F(KeptMeasureTest, FileMarkedBeforeAChangeOrDamagedIsNotTaken) {
  auto loads = [&] { return ZTRKeptMeasure(root()).load().has_value(); };
  ZTRKeptMeasure made(root());
  EXPECT_FALSE(walkAndSave(made, {1000, {1001}}, {"ZTRFlatFileStorage"}));
  EXPECT_TRUE(fs::exists(keptPath()));
  EXPECT_FALSE(loads());
  // A file put in by another hand after the walk listed its folder, before the save.
  ZTRKeptMeasure raced(root());
  EXPECT_TRUE(walkAndSave(raced, {1000, {1001}}, {"ZTRFlatFileStorage"}, [&] {
    ASSERT_TRUE(FileManager::writeData(Data(500, 0), root() + "/ZTRFlatFileStorage/X-3-1-1974", 0, nullptr));
  }));
  EXPECT_FALSE(loads());
  ZTRKeptMeasure first(root());
  ASSERT_TRUE(walkAndSave(first, {1000, {1001}}, {"ZTRFlatFileStorage"}));
  EXPECT_TRUE(loads());
  first.willChange();
  EXPECT_FALSE(loads());
  first.record("ZTRFlatFileStorage", 1002, 2000);
  auto taken = ZTRKeptMeasure(root()).load();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->size, 2000u);
  EXPECT_EQ(taken->targets, (std::set<ZTRTarget>{1001, 1002}));
  // A folder the file does not name: the change is not recorded and the file is not taken.
  first.willChange();
  first.record("ZTRFlatFileStorage/ztr_event_data", 1001, 3000);
  EXPECT_FALSE(first.follows());
  EXPECT_FALSE(loads());

  ZTRKeptMeasure again(root());
  ASSERT_TRUE(walkAndSave(again, {1000, {}}, {}));
  auto bytes = FileManager::readData(keptPath());
  ASSERT_TRUE(bytes);
  for (size_t length : {size_t{0}, size_t{9}, bytes->size() - 1}) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(FileManager::writeData(Data(bytes->begin(), bytes->begin() + static_cast<long>(length)), keptPath(), 0,
                                       nullptr));
    EXPECT_FALSE(loads());
  }
  // A file grown past what a kept measure can be is not taken, and the next start's save over it
  // leaves one that is.
  ASSERT_TRUE(FileManager::writeData(Data(2 << 20, 1), keptPath(), 0, nullptr));
  ZTRKeptMeasure grown(root());
  EXPECT_FALSE(grown.load());
  ASSERT_TRUE(walkAndSave(grown, {1000, {}}, {}));
  EXPECT_TRUE(loads());
}

}  // namespace
