// Image, movie and editing requests: threads, sizes, degraded then final, progress, errors, delays,
// cancellation, and edits that store a rendered file beside the index while the original stays.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "PhotosTestSupport.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHCachingImageManager.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/PHContentEditingInputRequestOptions.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/uikit/UIImage.h"

namespace {

// Runs image, movie and editing requests against a library of one photo and one movie and checks
// what the handlers are given. A synchronous request answers before the call returns, so the test
// reads its locals straight after; an asynchronous one answers on another thread, and the test
// waits on a semaphore or advances a virtual clock first. Simulated downloads and delays are set
// by asset identifier before the request is made. The edit test takes an input, writes a rendered
// file, applies the change and reopens the library.
class ImageManagerTest : public PhotosTest {
 protected:
  void SetUp() override {
    PhotosTest::SetUp();
    writeFile(file("photo.jpg"), cameraJpeg("2020:05:05 05:05:05", 3, 4));
    writeFile(file("movie.mov"), tinyMovie(600, 1200, 64, 48));
    library = open();
    photo = PHAsset::fetchAssetsWithMediaType(PHAssetMediaTypeImage, nullptr)->firstObject();
    movie = PHAsset::fetchAssetsWithMediaType(PHAssetMediaTypeVideo, nullptr)->firstObject();
    ASSERT_NE(photo, nullptr);
    ASSERT_NE(movie, nullptr);
  }
  std::shared_ptr<PHPhotoLibrary> library;
  std::shared_ptr<PHAsset> photo, movie;
};

// Gives null when the dictionary has no error entry, so the same helper serves checks for success
// and for failure.
std::shared_ptr<Error> errorIn(const Value::Dictionary& info) {
  const Value* e = info.find(PHImageErrorKey);
  return e ? e->asObject<Error>() : nullptr;
}

TEST_F(ImageManagerTest, SynchronousDataRequestAnswersOnTheCallersThreadAsynchronousOnAnother) {
  auto options = std::make_shared<PHImageRequestOptions>();
  options->setSynchronous(true);
  options->setNetworkAccessAllowed(true);
  bool answered = false;
  std::thread::id thread;
  PHImageRequestID id = PHImageManager::defaultManager()->requestImageDataForAsset(
      photo, options,
      [&](const std::optional<Data>& data, const std::string& uti, int orientation, const Value::Dictionary& info) {
        // Set before the ASSERT, because a failing ASSERT inside a lambda leaves only the lambda
        // and the test goes on. The flag then still tells a handler that was not called from one
        // that got no data.
        answered = true;
        thread = std::this_thread::get_id();
        ASSERT_TRUE(data);
        EXPECT_EQ(*data, readFile(file("photo.jpg")));
        EXPECT_EQ(uti, "public.jpeg");
        EXPECT_EQ(orientation, 1);
        EXPECT_FALSE(info[PHImageResultIsDegradedKey].boolValue());
      });
  EXPECT_TRUE(answered);
  EXPECT_GT(id, 0);
  EXPECT_EQ(thread, std::this_thread::get_id());

  // Captured by value, so the handler keeps the semaphore alive. thread is written before the
  // signal, so the read after the wait sees the id the handler stored.
  auto done = DispatchSemaphore::create();
  options->setSynchronous(false);
  PHImageManager::defaultManager()->requestImageDataForAsset(
      photo, options, [&, done](const std::optional<Data>& data, const std::string&, int, const Value::Dictionary&) {
        EXPECT_TRUE(data);
        thread = std::this_thread::get_id();
        done->signal();
      });
  ASSERT_TRUE(waitFor(done, "the asynchronous image data"));
  EXPECT_NE(thread, std::this_thread::get_id());

  // A photo request for a video fails with an error and no data.
  options->setSynchronous(true);
  PHImageManager::defaultManager()->requestImageDataForAsset(
      movie, options, [&](const std::optional<Data>& data, const std::string&, int, const Value::Dictionary& info) {
        EXPECT_FALSE(data);
        ASSERT_NE(errorIn(info), nullptr);
        EXPECT_EQ(errorIn(info)->code(), PHPhotosErrorRequestNotSupportedForAsset);
      });
}

TEST_F(ImageManagerTest, SizedImagesComeDegradedFirstThenFinalInTheAskedMode) {
  // One request and the answers it must give: entry n of expected and entry n of degraded together
  // describe the nth call of the handler.
  struct Case {
    PHImageRequestOptionsDeliveryMode mode;
    bool synchronous;
    CGSize target;
    PHImageContentMode content;
    std::vector<CGSize> expected;
    std::vector<bool> degraded;
  };
  // The photo is 24x16. Fitting it in 12x12 takes the smaller ratio, 12/24 = 0.5, and gives 12x8;
  // filling takes the larger, 12/16 = 0.75, and gives 18x12. A 100x100 target does not enlarge it.
  // Opportunistic mode sends a small image ahead when asynchronous, but just the final one when
  // synchronous.
  std::vector<Case> cases = {
      {PHImageRequestOptionsDeliveryModeOpportunistic,
       false,
       {12, 12},
       PHImageContentModeAspectFit,
       {{3, 2}, {12, 8}},
       {true, false}},
      {PHImageRequestOptionsDeliveryModeHighQualityFormat,
       false,
       {12, 12},
       PHImageContentModeAspectFill,
       {{18, 12}},
       {false}},
      {PHImageRequestOptionsDeliveryModeOpportunistic,
       true,
       {100, 100},
       PHImageContentModeAspectFit,
       {{24, 16}},
       {false}},
      {PHImageRequestOptionsDeliveryModeFastFormat,
       false,
       PHImageManagerMaximumSize,
       PHImageContentModeAspectFit,
       {{24, 16}},
       {false}},
  };
  for (const auto& c : cases) {
    auto options = std::make_shared<PHImageRequestOptions>();
    options->setDeliveryMode(c.mode);
    options->setSynchronous(c.synchronous);
    std::mutex m;
    std::vector<CGSize> sizes;
    std::vector<bool> degraded;
    auto final = DispatchSemaphore::create();
    PHImageManager::defaultManager()->requestImageForAsset(
        photo, c.target, c.content, options,
        [&, final](const std::shared_ptr<UIImage>& image, const Value::Dictionary& info) {
          std::lock_guard<std::mutex> lock(m);
          ASSERT_NE(image, nullptr);
          sizes.push_back(image->size());
          degraded.push_back(info[PHImageResultIsDegradedKey].boolValue());
          // Only an answer that is not degraded signals, so the wait below covers the degraded
          // images that come before it as well.
          if (!degraded.back()) final->signal();
        });
    ASSERT_TRUE(waitFor(final, "the final image"));
    // The handler signals while it holds the mutex. Taking it here waits until the handler has let
    // go, before the lists are read and, at the end of the round, destroyed.
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(sizes, c.expected);
    EXPECT_EQ(degraded, c.degraded);
  }
}

TEST_F(ImageManagerTest, DownloadsReportProgressAndErrorsAndNeedNetworkAccess) {
  // A simulation gives the progress steps, the error to end with and the delay. With one set, the
  // photo counts as being in the cloud, and a request without network access is refused before the
  // first step.
  PHImageManager::setSimulationForAsset(photo->localIdentifier(), {{0.25, 0.5, 1.0}, nullptr, 0});
  auto options = std::make_shared<PHImageRequestOptions>();
  options->setSynchronous(true);
  std::vector<double> progress;
  options->setProgressHandler([&](double p, const std::shared_ptr<Error>& e, bool*, const Value::Dictionary&) {
    EXPECT_EQ(e, nullptr);
    progress.push_back(p);
  });
  bool gotData = false;
  Value::Dictionary info;
  // The three requests share this handler, and each answer overwrites gotData and info, so the
  // checks on one answer have to come before the next request.
  auto handler = [&](const std::optional<Data>& data, const std::string&, int, const Value::Dictionary& i) {
    gotData = data.has_value();
    info = i;
  };
  PHImageManager::defaultManager()->requestImageDataForAsset(photo, options, handler);
  EXPECT_FALSE(gotData);  // in the cloud, and no network access allowed
  EXPECT_TRUE(info[PHImageResultIsInCloudKey].boolValue());
  EXPECT_EQ(errorIn(info)->code(), PHPhotosErrorNetworkAccessRequired);
  EXPECT_TRUE(progress.empty());

  options->setNetworkAccessAllowed(true);
  PHImageManager::defaultManager()->requestImageDataForAsset(photo, options, handler);
  EXPECT_TRUE(gotData);
  EXPECT_EQ(progress, (std::vector<double>{0.25, 0.5, 1.0}));

  auto failure = std::make_shared<Error>(Error::withDescription("NSURLErrorDomain", -1009, "offline"));
  PHImageManager::setSimulationForAsset(photo->localIdentifier(), {{0.5}, failure, 0});
  progress.clear();
  std::shared_ptr<Error> reported;
  // Replaces the first handler, which expects no error. The same error must reach both this
  // handler and the info of the final answer.
  options->setProgressHandler([&](double p, const std::shared_ptr<Error>& e, bool*, const Value::Dictionary&) {
    progress.push_back(p);
    if (e) reported = e;
  });
  PHImageManager::defaultManager()->requestImageDataForAsset(photo, options, handler);
  EXPECT_FALSE(gotData);
  ASSERT_NE(reported, nullptr);
  EXPECT_EQ(reported->code(), -1009);
  EXPECT_EQ(errorIn(info)->code(), -1009);
}

TEST_F(ImageManagerTest, DelayedAnswersFollowTheClockAndCancelledOnesNeverCome) {
  // Made before the requests, so that their delay of 2.0 is counted on this clock and not in real
  // time.
  VirtualClock clock;
  PHImageManager::setSimulationForAsset(photo->localIdentifier(), {{}, nullptr, 2.0});
  std::atomic<int> answers{0};
  auto handler = [&](const std::optional<Data>&, const std::string&, int, const Value::Dictionary&) { ++answers; };
  auto manager = PHImageManager::defaultManager();
  // Both requests have the same handler and the same delay, so a single answer at the end shows
  // that the cancel stopped one and left the other. At 1.0 neither is due; at 2.5 both would have
  // been.
  PHImageRequestID kept = manager->requestImageDataForAsset(photo, nullptr, handler);
  PHImageRequestID cancelled = manager->requestImageDataForAsset(photo, nullptr, handler);
  EXPECT_NE(kept, cancelled);
  manager->cancelImageRequest(cancelled);
  clock.advance(1.0);
  EXPECT_EQ(answers.load(), 0);
  clock.advance(1.5);  // returns once the blocks that fell due on other queues have run
  EXPECT_EQ(answers.load(), 1);
}

TEST_F(ImageManagerTest, VideoRequestsGiveTheMovieFileAsAssetAndPlayerItem) {
  auto options = std::make_shared<PHVideoRequestOptions>();
  options->setNetworkAccessAllowed(true);
  auto done = DispatchSemaphore::create();
  std::shared_ptr<AVAsset> delivered;
  PHImageManager::defaultManager()->requestAVAssetForVideo(
      movie, options,
      [&, done](const std::shared_ptr<AVAsset>& a, const std::shared_ptr<AVAudioMix>&, const Value::Dictionary&) {
        delivered = a;
        done->signal();
      });
  ASSERT_TRUE(waitFor(done, "the movie's asset"));
  // The handler is given the base type, and the cast yields null if the asset is not backed by a
  // URL. The duration follows from the movie written in SetUp: 1200 units at 600 a second make 2.0
  // seconds.
  auto url = std::dynamic_pointer_cast<AVURLAsset>(delivered);
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->URL(), file("movie.mov"));
  EXPECT_DOUBLE_EQ(url->duration(), 2.0);

