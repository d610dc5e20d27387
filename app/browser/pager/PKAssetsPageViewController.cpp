// The full-screen pager.
#include "app/browser/pager/PKAssetsPageViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/browser/actions/BrowserActions.h"
#include "app/browser/picker/NSNumberFormatter+PKAssetsPicker.h"
#include "app/browser/picker/UIImage+PKAssetsPicker.h"
#include "app/browser/viewer/PKAssetItemViewController.h"
#include "app/browser/viewer/PKAssetScrollView.h"
#include "app/metadata/actions/FormatText.h"
#include "app/metadata/catalogue/PickerStrings.h"
#include "app/metadata/display/CLLocation+Corvantis.h"
#include "app/metadata/display/InterfaceOrientation.h"
#include "app/metadata/display/MetadataTableView.h"
#include "app/metadata/form/FMFormViewController.h"
#include "app/metadata/reader/AssetMetadataReader.h"
#include "app/metadata/save/Operations.h"
#include "app/metadata/save/PHAsset+Corvantis.h"
#include "app/ui/place/UIPlacePicker.h"
#include "platform/avfoundation/AVMetadataKeys.h"
#include "platform/avfoundation/AVPlayerItem.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Text.h"
#include "platform/location/CLLocation.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIActivityViewController.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationDelegate.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UILayoutGuide.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIPopoverPresentationController.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/uikit/UITraitCollection.h"
#include "platform/uikit/UIViewControllerTransitionCoordinator.h"
#include "platform/uikit/UIWindow.h"

namespace {

// One flag for the whole application: the loading toolbar was set up during the current load.
bool gDidSetupLoadingToolbar = false;

// Keys into the photo's metadata dictionary, spelled as ImageIO spells them. The GPS values sit in
// a nested dictionary under the first key, which is why showMapDisplay looks them up in two steps.
const char* kGPSDictionary = "{GPS}";
const char* kGPSLatitude = "Latitude";
const char* kGPSLongitude = "Longitude";
const char* kGPSLatitudeRef = "LatitudeRef";
const char* kGPSLongitudeRef = "LongitudeRef";

bool isPad() { return UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad; }

// The pointer form of any_cast gives null on a mismatch instead of throwing. The type has to match
// exactly: a sender stored as a shared_ptr to another class, even a related one, comes out as
// null, so the handlers must accept a null sender.
template <class T> std::shared_ptr<T> senderAs(const std::any& sender) {
  if (const auto* p = std::any_cast<std::shared_ptr<T>>(&sender)) return *p;
  return nullptr;
}

}  // namespace

// Delegation runs before the body, so the assets are copied out of fetchResult while it still
// holds its value, and only then is it moved into the member. A null result gives an empty pager.
PKAssetsPageViewController::PKAssetsPageViewController(PHFetchResultRef<PHAsset> fetchResult)
    : PKAssetsPageViewController(fetchResult ? fetchResult->objects() : std::vector<std::shared_ptr<PHAsset>>{}) {
  fetchResult_ = std::move(fetchResult);
}

// Used directly, this constructor leaves fetchResult_ null, and applyLibraryChange then ignores
// library changes. The pages are laid out 30 points apart.
PKAssetsPageViewController::PKAssetsPageViewController(std::vector<std::shared_ptr<PHAsset>> assets)
    : UIPageViewController(UIPageViewControllerTransitionStyleScroll,
                           UIPageViewControllerNavigationOrientationHorizontal,
                           Value::Dictionary{{UIPageViewControllerOptionInterPageSpacingKey, Value(30.0)}}),
      assets_(std::move(assets)) {
  setAutomaticallyAdjustsScrollViewInsets(false);
  // The overlay is created here and not in viewDidLoad because a load can start before the view
  // exists, and its result fills this table.
  metadataView_ = MetadataTableView::initWithFrame(CGRectZero);
  // The names must match, colon included, the action strings given to the bar button items further
  // down; showMapDisplay has no colon in either place. The closures hold a plain this, so they are
  // valid only as long as the pager lives.
  registerAction("playAsset:", [this](const std::any&) { playAsset(); });
  registerAction("pauseAsset:", [this](const std::any&) { pauseAsset(); });
  registerAction("editAsset:", [this](const std::any&) { editAsset(); });
  registerAction("quickEditAsset:", [this](const std::any& s) { quickEditAsset(senderAs<UIBarButtonItem>(s)); });
  registerAction("toggleMetadataDisplay:",
                 [this](const std::any& s) { toggleMetadataDisplay(senderAs<UIBarButtonItem>(s)); });
  registerAction("showMapDisplay", [this](const std::any&) { showMapDisplay(); });
  registerAction("storeAssetForExport:", [this](const std::any&) { storeAssetForExport(); });
  registerAction("sharePhoto:", [this](const std::any& s) { sharePhoto(senderAs<UIBarButtonItem>(s)); });
}

// Some of the notification handlers capture a plain this, so they have to be gone before the
// object is.
PKAssetsPageViewController::~PKAssetsPageViewController() { removeNotificationObserver(); }

