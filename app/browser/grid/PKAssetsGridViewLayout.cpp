// The grid's flow layout arithmetic.
#include "app/browser/grid/PKAssetsGridViewLayout.h"

#include <cmath>

#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITraitCollection.h"

// Works out a grid whose items and gaps fall on whole device pixels. The column count follows from
// the traits, six on a pad or on a phone with compact height and no regular width, otherwise four.
// The constructor then cuts the item side down to whole pixels and moves the pixels left over into
// the section insets.
long PKAssetsGridViewLayout::numberOfColumnsForTraitCollection(const UITraitCollection& traits) {
  if (traits.userInterfaceIdiom() == UIUserInterfaceIdiomPad) return 6;
  if (traits.userInterfaceIdiom() == UIUserInterfaceIdiomPhone &&
      traits.horizontalSizeClass() != UIUserInterfaceSizeClassRegular &&
      traits.verticalSizeClass() == UIUserInterfaceSizeClassCompact) {
    return 6;
  }
  return 4;
}

PKAssetsGridViewLayout::PKAssetsGridViewLayout(CGSize contentSize, const std::shared_ptr<UITraitCollection>& traits) {
  // Missing traits or a scale of 0 fall back to the main screen's scale, which keeps the divisions
  // by s below valid.
  double s = traits && traits->displayScale() > 0 ? traits->displayScale() : UIScreen::mainScreen()->scale();
  long n = traits ? numberOfColumnsForTraitCollection(*traits) : 4;
  double W = contentSize.width;
  setMinimumInteritemSpacing(1 / s);
  setMinimumLineSpacing(1 / s);
  // Item side in pixels before cutting. Width 375, scale 2 and 4 columns give p = 186.75, f = 186
  // and x = 3 spare pixels; the insets become 0.5 and 1 point, the side 93 and the footer 62.
  // Check: 4 * 93 + 3 * 0.5 + 1.5 = 375.
  double p = s * (W - (1 / s) * static_cast<double>(n - 1)) / static_cast<double>(n);
  double f = std::floor(p);
  double x = (p - f) * static_cast<double>(n);
  double h = x / 2;
  double left = h, right = h;
  // An odd number of spare pixels cannot be halved, so the right side takes the extra one. The
  // cast to float absorbs the small error of the double arithmetic, which would otherwise make the
  // test for exactly 1 fail.
  if (std::fmod(static_cast<float>(x), 2.0f) == 1.0f) {
    left = h - 0.5;
    right = h + 0.5;
  }
  // Cuts to two decimals and never rounds up, so 41.333 becomes 41.33; a row wider than the
  // content would push its last item onto the next line.
  auto hundredths = [](double v) { return std::floor(static_cast<float>(v * 100)) / 100.0f; };
  setSectionInset(UIEdgeInsets{0, hundredths(left / s), 0, hundredths(right / s)});
  double side = hundredths(f / s);
  setItemSize(CGSize{side, side});
  setFooterReferenceSize(CGSize{W, std::floor(2 * side / 3)});
}