  std::shared_ptr<AVPlayerItem> item;
  Value::Dictionary info;
  // item starts out null, so the null check alone would prove nothing; the wait and the error in
  // info show that the handler did run.
  PHImageManager::defaultManager()->requestPlayerItemForVideo(
      photo, options, [&, done](const std::shared_ptr<AVPlayerItem>& i, const Value::Dictionary& in) {
        item = i;
        info = in;
        done->signal();
      });
  ASSERT_TRUE(waitFor(done, "the photo's player item answer"));
  EXPECT_EQ(item, nullptr);  // a photo has no movie
  EXPECT_NE(errorIn(info), nullptr);
}

TEST_F(ImageManagerTest, AnEditStoresTheRenderedFileAndTheOriginalStays) {
  std::string originalPrint = fingerprint(file("photo.jpg"));
  auto done = DispatchSemaphore::create();
  std::shared_ptr<PHContentEditingInput> input;
  std::thread::id inputThread;
  photo->requestContentEditingInputWithOptions(
      std::make_shared<PHContentEditingInputRequestOptions>(),
      [&, done](std::shared_ptr<PHContentEditingInput> in, const Value::Dictionary&) {
        input = in;
        inputThread = std::this_thread::get_id();
        done->signal();
      });
  ASSERT_TRUE(waitFor(done, "the editing input"));
  ASSERT_NE(input, nullptr);
  EXPECT_NE(inputThread, std::this_thread::get_id());
  EXPECT_EQ(input->fullSizeImageURL(), file("photo.jpg"));
  EXPECT_EQ(input->mediaType(), PHAssetMediaTypeImage);

  auto output = PHContentEditingOutput::initWithContentEditingInput(input);
  EXPECT_EQ(PathUtil::pathExtension(output->renderedContentURL()), "JPG");
  // The further argument of 250 sets these bytes apart from photo.jpg, so the checks below can
  // tell the edited version from the original.
  Data rendered = cameraJpeg("2020:05:05 05:05:05", 3, 4, 250);
  writeFile(output->renderedContentURL(), rendered);

  // Without adjustment data the edit is refused.
  std::shared_ptr<Error> error;
  EXPECT_FALSE(change(
      library, [&] { PHAssetChangeRequest::changeRequestForAsset(photo)->setContentEditingOutput(output); }, &error));
  // The refused output can be used again: the rendered file is already in place, and adding the
  // adjustment data is all the second try needs.
  output->setAdjustmentData(PHAdjustmentData::initWithFormatIdentifier("com.corvantis.app", "0.1",
                                                                       DataUtil::fromString("performPhotoChanges")));
  ASSERT_TRUE(
      change(library, [&] { PHAssetChangeRequest::changeRequestForAsset(photo)->setContentEditingOutput(output); }));

  EXPECT_EQ(fingerprint(file("photo.jpg")), originalPrint);
  auto options = std::make_shared<PHImageRequestOptions>();
  options->setSynchronous(true);
  Data shown;
  PHImageManager::defaultManager()->requestImageDataForAsset(
      photo, options, [&](const std::optional<Data>& d, const std::string&, int, const Value::Dictionary&) {
        shown = d.value_or(Data());
      });
  EXPECT_EQ(shown, rendered);
  options->setVersion(PHImageRequestOptionsVersionOriginal);
  PHImageManager::defaultManager()->requestImageDataForAsset(
      photo, options, [&](const std::optional<Data>& d, const std::string&, int, const Value::Dictionary&) {
        shown = d.value_or(Data());
      });
  EXPECT_EQ(shown, readFile(file("photo.jpg")));

  // The edit and its adjustment data survive a reopen; the resources name the original file first.
  PHPhotoLibrary::closeSharedLibrary();
  // Fetches go to the shared library, so the returned pointer is not needed. photo dates from
  // before the close, and just its identifier is used to find the asset again.
  open();
  auto edited = PHAsset::fetchAssetsWithLocalIdentifiers({photo->localIdentifier()}, nullptr)->firstObject();
  ASSERT_TRUE(edited->hasAdjustments());
  auto inputOptions = std::make_shared<PHContentEditingInputRequestOptions>();
  // Accepts the adjustment data by its format identifier. The input then carries that data, and
  // its image is a file other than photo.jpg.
  inputOptions->canHandleAdjustmentData = [](const std::shared_ptr<PHAdjustmentData>& d) {
    return d->formatIdentifier() == "com.corvantis.app";
  };
  edited->requestContentEditingInputWithOptions(
      inputOptions, [&, done](std::shared_ptr<PHContentEditingInput> in, const Value::Dictionary&) {
        input = in;
        done->signal();
      });
  ASSERT_TRUE(waitFor(done, "the edited photo's editing input"));
  ASSERT_NE(input->adjustmentData(), nullptr);
  EXPECT_EQ(DataUtil::toString(input->adjustmentData()->data()), "performPhotoChanges");
  EXPECT_NE(input->fullSizeImageURL(), file("photo.jpg"));
  auto resources = PHAssetResource::assetResourcesForAsset(edited);
  ASSERT_FALSE(resources.empty());
  EXPECT_EQ(resources[0]->originalFilename(), "photo.jpg");
  EXPECT_EQ(resources[0]->type(), PHAssetResourceTypePhoto);
}