void PKAssetsPageViewController::wire() {
  // Sets the pager as its own data source and delegate, once. This needs a shared_ptr to the
  // pager, which does not exist yet inside the constructor, so the work waits for setPageIndex or
  // viewDidLoad, whichever comes first. If no shared owner is found, wired_ stays false and the
  // next call tries again.
  if (wired_) return;
  auto self = sharedAs<PKAssetsPageViewController>();
  if (!self) return;
  setDataSource(std::weak_ptr<UIPageViewControllerDataSource>(self));
  setDelegate(std::weak_ptr<UIPageViewControllerDelegate>(self));
  wired_ = true;
}

// ---- pages

long PKAssetsPageViewController::indexOfAsset(const PHAsset* asset) const {
  // Compares with isEqual and not by pointer, so an asset held by a page is still found after a
  // library change has replaced the objects in assets_. The search is linear and the first match
  // wins; null or an unknown asset gives -1.
  if (!asset) return -1;
  for (size_t i = 0; i < assets_.size(); ++i) {
    if (assets_[i]->isEqual(*asset)) return static_cast<long>(i);
  }
  return -1;
}

// The pointer is borrowed from the page controller's own list, so use it at once and do not store
// it. It is null before the first page is set, and the callers test for that.
PKAssetItemViewController* PKAssetsPageViewController::currentPage() const {
  return viewControllers().empty() ? nullptr
                                   : dynamic_cast<PKAssetItemViewController*>(viewControllers().front().get());
}

std::shared_ptr<PHAsset> PKAssetsPageViewController::asset() const {
  auto* page = currentPage();
  return page ? page->asset() : nullptr;
}

long PKAssetsPageViewController::pageIndex() const { return indexOfAsset(asset().get()); }

void PKAssetsPageViewController::setPageIndex(long index) {
  // An index of -1, which pageIndex returns when nothing is shown, is rejected here too, so
  // callers may pass a search result on unchecked.
  if (index < 0 || index >= static_cast<long>(assets_.size())) return;
  // The grid sets the page before the view loads, so the data source and delegate must be
  // connected here and not just in viewDidLoad.
  wire();
  setViewControllers({PKAssetItemViewController::assetItemViewControllerForAsset(assets_[static_cast<size_t>(index)])},
                     UIPageViewControllerNavigationDirectionForward, false, nullptr);
  // The page has to be in place before these calls: updateTitle works out its position from the
  // page now shown, not from the index passed in.
  updateTitle();
  updateToolbar();
  loadMetadata(index);
}

std::shared_ptr<UIViewController>
PKAssetsPageViewController::pageViewControllerViewControllerBeforeViewController(UIPageViewController*,
                                                                                 UIViewController* vc) {
  auto* item = dynamic_cast<PKAssetItemViewController*>(vc);
  long index = item ? indexOfAsset(item->asset().get()) : -1;
  // One test covers two cases: -1 for a page that is not in the list and 0 for the first page.
  // Returning null tells the page controller that there is nothing to swipe to on that side.
  if (index < 1) return nullptr;
  return PKAssetItemViewController::assetItemViewControllerForAsset(assets_[static_cast<size_t>(index - 1)]);
}

std::shared_ptr<UIViewController>
PKAssetsPageViewController::pageViewControllerViewControllerAfterViewController(UIPageViewController*,
                                                                                UIViewController* vc) {
  auto* item = dynamic_cast<PKAssetItemViewController*>(vc);
  long index = item ? indexOfAsset(item->asset().get()) : -1;
  // The size is cast to long before 1 is subtracted, since an empty vector's unsigned size would
  // wrap to a huge number. With 5 assets, index 4 meets the limit of 4 and yields null, while
  // index 3 yields the page at 4.
  if (index < 0 || index >= static_cast<long>(assets_.size()) - 1) return nullptr;
  return PKAssetItemViewController::assetItemViewControllerForAsset(assets_[static_cast<size_t>(index + 1)]);
}

void PKAssetsPageViewController::pageViewControllerWillTransitionToViewControllers(
    UIPageViewController*, const std::vector<std::shared_ptr<UIViewController>>&) {
  // Zero stands for no request under way; the result handler in loadMetadata puts it back to 0
  // when it accepts an answer.
  if (assetRequestID_ == 0) return;
  SystemLog::log("cancelImageRequest");
  PHImageManager::defaultManager()->cancelImageRequest(assetRequestID_);
}

void PKAssetsPageViewController::pageViewControllerDidFinishAnimatingPreviousViewControllersTransitionCompleted(
    UIPageViewController*, bool, const std::vector<std::shared_ptr<UIViewController>>&, bool completed) {
  // A swipe that was let go too early snaps back to the same page, so title, toolbar and metadata
  // still fit and no new load is started.
  if (!completed) return;
  long index = pageIndex();
  updateTitle();
  updateToolbar();
  loadMetadata(index);
}

// ---- life

void PKAssetsPageViewController::viewDidLoad() {
  UIPageViewController::viewDidLoad();
  // Does nothing if setPageIndex already connected the pager; it matters when the view loads
  // before a page is chosen.
  wire();
  view()->setBackgroundColor(UIColor::whiteColor());
  addNotificationObserver();
  corvantisSetup();
  if (auto library = PHPhotoLibrary::sharedPhotoLibrary())
    library->registerChangeObserver(sharedAs<PKAssetsPageViewController>());
}

void PKAssetsPageViewController::viewWillAppear(bool animated) {
  UIPageViewController::viewWillAppear(animated);
  // The toolbar belongs to the navigation controller and is shared with the other screens on its
  // stack, so it is shown on the way in and hidden again in viewWillDisappear.
  if (auto* nav = navigationController()) nav->setToolbarHidden(false);
  view()->setNeedsUpdateConstraints();
}

