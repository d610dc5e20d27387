// The cells a table or collection shows, by index path, and the index paths selected: the
// bookkeeping both keep alike. Each view keeps its geometry and its data source and delegate calls.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIListUpdate.h"

template <class Cell> class UIListCells {
 public:
  using CellPtr = std::shared_ptr<Cell>;
  // What the view does with a cell that leaves the screen, given the path it stood at.
  using Recycle = std::function<void(const CellPtr&, const NSIndexPath&)>;

  CellPtr cellAt(const NSIndexPath& ip) const {
    auto it = visible_.find(ip);
    return it == visible_.end() ? nullptr : it->second;
  }
  bool isVisible(const NSIndexPath& ip) const { return visible_.count(ip) > 0; }
  void show(const NSIndexPath& ip, CellPtr cell) { visible_[ip] = std::move(cell); }
  std::vector<CellPtr> cells() const {
    std::vector<CellPtr> out;
    for (auto& [ip, c] : visible_) out.push_back(c);
    return out;
  }
  std::vector<NSIndexPath> indexPaths() const {
    std::vector<NSIndexPath> out;
    for (auto& [ip, c] : visible_) out.push_back(ip);
    return out;
  }
  std::optional<NSIndexPath> indexPathOf(const Cell* cell) const {
    for (auto& [ip, c] : visible_)
      if (c.get() == cell) return ip;
    return std::nullopt;
  }

  void recycleAll(const Recycle& recycle) {
    auto old = std::move(visible_);
    visible_.clear();
    for (auto& [ip, c] : old) recycle(c, ip);
  }
  // The cells outside `wanted` leave the screen; the others are placed again.
  void recycleAllBut(const std::set<NSIndexPath>& wanted, const Recycle& recycle,
                     const std::function<void(const NSIndexPath&, Cell&)>& place) {
    for (auto it = visible_.begin(); it != visible_.end();) {
      if (!wanted.count(it->first)) {
        CellPtr c = it->second;
        NSIndexPath ip = it->first;
        it = visible_.erase(it);
        recycle(c, ip);
      } else {
        place(it->first, *it->second);
        ++it;
      }
    }
  }

  const std::set<NSIndexPath>& selected() const { return selected_; }
  bool isSelected(const NSIndexPath& ip) const { return selected_.count(ip) > 0; }
  void select(const NSIndexPath& ip) {
    selected_.insert(ip);
    if (CellPtr c = cellAt(ip)) c->setSelected(true);
  }
  // Forgets the selection; the view shows the cell (returned, when visible) deselected its own way.
  CellPtr deselect(const NSIndexPath& ip) {
    selected_.erase(ip);
    return cellAt(ip);
  }
  // Programmatic selection: none deselects every path; in single selection the other paths are
  // deselected first, through the view's deselect.
  void selectOnly(const std::optional<NSIndexPath>& ip, bool multiple,
                  const std::function<void(const NSIndexPath&)>& deselectPath) {
    for (const NSIndexPath& s : std::set<NSIndexPath>(selected_))
      if (!ip || (!multiple && s != *ip)) deselectPath(s);
    if (ip) select(*ip);
  }
  // After a reload, selections past the new counts are dropped.
  void dropSelectionsOutside(const std::vector<long>& counts) {
    for (auto it = selected_.begin(); it != selected_.end();) {
      if (it->section() >= static_cast<long>(counts.size()) || it->row() >= counts[it->section()])
        it = selected_.erase(it);
      else ++it;
    }
  }

  // After a batch update, cells and selections move to their new paths; a cell whose row went
  // or must be asked for anew leaves the screen, and such a row is no longer selected.
  void applyUpdate(const UIListUpdate& u, const Recycle& recycle) {
    std::map<NSIndexPath, CellPtr> moved;
    for (auto& [ip, c] : visible_) {
      NSIndexPath n = u.newPathForOld(ip);
      if (n.section() < 0 || u.isFresh(n)) recycle(c, ip);
      else moved[n] = c;
    }
    visible_ = std::move(moved);
    std::set<NSIndexPath> kept;
    for (auto& ip : selected_) {
      NSIndexPath n = u.newPathForOld(ip);
      if (n.section() >= 0 && !u.isFresh(n)) kept.insert(n);
    }
    selected_ = std::move(kept);
  }

 private:
  std::map<NSIndexPath, CellPtr> visible_;
  std::set<NSIndexPath> selected_;
};