// A sized request answers with no more than the screen needs and never less than the fitted size:
// fast, a JPEG at the least DCT scale n/8 that covers it (a HEIF, decoded whole, at the fitted
// size); exact, the fitted size; none, the whole picture. Orientations 6 and 8 swap the sides
// asked for before the scale is chosen. Stored pictures of 320x240.
TEST_F(PhotosTest, SizedRequestsAnswerTheLeastImageThatCoversTheTarget) {
  // Writing HEIF depends on the encoder at hand, so those pictures are optional: three JPEGs in
  // either case, and two HEIFs on top, since orientation 8 is tried with JPEG alone.
  const bool heif = CGImageDestination::canWriteType("public.heic");
  for (int orientation : {1, 6, 8}) {
    Value::Dictionary properties{{kCGImagePropertyOrientation, orientation}};
    writeFile(file("o" + std::to_string(orientation) + ".jpg"), encodeImage(320, 240, "public.jpeg", properties));
    if (heif && orientation != 8)
      writeFile(file("o" + std::to_string(orientation) + ".heic"), encodeImage(320, 240, "public.heic", properties));
  }
  open();
  std::map<std::string, std::shared_ptr<PHAsset>> assets;
  for (const auto& asset : PHAsset::fetchAssetsWithMediaType(PHAssetMediaTypeImage, nullptr)->objects())
    assets[asset->valueForKey("filename").stringValue()] = asset;
  ASSERT_EQ(assets.size(), heif ? 5u : 3u);
  const auto fit = PHImageContentModeAspectFit, fill = PHImageContentModeAspectFill;
  const auto fast = PHImageRequestOptionsResizeModeFast, exact = PHImageRequestOptionsResizeModeExact,
             none = PHImageRequestOptionsResizeModeNone;
  // Expected sizes come in pairs, upright for orientation 1 and turned for 6 and 8, because a
  // turned picture is stored as 320x240 but shown as 240x320.
  struct Case {
    CGSize target;
    PHImageContentMode content;
    PHImageRequestOptionsResizeMode resize;
    CGSize jpeg, jpegTurned, heif, heifTurned;
  };
  // Fitting 320x240 in 100x100 gives 100x75; 2/8 is 80x60, too small, so the fast JPEG comes at
  // 3/8, 120x90. Filling needs 133x100, so it takes 4/8, 160x120. In 40x300 the upright picture
  // fits at exactly 1/8, 40x30, while the turned one needs 40x53 and so takes 2/8, 60x80. Filling
  // 40x300 would enlarge the upright picture, so it stays whole; the turned one needs 225x300,
  // more than 7/8, so its JPEG comes whole too.
  const std::vector<Case> cases = {
      {{100, 100}, fit, fast, {120, 90}, {90, 120}, {100, 75}, {75, 100}},
      {{100, 100}, fit, exact, {100, 75}, {75, 100}, {100, 75}, {75, 100}},
      {{100, 100}, fit, none, {320, 240}, {240, 320}, {320, 240}, {240, 320}},
      {{100, 100}, fill, fast, {160, 120}, {120, 160}, {133, 100}, {100, 133}},
      {{100, 100}, fill, exact, {133, 100}, {100, 133}, {133, 100}, {100, 133}},
      {{40, 300}, fit, fast, {40, 30}, {60, 80}, {40, 30}, {40, 53}},
      {{40, 300}, fill, fast, {320, 240}, {240, 320}, {320, 240}, {225, 300}},
      {{1000, 1000}, fit, fast, {320, 240}, {240, 320}, {320, 240}, {240, 320}},
      {PHImageManagerMaximumSize, fill, fast, {320, 240}, {240, 320}, {320, 240}, {240, 320}},
  };
  for (const Case& c : cases) {
    for (const auto& [name, asset] : assets) {
      SCOPED_TRACE(name + " at " + std::to_string(c.target.width) + "x" + std::to_string(c.target.height) + " mode " +
                   std::to_string(c.content) + " resize " + std::to_string(c.resize));
      const bool turned = name[1] != '1';
      const CGSize want = name.ends_with(".jpg") ? (turned ? c.jpegTurned : c.jpeg) : (turned ? c.heifTurned : c.heif);
      auto options = std::make_shared<PHImageRequestOptions>();
      options->setSynchronous(true);
      options->setResizeMode(c.resize);
      // Comparing the list with a single size also checks the number of answers: a null image
      // leaves it empty and a second image makes it too long.
      std::vector<CGSize> sizes;
      PHImageManager::defaultManager()->requestImageForAsset(
          asset, c.target, c.content, options,
          [&](const std::shared_ptr<UIImage>& image, const Value::Dictionary& info) {
            EXPECT_EQ(errorIn(info), nullptr);
            if (image) sizes.push_back(image->size());
          });
      EXPECT_EQ(sizes, std::vector<CGSize>{want});
    }
  }
}

// The scale is the smaller ratio to fit, 100/400 = 0.25, and the larger to fill, 100/200 = 0.5,
// but at most 1: 40x20 would need 2.5 to fit 100x100 and keeps its size instead.
TEST(ImageManagerSizing, FitsAndFillsWithoutEnlarging) {
  EXPECT_EQ(PHImageManager::fittedSize({400, 200}, {100, 100}, PHImageContentModeAspectFit), (CGSize{100, 50}));
  EXPECT_EQ(PHImageManager::fittedSize({400, 200}, {100, 100}, PHImageContentModeAspectFill), (CGSize{200, 100}));
  EXPECT_EQ(PHImageManager::fittedSize({40, 20}, {100, 100}, PHImageContentModeAspectFit), (CGSize{40, 20}));
  EXPECT_EQ(PHImageManager::fittedSize({40, 20}, PHImageManagerMaximumSize, PHImageContentModeAspectFill),
            (CGSize{40, 20}));
  PHCachingImageManager cache;
  EXPECT_EQ(cache.cachedAssetCount(), 0u);
}

}  // namespace