void PKAssetsPageViewController::viewWillDisappear(bool animated) {
  UIPageViewController::viewWillDisappear(animated);
  if (auto* nav = navigationController()) nav->setToolbarHidden(true);
}

void PKAssetsPageViewController::corvantisSetup() {
  mapEnabled_ = false;
  auto edit = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemEdit, sharedAs<UIResponder>(), "editAsset:");
  // A form opened before the page's metadata arrived would start with none of the photo's fields.
  edit->setEnabled(metadataLoaded_);
  navigationItem()->setRightBarButtonItem(edit);
  // The overlay is in the view tree from the start but fully transparent. Its alpha is also the
  // state that toggleMetadataDisplay reads, so it has to begin at 0.
  metadataView_->setAlpha(0);
  metadataView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  view()->addSubview(metadataView_);
  metadataView_->setFrame(view()->bounds());
  UIView* v = view().get();
  // Top and bottom are tied to the safe area so that rows do not slide under the bars, while left
  // and right run to the edges of the view.
  UILayoutGuide* guide = v->safeAreaLayoutGuide();
  NSLayoutConstraint::activateConstraints({
      NSLayoutConstraint::constraintWithItem(metadataView_.get(), NSLayoutAttributeLeft, NSLayoutRelationEqual, v,
                                             NSLayoutAttributeLeft, 1, 0),
      NSLayoutConstraint::constraintWithItem(metadataView_.get(), NSLayoutAttributeRight, NSLayoutRelationEqual, v,
                                             NSLayoutAttributeRight, 1, 0),
      NSLayoutConstraint::constraintWithItem(metadataView_.get(), NSLayoutAttributeTop, NSLayoutRelationEqual, guide,
                                             NSLayoutAttributeTop, 1, 0),
      NSLayoutConstraint::constraintWithItem(metadataView_.get(), NSLayoutAttributeBottom, NSLayoutRelationEqual, guide,
                                             NSLayoutAttributeBottom, 1, 0),
  });
}

// ---- title

std::string PKAssetsPageViewController::shortenedSubtitle(const std::string& subtitle) {
  // A name of exactly 20 characters is left whole. A longer one such as
  // beach-holiday-panorama-final.jpg becomes beach-holiday-panora~.jpg, which keeps the extension
  // readable but makes the result longer than 20 characters.
  if (Text::length(subtitle) <= 20) return subtitle;
  return Text::substringToIndex(subtitle, 20) + "~." + PathUtil::pathExtension(subtitle);
}

std::shared_ptr<UIView> PKAssetsPageViewController::titleViewForTitleSubtitle(const std::string& title,
                                                                              const std::string& subtitle) {
  auto titleLabel = std::make_shared<UILabel>(CGRectMake(0, 0, 0, 20));
  titleLabel->setBackgroundColor(UIColor::clearColor());
  titleLabel->setFont(UIFont::systemFontOfSize(17));
  titleLabel->setText(title);
  titleLabel->sizeToFit();
  // A phone's navigation bar is lower in landscape, so there the file name is dropped and the
  // container is 22 points high instead of 30. Because the choice is made when the view is built,
  // the title must be rebuilt after a rotation.
  if (InterfaceOrientation::orientation() && !isPad()) {
    auto container = std::make_shared<UIView>(CGRectMake(0, 0, titleLabel->frame().size.width, 22));
    container->addSubview(titleLabel);
    return container;
  }
  auto subtitleLabel = std::make_shared<UILabel>(CGRectMake(0, 20, 0, 0));
  subtitleLabel->setBackgroundColor(UIColor::clearColor());
  subtitleLabel->setTextColor(UIColor::grayColor());
  subtitleLabel->setFont(UIFont::systemFontOfSize(12));
  subtitleLabel->setText(shortenedSubtitle(subtitle));
  subtitleLabel->sizeToFit();
  // Both widths are read after sizeToFit, which sets them from the text; before that call they are
  // 0.
  double tw = titleLabel->frame().size.width, sw = subtitleLabel->frame().size.width;
  auto container = std::make_shared<UIView>(CGRectMake(0, 0, std::max(tw, sw), 30));
  container->addSubview(titleLabel);
  container->addSubview(subtitleLabel);
  // The narrower label is centred over the wider one by half the difference. With a title of 60
  // and a subtitle of 140 points, d is 80 and the title moves to x = 40; with the widths swapped,
  // d is -80 and the subtitle moves to 40. Equal widths take the else branch with an offset of 0.
  // CGRectIntegral puts the frame on whole points so that the text stays sharp.
  float d = static_cast<float>(sw) - static_cast<float>(tw);
  if (d > 0) {
    CGRect f = titleLabel->frame();
    titleLabel->setFrame(CGRectIntegral(CGRectMake(d / 2, f.origin.y, f.size.width, f.size.height)));
  } else {
    CGRect f = subtitleLabel->frame();
    subtitleLabel->setFrame(CGRectIntegral(CGRectMake(std::fabs(d) / 2, f.origin.y, f.size.width, f.size.height)));
  }
  return container;
}

