// A row of the album list: the poster stack, the album's title and its asset count.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/uikit/UITableViewCell.h"

// Declares an album row whose thumbnail size is fixed at construction and whose content changes
// with each bind. The table's data source creates or dequeues a cell, binds it to an album and a
// count, and then delivers posters to the views of thumbnailStacks. As these may arrive late,
// collection lets the sender check that the row still shows the same album. The title and count
// fonts and colours are read back from the labels, so no second copy has to be kept in step.
class PHAssetCollection;
class PKAssetThumbnailStacks;
class UIColor;
class UIFont;
class UILabel;

class PKAssetCollectionViewCell : public UITableViewCell {
 public:
  PKAssetCollectionViewCell(CGSize thumbnailSize, const std::string& reuseIdentifier);

  CGSize thumbnailSize() const { return thumbnailSize_; }
  const std::shared_ptr<PKAssetThumbnailStacks>& thumbnailStacks() const { return thumbnailStacks_; }
  const std::shared_ptr<UIView>& labelsView() const { return labelsView_; }
  const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<UILabel>& countLabel() const { return countLabel_; }
  const std::shared_ptr<PHAssetCollection>& collection() const { return collection_; }
  // PHNotFound: no count shown.
  size_t count() const { return count_; }
  bool didSetupConstraints() const { return didSetupConstraints_; }

  // Appearance; null restores the default.
  std::shared_ptr<UIFont> titleFont() const;
  void setTitleFont(std::shared_ptr<UIFont> font);
  std::shared_ptr<UIColor> titleTextColor() const;
  void setTitleTextColor(std::shared_ptr<UIColor> color);
  std::shared_ptr<UIFont> countFont() const;
  void setCountFont(std::shared_ptr<UIFont> font);
  std::shared_ptr<UIColor> countTextColor() const;
  void setCountTextColor(std::shared_ptr<UIColor> color);
  std::shared_ptr<UIColor> selectedBackgroundColor() const { return selectedBackgroundColor_; }
  void setSelectedBackgroundColor(std::shared_ptr<UIColor> color);

  // Call it on each reuse and before posters are requested: it replaces the album, count, texts
  // and placeholders together, and would wipe posters delivered earlier.
  void bind(const std::shared_ptr<PHAssetCollection>& collection, size_t count);
  void setHighlightedAnimated(bool highlighted, bool animated) override;
  void setSelectedAnimated(bool selected, bool animated) override;
  std::string cellAccessibilityLabel() const;
  // The placeholder artwork of an album subtype.
  static std::string placeHolderImageNameOfCollectionSubtype(long long subtype);

  void updateConstraints() override;

 private:
  void setupViews();
  void setupPlaceholderImage();

  // Set only by the constructor, because updateConstraints turns it into constant width and height
  // constraints that are not rebuilt.
  CGSize thumbnailSize_;
  std::shared_ptr<PKAssetThumbnailStacks> thumbnailStacks_;
  std::shared_ptr<UIView> labelsView_;
  std::shared_ptr<UILabel> titleLabel_;
  std::shared_ptr<UILabel> countLabel_;
  std::shared_ptr<PHAssetCollection> collection_;
  size_t count_;
  std::shared_ptr<UIColor> selectedBackgroundColor_;
  // Set after the first constraint pass and not cleared again, so each cell installs its
  // constraints once.
  bool didSetupConstraints_ = false;
};
