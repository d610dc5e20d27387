// The driver's screen dump: what the user sees in the key window, as indented text.
#include <algorithm>
#include <climits>
#include <sstream>

#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UICollectionView.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UIKitScreenGeometry.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationBar.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIToolbar.h"
#include "platform/uikit/UIWindow.h"

namespace {
// takesTouches: whether a touch reaches the bar (not during a transition, not under a card).
std::string barItemsText(const std::vector<std::shared_ptr<UIBarButtonItem>>& items, bool takesTouches) {
  std::string s;
  for (auto& i : items) {
    if (i->isSpace()) continue;
    std::string t = i->displayText();
    if (t.empty() && i->image()) t = "image:" + i->image()->name();
    if (!s.empty()) s += ", ";
    if (t.empty() && i->customView()) {
      // A custom view says what it is: a search field, a caption label.
      UIView* v = i->customView().get();
      std::string d = v->dumpDescription();
      s += v->className() + (d.empty() ? "" : " " + d);
    } else {
      s += "\"" + (t.empty() ? std::string("item") : t) + "\"";
    }
    if (!i->isEnabled() || !takesTouches) s += " disabled";
  }
  return s;
}

void dumpView(UIView* v, int depth, std::ostringstream& out);

// The subviews of V in drawing order, less those that a screen or an opaque sibling drawn above
// covers whole: the closed side menu under the screen on top, a screen under a presented one.
std::vector<UIView*> uncoveredSubviews(UIView* v) {
  std::vector<UIView*> subs;
  for (const auto& s : v->subviews())
    if (!UIKitScreenGeometry::isCoveredBySibling(s.get())) subs.push_back(s.get());
  return subs;
}

void line(std::ostringstream& out, int depth, const std::string& text) {
  out << std::string(depth * 2, ' ') << text << "\n";
}

std::string shortClass(UIView* v) { return v->className(); }

void dumpController(UIViewController* vc, int depth, std::ostringstream& out) {
  std::string head = vc->className();
  std::string title = vc->title();
  if (title.empty() && vc->navigationItem()) title = vc->navigationItem()->title();
  if (!title.empty()) head += " \"" + title + "\"";
  if (auto* a = dynamic_cast<UIAlertController*>(vc)) {
    head = std::string(a->preferredStyle() == UIAlertControllerStyleAlert ? "Alert" : "ActionSheet") +
           (a->title().empty() ? "" : " \"" + a->title() + "\"") +
           (a->message().empty() ? "" : " message \"" + a->message() + "\"");
    line(out, depth, head);
    for (auto& f : a->textFields()) line(out, depth + 1, "UITextField " + f->dumpDescription());
    for (auto& act : a->actions()) {
      std::string s = "Action \"" + act->title() + "\"";
      if (act->style() == UIAlertActionStyleCancel) s += " cancel";
      if (act->style() == UIAlertActionStyleDestructive) s += " destructive";
      if (!act->isEnabled()) s += " disabled";
      line(out, depth + 1, s);
    }
    return;
  }
  line(out, depth, head);
}

void dumpView(UIView* v, int depth, std::ostringstream& out) {
  if (v->isHidden() || v->alpha() <= 0) return;
  // What lies outside the screen or outside the scroll view it is in is not seen; a row further
  // down a list is reached by scrolling.
  if (UIKitScreenGeometry::isOffScreen(v)) return;
  int childDepth = depth;
  if (UIViewController* vc = v->viewDelegate()) {
    dumpController(vc, depth, out);
    if (dynamic_cast<UIAlertController*>(vc)) return;
    childDepth = depth + 1;
  }
  std::string text;
  if (auto* bar = dynamic_cast<UINavigationBar*>(v)) {
    // A navigation controller pushed onto another (the detail of a collapsed split view) shows one
    // bar: the inner one, with the outer one's back button when it has none of its own.
    auto* owner = dynamic_cast<UINavigationController*>(bar->delegate());
    auto* inner = owner ? dynamic_cast<UINavigationController*>(owner->topViewController().get()) : nullptr;
    if (inner && !inner->isNavigationBarHidden()) return;
    UINavigationBar* outerBar = nullptr;
    if (auto* parent = owner ? dynamic_cast<UINavigationController*>(owner->parentViewController()) : nullptr) {
      if (!parent->isNavigationBarHidden() && parent->topViewController().get() == owner)
        outerBar = parent->navigationBar().get();
    }
    auto top = bar->topItem();
    text = "UINavigationBar";
    if (top) {
      std::string title = top->title();
      std::vector<std::string> texts;
      if (const auto& tv = top->titleView()) {
        // A title view of labels (a title with a subtitle below it) reads as its texts.
        std::function<void(UIView*)> walk = [&](UIView* x) {
          if (x->isHidden()) return;
          if (auto* l = dynamic_cast<UILabel*>(x); l && !l->text().empty()) texts.push_back(l->text());
          for (auto& c : x->subviews()) walk(c.get());
        };
        walk(tv.get());
      }
      if (!texts.empty()) title = texts.front();
      text += " \"" + title + "\"";
      if (texts.size() > 1) text += " subtitle \"" + texts[1] + "\"";
      if (auto back = bar->backItem(); back && bar->showsBackButton() && top->leftBarButtonItems().empty()) {
        text += " back \"" + back->title() + "\"";
      } else if (outerBar && outerBar->showsBackButton() && outerBar->backItem() && top->leftBarButtonItems().empty()) {
        text += " back \"" + outerBar->backItem()->title() + "\"";
      }
      bool touchable = bar->isUserInteractionEnabled() && UIKitDriver::acceptsTouches(bar);
      if (!top->leftBarButtonItems().empty())
        text += " left [" + barItemsText(top->leftBarButtonItems(), touchable) + "]";
      if (!top->rightBarButtonItems().empty())
        text += " right [" + barItemsText(top->rightBarButtonItems(), touchable) + "]";
    }
    line(out, childDepth, text);
    return;
  }
  if (auto* tb = dynamic_cast<UIToolbar*>(v)) {
    line(out, childDepth,
         "UIToolbar [" + barItemsText(tb->items(), tb->isUserInteractionEnabled() && UIKitDriver::acceptsTouches(tb)) +
             "]");
    return;
  }
  std::string desc = v->dumpDescription();
  bool leaf = dynamic_cast<UILabel*>(v) || dynamic_cast<UIControl*>(v) || dynamic_cast<UITableViewCell*>(v);
  if (auto* cell = dynamic_cast<UITableViewCell*>(v)) {
    for (UIView* a = cell->superview(); a; a = a->superview()) {
      if (auto* t = dynamic_cast<UITableView*>(a)) {
        if (auto ip = t->indexPathForCell(cell)) desc = "row " + ip->description() + (desc.empty() ? "" : " " + desc);
        break;
      }
    }
  }
  if (auto* item = dynamic_cast<UICollectionViewCell*>(v)) {
    for (UIView* a = item->superview(); a; a = a->superview()) {
      if (auto* cv = dynamic_cast<UICollectionView*>(a)) {
        if (auto ip = cv->indexPathForCell(item)) desc = "item " + ip->description() + (desc.empty() ? "" : " " + desc);
        break;
      }
    }
    // An item shows no text of its own: its accessibility label is how a user (and a script) names it.
    if (!item->accessibilityLabel().empty()) desc += " \"" + item->accessibilityLabel() + "\"";
  }
  if (desc.empty() && !leaf && !v->accessibilityLabel().empty())
    desc = "accessibility \"" + v->accessibilityLabel() + "\"";
  // A control the user sees but cannot touch yet (under a card, in a screen still moving in) is
  // shown as it behaves: disabled.
  if (auto* control = dynamic_cast<UIControl*>(v); control && control->isEnabled() &&
                                                   !UIKitDriver::acceptsTouches(control) &&
                                                   desc.find(" disabled") == std::string::npos)
    desc += desc.empty() ? "disabled" : " disabled";
  if (!desc.empty() || leaf) {
    line(out, childDepth, shortClass(v) + (desc.empty() ? "" : " " + desc));
    if (leaf) {
      // Custom cells show their own labels and controls below the row line.
      if (auto* cell = dynamic_cast<UITableViewCell*>(v)) {
        // The labels are made on first use, into the content view: make them before walking a
        // copy of its subviews.
        UIView* textLabel = cell->textLabel().get();
        UIView* detailLabel = cell->detailTextLabel().get();
        auto subviews = cell->contentView()->subviews();
        for (auto& s : subviews) {
          if (textLabel == s.get() || (detailLabel && detailLabel == s.get())) continue;
          dumpView(s.get(), childDepth + 1, out);
        }
        if (cell->accessoryView()) dumpView(cell->accessoryView().get(), childDepth + 1, out);
      }
      return;
    }
    ++childDepth;
  }
  // Table rows and collection items in index order, then everything else in drawing order.
  std::vector<UIView*> subs = uncoveredSubviews(v);
  if (dynamic_cast<UITableView*>(v)) {
    std::stable_sort(subs.begin(), subs.end(),
                     [](UIView* a, UIView* b) { return a->frame().origin.y < b->frame().origin.y; });
  } else if (auto* cv = dynamic_cast<UICollectionView*>(v)) {
    auto key = [cv](UIView* x) -> std::pair<long, long> {
      auto* cell = dynamic_cast<UICollectionViewCell*>(x);
      auto ip = cell ? cv->indexPathForCell(cell) : std::nullopt;
      return ip ? std::pair<long, long>{ip->section(), ip->item()} : std::pair<long, long>{LONG_MAX, LONG_MAX};
    };
    std::stable_sort(subs.begin(), subs.end(), [&](UIView* a, UIView* b) { return key(a) < key(b); });
  }
  for (auto* s : subs) dumpView(s, childDepth, out);
}

}  // namespace

std::string UIKitDriver::dumpScreen() const {
  std::ostringstream out;
  UIWindow* w = window();
  if (!w) return "(no key window)\n";
  line(out, 0, "UIWindow");
  // Presented screens are the window's own subviews: one that covers the screens under it hides them.
  for (auto* s : uncoveredSubviews(w)) dumpView(s, 1, out);
  return out.str();
}