void PKAssetsPageViewController::updateTitle() {
  NumberFormatter formatter;
  long index = pageIndex();
  // The index counts from 0 and the text from 1, so index 2 of 12 assets reads as 3 of 12. When no
  // page is shown the index is -1 and the position is 0.
  std::string position = pkassetsPickerStringFromAssetsCount(formatter, static_cast<size_t>(index + 1));
  std::string count = pkassetsPickerStringFromAssetsCount(formatter, assets_.size());
  setTitle(formatText(PKAssetsPickerLocalizedString("%@ of %@"), {position, count}));
  auto current = asset();
  navigationItem()->setTitleView(titleViewForTitleSubtitle(title(), current ? fn(*current) : ""));
}

// ---- toolbars

void PKAssetsPageViewController::updateToolbar() { setupButtons(); }

void PKAssetsPageViewController::setupButtons() {
  // Both buttons are built on first use and then kept. They cannot be made in the constructor,
  // because their target is a shared_ptr to the pager. This step does not touch the toolbar items,
  // which loadMetadata swaps as the load proceeds.
  if (!playButton_) {
    auto image = pkassetsPickerImageNamed("PlayButton");
    if (image) image = image->imageWithRenderingMode(UIImageRenderingModeAlwaysTemplate);
    playButton_ =
        std::make_shared<UIBarButtonItem>(image, UIBarButtonItemStyleDone, sharedAs<UIResponder>(), "playAsset:");
  }
  if (!pauseButton_) {
    pauseButton_ = std::make_shared<UIBarButtonItem>(pkassetsPickerImageNamed("PauseButton"), UIBarButtonItemStylePlain,
                                                     sharedAs<UIResponder>(), "pauseAsset:");
  }
}

std::shared_ptr<UIBarButtonItem> PKAssetsPageViewController::imageItem(const std::string& imageName,
                                                                       const std::string& action) {
  auto image = UIImage::imageNamed(imageName);
  auto item = std::make_shared<UIBarButtonItem>(image, UIBarButtonItemStylePlain, sharedAs<UIResponder>(), action);
  item->setAccessibilityLabel(imageName);
  // A phone's toolbar is lower in landscape, so the item gets a second image scaled to 20 by 20.
  item->setLandscapeImagePhone(scaleToSize(image, CGSize{20, 20}));
  return item;
}

void PKAssetsPageViewController::setupToolbar() {
  // A null target and an empty action are enough for the spacers, as they cannot be tapped. The
  // one fixed spacer is placed three times, so its width of 20 holds for each of those gaps.
  auto flexible =
      std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemFlexibleSpace, std::weak_ptr<UIResponder>(), "");
  auto fixed = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemFixedSpace, std::weak_ptr<UIResponder>(), "");
  fixed->setWidth(20);
  // loadMetadata normally has made the map item already, and that same object is kept so that
  // mapBtn() returns the one on screen. The item is created here only when the toolbar is set up
  // before any load.
  if (!mapBtn_) mapBtn_ = imageItem("MapToolbarButton", "showMapDisplay");
  mapBtn_->setEnabled(mapEnabled_);
  auto share = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemAction, sharedAs<UIResponder>(), "sharePhoto:");
  setToolbarItems({imageItem("EditToolbarButton", "quickEditAsset:"), flexible,
                   imageItem("InfoToolbarButton", "toggleMetadataDisplay:"), fixed, mapBtn_, fixed,
                   imageItem("ExportMetadataToolbarButton", "storeAssetForExport:"), fixed, share});
  if (auto* nav = navigationController()) nav->toolbar()->setAlpha(1.0);
}

void PKAssetsPageViewController::setupLoadingToolbar() {
  // Each call makes a new label, which later progress and error texts are written to. The flexible
  // spaces on both sides keep it in the middle of the toolbar.
  loadingLabel_ = std::make_shared<UILabel>();
  loadingLabel_->setText("");
  loadingLabel_->setFont(UIFont::systemFontOfSize(16));
  loadingLabel_->sizeToFit();
  auto flexible =
      std::make_shared<UIBarButtonItem>(UIBarButtonSystemItemFlexibleSpace, std::weak_ptr<UIResponder>(), "");
  setToolbarItemsAnimated({flexible, std::make_shared<UIBarButtonItem>(loadingLabel_), flexible}, false);
  if (auto* nav = navigationController()) nav->toolbar()->setAlpha(1.0);
}

// ---- metadata

