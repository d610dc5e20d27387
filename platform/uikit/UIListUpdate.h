// The arithmetic of a batch update shared by tables and collections: how old sections and
// rows map to new ones after deletes, inserts, moves and reloads, checked against the new counts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/uikit/NSIndexPath.h"

class UIListUpdate {
 public:
  std::set<long> deletedSections, insertedSections, reloadedSections;
  std::vector<std::pair<long, long>> movedSections;
  std::set<NSIndexPath> deletedRows, insertedRows, reloadedRows;
  std::vector<std::pair<NSIndexPath, NSIndexPath>> movedRows;

  bool empty() const;
  // Computes the maps from the old counts to the new counts the data source reports.
  // Throws NSInternalInconsistencyException (the platform's "Invalid update") when they do not add up.
  void resolve(const std::vector<long>& oldCounts, const std::vector<long>& newCounts, const std::string& rowWord);

  // New index path of an old one, or section -1 when it was deleted (or its section was).
  NSIndexPath newPathForOld(const NSIndexPath& old) const;
  // Whether the new path shows a row that must be asked for anew (inserted, reloaded, or in an
  // inserted or reloaded section).
  bool isFresh(const NSIndexPath& fresh) const;

 private:
  std::vector<long> sectionMap_;               // old section -> new (or -1)
  std::map<NSIndexPath, NSIndexPath> rowMap_;  // old path -> new path
  std::set<NSIndexPath> fresh_;
};