void PKAssetsPageViewController::loadMetadata(long index) {
  // Starts an asynchronous load and returns at once. State from the previous asset is reset first,
  // then the reader reports through the two callbacks below, which update the page on the main
  // queue. An index outside the list leaves the current load and its data untouched.
  if (index < 0 || index >= static_cast<long>(assets_.size())) return;
  auto target = assets_[static_cast<size_t>(index)];
  SystemLog::log("loadMetadata");
  auto location = target->location();
  SystemLog::log("location=" + (location ? location->description() : std::string("(null)")));
  // Emptied before the request starts, so that the former asset's fields are not taken for those
  // of the new one while the load runs.
  assetMetadata_ = Value::Dictionary{};
  mapBtn_ = imageItem("MapToolbarButton", "showMapDisplay");
  mapBtn_->setEnabled(mapEnabled_);
  // The flag and the Edit item change together, here and in the result handler. The item may not
  // exist yet when the first load starts before viewDidLoad; corvantisSetup then takes its state
  // from the flag.
  metadataLoaded_ = false;
  if (auto edit = navigationItem()->rightBarButtonItem()) edit->setEnabled(false);
  mediaType_ = target->mediaType();
  gDidSetupLoadingToolbar = false;
  // Only the latest load may fill the page: an earlier one still running is cancelled, and a
  // result that arrives anyway is dropped by its number.
  if (assetRequestID_ != 0) PHImageManager::defaultManager()->cancelImageRequest(assetRequestID_);
  // The number identifies this load inside the callbacks. If load 4 is still running when a swipe
  // starts load 5, a late answer carries 4, finds 5 in loadGeneration_ and returns without
  // touching the page.
  uint64_t load = ++loadGeneration_;
  bool video = mediaType_ == PHAssetMediaTypeVideo;

  // The callbacks can outlive the pager, for instance when the user goes back during a load, so
  // they hold it weakly and check it before use.
  std::weak_ptr<PKAssetsPageViewController> weak = sharedAs<PKAssetsPageViewController>();
  auto progress = [weak, video, load](double p, const std::shared_ptr<Error>& error) {
    DispatchQueue::main()->async([weak, video, p, error, load] {
      auto self = weak.lock();
      if (!self || self->loadGeneration_ != load) return;
      // The loading toolbar appears with the first progress report and not when the load starts,
      // so an asset that is read without any report does not make the toolbar flicker. Test and
      // set both happen on the main queue, so two reports cannot both install it.
      if (!gDidSetupLoadingToolbar) {
        self->setupLoadingToolbar();
        gDidSetupLoadingToolbar = true;
      }
      if (error) {
        SystemLog::log(video ? "requestAVAssetForVideo error 0" : "requestImageDataForAsset error 0");
        self->loadingLabel_->setText(PKAssetsPickerLocalizedString("Error retrieving metadata."));
      } else {
        char text[64];
        std::snprintf(text, sizeof text, "progress = %f", p);
        SystemLog::log(text);
        // This string is used as a printf format, so a translation must keep exactly one
        // floating-point conversion and the doubled percent sign. With the text as written, p =
        // 0.5 shows as Loading.... 50.0%. A longer text is cut to fit the buffer.
        std::string format = PKAssetsPickerLocalizedString("Loading.... %.1f%%");
        char shown[128];
        std::snprintf(shown, sizeof shown, format.c_str(), p * 100);
        self->loadingLabel_->setText(shown);
      }
      // The label does not resize itself when its text changes, so without this a longer text
      // would be cut off at the old width.
      self->loadingLabel_->sizeToFit();
    });
  };
  auto result = [weak, video, load](const AssetMetadataReader::Result& r) {
    // Besides moving to the main thread, queueing the work means that a reader which answers
    // before loadMetadata returns still has its answer handled after assetRequestID_ is assigned
    // at the end. Otherwise the 0 set here would be overwritten by the id of a finished request.
    // This holds when loadMetadata itself runs on the main queue.
    DispatchQueue::main()->async([weak, video, r, load] {
      auto self = weak.lock();
      if (!self || self->loadGeneration_ != load) return;
      self->assetRequestID_ = 0;
      // On failure metadataLoaded_ stays false, so Edit remains disabled and imageData returns
      // nothing for this page. The message goes into the loading label, which is created here if
      // no load has needed one so far.
      if (r.failure) {
        SystemLog::log(video ? "returning due to nil asset 0" : "returning due to nil imageData 0");
        if (!self->loadingLabel_) self->setupLoadingToolbar();
        self->loadingLabel_->setText(*r.failure);
        self->loadingLabel_->sizeToFit();
        return;
      }
      self->metadataLoaded_ = true;
      if (auto edit = self->navigationItem()->rightBarButtonItem()) edit->setEnabled(true);
      self->assetMetadata_ = r.metadata;
      // Has to be set before setupToolbar, which reads it to enable the map item. That call also
      // replaces the loading toolbar with the normal one.
      self->mapEnabled_ = r.mapEnabled;
      self->setupToolbar();
      self->mapBtn_->setEnabled(self->mapEnabled_);
      self->metadataView_->reloadWithMetadata(self->assetMetadata_);
    });
  };
  assetRequestID_ = AssetMetadataReader::loadMetadata(target, progress, result);
}

// ---- actions

void PKAssetsPageViewController::playAsset() {
  if (auto* page = currentPage()) page->playAsset();
}

void PKAssetsPageViewController::pauseAsset() {
  if (auto* page = currentPage()) page->pauseAsset();
}

void PKAssetsPageViewController::quickEditAsset(const std::shared_ptr<UIBarButtonItem>& sender) {
  auto current = asset();
  if (!current) return;
  presentQuickActionsForAssets({current}, sharedAs<UIViewController>(), sender);
}

void PKAssetsPageViewController::presentForm(const std::shared_ptr<FMFormViewController>& form,
                                             const std::string& title) {
  // The title is set on the form and not on the wrapper, because a navigation bar shows the item
  // of the controller on top of its stack.
  form->navigationItem()->setTitle(title);
  form->setModalTransitionStyle(UIModalTransitionStyleCoverVertical);
  form->setCurrentAsset(asset());
  auto wrapper = std::make_shared<UINavigationController>(form);
  // Presents from the navigation controller when there is one, so that the form covers the bars as
  // well as the page.
  UIViewController* presenter = navigationController() ? static_cast<UIViewController*>(navigationController()) : this;
  presenter->presentViewController(wrapper, true);
}

void PKAssetsPageViewController::editAsset() {
  if (!asset()) return;
  // title() is the position text set by updateTitle, so the form for the third of 12 assets is
  // headed Edit 3 of 12.
  presentForm(FMFormViewController::initWithMetadataDict(assetMetadata_, mediaType_),
              formatText("%@ %@", {PKAssetsPickerLocalizedString("Edit"), title()}));
}

void PKAssetsPageViewController::storeAssetForExport() {
  auto current = asset();
  if (!current) return;
  presentForm(FMFormViewController::initForNewSchemaWithMetadataDict(assetMetadata_, current->mediaType()),
              PKAssetsPickerLocalizedString("Export Metadata"));
}

void PKAssetsPageViewController::toggleMetadataDisplay(const std::shared_ptr<UIBarButtonItem>& sender) {
  // The overlay's alpha is the only record of whether it is shown. Anything below fully opaque
  // counts as hidden, so a tap then shows it.
  if (metadataView_->alpha() < 1.0) {
    showMetadata(sender);
  } else {
    hideMetadata(sender);
  }
}

void PKAssetsPageViewController::showMetadata(const std::shared_ptr<UIBarButtonItem>& sender) {
  std::weak_ptr<PKAssetsPageViewController> weak = sharedAs<PKAssetsPageViewController>();
  // The animation block runs before this call returns, so it may capture locals by reference. The
  // completion runs about 0.2 seconds later, when the pager may be gone, and therefore takes a
  // weak pointer. The button's image is swapped to show what the next tap brings back.
  UIView::animateWithDurationAnimationsCompletion(
      0.2,
      [&] {
        metadataView_->setAlpha(1.0);
        if (sender) {
          auto image = UIImage::imageNamed("ImageToolbarButton");
          sender->setImage(image);
          sender->setLandscapeImagePhone(scaleToSize(image, CGSize{20, 20}));
        }
      },
      [weak](bool) {
        if (auto self = weak.lock()) {
          // A tap on the photo may have hidden the bars and blackened the background; both are
          // restored here so that the button that closes the overlay can be reached.
          self->fadeNavigationBarIn();
          self->metadataView_->setScrollsToTop(true);
        }
      });
}

void PKAssetsPageViewController::hideMetadata(const std::shared_ptr<UIBarButtonItem>& sender) {
  UIView::animateWithDurationAnimations(0.2, [&] {
    metadataView_->setAlpha(0.0);
    if (sender) {
      auto image = UIImage::imageNamed("InfoToolbarButton");
      sender->setImage(image);
      sender->setLandscapeImagePhone(scaleToSize(image, CGSize{20, 20}));
    }
  });
}

void PKAssetsPageViewController::showMapDisplay() {
  auto current = asset();
  if (!current) return;
  std::shared_ptr<UIPlacePicker> map;
  if (current->mediaType() != PHAssetMediaTypeVideo) {
    const Value& gps = assetMetadata_[kGPSDictionary];
    if (!gps.isDictionary()) return;
    const auto& g = gps.asDictionary();
    // Both coordinates are required, since one alone gives no point on the map.
    if (!g.contains(kGPSLatitude) || !g.contains(kGPSLongitude)) return;
    double latitude = g[kGPSLatitude].doubleValue();
    double longitude = g[kGPSLongitude].doubleValue();
    // EXIF stores coordinates without a sign and puts the hemisphere in a separate letter. A
    // latitude of 33.9 with S becomes -33.9, and a longitude of 18.4 with E stays 18.4. A letter
    // other than S or W leaves the value as it is.
    if (g[kGPSLatitudeRef].stringValue() == "S") latitude = -latitude;
    if (g[kGPSLongitudeRef].stringValue() == "W") longitude = -longitude;
    map = UIPlacePicker::initWithLocation(std::make_shared<CLLocation>(latitude, longitude), true);
  } else {
    // A video has no GPS dictionary; its location is one ISO 6709 string under the common metadata
    // key, so the picker is given the function that parses it.
    map = UIPlacePicker::initWithVideoLocation(assetMetadata_[AVMetadataCommonKeyLocation].stringValue(), true,
                                               &CLLocationCorvantis::locationForIso6709String);
  }
  if (!map) return;
  // Kept in a member so that placePicker() can return it. The pager is its delegate, and both
  // delegate methods do nothing.
  placePicker_ = map;
  placePicker_->setDelegate(this);
  UIViewController* presenter = navigationController() ? static_cast<UIViewController*>(navigationController()) : this;
  presenter->presentViewController(std::make_shared<UINavigationController>(placePicker_), true);
}

Data PKAssetsPageViewController::imageData() const {
  auto current = asset();
  // Returns empty bytes for a video, when no page is shown, and as long as the page's metadata has
  // not arrived, which includes a load that failed.
  if (!metadataLoaded_ || !current || current->mediaType() == PHAssetMediaTypeVideo) return {};
  auto options = std::make_shared<PHImageRequestOptions>();
  // The handler writes to a local variable by reference, which is valid only because a synchronous
  // request calls it before returning. With an asynchronous request, bytes would be returned empty
  // and then written after it is gone. Network access is allowed, so the call can block while the
  // photo is downloaded.
  options->setSynchronous(true);
  options->setNetworkAccessAllowed(true);
  Data bytes;
  PHImageManager::defaultManager()->requestImageDataForAsset(
      current, options, [&bytes](const std::optional<Data>& data, const std::string&, int, const Value::Dictionary&) {
        if (data) bytes = *data;
      });
  return bytes;
}

void PKAssetsPageViewController::sharePhoto(const std::shared_ptr<UIBarButtonItem>& sender) {
  // The photo's bytes are read when the user shares it, not with every page's metadata.
  auto activity = std::make_shared<UIActivityViewController>(Value::Array{Value(imageData())});
  activity->setExcludedActivityTypes({UIActivityTypeSaveToCameraRoll});
  activity->setCompletionWithItemsHandler([](const std::string&, bool, const Value::Array&) {});
  // On an iPad the share sheet is a popover, and UIKit raises an exception if it is presented
  // without an anchor, so it is attached to the tapped button.
  if (isPad()) {
    activity->setModalPresentationStyle(UIModalPresentationPopover);
    if (auto* popover = activity->popoverPresentationController()) popover->setBarButtonItem(sender);
  }
  presentViewController(activity, true);
}

// ---- controls

bool PKAssetsPageViewController::prefersStatusBarHidden() const {
  // In compact height, such as a phone in landscape, the status bar is hidden whatever the flag
  // says; the flag decides in the other cases.
  if (traitCollection()->verticalSizeClass() == UIUserInterfaceSizeClassCompact) return true;
  return statusBarHidden_;
}

void PKAssetsPageViewController::toogleControls() {
  // The status bar flag stands for all the controls: both fade methods set it along with the
  // navigation bar and toolbar.
  if (statusBarHidden_) {
    fadeInControls(navigationController());
  } else {
    fadeAwayControls(navigationController());
  }
}

void PKAssetsPageViewController::fadeInControls(UINavigationController* nav) {
  // Set before anything else because setNeedsStatusBarAppearanceUpdate makes UIKit ask
  // prefersStatusBarHidden again, and that reads the flag. It also changes when there is no
  // navigation controller.
  statusBarHidden_ = false;
  if (!nav) return;
  // A hidden bar cannot fade, so it is first made present and transparent, and then its alpha is
  // animated up to 1.
  nav->setNavigationBarHidden(false);
  nav->navigationBar()->setAlpha(0);
  nav->setToolbarHidden(false);
  UIView::animateWithDurationAnimations(0.2, [&] {
    setNeedsStatusBarAppearanceUpdate();
    nav->navigationBar()->setAlpha(1.0);
    nav->toolbar()->setAlpha(1.0);
  });
}

void PKAssetsPageViewController::fadeAwayControls(UINavigationController* nav) {
  statusBarHidden_ = true;
  if (!nav) return;
  UIView::animateWithDurationAnimations(0.2, [&] {
    setNeedsStatusBarAppearanceUpdate();
    nav->setNavigationBarHiddenAnimated(true, false);
    nav->setToolbarHiddenAnimated(true, false);
    nav->navigationBar()->setAlpha(0.0);
    nav->toolbar()->setAlpha(0.0);
  });
}

void PKAssetsPageViewController::fadeNavigationBarIn() {
  // Differs from fadeInControls in not setting the navigation bar to transparent first, so a bar
  // that is already visible does not blink. It also turns the background white.
  statusBarHidden_ = false;
  auto* nav = navigationController();
  if (!nav) return;
  nav->setNavigationBarHidden(false);
  UIView::animateWithDurationAnimations(0.2, [&] {
    setNeedsStatusBarAppearanceUpdate();
    nav->navigationBar()->setAlpha(1.0);
    view()->setBackgroundColor(UIColor::whiteColor());
    nav->setToolbarHiddenAnimated(false, false);
  });
}

void PKAssetsPageViewController::setBackgroundAnimated(bool black) {
  UIView::animateWithDurationAnimations(
      0.2, [&] { view()->setBackgroundColor(black ? UIColor::blackColor() : UIColor::whiteColor()); });
}

void PKAssetsPageViewController::toogleBackgroundColor() {
  // White turns black, and any other colour turns white.
  setBackgroundAnimated(UIColorEqual(view()->backgroundColor(), UIColor::whiteColor()));
}

void PKAssetsPageViewController::viewWillTransitionToSize(CGSize size,
                                                          UIViewControllerTransitionCoordinator* coordinator) {
  if (coordinator) {
    std::weak_ptr<PKAssetsPageViewController> weak = sharedAs<PKAssetsPageViewController>();
    // The first argument, the animation that runs alongside, is left null; the block is the
    // completion, so it runs when the size change is over. By then the orientation is the new one,
    // which updateTitle needs to pick between the one-line and two-line title, and the visible
    // rows are laid out again for the new width.
    coordinator->animateAlongsideTransition(nullptr, [weak](UIViewControllerTransitionCoordinatorContext*) {
      auto self = weak.lock();
      if (!self) return;
      self->metadataView_->reloadRowsAtIndexPaths(self->metadataView_->indexPathsForVisibleRows(),
                                                  UITableViewRowAnimationNone);
      self->updateTitle();
    });
  }
  UIPageViewController::viewWillTransitionToSize(size, coordinator);
}

// ---- notifications

void PKAssetsPageViewController::addNotificationObserver() {
  // The handlers are registered under this, so removeNotificationObserver can drop them with one
  // call. The null object means that notifications from any sender are received, not just those
  // from the page on screen.
  auto center = NotificationCenter::defaultCenter();
  std::weak_ptr<PKAssetsPageViewController> weak = sharedAs<PKAssetsPageViewController>();
  center->addObserver(
      this,
      [this](const Notification& n) {
        // The poster has to put a UIGestureRecognizer in object, as the static_cast does not check
        // it. The dynamic_cast then sorts out the kind of gesture: only a single tap switches the
        // background and controls, so a double tap passes through without effect.
        const auto* tap = static_cast<const UIGestureRecognizer*>(n.object);
        const auto* single = dynamic_cast<const UITapGestureRecognizer*>(tap);
        if (!single || single->numberOfTapsRequired() != 1) return;
        toogleBackgroundColor();
        toogleControls();
      },
      PKAssetScrollViewDidTapNotification, nullptr);
  center->addObserver(
      this,
      [weak](const Notification&) {
        // Playback ended (the player may say so off the main thread): the page turns white and the
        // controls return.
        DispatchQueue::main()->async([weak] {
          auto self = weak.lock();
          if (!self) return;
          self->setBackgroundAnimated(false);
          self->fadeInControls(self->navigationController());
        });
      },
      AVPlayerItemDidPlayToEndTimeNotification, nullptr);
  center->addObserver(
      this,
      [this](const Notification&) {
        // Playback gets a black background without controls; the handler above for the end of
        // playback reverses both.
        setBackgroundAnimated(true);
        fadeAwayControls(navigationController());
      },
      PKAssetScrollViewPlayerWillPlayNotification, nullptr);
  center->addObserver(
      this, [](const Notification&) {}, PKAssetScrollViewPlayerWillPauseNotification, nullptr);
  center->addObserver(
      this,
      [weak](const Notification& n) {
        // A copy joins the library where its date sorts it, not at the end: the pager turns to the
        // page of the first copy it shows, and stays where it is when it shows none of them.
        std::vector<std::string> identifiers;
        // A missing or non-array entry leaves the list empty, so the loops below find nothing and
        // the page stays.
        if (const Value* ids = n.userInfo.find(kSavedLocalIdentifiersKey); ids && ids->isArray()) {
          for (const auto& id : ids->asArray())
            if (id.isString()) identifiers.push_back(id.asString());
        }
        DispatchQueue::main()->async([weak, identifiers] {
          auto self = weak.lock();
          if (!self) return;
          for (const auto& identifier : identifiers) {
            for (size_t i = 0; i < self->assets_.size(); ++i) {
              // Identifiers are tried in the order they were saved, not in page order. For saved
              // copies B and C and pages A, C, B, B is looked up first and the pager turns to
              // index 2. The return leaves both loops. A copy can be found only once
              // applyLibraryChange has brought it into assets_.
              if (self->assets_[i]->localIdentifier() == identifier) return self->setPageIndex(static_cast<long>(i));
            }
          }
        });
      },
      kDidSaveNewImageNotification, nullptr);
  center->addObserver(
      this,
      [weak](const Notification&) {
        DispatchQueue::main()->async([weak] {
          // The asset and its page are the same after an overwrite, but its metadata may not be,
          // so only the metadata is read again. With no page shown the index is -1 and
          // loadMetadata ignores it.
          if (auto self = weak.lock()) self->loadMetadata(self->pageIndex());
        });
      },
      kDidOverwriteImageNotification, nullptr);
}

void PKAssetsPageViewController::removeNotificationObserver() {
  NotificationCenter::defaultCenter()->removeObserver(this);
}

// ---- library changes

void PKAssetsPageViewController::photoLibraryDidChange(const std::shared_ptr<PHChange>& changeInstance) {
  // Photos calls its change observers on a background queue, while assets_ and the title are used
  // on the main queue, so the change is applied there.
  std::weak_ptr<PKAssetsPageViewController> weak = sharedAs<PKAssetsPageViewController>();
  DispatchQueue::main()->async([weak, changeInstance] {
    if (auto self = weak.lock()) self->applyLibraryChange(changeInstance);
  });
}

void PKAssetsPageViewController::applyLibraryChange(const std::shared_ptr<PHChange>& change) {
  // A pager made from a plain list of assets has nothing to compare the change with, so its list
  // stays fixed.
  if (!fetchResult_) return;
  auto details = change->changeDetailsForFetchResult(fetchResult_);
  if (!details) return;
  // A removal closes whatever the window's root controller has presented, without animation, since
  // it may be showing an asset that no longer exists. Each pointer on the way there is tested, and
  // a null one skips the dismissal.
  if (!details->removedIndexes().empty()) {
    SystemLog::log("resetting app delegate due to removed assets...");
    auto delegate = UIApplication::sharedApplication()->delegate();
    auto window = delegate ? delegate->window() : nullptr;
    auto root = window ? window->rootViewController() : nullptr;
    if (root && root->presentedViewController()) root->dismissViewControllerAnimated(false);
  }
  // The next change is described relative to this newer result, so it has to replace the old one
  // each time. The list is then rebuilt from it so that the two agree.
  fetchResult_ = details->fetchResultAfterChanges();
  assets_ = fetchResult_->objects();
  // The shown page does not change, but its position may: when one asset is inserted ahead of it,
  // 3 of 10 becomes 4 of 11.
  updateTitle();
}
